#include "astrometry/coord_pos.h"

#include <cmath>

namespace pixelsalvager {

// The unit vector of a sky position (alpha, delta) is taken as
//     v = (sin delta, -cos delta sin alpha, cos delta cos alpha),
// so the first axis points at the celestial pole. R turns the frame so that its
// first axis points at the reference point (alpha0, delta0) and the other two lie
// along the image's y and x axes, turned by theta = crota2 + 180 degrees: the half
// turn and the signs of the rows put east to the left and north up for positive
// cdelt1, cdelt2 and crota2 = 0.
RotationMatrix cte2g(double crval1, double crval2, double crota2) {
    const double a0 = crval1 / rtd_s;
    const double d0 = crval2 / rtd_s;
    const double theta = (crota2 + 180.0) / rtd_s;
    const double sa = std::sin(a0), ca = std::cos(a0);
    const double sd = std::sin(d0), cd = std::cos(d0);
    const double st = std::sin(theta), ct = std::cos(theta);
    return RotationMatrix{{
        {sd, -cd * sa, cd * ca},
        {-ct * cd, -ca * st - ct * sa * sd, ct * ca * sd - sa * st},
        {cd * st, sa * sd * st - ct * ca, -ct * sa - st * ca * sd},
    }};
}

void skytog(double ra, double dec, const RotationMatrix& r, const PlateSolution& plate, double& x,
            double& y) {
    const double alpha = ra / rtd_s;
    const double delta = dec / rtd_s;
    const double v[3] = {std::sin(delta), -std::cos(delta) * std::sin(alpha),
                         std::cos(delta) * std::cos(alpha)};
    // p = R v. The first component, the cosine of the distance from the reference
    // point, is not needed: the sine projection keeps only the two tangential ones.
    const double p2 = r[1][0] * v[0] + r[1][1] * v[1] + r[1][2] * v[2];
    const double p3 = r[2][0] * v[0] + r[2][1] * v[1] + r[2][2] * v[2];
    y = static_cast<double>(plate.crpix2) + rtd_s * p2 / static_cast<double>(plate.cdelt2);
    x = static_cast<double>(plate.crpix1) + rtd_s * p3 / static_cast<double>(plate.cdelt1);
}

void gtosky(double x, double y, const RotationMatrix& r, const PlateSolution& plate, double& ra,
            double& dec) {
    // Tangential offsets in radians; the point goes back onto the unit sphere with
    // the radial component g = sqrt(1 - e^2 - f^2) (NaN beyond a radian).
    const double e =
        (y - static_cast<double>(plate.crpix2)) * static_cast<double>(plate.cdelt2) / rtd_d;
    const double f =
        (x - static_cast<double>(plate.crpix1)) * static_cast<double>(plate.cdelt1) / rtd_d;
    const double g = std::sqrt(1.0 - e * e - f * f);
    // w = R^T (g, e, f): R is a rotation, so its transpose is its inverse.
    double w[3];
    for (int k = 0; k < 3; ++k) w[k] = r[0][k] * g + r[1][k] * e + r[2][k] * f;
    dec = rtd_d * std::atan2(w[0], std::sqrt(w[1] * w[1] + w[2] * w[2]));
    ra = rtd_d * std::atan2(-w[1], w[2]);
    if (ra < 0.0) ra += 360.0;
}

void find(float& x, float& y, const PlateSolution& plate, float ra, float dec) {
    const RotationMatrix r = cte2g(plate.crval1, plate.crval2, plate.crota2);
    double xd = 0.0, yd = 0.0;
    skytog(ra, dec, r, plate, xd, yd);
    x = static_cast<float>(xd);
    y = static_cast<float>(yd);
}

void find2(float x, float y, const PlateSolution& plate, float& ra, float& dec) {
    const RotationMatrix r = cte2g(plate.crval1, plate.crval2, plate.crota2);
    double ra_d = 0.0, dec_d = 0.0;
    gtosky(x, y, r, plate, ra_d, dec_d);
    ra = static_cast<float>(ra_d);
    dec = static_cast<float>(dec_d);
}

void coord_pos(float& x, float& y, const PlateSolution& plate, [[maybe_unused]] int nx,
               [[maybe_unused]] int ny, float& ra, float& dec) {
    // Exact comparison on purpose: (0, 0) is the request for a sky position, and a
    // NaN compares unequal, so it takes the sky-to-pixel branch.
    if (ra == 0.0f && dec == 0.0f) {
        find2(x, y, plate, ra, dec);
    } else {
        find(x, y, plate, ra, dec);
    }
}

}  // namespace pixelsalvager
