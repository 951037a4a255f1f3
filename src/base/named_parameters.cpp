#include "base/named_parameters.h"

#include <charconv>
#include <fstream>
#include <map>

#include "base/command_line.h"
#include "base/errors.h"
#include "base/text_fields.h"

namespace pixelsalvager {
namespace {

// The defaults are those of the simulator's parameter file (pixelsalvager-sim), which
// were chosen for IRAC frames:
//  - aperture 6" (4.9 pixels) holds about 90 per cent of a star's light in every channel;
//    sky annulus 12" to 20", beyond the core and the first rings; the same radii for
//    other instruments;
//  - cut-out radius 30" (25 pixels) reaches well into the wings the fit uses and stays
//    inside PSF images of 64 pixels; wing pixels used must stand 3 noise levels above
//    the sky;
//  - the replaced disc is 1.2 core radii, so the crater's rim is replaced too; a repair
//    is accepted while data and model agree within 1.2 in peak and flux;
//  - stars to K = 14 are loaded (bright enough to matter as neighbours); K = 7.57 fills
//    a centred star's peak pixel in a 1.2 s channel-1 frame (the simulator's detector:
//    6.81, 4.11, 4.35 in channels 2-4); J-K = 0.5 separates the red stars;
//  - PSF images 5 times oversampled; a fit is rejected when both significance figures
//    exceed a third (the positional file's default of line 28).
// Colour correction is off by default: it needs the four ch<N>_photcorr_rj.fits images.
// The PSF image names are the simulator's: real frames name theirs with psf_file_ch1-4.
const std::vector<NamedParameter> kNamedParameters = {
    {"frame", 1, "", "", "the BCD image (FITS); also the first argument"},
    {"user_table", 2, "null", "", "a user-supplied star table, or null for the star list"},
    {"verbose", 3, "no", "", "yes: log, photometry table, per-star tables and images"},
    {"aperture_radius", 4, "6.0", "arcsec", "IRAC photometry aperture radius"},
    {"sky_inner_radius", 5, "12.0", "arcsec", "IRAC sky annulus inner radius"},
    {"sky_width", 6, "8.0", "arcsec", "IRAC sky annulus width"},
    {"other_aperture_radius", 7, "6.0", "arcsec", "other instruments: aperture radius"},
    {"other_sky_inner_radius", 8, "12.0", "arcsec", "other instruments: sky inner radius"},
    {"other_sky_width", 9, "8.0", "arcsec", "other instruments: sky annulus width"},
    {"cutout_radius", 10, "30.0", "arcsec", "half-size of each star's cut-out"},
    {"fit_min_snr", 11, "3.0", "", "least signal-to-noise of the wing pixels the fit uses"},
    {"fit_spare", 12, "0.0", "", "spare value (first number of line 12), not used"},
    {"replace_radius_factor", 12, "1.2", "", "replaced radius over the fitted core radius"},
    {"ratio_limit", 13, "1.2", "", "largest accepted data/model peak and flux ratio"},
    {"spare_value", 14, "0.0", "", "spare value, not used"},
    {"stars", 15, "", "", "the 2MASS star list (ra, dec, j_m, k_m)"},
    {"kmag_limit", 16, "14.0", "mag", "faintest K magnitude loaded from the star list"},
    {"sat_kmag", 17, "7.57", "mag", "K magnitude that saturates in a 1.2 s frame"},
    {"color_ref", 18, "0.5", "mag", "reference J-K colour of the red-star allowance"},
    {"psf_dir", 19, "./", "", "folder of the PSF images"},
    {"colorcorr_dir", 20, "null", "", "folder of the colour-correction images, or null"},
    {"psf_scale", 21, "5", "", "IRAC PSF pixels per image pixel"},
    {"psf_file_ch1", 22, "sim_psf_ch1.fits", "", "IRAC channel 1 PSF image"},
    {"psf_file_ch2", 23, "sim_psf_ch2.fits", "", "IRAC channel 2 PSF image"},
    {"psf_file_ch3", 24, "sim_psf_ch3.fits", "", "IRAC channel 3 PSF image"},
    {"psf_file_ch4", 25, "sim_psf_ch4.fits", "", "IRAC channel 4 PSF image"},
    {"other_psf_scale", 26, "5", "", "other instruments: PSF pixels per image pixel"},
    {"other_psf_file", 27, "sim_psf_ch1.fits", "", "other instruments: PSF image"},
    {"fit_sig_threshold", 28, "0.3333", "", "fit rejected when both significances exceed it"},
};

constexpr int kLines = 28;  // 27 lines and the optional 28th, always written here

// The text without blanks at either end.
std::string stripped(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

std::string underscored(std::string_view name) {
    std::string text(name);
    for (char& c : text)
        if (c == '-') c = '_';
    return text;
}

std::vector<std::string> all_names() {
    std::vector<std::string> names;
    for (const NamedParameter& p : kNamedParameters) names.push_back(p.name);
    return names;
}

bool is_folder(const NamedParameter& p) {
    return std::string_view(p.name) == "psf_dir" || std::string_view(p.name) == "colorcorr_dir";
}

bool is_text(const NamedParameter& p) {
    static const int kTextLines[] = {1, 2, 3, 15, 19, 20, 22, 23, 24, 25, 27};
    for (const int line : kTextLines)
        if (p.line == line) return true;
    return false;
}

// A number as the shortest text that reads back as the same 32-bit float.
std::string float_text(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::size_t index_of(std::string_view name) {
    for (std::size_t k = 0; k < kNamedParameters.size(); ++k)
        if (name == kNamedParameters[k].name) return k;
    return kNamedParameters.size();
}

}  // namespace

std::string unknown_name_message(const std::string& name) {
    const std::string near = nearest_name(underscored(name), all_names());
    return "unknown parameter '" + name + "'" +
           (near.empty() ? std::string() : " (did you mean '" + near + "'?)");
}

const char* channel_sat_kmag(double channel) {
    // The simulator's detector per channel (full wells of 44000 DN in channels 1-2 and
    // 55000 DN in 3-4, the channels' zero points and PSF peaks): the saturation
    // magnitude differs by more than three magnitudes between channels 1 and 3, so one
    // value for all would make the finder look for craters in stars far too faint.
    static const char* const kSatKmag[4] = {"7.57", "6.81", "4.11", "4.35"};
    if (channel == 1 || channel == 2 || channel == 3 || channel == 4)
        return kSatKmag[static_cast<int>(channel) - 1];
    return nullptr;
}

const std::vector<NamedParameter>& named_parameters() { return kNamedParameters; }

const NamedParameter* find_named_parameter(std::string_view name) {
    const std::size_t k = index_of(underscored(name));
    return k < kNamedParameters.size() ? &kNamedParameters[k] : nullptr;
}

std::vector<NamedSetting> read_config_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw InputError(path + ": cannot read the parameter file");
    std::vector<NamedSetting> settings;
    std::map<std::string, int> first_line;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::string where = path + " line " + std::to_string(number);
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A comment starts the line or follows a blank: a '#' inside a file name stays.
        for (std::size_t hash = line.find('#'); hash != std::string::npos;
             hash = line.find('#', hash + 1))
            if (hash == 0 || line[hash - 1] == ' ' || line[hash - 1] == '\t') {
                line.erase(hash);
                break;
            }
        if (stripped(line).empty()) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            throw InputError(where + ": expected 'name = value', found '" + stripped(line) + "'");
        const std::string name = stripped(line.substr(0, equals));
        const NamedParameter* entry = find_named_parameter(name);
        if (!entry) throw InputError(where + ": " + unknown_name_message(name));
        const auto [it, fresh] = first_line.emplace(entry->name, number);
        if (!fresh)
            throw InputError(where + ": " + entry->name + " given twice (first on line " +
                             std::to_string(it->second) + ")");
        settings.push_back({entry->name, stripped(line.substr(equals + 1)), where});
    }
    if (in.bad()) throw InputError(path + ": cannot read the parameter file");
    return settings;
}

NamedSetting parse_set_option(const std::string& text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos)
        throw CommandLineError("--set wants NAME=VALUE, not '" + text + "'");
    const std::string name = stripped(text.substr(0, equals));
    const NamedParameter* entry = find_named_parameter(name);
    if (!entry) throw CommandLineError("--set: " + unknown_name_message(name));
    return {entry->name, stripped(text.substr(equals + 1)), std::string("--set ") + entry->name};
}

