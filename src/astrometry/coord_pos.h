#pragma once
// Pixel <-> sky transforms for one image's plate solution.
//
// The projection is the orthographic (sine) projection about the reference point:
// with rtd = 180/pi, xi = cos(dec) sin(ra - ra0), eta = cos(dec0) sin(dec) -
// sin(dec0) cos(dec) cos(ra - ra0) and rho = crota2,
//     x = crpix1 - rtd (xi cos rho + eta sin rho) / cdelt1
//     y = crpix2 + rtd (eta cos rho - xi sin rho) / cdelt2
// It is evaluated as a rotation of unit vectors: a 3 x 3 matrix R takes the unit
// vector of a sky position into a frame whose first axis points at the reference
// point, so the second and third components are the (y, x) offsets in radians.
//
// Positions are 32-bit floats in and out; all trigonometry is in double precision,
// and results are rounded to float when stored.

#include <array>

#include "base/plate_solution.h"

namespace pixelsalvager {

/// Degrees per radian for building the rotation matrix and for sky -> pixel: the
/// single-precision constant 57.29578 widened to double (57.295780181884766).
inline constexpr double rtd_s = static_cast<double>(57.29578f);
/// Degrees per radian for pixel -> sky. The two factors differ by 1.2e-8 relative,
/// so a sky position taken to pixels and back moves by a few milliarcseconds.
inline constexpr double rtd_d = 57.29577951;

/// Rows of the rotation from equatorial unit vectors to the reference-point frame.
using RotationMatrix = std::array<std::array<double, 3>, 3>;

/// The rotation matrix for reference point (`crval1`, `crval2`) and rotation `crota2`,
/// all in degrees.
RotationMatrix cte2g(double crval1, double crval2, double crota2);

/// Sky (degrees) to pixel: rotates the unit vector of (`ra`, `dec`) with `r` and scales
/// the offsets by the plate solution's pixel size. Double precision throughout.
void skytog(double ra, double dec, const RotationMatrix& r, const PlateSolution& plate, double& x,
            double& y);

/// Pixel to sky (degrees): lifts the pixel offsets onto the unit sphere and rotates
/// back with the transpose of `r`; `ra` in [0, 360). Offsets of more than a radian
/// from the reference point give NaN.
void gtosky(double x, double y, const RotationMatrix& r, const PlateSolution& plate, double& ra,
            double& dec);

/// Sky to pixel for float positions: the pixel position of (`ra`, `dec`) into `x`, `y`.
void find(float& x, float& y, const PlateSolution& plate, float ra, float dec);

/// Pixel to sky for float positions: the sky position of (`x`, `y`) into `ra`, `dec`.
void find2(float x, float y, const PlateSolution& plate, float& ra, float& dec);

/// Both directions in one call, chosen by the sky position passed in: when `ra` and
/// `dec` are both exactly 0 it computes them from `x`, `y`; otherwise it computes `x`,
/// `y` from them (NaN counts as non-zero). Callers wanting a pixel's sky position
/// therefore zero `ra` and `dec` first, and a star at exactly (0, 0) cannot be placed.
/// `nx` and `ny`, the image size, are not used by the projection.
void coord_pos(float& x, float& y, const PlateSolution& plate, int nx, int ny, float& ra,
               float& dec);

}  // namespace pixelsalvager
