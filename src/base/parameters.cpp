#include "base/parameters.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "base/free_number.h"
#include "base/input_file.h"
#include "base/text_fields.h"

namespace pixelsalvager {
namespace {

// A parameter line as an error message quotes it: at most 80 characters (then "..."),
// every byte that is not printable ASCII (nor a tab) written as \xNN, so that a binary
// file given by mistake sends no control sequences to the terminal.
std::string quoted_line(const std::string& line) {
    constexpr std::size_t kMaxQuoted = 80;
    static const char* const kHex = "0123456789abcdef";
    std::string quoted;
    for (std::size_t k = 0; k < line.size() && k < kMaxQuoted; ++k) {
        const auto c = static_cast<unsigned char>(line[k]);
        if (c == '\t' || (c >= 0x20 && c < 0x7f)) {
            quoted += static_cast<char>(c);
        } else {
            quoted += "\\x";
            quoted += kHex[c >> 4];
            quoted += kHex[c & 0xf];
        }
    }
    if (line.size() > kMaxQuoted) quoted += "...";
    return "'" + quoted + "'";
}

// Reads the parameter file line by line, counting lines for the error messages.
class ParameterReader {
public:
    // The entries of a named form, one text a line in file order, each with the
    // place it was given for the messages ("run.cfg line 4", "--set cutout_radius").
    ParameterReader(const std::vector<std::string>& lines, const std::vector<std::string>& origins)
        : lines_(&lines), origins_(&origins) {}

    explicit ParameterReader(const std::string& path) : path_(path) {
        if (path.empty()) throw InputError("pixelsalvager: the parameter file name is empty");
        // A directory opens like a file but reads as empty: say what it is rather than
        // report a file that ends before line 1.
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
            throw InputError(path + ": is a directory, not a parameter file");
        in_.emplace(open_regular_file(path, "the parameter file"), kMaxParameterLine);
    }

