/*
 * Picks catalogue stars for measuring the PSF correction: unsaturated stars for the curve itself,
 * and saturated stars whose wings extend it. Both functions skip stars with non-finite positions
 * or with cut-outs that could leave the image. Both reject a star when a brighter catalogue star
 * (smaller kmag) lies within the cut-out radius. Calibration stars must also have a peak safely
 * below saturation, a measured sky, enough signal and only usable pixels in the cut-out.
 */
#include "calibration/star_choice.h"

#include <cmath>

#include "base/rounding.h"
#include "repair/peak_search.h"
#include "repair/sky_annulus.h"

namespace pixelsalvager {

std::vector<int> choose_calibration_stars(const ImagePlane& image, const StarList& stars,
                                          const CalibrationSettings& st) {
    std::vector<int> chosen;
    // Without a positive saturation level and noise the peak tests cannot be made, so nothing is
    // chosen; the negated form also rejects NaN.
    if (!(st.saturation_dn > 0) || !(st.noise > 0)) return chosen;
    const int rc = round_nearest(st.cutout_radius_px);
    for (int k = 0; k < stars.nstars(); ++k) {
        if (stars.star_flag[k] == 1) continue;  // a repair candidate: saturated
        const float x = stars.star_x[k], y = stars.star_y[k];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        const int ix = round_nearest(x), iy = round_nearest(y);
        // The peak may lie kPeakHalfBox from the catalogue position and the cut-out is
        // centred there: the whole cut-out round any such peak lies inside the image.
        if (ix - kPeakHalfBox - rc < 1 || iy - kPeakHalfBox - rc < 1 ||
            ix + kPeakHalfBox + rc > st.nx || iy + kPeakHalfBox + rc > st.ny)
            continue;
        const StarPeak peak = calibration_peak(image, st.nx, st.ny, ix, iy);
        // Image coordinates start at 1, so a peak at x 0 is dropped, as is a non-finite peak
        // value.
        if (peak.x == 0 || !std::isfinite(peak.value)) continue;
        // The peak is converted to DN before it is compared with the safe share of the saturation
        // level.
        if (peak.value * st.dn_per_unit >= kSafeSaturationFraction * st.saturation_dn) continue;
        const std::optional<float> sky =
            annulus_median(image, st.nx, st.ny, static_cast<float>(peak.x),
                           static_cast<float>(peak.y), st.sky_inner_px, st.sky_outer_px);
        // The star is dropped when no sky is measured or when the peak rises less than kMinPeakSnr
        // noise units above the sky.
        if (!sky || (peak.value - *sky) < kMinPeakSnr * st.noise) continue;
        bool clean = true;
        for (int j = peak.y - rc; clean && j <= peak.y + rc; ++j)
            for (int i = peak.x - rc; i <= peak.x + rc; ++i)
                if (!usable_pixel(image(i, j))) {
                    clean = false;
                    break;
                }
        if (!clean) continue;
        // Neighbours are measured from the found peak, and only brighter ones disqualify.
        for (int m = 0; clean && m < stars.nstars(); ++m) {
            if (m == k) continue;
            if (std::hypot(stars.star_x[m] - static_cast<float>(peak.x),
                           stars.star_y[m] - static_cast<float>(peak.y)) <= st.cutout_radius_px &&
                stars.star_kmag[m] < stars.star_kmag[k])
                clean = false;
        }
        // Stars are returned as 1-based numbers.
        if (clean) chosen.push_back(k + 1);
    }
    return chosen;
}

std::vector<int> choose_wing_stars(const StarList& stars, const CalibrationSettings& st) {
    std::vector<int> chosen;
    const int rc = round_nearest(st.cutout_radius_px);
    for (int k = 0; k < stars.nstars(); ++k) {
        if (stars.star_flag[k] != 1) continue;
        const float x = stars.star_x[k], y = stars.star_y[k];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        const int ix = round_nearest(x), iy = round_nearest(y);
        // The centre may lie kPeakHalfBox + kRingHalfBox from the catalogue position.
        const int margin = kPeakHalfBox + kRingHalfBox + rc;
        if (ix - margin < 1 || iy - margin < 1 || ix + margin > st.nx || iy + margin > st.ny)
            continue;
        bool clean = true;
        // Pixels are not checked here, and neighbours are measured from the catalogue position.
        for (int m = 0; clean && m < stars.nstars(); ++m)
            if (m != k &&
                std::hypot(stars.star_x[m] - x, stars.star_y[m] - y) <= st.cutout_radius_px &&
                stars.star_kmag[m] < stars.star_kmag[k])
                clean = false;
        if (clean) chosen.push_back(k + 1);
    }
    return chosen;
}

}  // namespace pixelsalvager