std::vector<NamedSetting> settings_of(const ParameterSet& p, const std::string& origin) {
    const std::string verbose = p.verbose_switch.compare(0, 2, "-v") == 0 ? "yes" : "no";
    const std::pair<const char*, std::string> values[] = {
        {"frame", p.bcd_file},
        {"user_table", p.user_table},
        {"verbose", verbose},
        {"aperture_radius", float_text(p.irac_aperture_radius)},
        {"sky_inner_radius", float_text(p.irac_sky_inner_radius)},
        {"sky_width", float_text(p.irac_sky_width)},
        {"other_aperture_radius", float_text(p.other_aperture_radius)},
        {"other_sky_inner_radius", float_text(p.other_sky_inner_radius)},
        {"other_sky_width", float_text(p.other_sky_width)},
        {"cutout_radius", float_text(p.cutout_radius)},
        {"fit_min_snr", float_text(p.fit_min_snr)},
        {"fit_spare", float_text(p.fit_spare)},
        {"replace_radius_factor", float_text(p.replace_radius_factor)},
        {"ratio_limit", float_text(p.ratio_limit)},
        {"spare_value", float_text(p.spare_value)},
        {"stars", p.star_file},
        {"kmag_limit", float_text(p.kmag_limit)},
        {"sat_kmag", float_text(p.sat_kmag)},
        {"color_ref", float_text(p.color_ref)},
        {"psf_dir", p.psf_dir},
        {"colorcorr_dir", p.colorcorr_dir},
        {"psf_scale", float_text(p.irac_psf_scale)},
        {"psf_file_ch1", p.irac_psf_file[0]},
        {"psf_file_ch2", p.irac_psf_file[1]},
        {"psf_file_ch3", p.irac_psf_file[2]},
        {"psf_file_ch4", p.irac_psf_file[3]},
        {"other_psf_scale", float_text(p.other_psf_scale)},
        {"other_psf_file", p.other_psf_file},
        {"fit_sig_threshold", float_text(p.fit_sig_threshold)},
    };
    std::vector<NamedSetting> settings;
    for (const auto& [name, value] : values) settings.push_back({name, value, origin});
    return settings;
}

