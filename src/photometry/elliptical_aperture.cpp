#include "photometry/elliptical_aperture.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace pixelsalvager {
namespace {

constexpr float kRadiansPerDegree = std::numbers::pi_v<float> / 180.0f;

/// Below this axis ratio a pixel's sub-points are measured with the elliptical radius;
/// from it up the aperture is treated as a circle. At 0.99 the ellipse departs from the
/// circle of the same semi-major axis by at most 1% of the radius.
constexpr float kRoundAxisRatio = 0.99f;

/// The sub-pixel grid: 9 x 9 points at the centres of a 9 x 9 subdivision of the pixel,
/// offsets a/9 for a = -4 ... 4 from the pixel centre.
constexpr int kSubHalf = 4;
constexpr float kSubPerPixel = 9.0f;
constexpr float kSubPoints = 81.0f;

}  // namespace

EllipseShape::EllipseShape(float axis_ratio, float position_angle) : axis_ratio_(axis_ratio) {
    // Written so that a NaN fails too. A ratio of 0 would divide the minor-axis
    // offset by zero; no aperture has it, so it can only be a caller's mistake.
    if (!(axis_ratio > 0.0f))
        throw std::invalid_argument("elliptical aperture: axis ratio " +
                                    std::to_string(axis_ratio) +
                                    " is not positive (minor / major must lie in (0, 1])");
    const float theta = position_angle * kRadiansPerDegree;
    cos_angle_ = std::cos(theta);
    sin_angle_ = std::sin(theta);
}

float EllipseShape::w_ell(float dx, float dy) const {
    const float along_major = dx * cos_angle_ + dy * sin_angle_;
    const float along_minor = -dx * sin_angle_ + dy * cos_angle_;
    const float stretched = along_minor / axis_ratio_;
    return std::sqrt(along_major * along_major + stretched * stretched);
}

float w_ell(float axis_ratio, float position_angle, float dx, float dy) {
    return EllipseShape(axis_ratio, position_angle).w_ell(dx, dy);
}

float fracpix(float xc, float yc, int i, int j, float radius, const EllipseShape& shape) {
    const bool elliptical = shape.axis_ratio() < kRoundAxisRatio;
    int inside = 0;
    for (int b = -kSubHalf; b <= kSubHalf; ++b) {
        const float dy = static_cast<float>(j) + static_cast<float>(b) / kSubPerPixel - yc;
        for (int a = -kSubHalf; a <= kSubHalf; ++a) {
            const float dx = static_cast<float>(i) + static_cast<float>(a) / kSubPerPixel - xc;
            const float r = elliptical ? shape.w_ell(dx, dy) : std::sqrt(dx * dx + dy * dy);
            if (r <= radius) ++inside;  // a point on the edge counts as inside
        }
    }
    return static_cast<float>(inside) / kSubPoints;
}

}  // namespace pixelsalvager
