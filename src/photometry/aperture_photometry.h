#pragma once
// Elliptical aperture photometry: the sky-subtracted signal inside an ellipse, with
// the pixels that the aperture edge cuts weighted by the share of their area inside.
//
// Pixels whose centre lies deeper than 1.25 pixels inside the edge count whole; those
// within 1.25 of the edge (the edge zone) get the weight of a 9 x 9 sub-pixel grid
// (`fracpix`). For a circle that is exact: a pixel reaches at most sqrt(2)/2 = 0.71 from
// its centre, so every pixel outside the zone lies wholly inside or wholly outside. A
// pixel whose value after sky subtraction is -50 or below (or not a number) is left out
// of the sum and of the area: masked pixels (-947) and undefined ones (-998) drop out
// of every measurement this way.

#include <algorithm>
#include <cmath>

#include "base/image_plane.h"
#include "photometry/elliptical_aperture.h"

namespace pixelsalvager {

/// Where and how to measure.
struct ApertureOptions {
    float xc = 0;              ///< aperture centre, column (pixel centres at whole numbers)
    float yc = 0;              ///< aperture centre, row
    float radius = 0;          ///< semi-major axis, pixels; held within 0.5 ... 1800
    float axis_ratio = 1.0f;   ///< minor / major, in (0, 1]
    float position_angle = 0;  ///< major axis from +column towards +row, degrees
    float sky = 0;             ///< sky level per pixel, subtracted from every value
    float sigma = 0;           ///< noise per pixel, image units
    float zero_point = 20.0f;  ///< magnitude zero point
    int gain_factor = 1;       ///< integer multiplier of the error model's gain divisor 5.2
};

/// What the aperture holds.
struct ApertureResult {
    float flux = 0;           ///< weighted sum of sky-subtracted values; -0.001 for a sum of 0
    int aperture_pixels = 0;  ///< sum of the weights, rounded to the nearest integer
    float mag = 0;            ///< magnitude (99 - magnitude of |flux| for a sum <= 0)
    float mag_err = 0;        ///< magnitude error (capped at 9.9 for a sum <= 0)
};

namespace aperture_detail {
/// Smallest semi-major axis measured: half a pixel, the size of the pixel the aperture
/// is centred on.
constexpr float kMinRadius = 0.5f;
/// Largest semi-major axis measured, a bound on the work of one call.
constexpr float kMaxRadius = 1800.0f;
/// The bounding box reaches this far beyond the semi-major axis: past the visiting
/// margin below, so no pixel that may be visited is left out by rounding.
constexpr float kBoxMargin = 2.0f;
/// Pixels whose centre lies more than this beyond the edge are never visited. A pixel
/// reaches sqrt(2)/2 = 0.71 from its centre, so for a circle none of them touches the
/// aperture.
constexpr float kVisitMargin = 1.2f;
/// Half-width of the edge zone, in which a pixel is weighted by its sub-pixel grid;
/// deeper inside a pixel counts whole.
constexpr float kEdgeZone = 1.25f;

/// The integer part (truncation toward zero) of a box bound, held within the plane's
/// 1 ... kPlaneDim. Every bound below 1 truncates to 0 or less and so becomes 1; the
/// comparisons come first so that a huge or NaN bound is never converted to int.
inline int box_limit(float bound) {
    if (!(bound >= 1.0f)) return 1;
    if (bound >= static_cast<float>(kPlaneDim)) return kPlaneDim;
    return static_cast<int>(bound);
}
}  // namespace aperture_detail

/// Calls `visit(i, j, weight)` for every pixel of columns 1 ... `nx` and rows 1 ... `ny`
/// that the aperture of `options` covers, row by row, columns ascending, with the share
/// of the pixel inside (0 < weight <= 1). The pixels and weights are those `elphot` sums.
/// Throws std::invalid_argument when the axis ratio is not positive.
template <typename Visit>
void visit_aperture(int nx, int ny, const ApertureOptions& options, Visit&& visit) {
    using namespace aperture_detail;
    const EllipseShape shape(options.axis_ratio, options.position_angle);
    const float xc = options.xc;
    const float yc = options.yc;
    const float radius = std::clamp(options.radius, kMinRadius, kMaxRadius);

    const int row_lo = box_limit(yc - radius - kBoxMargin);
    const int col_lo = box_limit(xc - radius - kBoxMargin);
    // Rows beyond ny and columns beyond nx are skipped; stopping the box there skips
    // the same pixels without looking at them.
    const int row_hi = std::min(box_limit(yc + radius + kBoxMargin), ny);
    const int col_hi = std::min(box_limit(xc + radius + kBoxMargin), nx);
    const float visit_limit = radius + kVisitMargin;
    for (int j = row_lo; j <= row_hi; ++j) {
        const float dy = static_cast<float>(j) - yc;
        for (int i = col_lo; i <= col_hi; ++i) {
            const float r = shape.w_ell(static_cast<float>(i) - xc, dy);
            if (!(r >= 0.0f && r <= visit_limit)) continue;
            const float weight =
                std::fabs(r - radius) <= kEdgeZone ? fracpix(xc, yc, i, j, radius, shape) : 1.0f;
            // A pixel of weight 0 lies outside the aperture. Skipping it changes no
            // finite sum and keeps an infinite value outside from turning the sum into
            // NaN (infinity times 0).
            if (weight == 0.0f) continue;
            visit(i, j, weight);
        }
    }
}

/// `elphot`: measures `image` in the aperture of `options`, using only columns 1 ... `nx`
/// and rows 1 ... `ny` (each also held within the plane's capacity). Pixels are visited
/// row by row, columns ascending, and summed in 32-bit floats. Throws
/// std::invalid_argument when the axis ratio is not positive or the gain factor is
/// below 1.
ApertureResult elphot(const ImagePlane& image, int nx, int ny, const ApertureOptions& options);

}  // namespace pixelsalvager