NamedValues named_values(const std::vector<NamedSetting>& settings) {
    NamedValues v;
    for (const NamedParameter& p : kNamedParameters) {
        v.values.push_back(p.default_value);
        v.origins.push_back(std::string("the default of ") + p.name);
    }
    for (const NamedSetting& s : settings) {
        const std::size_t k = index_of(s.name);
        if (k >= kNamedParameters.size())
            throw InputError(s.origin + ": " + unknown_name_message(s.name));
        const NamedParameter& p = kNamedParameters[k];
        std::string value = s.value;
        if (std::string_view(p.name) == "verbose") {
            if (value == "yes" || value == "true" || value == "1" || value == "-v")
                value = "yes";
            else if (value == "no" || value == "false" || value == "0" || value.empty())
                value = "no";
            else
                throw InputError(s.origin + ": verbose is yes or no, not '" + value + "'");
        }
        // A number is one word: the file's reader would take "6 8" as 6 and a remark.
        if (!is_text(p) && value.find_first_of(" \t") != std::string::npos)
            throw InputError(s.origin + ": " + p.name + " wants one number, not '" + value + "'");
        // Folders are folders: "psf" and "psf/" both name the folder psf (the file's
        // line 19 is a prefix put before each PSF image name).
        if (is_folder(p) && !value.empty() && value.compare(0, 4, "null") != 0 &&
            value.back() != '/')
            value += '/';
        v.values[k] = value;
        v.origins[k] = s.origin;
    }
    return v;
}

namespace {

// The text of each line of the positional file and where it was given.
void positional_lines(const NamedValues& v, std::vector<std::string>& lines,
                      std::vector<std::string>& origins) {
    lines.assign(kLines, "");
    origins.assign(kLines, "");
    for (std::size_t k = 0; k < kNamedParameters.size(); ++k) {
        const NamedParameter& p = kNamedParameters[k];
        std::string value = v.values[k];
        if (std::string_view(p.name) == "verbose") value = value == "yes" ? "-v" : "";
        std::string& line = lines[p.line - 1];
        line = line.empty() ? value : line + " " + value;
        // Line 12 holds two numbers: a message about it names the second, the one used.
        origins[p.line - 1] = v.origins[k];
    }
}

}  // namespace

ParameterSet parameter_set_of(const NamedValues& values) {
    std::vector<std::string> lines, origins;
    positional_lines(values, lines, origins);
    for (int k : {0, 14})
        if (trimmed(lines[k]).empty() && !(k == 14 && lines[1].compare(0, 4, "null") != 0))
            throw CommandLineError(
                k == 0 ? "pixelsalvager: no frame given (pixelsalvager FRAME.fits ...)"
                       : "pixelsalvager: no star list given (--stars FILE)");
    return read_parameter_lines(lines, origins);
}

std::string positional_text(const NamedValues& values) {
    std::vector<std::string> lines, origins;
    positional_lines(values, lines, origins);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string config_file_text(const NamedValues& values) {
    std::string text =
        "# pixelsalvager parameters: one 'name = value' a line; '#' starts a comment.\n"
        "# An entry left out keeps its default for IRAC frames.\n";
    for (std::size_t k = 0; k < kNamedParameters.size(); ++k) {
        const NamedParameter& p = kNamedParameters[k];
        text += "\n# " + std::string(p.meaning);
        if (p.unit[0]) text += " (" + std::string(p.unit) + ")";
        text += p.default_value[0] ? "; default " + std::string(p.default_value)
                                   : std::string("; no default");
        text += "\n";
        const std::string& value = values.values[k];
        text += (value.empty() ? "# " : "") + std::string(p.name) + " = " + value + "\n";
    }
    return text;
}

std::string named_parameters_help() {
    std::string text;
    for (const NamedParameter& p : kNamedParameters) {
        std::string line = "  " + std::string(p.name);
        line.append(line.size() < 25 ? 25 - line.size() : 1, ' ');
        std::string value = p.default_value[0] ? p.default_value : "-";
        if (p.unit[0]) value += " " + std::string(p.unit);
        line += value;
        line.append(line.size() < 43 ? 43 - line.size() : 1, ' ');
        text += line + p.meaning + "\n";
    }
    return text;
}

}  // namespace pixelsalvager
