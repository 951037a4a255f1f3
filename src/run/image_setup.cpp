#include "run/image_setup.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/errors.h"
#include "base/file_names.h"
#include "base/number_format.h"
#include "base/text_fields.h"
#include "base/widths.h"
#include "fits/image_reader.h"
#include "stats/clipped_stats.h"

namespace pixelsalvager {
namespace {

// sat_kmag in the parameter file is the saturation limit of a 1.2 s frame: a frame
// exposed t seconds saturates on stars 2.5 log10(t / 1.2) magnitudes fainter.
constexpr float kReferenceExptime = 1.2f;
// Square degrees per steradian, (180 / pi)^2.
constexpr float kSquareDegreesPerSr = 3282.8064f;
// Whole-image statistics: a 10-pixel border is left out (the array edges of IRAC
// frames are unreliable), the first pass keeps -50 ... 999 MJy/sr (sky and faint
// sources, not saturated cores or blanks), and six 3-sigma clipping passes settle.
constexpr int kStatsBorder = 10;
constexpr float kStatsLow = -50.0f;
constexpr float kStatsHigh = 999.0f;
constexpr int kStatsPasses = 6;
// Any pixel at or below this value is a blank or masked pixel.
constexpr float kBadPixelLimit = -99.0f;

// A header value as the messages show it.
std::string format_free_value(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// An uncertainty or colour-correction image belongs pixel for pixel to the BCD image:
// one of another size is some other frame's (or a wrong file), and its pixels would
// land on the wrong places. It is reported and not used; the BCD image's size stays
// the working size.
bool same_size_as_bcd(const ImageInfo& info, const ImageSetup& s, const std::string& path,
                      const char* what, Messages& messages) {
    if (info.nx == s.nx && info.ny == s.ny) return true;
    messages.caution("** caution: " + path + ": " + what + " of " + std::to_string(info.nx) +
                     " x " + std::to_string(info.ny) + " pixels does not match the BCD image's " +
                     std::to_string(s.nx) + " x " + std::to_string(s.ny) + "; not used");
    return false;
}

// A joined name (a directory prefix and a file name) longer than its field would be
// cut to another file's name without a word.
std::string checked_joined_name(const std::string& prefix, const std::string& name,
                                const StartupResult& run, int line) {
    if (prefix.size() + name.size() > kPathWidth)
        throw InputError(run.param_path + " line " + std::to_string(line) + ": " + prefix + name +
                         " is " + std::to_string(prefix.size() + name.size()) +
                         " characters long; names are limited to " + std::to_string(kPathWidth) +
                         " characters");
    return joined_name(prefix, name);
}

// Header values without which the run has no meaning. The saturated-star finder
// measures each pixel's charge in electrons, value / FLUXCONV * EXPTIME * GAIN, and the
// saturation limit moves by 2.5 log10(EXPTIME / 1.2): a zero, negative or missing value
// of any of the three makes every charge zero or infinite and the limit infinite, and
// a pixel scale of zero makes every radius infinite. No value could stand in for them
// without inventing the frame's calibration, so the frame is refused.
void check_header_values(const ImageSetup& s, const std::string& bcd_file, float pscale_arcsec) {
    // The value is told as the header writes it whenever that is not the number used:
    // 1e300 or 1e-300 read as 0 in a 32-bit float, a text reads as 0.
    const auto refuse = [&](const char* keyword, float value, const std::string& text,
                            const char* why) {
        char* end = nullptr;
        const double written = std::strtod(text.c_str(), &end);
        const bool as_written =
            text.empty() || (end != text.c_str() && *end == '\0' && written == value);
        throw InputError(
            bcd_file + ": " + keyword + " = " +
            (as_written
                 ? format_free_value(value) + " in the header (0 when missing or not a number) "
                 : text + " in the header (read as " + format_free_value(value) +
                       ": not a number a 32-bit float holds) ") +
            why);
    };
    const HeaderValues& h = s.header;
    if (!(h.exptime > 0.0f) || !std::isfinite(h.exptime))
        refuse("EXPTIME", h.exptime, h.exptime_text,
               "is not an exposure time: the saturation limit and the pixels' charge depend on it");
    if (!(h.fluxconv > 0.0f) || !std::isfinite(h.fluxconv))
        refuse("FLUXCONV", h.fluxconv, h.fluxconv_text,
               "is not a calibration: the pixels' charge depends on it");
    if (!(h.gain > 0.0f) || !std::isfinite(h.gain))
        refuse("GAIN", h.gain, h.gain_text, "is not a gain: the pixels' charge depends on it");
    if (!(pscale_arcsec > 0.0f) || !std::isfinite(pscale_arcsec))
        refuse("CDELT2", pscale_arcsec * (1.0f / 3600.0f), "",
               "(or the CD matrix) gives no pixel scale: the radii in arcsec cannot be "
               "converted to pixels");
}

std::string unreadable_image_message(const std::string& path) {
    if (!file_exists(path)) return path + ": no such file (the BCD image of parameter line 1)";
    return path + ": cannot read the BCD image (not a FITS image with NAXIS1 and NAXIS2)";
}

void write_image_info(const ImageSetup& s, float pscale_arcsec, Messages& messages, bool to_log) {
    const std::string lines[] = {
        "Image info: ",
        "  [" + format_int(s.nx, 4) + format_int(s.ny, 4) +
            "] band = " + format_int(s.header.band, 2) +
            " exptime(sec) = " + format_fixed(s.header.exptime, 6, 2) +
            " pscale = " + format_fixed(pscale_arcsec, 7, 3) + " arcsec per pix",
        "  gain (e-/dn) = " + format_fixed(s.header.gain, 9, 4),
        "  fluxcon (MJy/sr/DN/s) = " + format_fixed(s.header.fluxconv, 9, 4),
    };
    for (const std::string& line : lines) {
        if (to_log)
            messages.log(line);
        else
            messages.console(line);
    }
}

// Multiplies every good pixel of the image by the colour-correction image of its
// channel. Blank pixels (at or below -99) are left as they are.
void apply_color_correction(ImageSetup& s, StartupResult& run, WorkPlanes& planes,
                            Messages& messages, ImageInputs& inputs) {
    const int band = s.header.band;
    if (band < 1 || band > 4) return;  // refused at set-up; kept for safety
    const std::string name = with_fits_suffix(s.colorcorr_file[band - 1]);
    if (run.flags.verbose) {
        messages.console("");
        messages.console(" reading color-correction image " + name);
    }
    // Fluxes of a frame without its correction are off by a few percent: a correction
    // image that was named but is not there is told, never passed over.
    const char* const without = "no colour correction is applied";
    if (!inputs.has_image(name)) {
        messages.caution("** caution: " +
                         missing_prefixed_file_message(name, "the colour-correction image",
                                                       run.params.colorcorr_dir, 20) +
                         "; " + without);
        return;
    }
    const auto info =
        inputs.optional_image(name, "the colour-correction image of parameter line 20", without,
                              planes.scratch, messages);
    if (!info || !same_size_as_bcd(*info, s, name, "colour-correction image", messages)) return;
    if (run.flags.verbose) messages.console(" applying multiplicative correction");
    // An undefined correction pixel (NaN or infinite in the file, which the reader turns
    // into -999) corrects nothing: multiplying by it would turn a good pixel into a
    // large negative value. Its image pixel is left as it was.
    long uncorrected = 0;
    for (int j = 1; j <= s.ny; ++j) {
        for (int i = 1; i <= s.nx; ++i) {
            planes.mask_plane(i, j) = 0.0f;
            float& v = planes.image(i, j);
            if (v > kBadPixelLimit) {
                const float correction = planes.scratch[packed_index(s.nx, i, j)];
                if (!(correction > kUndefinedPixel)) {
                    ++uncorrected;
                    continue;
                }
                v *= correction;
                planes.image_copy(i, j) = v;
            }
        }
    }
    if (uncorrected > 0)
        messages.caution("** caution: " + name + ": " + std::to_string(uncorrected) +
                         " pixels of undefined colour correction; those image pixels are left "
                         "uncorrected");
}

}  // namespace

std::string missing_prefixed_file_message(const std::string& path, const std::string& what,
                                          const std::string& prefix, int prefix_line) {
    const std::string line = std::to_string(prefix_line);
    std::string message = path + ": no such file (" + what;
    if (prefix.empty()) return message + "; parameter line " + line + " is its folder prefix)";
    message += ", after the prefix '" + prefix + "' of parameter line " + line;
    // The prefix is joined to the name as text: "psf" and "ch1.fits" give "psfch1.fits".
    if (prefix.back() != '/')
        message += "; line " + line +
                   " is joined to the name as text: end it in '/' if it names "
                   "a folder";
    return message + ")";
}

// Reads an optional image (uncertainty, colour correction): one the run can do
// without. One that cannot be read in full (not a FITS image, truncated data, larger
// than the planes, a directory) is told in a caution naming it and its parameter line,
// with what the run does without it, and treated like a missing one.
std::optional<ImageInfo> FileImages::optional_image(const std::string& path,
                                                    const std::string& what,
                                                    const std::string& without,
                                                    std::vector<float>& pixels,
                                                    Messages& messages) {
    std::string problem;
    try {
        if (auto info = readimage(path, pixels, messages.console_stream())) return info;
        problem = "not a FITS image with NAXIS1 and NAXIS2";
    } catch (const InputError& e) {
        // The reader's message begins with the file's name.
        problem = e.what();
        if (problem.starts_with(path + ": ")) problem.erase(0, path.size() + 2);
    }
    messages.caution("** caution: " + path + ": " + problem + " (" + what + "); " + without);
    return std::nullopt;
}

std::optional<ImageInfo> FileImages::frame(std::string& bcd_file, WorkPlanes& planes, bool verbose,
                                           Messages& messages) {
    return loadimage(bcd_file, planes.scratch, planes.image, planes.image_copy, verbose,
                     messages.console_stream());
}

bool FileImages::has_image(const std::string& path) { return file_exists(path); }

ImageSetup set_up_image(StartupResult& run, WorkPlanes& planes, Messages& messages) {
    FileImages files;
    return set_up_image(run, planes, messages, files);
}

ImageSetup set_up_image(StartupResult& run, WorkPlanes& planes, Messages& messages,
                        ImageInputs& inputs) {
    ParameterSet& p = run.params;
    ImageSetup s;

    const auto bcd = inputs.frame(p.bcd_file, planes, run.flags.verbose, messages);
    if (!bcd) throw InputError(unreadable_image_message(p.bcd_file));
    s.nx = bcd->nx;
    s.ny = bcd->ny;
    s.header = bcd->header;
    if (run.flags.verbose) messages.console("MODE = " + s.header.instrument);

    // The instrument decides the radii and the PSF; only IRAC frames come with an
    // uncertainty image and colour-correction images.
    float aperture_arcsec = 0, sky_inner_arcsec = 0, sky_width_arcsec = 0;
    s.irac = s.header.instrument == "IRAC";
    // An IRAC frame's channel chooses its PSF image, colour correction and saturation
    // level: without one, no choice would be right.
    if (s.irac && (s.header.band < 1 || s.header.band > 4))
        throw InputError(p.bcd_file + ": CHNLNUM = " + std::to_string(s.header.band) +
                         " in the header (0 when missing or not a number) is not an IRAC "
                         "channel (1 to 4): the channel chooses the PSF image, the colour "
                         "correction and the saturation level");
    if (s.irac) {
        if (run.flags.unc_present) {
            const auto unc = inputs.optional_image(
                run.names.unc_file, "the uncertainty image of the BCD image of parameter line 1",
                "the repaired uncertainty image is not written", planes.scratch, messages);
            if (unc &&
                same_size_as_bcd(*unc, s, run.names.unc_file, "uncertainty image", messages)) {
                unpack(planes.scratch, s.nx, s.ny, planes.unc_image);
                if (run.flags.verbose) messages.console("uncertainty image loaded");
            } else {
                run.flags.unc_present = false;
            }
        }
        s.psf_scale = p.irac_psf_scale;
        for (int k = 0; k < 4; ++k)
            s.psf_file[k] = checked_joined_name(p.psf_dir, p.irac_psf_file[k], run, 22 + k);
        if (run.flags.colorcorr_on) {
            for (int k = 0; k < 4; ++k)
                s.colorcorr_file[k] = checked_joined_name(
                    p.colorcorr_dir, "ch" + std::to_string(k + 1) + "_photcorr_rj.fits", run, 20);
        }
        aperture_arcsec = p.irac_aperture_radius;
        sky_inner_arcsec = p.irac_sky_inner_radius;
        sky_width_arcsec = p.irac_sky_width;
    } else {
        run.flags.unc_present = false;
        s.psf_scale = p.other_psf_scale;
        s.psf_file[0] = checked_joined_name(p.psf_dir, p.other_psf_file, run, 27);
        aperture_arcsec = p.other_aperture_radius;
        sky_inner_arcsec = p.other_sky_inner_radius;
        sky_width_arcsec = p.other_sky_width;
    }

    check_instrument_parameters(p, s.irac, run.param_path);
    // Only CDELT2 sets the scale: IRAC pixels are square to well within a percent.
    const float pscale_arcsec =
        static_cast<float>(std::fabs(static_cast<double>(s.header.plate.cdelt2) * 3600.0));
    check_header_values(s, p.bcd_file, pscale_arcsec);

    // The shift is a stored 32-bit value: it is rounded before it is added.
    s.sat_shift = static_cast<float>(
        2.5 * std::log10(static_cast<double>(s.header.exptime) / kReferenceExptime));
    s.sat_kmag = static_cast<float>(static_cast<double>(p.sat_kmag) + s.sat_shift);

    s.aperture_radius_px = static_cast<float>(aperture_arcsec / static_cast<double>(pscale_arcsec));
    s.sky_inner_px = static_cast<float>(sky_inner_arcsec / static_cast<double>(pscale_arcsec));
    s.sky_width_px = static_cast<float>(sky_width_arcsec / static_cast<double>(pscale_arcsec));
    s.cutout_radius_px = static_cast<float>(p.cutout_radius / static_cast<double>(pscale_arcsec));

    if (run.flags.verbose) {
        write_image_info(s, pscale_arcsec, messages, false);
        write_image_info(s, pscale_arcsec, messages, true);
        if (s.sat_shift > 0)
            messages.console("new saturation limit based on exposure time: " +
                             format_fixed(s.sat_kmag, 7, 2));
    }

    s.pscale = static_cast<float>(pscale_arcsec / 3600.0);
    s.pixel_sr = static_cast<float>(static_cast<double>(s.pscale) * s.pscale / kSquareDegreesPerSr);

    if (s.irac && run.flags.colorcorr_on) apply_color_correction(s, run, planes, messages, inputs);

    const PixelRect box{kStatsBorder, s.nx - kStatsBorder, kStatsBorder, s.ny - kStatsBorder};
    if (const auto result = stats(planes.image, box, kStatsLow, kStatsHigh, kStatsPasses)) {
        s.image_mean = result->mean;
        s.image_rms = result->rms;
        s.image_median = result->median;
    }
    if (run.flags.verbose) {
        messages.console("");
        messages.both("image statistics (mean,median,RMS): " + format_fixed(s.image_mean, 9, 4) +
                      format_fixed(s.image_median, 9, 4) + format_fixed(s.image_rms, 9, 4) +
                      " MJy/sr");
    }
    s.sky_level = s.image_median;
    s.sky_rms = s.image_rms;
    s.image_nx = s.nx;
    s.image_ny = s.ny;

    if (run.flags.verbose) {
        if (run.flags.use_user_table)
            messages.both("load user-supplied table");
        else
            messages.log("2mass stars file: " + fixed_field(p.star_file, 60));
    }
    return s;
}

}  // namespace pixelsalvager
