#include "photometry/aperture_photometry.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "base/rounding.h"
#include "photometry/elliptical_aperture.h"
#include "photometry/magnitude.h"

namespace pixelsalvager {
namespace {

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
/// A sky-subtracted value at or below this is no signal but a marker (masked -947,
/// undefined -998, anything at or below -99) and is left out of the sums; it lies far
/// below the noise of any sky-subtracted pixel.
constexpr float kExcludedAtOrBelow = -50.0f;

/// The integer part (truncation toward zero) of a box bound, held within the plane's
/// 1 ... kPlaneDim. Every bound below 1 truncates to 0 or less and so becomes 1; the
/// comparisons come first so that a huge or NaN bound is never converted to int.
int box_limit(float bound) {
    if (!(bound >= 1.0f)) return 1;
    if (bound >= static_cast<float>(kPlaneDim)) return kPlaneDim;
    return static_cast<int>(bound);
}

}  // namespace

ApertureResult elphot(const ImagePlane& image, int nx, int ny, const ApertureOptions& options) {
    const EllipseShape shape(options.axis_ratio, options.position_angle);
    if (options.gain_factor < 1)
        throw std::invalid_argument("aperture photometry: gain factor " +
                                    std::to_string(options.gain_factor) +
                                    " is not a positive integer");

    const float xc = options.xc;
    const float yc = options.yc;
    float radius = options.radius;
    if (radius < kMinRadius) radius = kMinRadius;
    if (radius > kMaxRadius) radius = kMaxRadius;

    const int row_lo = box_limit(yc - radius - kBoxMargin);
    const int col_lo = box_limit(xc - radius - kBoxMargin);
    // Rows beyond ny and columns beyond nx are skipped; stopping the box there skips
    // the same pixels without looking at them.
    const int row_hi = std::min(box_limit(yc + radius + kBoxMargin), ny);
    const int col_hi = std::min(box_limit(xc + radius + kBoxMargin), nx);
    const float visit_limit = radius + kVisitMargin;

    // Both sums are 32-bit floats, rounded after every addition.
    float flux = 0.0f;
    float area = 0.0f;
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
            const float value = image(i, j) - options.sky;
            if (value > kExcludedAtOrBelow) {  // false for NaN as well
                const float contribution = value * weight;
                flux += contribution;
                area += weight;
            }
        }
    }

    const int aperture_pixels = round_nearest(area);
    const MagnitudeResult m = sum_magnitude(flux, aperture_pixels, options.zero_point,
                                            options.sigma, options.gain_factor);
    return {m.flux, aperture_pixels, m.mag, m.mag_err};
}

}  // namespace pixelsalvager
