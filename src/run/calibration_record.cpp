/*
 * Converts the calibration step's outcome into the summary the record and report show, and sums a
 * repaired star's replaced core under the corrected and the uncorrected PSF. calibration_summary
 * copies the outcome's figures and rings one for one and adds the minimum star count. core_fluxes
 * walks the cut-out's pixels and turns the two sums into fluxes.
 */
#include "run/calibration_record.h"

#include <algorithm>
#include <cmath>

#include "repair/psf_resample.h"

namespace pixelsalvager {
namespace {

// One megajansky is 1e9 millijanskys.
constexpr double kMjyPerMegaJansky = 1.0e9;

}  // namespace

CalibrationSummary calibration_summary(const PsfCalibrationOutcome& outcome) {
    CalibrationSummary s;
    s.applied = outcome.applied;
    s.source = outcome.source;
    s.reason = outcome.reason;
    s.calibration_stars = outcome.curve.n_stars;
    s.chosen_stars = outcome.chosen;
    s.min_stars = kMinCalibrationStars;
    s.core_factor = outcome.curve.core_factor;
    s.core_error = outcome.curve.core_error;
    for (const CalibrationRing& r : outcome.curve.rings)
        s.rings.push_back({r.r_inner, r.r_outer, r.r_mean, r.c, r.c_error, r.n_stars, r.measured});
    return s;
}

CoreFluxes core_fluxes(int nx, int ny, float x, float y, float radius, float scale,
                       const ImagePlane& corrected_grid, const ImagePlane& uncorrected_grid,
                       float pixel_sr) {
    double corrected = 0, uncorrected = 0;
    // The loops stop at kPlaneDim so neither grid is read past its size. They count from 1, like
    // the grids and (x, y).
    const int cols = std::min(nx, kPlaneDim), rows = std::min(ny, kPlaneDim);
    for (int j = 1; j <= rows; ++j)
        for (int i = 1; i <= cols; ++i) {
            // As the core repair measures its disc: in double, so a pixel on the rim
            // compares as on it.
            const double dx = static_cast<double>(i) - x, dy = static_cast<double>(j) - y;
            // A pixel exactly on the rim is inside the disc.
            if (std::sqrt(dx * dx + dy * dy) > static_cast<double>(radius)) continue;
            const float c = corrected_grid(i, j), u = uncorrected_grid(i, j);
            // A pixel missing from either grid is skipped in both, so the two sums cover the same
            // pixels.
            if (c == kNoPsfData || u == kNoPsfData) continue;
            corrected += static_cast<double>(c * scale);
            uncorrected += static_cast<double>(u * scale);
        }
    // MJy/sr times steradians gives MJy, and times 1e9 gives mJy. For example, a sum of 50 with
    // pixel_sr 1e-10 gives 5 mJy.
    const double to_mjy = static_cast<double>(pixel_sr) * kMjyPerMegaJansky;
    return {static_cast<float>(corrected * to_mjy), static_cast<float>(uncorrected * to_mjy)};
}

}  // namespace pixelsalvager
