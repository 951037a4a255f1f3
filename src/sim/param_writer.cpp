/*
 * Builds the text of the repair's parameter file from the simulation options and the repair
 * parameters. number_line formats one value, pads it to a 12-character column and appends its
 * remark. parameter_file_text appends 28 lines in the repair's fixed order, mixing these number
 * lines with bare text lines for file names and switches. The channel's constants give the pixel
 * scale for the remarks quoted in pixels and the full well quoted in the saturation remark.
 */
#include "sim/param_writer.h"

#include <cmath>
#include <cstdio>

#include "sim/irac_bands.h"

namespace pixelsalvager::sim {
namespace {

// A number line: the value, padded to a column, then its remark. The repair reads the
// first number of the line and ignores the rest.
std::string number_line(const char* value_format, double value, const std::string& remark) {
    // snprintf writes at most 64 bytes here, cutting off any longer formatted value.
    char text[64];
    std::snprintf(text, sizeof text, value_format, value);
    std::string line = text;
    // Short values are padded so the remarks line up; "6.0" gets 9 spaces. Values of 12 or more
    // characters get two spaces, which keeps the number apart from its remark.
    if (line.size() < 12)
        line.append(12 - line.size(), ' ');
    else
        line += "  ";
    return line + remark + "\n";
}

}  // namespace

std::string parameter_file_text(const SimOptions& options, const RepairParameters& p) {
    const FrameSetNames names = frame_set_names(options);
    // Throws std::out_of_range for a band outside 1 to 4 before any text is built, which also
    // keeps the psf[options.band - 1] index further down in range.
    const BandConstants& bc = band_constants(options.band);
    // Arcseconds to pixels: with channel 1's 1.221 arcsec pixels, the 6 arcsec aperture becomes 6
    // / 1.221 = 4.91 pixels in its remark.
    const double to_px = 1.0 / bc.pixel_scale_arcsec;
    char remark[160];
    std::string text;
    text += names.bcd + "\n";                                        // 1
    text += "null\n";                                                // 2: no user table
    text += std::string(options.quiet_repair ? "-q" : "-v") + "\n";  // 3
    std::snprintf(remark, sizeof remark, "IRAC aperture radius, arcsec (%.2f pixels)",
                  p.aperture_radius_arcsec * to_px);
    text += number_line("%.1f", p.aperture_radius_arcsec, remark);  // 4
    text += number_line("%.1f", p.sky_inner_radius_arcsec,
                        "IRAC sky annulus inner radius, arcsec");                       // 5
    text += number_line("%.1f", p.sky_width_arcsec, "IRAC sky annulus width, arcsec");  // 6
    text += number_line("%.1f", p.aperture_radius_arcsec,
                        "other instruments: aperture radius, arcsec");  // 7
    text += number_line("%.1f", p.sky_inner_radius_arcsec,
                        "other instruments: sky annulus inner radius, arcsec");
    text += number_line("%.1f", p.sky_width_arcsec,
                        "other instruments: sky annulus width, arcsec");  // 9
    // Rounded to whole pixels: 30 arcsec / 1.221 = 24.57 prints as 25 pixels.
    std::snprintf(remark, sizeof remark, "cut-out radius, arcsec (%.0f pixels)",
                  std::round(p.cutout_radius_arcsec * to_px));
    text += number_line("%.1f", p.cutout_radius_arcsec, remark);  // 10
    text += number_line("%.1f", p.fit_min_snr,
                        "least signal-to-noise of a wing pixel used by the fit");  // 11
    std::snprintf(remark, sizeof remark, "%-8.1f (spare) and replaced radius / fitted core radius",
                  p.replace_radius_factor);
    text += number_line("%.1f", 0.0, remark);  // 12
    text += number_line("%.2f", p.ratio_limit,
                        "largest accepted data/model peak and flux ratio");  // 13
    text += number_line("%.1f", 0.0, "(spare)");                             // 14
    text += names.star_list + "\n";                                          // 15
    text +=
        number_line("%.1f", p.kmag_limit, "faintest K magnitude loaded from the star list");  // 16
    std::snprintf(remark, sizeof remark,
                  "K filling a centred star's peak pixel (%.0f DN) in a 1.2 s exposure",
                  bc.full_well_dn);
    text += number_line("%.2f", p.sat_kmag, remark);  // 17
    text +=
        number_line("%.2f", p.color_ref, "reference J-K colour of the red-star allowance");  // 18
    text += "./\n";                                                                          // 19
    text += std::string(is_irac(options) ? "./" : "null") + "\n";                            // 20
    text += number_line("%.0f", p.psf_scale, "IRAC PSF pixels per image pixel");             // 21
    // Names the PSF images of all four channels, index 0 to 3 for channels 1 to 4.
    for (int b = 0; b < 4; ++b) text += names.psf[b] + "\n";  // 22-25
    text +=
        number_line("%.0f", p.psf_scale, "other instruments: PSF pixels per image pixel");  // 26
    text += names.psf[options.band - 1] + "\n";                                             // 27
    text += number_line("%.4f", p.fit_sig_threshold, "fsig/hsig rejection level");          // 28
    return text;
}

}  // namespace pixelsalvager::sim
