#pragma once
// The geometry of an elliptical aperture: the elliptical radius of an offset from the
// aperture centre, and the fraction of a pixel that lies inside the aperture.
//
// The ellipse has semi-major axis `radius`, axis ratio q = minor / major and position
// angle theta, the angle of the major axis from the +column towards the +row
// direction. An offset (dx, dy) is turned into the ellipse's own axes,
//     X =  dx cos(theta) + dy sin(theta)      (along the major axis)
//     Y = -dx sin(theta) + dy cos(theta)      (along the minor axis),
// and its elliptical radius is sqrt(X^2 + (Y / q)^2): the semi-major axis of the
// ellipse of the same shape through that point. A point lies inside the aperture when
// its elliptical radius is at most `radius`. All arithmetic is in 32-bit floats.

namespace pixelsalvager {

/// Axis ratio and orientation of an elliptical aperture, with the trigonometry done
/// once. The axis ratio must be positive: the minor axis is divided by it.
class EllipseShape {
public:
    /// `axis_ratio` = minor / major, in (0, 1]; `position_angle` in degrees.
    /// Throws std::invalid_argument when `axis_ratio` is 0, negative or not a number.
    EllipseShape(float axis_ratio, float position_angle);

    float axis_ratio() const { return axis_ratio_; }

    /// Elliptical radius of the offset (`dx`, `dy`) from the aperture centre.
    float w_ell(float dx, float dy) const;

private:
    float axis_ratio_;
    float cos_angle_;
    float sin_angle_;
};

/// Elliptical radius of the offset (`dx`, `dy`) for an ellipse of `axis_ratio` and
/// `position_angle` (degrees). With axis ratio 1 it is the plain distance.
/// Throws std::invalid_argument unless `axis_ratio` > 0.
float w_ell(float axis_ratio, float position_angle, float dx, float dy);

/// Fraction of pixel (`i`, `j`) inside the aperture of semi-major axis `radius` centred
/// at (`xc`, `yc`): the share of the 81 points (i + a/9, j + b/9), a, b = -4 ... 4, whose
/// radius is at most `radius` (0 ... 1 in steps of 1/81). The radius of a point is its
/// elliptical radius when the axis ratio is below 0.99 and its plain distance otherwise.
float fracpix(float xc, float yc, int i, int j, float radius, const EllipseShape& shape);

}  // namespace pixelsalvager
