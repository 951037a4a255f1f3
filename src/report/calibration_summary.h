#pragma once
// What the per-star record and the quick-look report show of the PSF calibration
// (calibration/psf_calibration.h): the curve the PSF was corrected with, how many
// stars it was measured on, and whether it was applied.

#include <string>
#include <vector>

namespace pixelsalvager {

/// One ring of the correction curve, radii in image pixels.
struct CalibrationRingRow {
    float r_inner = 0, r_outer = 0, r_mean = 0;
    float c = 1, c_error = 0;  ///< star light over PSF model light, and its error
    int n_stars = 0;           ///< stars that measured the ring
    bool measured = false;     ///< false: filled in from the neighbouring rings
};

/// The calibration of a run given --psf-calibration.
struct CalibrationSummary {
    bool applied = false;
    std::string source;         ///< "frame" (measured on it) or the curve's file
    std::string reason;         ///< why no correction was applied; empty when one was
    int calibration_stars = 0;  ///< stars the curve was combined from
    int chosen_stars = -1;      ///< stars chosen on this frame; -1 for a curve read
    int min_stars = 0;          ///< fewest stars a curve is made from
    float core_factor = 1, core_error = 0;
    std::vector<CalibrationRingRow> rings;  ///< empty when no curve was made
};

}  // namespace pixelsalvager
