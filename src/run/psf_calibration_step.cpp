#include "run/psf_calibration_step.h"

#include <cmath>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>

#include "base/errors.h"
#include "base/number_format.h"
#include "base/text_product.h"
#include "calibration/psf_calibration.h"
#include "repair/fit_planes.h"
#include "repair/irac_array.h"

namespace pixelsalvager {
namespace {

// A curve that was made (or read) but cannot be trusted is not applied: the console,
// the log and standard error say why (naming the frame or the curve's file), and the
// record's reason keeps it. The repair then runs with the PSF file as given.
void refuse(const std::string& why, const std::string& file, PsfCalibrationOutcome& outcome,
            Messages& messages, std::ostream& errors) {
    const std::string line = "PSF calibration refused (" + why + "): the PSF is used uncorrected";
    messages.both(line);
    messages.console_stream().flush();
    errors << file << ": " << line << '\n';
    errors.flush();
    outcome.reason = "curve refused: " + why;
}

// A figure of the curve's table: fixed-point in `w` characters (with a blank before it
// for a column, `apart`), or, for a value too large for that (a curve being refused), in
// exponent form, so that the columns never run together.
std::string cell(double value, int w, int d, bool apart = true) {
    std::string text = format_fixed(value, w, d);
    // A value that would show as 0 (a core factor of 1e-15) is shown as it is, too.
    const bool vanishes = value != 0 && std::fabs(value) < 0.5 * std::pow(10.0, -d);
    if (static_cast<int>(text.size()) <= w && (text.front() == ' ' || !apart) &&
        text.find('*') == std::string::npos && !vanishes)
        return text;
    std::ostringstream e;
    e << std::scientific << std::setprecision(1) << value;
    text = e.str();
    const int pad = std::max(apart ? 1 : 0, w - static_cast<int>(text.size()));
    return std::string(static_cast<std::size_t>(pad), ' ') + text;
}

}  // namespace

void show_calibration_curve(const PsfCalibration& cal, Messages& messages) {
    messages.both("  r_inner r_outer  r_mean       c measured  error  stars");
    for (const CalibrationRing& r : cal.rings)
        messages.both("  " + format_fixed(r.r_inner, 7, 2) + format_fixed(r.r_outer, 8, 2) +
                      format_fixed(r.r_mean, 8, 2) + cell(r.c, 8, 4) + cell(r.c_measured, 9, 4) +
                      cell(r.c_error, 7, 4) + format_int(r.n_stars, 7) +
                      (!r.measured     ? "  (filled)"
                       : r.significant ? ""
                                       : "  (within noise)"));
    messages.both("  core factor (within " + format_fixed(kSpoiledCoreRadius, 3, 1) +
                  " pixels) = " + cell(cal.core_factor, 7, 4, false) + " +- " +
                  cell(cal.core_error, 6, 4, false));
    if (cal.contrast_error > 0)
        messages.both("  light within " + format_fixed(kInnerRadius, 3, 1) + " pixels " +
                      format_fixed(static_cast<float>(cal.inner), 6, 4) + " +- " +
                      format_fixed(static_cast<float>(cal.inner_error), 6, 4) + ", wing band " +
                      format_fixed(static_cast<float>(cal.wing), 6, 4) + " +- " +
                      format_fixed(static_cast<float>(cal.wing_error), 6, 4) + ": contrast " +
                      format_fixed(static_cast<float>(cal.contrast), 6, 4) + " +- " +
                      format_fixed(static_cast<float>(cal.contrast_error), 6, 4));
}

std::string psf_calibration_table_name(const StartupResult& run) {
    return psf_calibration_curve_name(run.names);
}

CalibrationSettings calibration_settings(const StartupResult& run, const ImageSetup& image) {
    CalibrationSettings settings;
    settings.band = image.header.band;
    settings.nx = image.image_nx;
    settings.ny = image.image_ny;
    settings.cutout_radius_px = image.cutout_radius_px;
    settings.fit_min_snr = run.params.fit_min_snr;
    settings.noise = image.sky_rms;
    // The background of a calibration star is measured at the edge of its own cut-out,
    // beyond the wing annulus the fit may use: a calibration star is faint enough that
    // the large annulus' background, lower than the one near the star by the faint
    // wings and stars all around, would show up as light in its wings.
    settings.sky_inner_px = fit_max_radius(image.cutout_radius_px);
    settings.sky_outer_px = image.cutout_radius_px;
    settings.dn_per_unit = image.header.exptime / image.header.fluxconv;
    settings.saturation_dn = saturation_level_dn(image.header.band).value_or(0.0f);
    return settings;
}

CalibrationStars measure_calibration_stars(const CalibrationSettings& settings,
                                           const WorkPlanes& planes, const StarList& stars,
                                           const PsfModel& psf, const PsfCentre& centre) {
    CalibrationStars found;
    const std::vector<int> chosen = choose_calibration_stars(planes.image, stars, settings);
    found.chosen = static_cast<int>(chosen.size());
    auto work = std::make_unique<CalibrationPlanes>();
    for (const int star : chosen)
        if (auto p = measure_star(star, planes.image, stars, planes.psf_plane, psf, centre,
                                  settings, *work))
            found.profiles.push_back(std::move(*p));
    // Saturated stars reach farther out than the calibration stars: their wings, clear
    // of the craters, extend the curve.
    for (const int star : choose_wing_stars(stars, settings))
        if (auto p = measure_star(star, planes.image, stars, planes.psf_plane, psf, centre,
                                  settings, *work, true))
            found.profiles.push_back(std::move(*p));
    return found;
}

PsfCalibrationOutcome calibrate_psf(const RunOptions& options, const StartupResult& run,
                                    const ImageSetup& image, WorkPlanes& planes,
                                    const StarList& stars, const PsfModel& psf,
                                    ProductFailures& failures, Messages& messages,
                                    std::ostream& errors) {
    PsfCalibrationOutcome outcome;
    if (!options.psf_calibration) return outcome;
    outcome.asked = true;
    const int band = image.header.band;
    const PsfCentre centre = psf_centre(planes.psf_plane, psf);

    if (!options.psf_calibration_file.empty()) {
        const std::string& file = options.psf_calibration_file;
        const PsfCalibration cal = read_calibration_ecsv(file);
        if (cal.band != band)
            throw InputError(file + ": the PSF calibration is for band " +
                             std::to_string(cal.band) + ", the image is band " +
                             std::to_string(band));
        messages.both("PSF calibration read from " + file + " (" + std::to_string(cal.n_stars) +
                      " calibration stars)");
        show_calibration_curve(cal, messages);
        outcome.source = file;
        outcome.curve = cal;
        if (const std::string fault = correction_out_of_range(cal); !fault.empty()) {
            refuse(fault, file, outcome, messages, errors);
            return outcome;
        }
        apply_calibration(cal, planes.psf_plane, psf, centre);
        outcome.applied = true;
        return outcome;
    }

    const CalibrationSettings settings = calibration_settings(run, image);
    const CalibrationStars found = measure_calibration_stars(settings, planes, stars, psf, centre);
    const std::vector<float> edges = ring_edges(settings.cutout_radius_px);
    const PsfCalibration cal =
        combine_profiles(found.profiles, edges, band, planes.psf_plane, psf, centre);
    outcome.source = "frame";
    outcome.chosen = found.chosen;
    outcome.curve = cal;

    const int n = cal.n_stars;
    if (!cal.usable()) {
        // Enough stars may still measure too few rings for a curve.
        const std::string why = n < kMinCalibrationStars
                                    ? "at least " + std::to_string(kMinCalibrationStars) + " needed"
                                    : "measure fewer than two rings well";
        if (!cal.refusal.empty()) {
            refuse(cal.refusal, run.params.bcd_file, outcome, messages, errors);
            return outcome;
        }
        messages.both("PSF calibration: " + std::to_string(n) + " calibration star" +
                      (n == 1 ? "" : "s") + " (of " + std::to_string(found.chosen) + " chosen), " +
                      why + ": the PSF is used uncorrected");
        outcome.reason = too_few_stars_reason(cal);
        return outcome;
    }
    messages.both("PSF calibration: " + std::to_string(n) + " calibration stars (of " +
                  std::to_string(found.chosen) + " chosen), the wings of " +
                  std::to_string(cal.n_wing_stars) + " saturated star" +
                  (cal.n_wing_stars == 1 ? "" : "s"));
    show_calibration_curve(cal, messages);
    const auto one_decimal = [](double v) {
        std::ostringstream s;
        s << std::fixed << std::setprecision(1) << v;
        return s.str();
    };
    const std::string chi_square =
        "contrast " +
        (cal.contrast_error > 0 ? one_decimal(std::fabs(cal.contrast - 1.0) / cal.contrast_error)
                                : std::string("inf")) +
        " errors from 1, limit " + one_decimal(kContrastSignificanceZ) + "; chi-square " +
        one_decimal(cal.chi_square) + " over " + std::to_string(cal.chi_square_rings) +
        " rings, its 1 % point " + one_decimal(chi_square_limit(cal.chi_square_rings));
    if (cal.consistent) {
        messages.both("PSF calibration: the stars are consistent with the PSF file (" + chi_square +
                      "): the PSF is used uncorrected");
        outcome.reason = "the stars are consistent with the PSF file: not corrected";
        return outcome;
    }
    messages.both("PSF calibration: the stars differ from the PSF file (" + chi_square + ")");
    if (!cal.refusal.empty()) {
        refuse(cal.refusal, run.params.bcd_file, outcome, messages, errors);
        return outcome;
    }
    apply_calibration(cal, planes.psf_plane, psf, centre);
    outcome.applied = true;
    const std::string table = psf_calibration_table_name(run);
    if (failures.attempt(table, [&] {
            TextProduct out(table);
            for (const std::string& line : calibration_ecsv(cal)) out.line(line);
            out.commit();
        }))
        messages.both("PSF calibration written to " + table);
    return outcome;
}

std::string too_few_stars_reason(const PsfCalibration& cal) {
    if (cal.n_stars >= kMinCalibrationStars)
        return "the calibration stars measured too few rings to make a curve";
    return "too few calibration stars: " + std::to_string(cal.n_stars) + ", at least " +
           std::to_string(kMinCalibrationStars) + " needed";
}

}  // namespace pixelsalvager
