/*
 * Simulates one frame and writes its whole file set. simulate first builds everything in memory:
 * the scene, the noise-free truth, the detector signal with the point-source correction undone,
 * the stars' saturation flags, the exposed frame and the summary. write_frame_set checks the
 * options and makes the output directory. It then writes the images, the two tables, the PSF
 * files, the correction images of IRAC frames and the parameter file, recording each name in the
 * summary. summary_text turns that summary into report lines.
 */
#include "sim/frame_set.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "base/errors.h"
#include "sim/catalog_writer.h"
#include "sim/detector.h"
#include "sim/fits_output.h"
#include "sim/irac_bands.h"
#include "sim/param_writer.h"
#include "sim/photcorr.h"
#include "sim/psf_model.h"
#include "sim/scene.h"
#include "sim/truth_image.h"

#ifndef PIXELSALVAGER_VERSION
// Joined by string-literal concatenation into CREATOR and the HISTORY card.
#define PIXELSALVAGER_VERSION "unknown"
#endif

namespace pixelsalvager::sim {
namespace {

namespace fs = std::filesystem;

// Narrows each value to float for the 32-bit image.
std::vector<float> to_float(const std::vector<double>& values) {
    return std::vector<float>(values.begin(), values.end());
}

// The cards every image of the frame carries: the instrument, the exposure and the
// plate solution, as the reader of the repair looks for them.
std::vector<HeaderCard> frame_cards(const SimOptions& o, const SkyPlate& plate,
                                    const BandConstants& bc, double read_noise, const char* bunit) {
    // Integer values take the integer card. A double followed by a count is written with that many
    // significant digits.
    std::vector<HeaderCard> cards = {
        {"TELESCOP", "Spitzer", "simulated"},
        {"INSTRUME", o.instrument, "instrument"},
        {"CHNLNUM", bc.band, "IRAC channel (1-4)"},
        {"WAVELEN", bc.wavelength_um, "central wavelength, micron", 3},
        {"ORIGIN", "pixelsalvager-sim", "made by the scene simulator"},
        {"CREATOR", "pixelsalvager-sim " PIXELSALVAGER_VERSION, "software version"},
        {"OBJECT", "simulated field", "target"},
        {"EXPTYPE", "sci", "exposure type"},
        {"BUNIT", bunit, "units of the pixel values"},
        {"FRAMTIME", frame_time_s(o.exptime_s), "frame time, s", 9},
        {"EXPTIME", o.exptime_s, "effective integration time, s", 9},
        {"FLUXCONV", bc.fluxconv, "calibration, MJy/sr per DN/s", 9},
        {"GAIN", bc.gain, "electrons per DN", 9},
        {"RONOISE", std::round(read_noise * 100.0) / 100.0, "read noise, electrons", 9},
        {"FULLWELL", bc.full_well_dn, "saturation level, DN", 9},
        {"ZODY_EST", bc.sky_mjysr, "zodiacal background, MJy/sr", 9},
        {"RADESYS", "ICRS", "reference frame of the sky coordinates"},
        {"EQUINOX", 2000.0, "equinox of the sky coordinates", 9},
        {"CTYPE1", plate.distorted ? "RA---TAN-SIP" : "RA---SIN",
         plate.distorted ? "gnomonic projection with SIP distortion" : "orthographic projection"},
        {"CTYPE2", plate.distorted ? "DEC--TAN-SIP" : "DEC--SIN",
         plate.distorted ? "gnomonic projection with SIP distortion" : "orthographic projection"},
        {"CRPIX1", plate.crpix1, "reference pixel, x", 9},
        {"CRPIX2", plate.crpix2, "reference pixel, y", 9},
        {"CRVAL1", plate.crval1, "right ascension of the reference pixel, deg", 9},
        {"CRVAL2", plate.crval2, "declination of the reference pixel, deg", 9},
    };
    // The plate's linear part goes either as CDELT/CROTA2 or as a CD matrix, never both.
    if (plate.cdelt_form) {
        cards.push_back({"CDELT1", static_cast<double>(plate.cdelt1),
                         "x pixel size, deg (east to the left)", 9});
        cards.push_back({"CDELT2", static_cast<double>(plate.cdelt2), "y pixel size, deg", 9});
        cards.push_back({"CROTA2", static_cast<double>(plate.crota2),
                         "rotation of the y axis from north, deg", 9});
    } else {
        cards.push_back(
            {"CD1_1", static_cast<double>(plate.cd1_1), "pixel to sky matrix, deg per pixel", 9});
        cards.push_back(
            {"CD1_2", static_cast<double>(plate.cd1_2), "pixel to sky matrix, deg per pixel", 9});
        cards.push_back(
            {"CD2_1", static_cast<double>(plate.cd2_1), "pixel to sky matrix, deg per pixel", 9});
        cards.push_back(
            {"CD2_2", static_cast<double>(plate.cd2_2), "pixel to sky matrix, deg per pixel", 9});
    }
    // Only distorted plates get SIP cards, matching the TAN-SIP CTYPE chosen above.
    if (plate.distorted) {
        // The distortion polynomials, pixels: u' = u + sum A_p_q u^p v^q, likewise v'.
        cards.push_back({"A_ORDER", 3, "polynomial order, axis 1, detector to sky"});
        // Only terms of total order 2 and 3 are written: A_0_2, A_0_3, A_1_1, A_1_2, A_2_0, A_2_1
        // and A_3_0, seven cards per axis.
        for (int p = 0; p <= 3; ++p)
            for (int q = 0; p + q <= 3; ++q)
                if (p + q >= 2)
                    cards.push_back({"A_" + std::to_string(p) + "_" + std::to_string(q),
                                     plate.sip_a[p][q], "distortion coefficient", 12});
        cards.push_back({"B_ORDER", 3, "polynomial order, axis 2, detector to sky"});
        for (int p = 0; p <= 3; ++p)
            for (int q = 0; p + q <= 3; ++q)
                if (p + q >= 2)
                    cards.push_back({"B_" + std::to_string(p) + "_" + std::to_string(q),
                                     plate.sip_b[p][q], "distortion coefficient", 12});
    }
    // PXSCAL1 is negative, east to the left, as CDELT1 is.
    cards.push_back({"PXSCAL1", -bc.pixel_scale_arcsec, "x pixel size, arcsec", 9});
    cards.push_back({"PXSCAL2", bc.pixel_scale_arcsec, "y pixel size, arcsec", 9});
    cards.push_back({"SIMSEED", static_cast<long long>(o.seed), "simulation seed"});
    cards.push_back({"SIMPSFBR", o.psf_mismatch, "stars drawn with the PSF broadened by", 9});
    cards.push_back({"SIMPSFRA", o.psf_radial, "radial PSF mismatch of the stars drawn", 9});
    // Only frames drawn with a structure say so: the others keep the cards, and so the
    // bytes, of frames made before the option existed.
    if (o.psf_structure != 0.0)
        cards.push_back(
            {"SIMPSFST", o.psf_structure, "structured PSF mismatch of the stars drawn", 9});
    return cards;
}

// What a PSF file cut to a box keeps beyond it: not zeros but the leftovers of the
// numerical model it was made from, 1e-21 of the light there.
constexpr float kBoxLeftover = 1e-21f;

// The PSF file as a user may have it (SimOptions::psf_file_box and the next two):
// cut to a box, normalised to its peak, moved off the centre its header states.
void reshape_psf_file(PsfImage& image, const SimOptions& o, double pixel_arcsec) {
    const int n = image.size;
    const double c = image.centre;  // 1-based
    // The box is in arcsec, measured from the stated centre. With a 12 arcsec box and 0.244 arcsec
    // PSF pixels, half is about 24.6 PSF pixels; values further out along either axis are scaled
    // by kBoxLeftover rather than zeroed.
    if (o.psf_file_box > 0) {
        const double half = 0.5 * o.psf_file_box / pixel_arcsec;
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i)
                if (std::fabs(i - c) > half || std::fabs(j - c) > half)
                    image.values[static_cast<std::size_t>((j - 1) * n + (i - 1))] *= kBoxLeftover;
    }
    // Every value moves d pixels towards higher columns and rows, and pixels filled from outside
    // the image are zero. The header's stated centre stays where it was.
    if (o.psf_file_shift != 0) {
        std::vector<float> moved(image.values.size(), 0.0f);
        const int d = o.psf_file_shift;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                if (i - d >= 0 && i - d < n && j - d >= 0 && j - d < n)
                    moved[static_cast<std::size_t>(j * n + i)] =
                        image.values[static_cast<std::size_t>((j - d) * n + (i - d))];
        image.values = std::move(moved);
    }
    // Peak normalisation comes last, so the brightest pixel after cutting and shifting becomes 1.
    if (o.psf_file_peak) {
        const float peak = *std::max_element(image.values.begin(), image.values.end());
        for (float& v : image.values) v /= peak;
    }
}

void write_psf_file(const fs::path& path, int band, const SimOptions& o) {
    // Built with 1.0 where simulate passes o.psf_mismatch, so the file holds this PSF whatever
    // mismatch the stars were drawn with.
    const std::shared_ptr<const PixelPsf> psf = pixel_psf(band, 1.0);
    PsfImage image = oversampled_psf_image(*psf, o.psf_file_oversampling);
    const Optics& optics = psf->optics();
    // The reshaping works in PSF pixels: the image pixel scale divided by the oversampling.
    reshape_psf_file(image, o, optics.pixel_scale_arcsec / image.oversampling);
    // With an oversampling of 5 the comment card states a factor of 25: a PSF pixel's value times
    // the square of the oversampling is an image pixel's share of the flux.
    std::vector<HeaderCard> cards = {
        {"CHNLNUM", band, "IRAC channel (1-4)"},
        {"WAVELEN", optics.wavelength_um, "wavelength, micron", 3},
        {"PSFSCALE", image.oversampling, "PSF pixels per image pixel"},
        {"PIXSCALE", optics.pixel_scale_arcsec / image.oversampling, "PSF pixel size, arcsec", 9},
        {"PSFCEN1", image.centre, "1-based column of the star's centre"},
        {"PSFCEN2", image.centre, "1-based row of the star's centre"},
        {"TELDIAM", optics.diameter_m, "primary mirror diameter, m", 6},
        {"OBSCUR", optics.obscuration, "central obscuration, fraction of the diameter", 6},
        {"NLEGS", optics.legs, "secondary-mirror support legs"},
        {"LEGWIDTH", optics.leg_width_m, "support leg width, m", 6},
        {"CUTOFF", PixelPsf::kCutoffRadiusPx,
         "optical pattern cut off at this radius, image pixels", 6},
        o.psf_file_peak ? HeaderCard{"PSFPEAK", 1.0, "the brightest pixel is 1", 6}
                        : HeaderCard{"PSFSUM", 1.0, "the pixels add up to 1", 6},
        {"ORIGIN", "pixelsalvager-sim", "made by the scene simulator"},
        HeaderCard::comment_card(
            "Diffraction PSF of an 85 cm telescope with a 0.32 central obscuration and "
            "three support legs, integrated over the 1.22 arcsec pixel and sampled " +
            std::to_string(image.oversampling) +
            " times finer than the pixels. A pixel's value times " +
            std::to_string(image.oversampling * image.oversampling) +
            " is the fraction of a star's flux that falls in an image pixel centred at "
            "that point."),
    };
    write_float_image(path, image.size, image.size, image.values, cards);
}

void write_photcorr_file(const fs::path& path, int band, int n) {
    const std::vector<HeaderCard> cards = {
        {"CHNLNUM", band, "IRAC channel (1-4)"},
        {"ORIGIN", "pixelsalvager-sim", "made by the scene simulator"},
        HeaderCard::comment_card(
            "Point-source correction: multiply the BCD by this image before measuring "
            "point sources."),
    };
    // One correction image per channel, at the frame's size.
    write_float_image(path, n, n, photcorr_image(band, n, n), cards);
}

// The point-source correction's inverse, as the detector receives the scene: the
// repair multiplies the frame by the correction image and gets the truth back.
// Frames of other instruments get no correction.
std::vector<double> detector_signal(const std::vector<double>& truth, const SimOptions& o) {
    // The detector sees the truth divided by the correction at each 1-based pixel, so multiplying
    // the frame by photcorr_image gives the truth back.
    std::vector<double> signal = truth;
    if (!is_irac(o)) return signal;
    const int n = o.size;
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            signal[static_cast<std::size_t>(j - 1) * n + (i - 1)] /= photcorr(o.band, i, j, n, n);
    return signal;
}

// A star saturated when a pixel of its core (within 1.5 pixels of its position, where
// its brightest pixel lies wherever it falls on the grid) filled its well.
void mark_saturated_stars(Scene& scene, const std::vector<double>& signal, const SimOptions& o) {
    const BandConstants& bc = band_constants(o.band);
    const int n = o.size;
    constexpr double kCoreRadiusPx = 1.5;
    for (SimStar& s : scene.stars) {
        // The core's box is clipped to the frame. A star at x = 10.3 covers columns ceil(8.8) = 9
        // to floor(11.8) = 11, and only pixels within 1.5 px of the star are then tested.
        const int j_lo = std::max(1, static_cast<int>(std::ceil(s.y - kCoreRadiusPx)));
        const int j_hi = std::min(n, static_cast<int>(std::floor(s.y + kCoreRadiusPx)));
        const int i_lo = std::max(1, static_cast<int>(std::ceil(s.x - kCoreRadiusPx)));
        const int i_hi = std::min(n, static_cast<int>(std::floor(s.x + kCoreRadiusPx)));
        for (int j = j_lo; j <= j_hi; ++j)
            for (int i = i_lo; i <= i_hi; ++i)
                if (std::hypot(i - s.x, j - s.y) <= kCoreRadiusPx &&
                    fills_well(signal[static_cast<std::size_t>(j - 1) * n + (i - 1)], bc,
                               o.exptime_s))
                    s.saturated = true;
    }
}

DetectorSwitches detector_switches(const SimOptions& o) {
    // Options can only turn artefacts off, so an artefact a channel lacks by default stays off.
    DetectorSwitches sw = default_switches(o.band);
    sw.nan_patches = o.nan_patches;
    sw.nan_cores = o.nan_cores;
    sw.muxbleed = sw.muxbleed && !o.no_muxbleed;
    sw.pulldown = sw.pulldown && !o.no_pulldown;
    sw.banding = sw.banding && !o.no_banding;
    return sw;
}

// Everything simulated, before anything is written.
struct Simulation {
    Scene scene;
    std::vector<double> truth;
    DetectorFrame frame;
    RepairParameters parameters;
    FrameSetSummary summary;
};

Simulation simulate(const SimOptions& o) {
    const BandConstants& bc = band_constants(o.band);
    // A nonzero psf_structure draws the stars with the structured PSF. Otherwise they use the
    // plain PSF with the mismatch and radial terms.
    const std::shared_ptr<const PixelPsf> drawn_psf =
        o.psf_structure != 0.0
            ? structured_pixel_psf(o.band, o.psf_mismatch, o.psf_radial, o.psf_structure)
            : pixel_psf(o.band, o.psf_mismatch, o.psf_radial);
    Simulation sim;
    FrameSetSummary& summary = sim.summary;
    summary.names = frame_set_names(o);
    summary.sky_mjysr = bc.sky_mjysr;
    summary.read_noise_e = read_noise_e(bc, o.exptime_s);
    // The drawn PSF's peak fraction sets the saturation magnitude for the reference exposure and
    // is handed to make_scene as well.
    summary.peak_fraction = drawn_psf->peak_fraction();
    summary.sat_kmag_reference = saturation_kmag(bc, kReferenceExptimeS, summary.peak_fraction);
    // The parameter file carries the value rounded to hundredths, so 9.876 becomes 9.88.
    sim.parameters.sat_kmag = std::round(summary.sat_kmag_reference * 100.0) / 100.0;
    sim.parameters.psf_scale = o.psf_file_oversampling;

    sim.scene = make_scene(o, summary.peak_fraction);
    // The aperture radius is converted from arcsec to image pixels.
    const double aperture_px = sim.parameters.aperture_radius_arcsec / bc.pixel_scale_arcsec;
    sim.truth = render_truth(sim.scene, *drawn_psf, bc.sky_mjysr, aperture_px);
    // The light registered with the drawn PSF goes through the correction's inverse before it
    // reaches the detector.
    const std::vector<double> signal =
        detector_signal(registered_light(sim.truth, sim.scene, *drawn_psf,
                                         irac_psf_structure(o.band, o.psf_structure)),
                        o);
    // Saturation is marked on the noise-free signal before the exposure, so it does not depend on
    // the noise draws.
    mark_saturated_stars(sim.scene, signal, o);
    sim.frame = expose(signal, o.size, o.size, bc, o.exptime_s, o.seed, detector_switches(o));

    // stars_in_frame counts only stars flagged in frame; stars_listed counts every star of the
    // scene.
    for (const SimStar& s : sim.scene.stars) {
        summary.stars_in_frame += s.in_frame ? 1 : 0;
        summary.saturated_stars += s.saturated ? 1 : 0;
    }
    summary.stars_listed = static_cast<int>(sim.scene.stars.size());
    summary.plate = sim.scene.plate;
    summary.sat_kmag_frame = sim.scene.sat_kmag_frame;
    summary.saturated_pixels = sim.frame.saturated_pixels;
    summary.blank_pixels = sim.frame.blank_pixels;
    summary.hot_pixels = sim.frame.hot_pixels;
    summary.cosmic_rays = sim.frame.cosmic_rays;
    return sim;
}

void write_bcd(const fs::path& path, const Simulation& sim, const SimOptions& o) {
    const BandConstants& bc = band_constants(o.band);
    const FrameSetSummary& s = sim.summary;
    std::vector<HeaderCard> cards = frame_cards(o, sim.scene.plate, bc, s.read_noise_e, "MJy/sr");
    cards.push_back({"SIMNSTAR", s.stars_in_frame, "stars in the frame"});
    cards.push_back({"SIMNSAT", s.saturated_stars, "saturated stars"});
    cards.push_back(
        {"SIMSATK", sim.parameters.sat_kmag, "K saturating a centred star in 1.2 s", 6});
    cards.push_back(HeaderCard::comment_card(
        "Simulated IRAC frame: diffraction-limited stars, zodiacal background, Poisson and read "
        "noise, hot pixels, cosmic rays and saturation as the non-destructive reads show it. "
        "Truth in " +
        s.names.truth_image + " and " + s.names.truth_table + "."));
    cards.push_back(
        HeaderCard::history_card("Made by pixelsalvager-sim " PIXELSALVAGER_VERSION " " +
                                 options_text(o) + "; the same options give the same files."));
    write_float_image(path, o.size, o.size, sim.frame.bcd, cards);
}

void write_uncertainty(const fs::path& path, const Simulation& sim, const SimOptions& o) {
    std::vector<HeaderCard> cards =
        frame_cards(o, sim.scene.plate, band_constants(o.band), sim.summary.read_noise_e, "MJy/sr");
    cards.push_back(
        HeaderCard::comment_card("Uncertainty of " + sim.summary.names.bcd +
                                 ": read noise and the Poisson noise of the electrons read."));
    write_float_image(path, o.size, o.size, sim.frame.uncertainty, cards);
}

void write_truth_image(const fs::path& path, const Simulation& sim, const SimOptions& o) {
    const BandConstants& bc = band_constants(o.band);
    std::vector<HeaderCard> cards =
        frame_cards(o, sim.scene.plate, bc, sim.summary.read_noise_e, "MJy/sr");
    cards.push_back({"SKYLEVEL", bc.sky_mjysr, "background included in every pixel, MJy/sr", 9});
    cards.push_back(HeaderCard::comment_card(
        "Truth of " + sim.summary.names.bcd +
        ": the background plus every star at its true flux, without noise, saturation or detector "
        "blemishes, as the colour-corrected frame should show it."));
    write_float_image(path, o.size, o.size, to_float(sim.truth), cards);
}

}  // namespace

