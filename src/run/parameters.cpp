#include "run/parameters.h"

#include <filesystem>
#include <fstream>

#include "base/errors.h"
#include "base/free_number.h"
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
    explicit ParameterReader(const std::string& path) : path_(path) {
        if (path.empty()) throw InputError("pixelsalvager: the parameter file name is empty");
        // A directory opens like a file but reads as empty: say what it is rather than
        // report a file that ends before line 1.
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
            throw InputError(path + ": is a directory, not a parameter file");
        in_.open(path);
        if (!in_) throw InputError(path + ": cannot open the parameter file");
    }

    // The next line, without its line ending; false at the end of the file.
    bool next(std::string& line) {
        if (!std::getline(in_, line)) return false;
        ++line_number_;
        // A file written on another system may end its lines with CR LF; the CR is
        // not part of the entry (it would otherwise end up inside a file name).
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }

    std::string required_line(const char* what) {
        std::string line;
        if (!next(line))
            throw InputError(path_ + " line " + std::to_string(line_number_ + 1) +
                             ": the file ends before " + what + " (27 lines are needed)");
        return line;
    }

    // A name entry: its first `width` characters without the trailing padding. The
    // operating system reads a name only up to a NUL character, so a name holding one
    // would reach another file (for a product name, the BCD image itself).
    std::string name(std::size_t width, const char* what) {
        std::string name = trimmed(fixed_field(required_line(what), width));
        if (name.find('\0') != std::string::npos)
            throw InputError(path_ + " line " + std::to_string(line_number_) + ": " + what +
                             " holds a NUL character, which no file name can hold");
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
            throw InputError(path_ + " line " + std::to_string(line_number_) +
                             ": expected two numbers (" + what + "), found " + quoted_line(line));
    }

    InputError not_a_number(const std::string& line, const char* what) const {
        return InputError(path_ + " line " + std::to_string(line_number_) +
                          ": expected a number (" + what + "), found " +
                          (trimmed(line).empty() ? "an empty line" : quoted_line(line)));
    }

    int line_number() const { return line_number_; }

private:
    std::string path_;
    std::ifstream in_;
    int line_number_ = 0;
};

}  // namespace

ParameterSet read_parameter_file(const std::string& path) {
    ParameterReader reader(path);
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
    return p;
}

}  // namespace pixelsalvager
