#pragma once
// Choosing the stars the PSF calibration measures.
//
// A calibration star must show the PSF clean: unsaturated and well within the
// detector's linear range, bright enough that its wings are measured to several
// pixels, its whole cut-out inside the image with no bad pixel in it, and no brighter
// catalogue star within it. The saturated stars (the repair's candidates) add their
// wings, clear of their craters, where they have room and no brighter neighbour.

#include <vector>

#include "calibration/star_profile.h"
#include "catalog/star_list.h"

namespace pixelsalvager {

/// A calibration star's peak lies below this fraction of the saturation level (DN):
/// well within the detector's linear range, clear of the Fowler sampling's losses.
inline constexpr float kSafeSaturationFraction = 0.5f;
/// A calibration star's peak stands at least this many noise above the background:
/// its wings must be measured to several pixels.
inline constexpr float kMinPeakSnr = 300.0f;
/// The catalogue stars fit to calibrate on, 1-based star numbers in list order: not
/// repair candidates, the whole cut-out inside the image with no blank or bad pixel,
/// a peak (brightest pixel within 3 of the catalogue position) between kMinPeakSnr
/// noise above the background and kSafeSaturationFraction of saturation, and no
/// brighter catalogue star within the cut-out.
std::vector<int> choose_calibration_stars(const ImagePlane& image, const StarList& stars,
                                          const CalibrationSettings& settings);

/// The saturated catalogue stars (repair candidates) whose wings may extend the curve:
/// the whole cut-out round them inside the image and no brighter catalogue star within
/// it, 1-based star numbers in list order.
std::vector<int> choose_wing_stars(const StarList& stars, const CalibrationSettings& settings);

}  // namespace pixelsalvager
