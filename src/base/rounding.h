#pragma once
// Rounding of positions and box bounds to whole pixels.

#include <cmath>

namespace pixelsalvager {

/// The nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3). Pixel centres
/// sit on whole numbers, so a position rounds to the pixel that holds it.
inline int round_nearest(double x) { return static_cast<int>(std::lround(x)); }

}  // namespace pixelsalvager