    // The next line, without its line ending; false at the end of the file.
    bool next(std::string& line) {
        if (lines_) {
            if (line_number_ >= static_cast<int>(lines_->size())) return false;
            line = (*lines_)[line_number_++];
            return true;
        }
        const BoundedLineReader::Result result = in_->next(line, path_);
        if (result == BoundedLineReader::Result::end) return false;
        ++line_number_;
        if (result == BoundedLineReader::Result::too_long)
            throw InputError(where(line_number_) + ": the line is longer than " +
                             std::to_string(kMaxParameterLine) +
                             " characters (not a parameter file?)");
        // A byte-order mark that some editors put at the start of a UTF-8 file is not
        // part of the first entry (it would make the BCD image's name another name).
        if (line_number_ == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        // A file written on another system may end its lines with CR LF; the CR is
        // not part of the entry (it would otherwise end up inside a file name).
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }

    std::string required_line(const char* what) {
        std::string line;
        if (!next(line))
            throw InputError(where(line_number_ + 1) + ": the file ends before " + what +
                             " (27 lines are needed)");
        return line;
    }

    // A name entry: its first `width` characters without the trailing padding. The
    // operating system reads a name only up to a NUL character, so a name holding one
    // would reach another file (for a product name, the BCD image itself).
    // A name longer than its field would be cut to another name (and the errors would
    // name a file the user never gave), so it is refused; a "null" entry is exempt, as
    // whatever follows its four letters is never read.
    std::string name(std::size_t width, const char* what) {
        const std::string line = required_line(what);
        std::string name = trimmed(fixed_field(line, width));
        if (name.find('\0') != std::string::npos)
            throw InputError(where(line_number_) + ": " + what +
                             " holds a NUL character, which no file name can hold");
        const std::string whole = trimmed(line);
        if (whole.size() > width && whole.compare(0, 4, "null") != 0)
            throw InputError(
                where(line_number_) + ": " + what + " is " + std::to_string(whole.size()) +
                " characters long; names are limited to " + std::to_string(width) + " characters");
        return name;
    }

    float number(const char* what) {
        const std::string line = required_line(what);
        float value = 0;
        if (!read_free_number(line, value)) throw not_a_number(line, what);
        return value;
    }

    void two_numbers(float& first, float& second, const char* what) {
        const std::string line = required_line(what);
        std::string rest;
        if (!read_free_number(line, first, &rest) || !read_free_number(rest, second))
            throw InputError(where(line_number_) + ": expected two numbers (" + what + "), found " +
                             quoted_line(line));
    }

    InputError not_a_number(const std::string& line, const char* what) const {
        return InputError(where(line_number_) + ": expected a number (" + what + "), found " +
                          (trimmed(line).empty() ? "an empty line" : quoted_line(line)));
    }

    int line_number() const { return line_number_; }

    // Where line `n` was given: "P.param line 4", or the place of a named entry.
    std::string where(int n) const {
        if (origins_ && n >= 1 && n <= static_cast<int>(origins_->size()))
            return (*origins_)[n - 1];
        return path_ + " line " + std::to_string(n);
    }

private:
    std::string path_;
    const std::vector<std::string>* lines_ = nullptr;
    const std::vector<std::string>* origins_ = nullptr;
    std::optional<BoundedLineReader> in_;
    int line_number_ = 0;
};

}  // namespace

void check_parameter_range(const std::string& path, const ParameterRange& range, float value) {
    check_parameter_range_at(path + " line " + std::to_string(range.line), range, value);
}

void check_parameter_range_at(const std::string& where, const ParameterRange& range, float value) {
    if (value > range.low && value <= range.high) return;
    const auto shown = [](float v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
        return std::string(text);
    };
    const std::string unit = range.unit[0] ? std::string(" ") + range.unit : std::string();
    const std::string limits =
        range.high >= kNoUpperLimit
            ? "above " + shown(range.low) + unit
            : "above " + shown(range.low) + " and at most " + shown(range.high) + unit;
    throw InputError(where + ": the " + range.what + " of " + shown(value) + unit +
                     " is out of range (it must be " + limits + ")");
}

void check_instrument_parameters(const ParameterSet& p, bool irac, const std::string& path) {
    if (irac) {
        check_parameter_range(path, {4, "IRAC aperture radius", 0.0f, kMaxRadiusArcsec, "arcsec"},
                              p.irac_aperture_radius);
        check_parameter_range(
            path, {5, "IRAC sky annulus inner radius", 0.0f, kMaxRadiusArcsec, "arcsec"},
            p.irac_sky_inner_radius);
        check_parameter_range(path, {6, "IRAC sky annulus width", 0.0f, kMaxRadiusArcsec, "arcsec"},
                              p.irac_sky_width);
        check_parameter_range(path, {21, "IRAC PSF oversampling factor", 0.0f, kMaxPsfScale, ""},
                              p.irac_psf_scale);
    } else {
        check_parameter_range(path, {7, "aperture radius", 0.0f, kMaxRadiusArcsec, "arcsec"},
                              p.other_aperture_radius);
        check_parameter_range(path,
                              {8, "sky annulus inner radius", 0.0f, kMaxRadiusArcsec, "arcsec"},
                              p.other_sky_inner_radius);
        check_parameter_range(path, {9, "sky annulus width", 0.0f, kMaxRadiusArcsec, "arcsec"},
                              p.other_sky_width);
        check_parameter_range(path, {26, "PSF oversampling factor", 0.0f, kMaxPsfScale, ""},
                              p.other_psf_scale);
    }
}

namespace {

ParameterSet read_parameters(ParameterReader& reader) {
    ParameterSet p;
    p.bcd_file = reader.name(kPathWidth, "the BCD image name");
    p.user_table = reader.name(kNameWidth, "the user table name");
    p.verbose_switch = fixed_field(reader.required_line("the verbose switch"), kSwitchWidth);
    p.verbose_switch = trimmed(p.verbose_switch);
    p.irac_aperture_radius = reader.number("IRAC aperture radius");
    p.irac_sky_inner_radius = reader.number("IRAC sky annulus inner radius");
    p.irac_sky_width = reader.number("IRAC sky annulus width");
    p.other_aperture_radius = reader.number("aperture radius for other instruments");
    p.other_sky_inner_radius = reader.number("sky annulus inner radius for other instruments");
    p.other_sky_width = reader.number("sky annulus width for other instruments");
    p.cutout_radius = reader.number("cut-out radius");
    p.fit_min_snr = reader.number("least signal-to-noise of the fit");
    reader.two_numbers(p.fit_spare, p.replace_radius_factor,
                       "spare value and replacement radius factor");
    p.ratio_limit = reader.number("ratio limit");
    p.spare_value = reader.number("spare value");
    p.star_file = reader.name(kPathWidth, "the 2MASS star list name");
    p.kmag_limit = reader.number("K magnitude limit");
    p.sat_kmag = reader.number("saturation K magnitude");
    p.color_ref = reader.number("reference J-K colour");
    p.psf_dir = reader.name(kPathWidth, "the PSF directory");
    p.colorcorr_dir = reader.name(kPathWidth, "the colour-correction directory");
    p.irac_psf_scale = reader.number("IRAC PSF oversampling factor");
    for (int k = 0; k < 4; ++k)
        p.irac_psf_file[k] = reader.name(kNameWidth, "an IRAC PSF image name");
    p.other_psf_scale = reader.number("PSF oversampling factor for other instruments");
    p.other_psf_file = reader.name(kNameWidth, "the PSF image name for other instruments");

    // Line 28 is optional and read as a 35-character text: a missing line, or one
    // shorter than two characters, keeps the default threshold.
    std::string line;
    if (reader.next(line)) {
        const std::string text = fixed_field(line, 35);
        if (numchar(std::string_view(text)) >= 2) {
            float value = 0;
            if (!read_free_number(text, value))
                throw reader.not_a_number(line, "fit significance threshold");
            p.fit_sig_threshold = value;
        }
    }

    // Values that would make every later number meaningless. The instrument's radii and
    // PSF factor are checked once the image says which instrument it is.
    const auto check = [&](const ParameterRange& range, float value) {
        check_parameter_range_at(reader.where(range.line), range, value);
    };
    check({10, "cut-out radius", 0.0f, kMaxRadiusArcsec, "arcsec"}, p.cutout_radius);
    check({12, "replacement radius factor", 0.0f, kMaxRadiusFactor, ""}, p.replace_radius_factor);
    check({13, "ratio limit", 0.0f, kNoUpperLimit, ""}, p.ratio_limit);
    check({28, "fit significance threshold", 0.0f, kNoUpperLimit, ""}, p.fit_sig_threshold);
    return p;
}

}  // namespace

ParameterSet read_parameter_file(const std::string& path) {
    ParameterReader reader(path);
    return read_parameters(reader);
}

ParameterSet read_parameter_lines(const std::vector<std::string>& lines,
                                  const std::vector<std::string>& origins) {
    ParameterReader reader(lines, origins);
    return read_parameters(reader);
}

}  // namespace pixelsalvager