FrameSetSummary write_frame_set(const SimOptions& o, const fs::path& outdir) {
    // Bad options are rejected before anything touches the disk.
    if (const std::string problem = check_options(o); !problem.empty())
        throw std::invalid_argument(problem);
    std::error_code ec;
    fs::create_directories(outdir, ec);
    // A path that exists but is not a directory is refused, as is a failed creation; the error
    // code's message is added when there is one.
    if (ec || !fs::is_directory(outdir))
        throw OutputError(outdir.string() + ": cannot create the output directory" +
                          (ec ? " (" + ec.message() + ")" : std::string()));

    // Everything is simulated before the first file is written, so a failure in the simulation
    // writes no files.
    const Simulation sim = simulate(o);
    FrameSetSummary summary = sim.summary;
    const FrameSetNames& names = summary.names;
    // Each name is recorded in summary.files as its path is made, in writing order: 14 files for
    // an IRAC frame, 10 otherwise.
    auto path_of = [&](const std::string& name) {
        summary.files.push_back(name);
        return outdir / name;
    };
    write_bcd(path_of(names.bcd), sim, o);
    write_uncertainty(path_of(names.uncertainty), sim, o);
    write_truth_image(path_of(names.truth_image), sim, o);
    TruthFigures figures;
    figures.sky_mjysr = summary.sky_mjysr;
    figures.sat_kmag_reference = summary.sat_kmag_reference;
    figures.aperture_radius_arcsec = sim.parameters.aperture_radius_arcsec;
    figures.read_noise_e = summary.read_noise_e;
    // The truth table gets the frame's figures, gathered here from the summary and the parameters.
    write_text_file(path_of(names.truth_table), truth_table(sim.scene, o, figures));
    write_text_file(path_of(names.star_list), two_mass_table(sim.scene));
    // PSF files are written for all four channels, whatever the frame's channel.
    for (int b = 1; b <= 4; ++b) write_psf_file(path_of(names.psf[b - 1]), b, o);
    if (is_irac(o))
        for (int b = 1; b <= 4; ++b) write_photcorr_file(path_of(names.photcorr[b - 1]), b, o.size);
    write_text_file(path_of(names.param), parameter_file_text(o, sim.parameters));
    return summary;
}

// Builds five report lines: the files written, the frame, the star counts, the saturation figures,
// and the command that repairs the set.
std::string summary_text(const FrameSetSummary& s, const SimOptions& o, const fs::path& outdir) {
    const BandConstants& bc = band_constants(o.band);
    char line[320];
    std::string text;
    std::snprintf(line, sizeof line, "pixelsalvager-sim: wrote %zu files to %s\n", s.files.size(),
                  outdir.string().c_str());
    text += line;
    std::snprintf(line, sizeof line,
                  "  %s: channel %d (%.1f micron), %d x %d pixels, EXPTIME %g s, seed %llu\n",
                  s.names.bcd.c_str(), o.band, bc.wavelength_um, o.size, o.size, o.exptime_s,
                  static_cast<unsigned long long>(o.seed));
    text += line;
    std::snprintf(line, sizeof line,
                  "  %d stars in the frame, %d saturated (%lld pixels at full well, %lld blank); "
                  "%d in the star list\n",
                  s.stars_in_frame, s.saturated_stars, s.saturated_pixels, s.blank_pixels,
                  s.stars_listed);
    text += line;
    std::snprintf(
        line, sizeof line,
        "  saturation at K = %.2f in 1.2 s, %.2f in this exposure; %d hot pixels, %d cosmic rays\n",
        s.sat_kmag_reference, s.sat_kmag_frame, s.hot_pixels, s.cosmic_rays);
    text += line;
    std::snprintf(line, sizeof line, "  repair it:  cd %s && pixelsalvager %s\n",
                  outdir.string().c_str(), s.names.param.c_str());
    text += line;
    return text;
}

}  // namespace pixelsalvager::sim
