#pragma once
// Where the simulated frame looks: its pointing, the header keywords that describe it
// and the conversion between sky and pixel positions.
//
// The projection is the orthographic (sine, FITS "SIN") projection about the reference
// point, the projection the repair's own transform uses:
//     xi  = cos(dec) sin(ra - ra0)
//     eta = cos(dec0) sin(dec) - sin(dec0) cos(dec) cos(ra - ra0)
//     x = crpix1 - (180/pi) (xi cos(rho) + eta sin(rho)) / cdelt1
//     y = crpix2 + (180/pi) (eta cos(rho) - xi sin(rho)) / cdelt2
// with cdelt1 > 0 when east is to the left. Over the 5 arcmin of an IRAC frame it
// differs from the gnomonic (TAN) projection of the pipeline's headers by less than
// 1e-4 pixel; using the same projection as the repair keeps the truth positions
// exactly where the repair puts the catalogue stars, even in a 4096-pixel frame.
//
// Distortion. A real BCD header describes the sky with a gnomonic (TAN) projection and
// the camera's optical distortion as SIP polynomials (A_p_q, B_p_q, orders 2 and 3):
// a pixel at (u, v) from the reference pixel sees the sky at the linear position of
// (u + A(u, v), v + B(u, v)). The header's pointing (CRVAL) also carries the error of
// the telescope's pointing reconstruction, a fraction of an arcsecond. A distorted
// plate places the catalogue stars with all of that, while a reader that uses only
// the linear part of the header, as the repair does, finds them off their stars by up
// to the distortion at the corners plus the pointing error. An undistorted plate is
// the exact SIN plate described above.
//
// The header holds 32-bit values as the repair reads them (CRVALn, the CD matrix):
// the plate is built from values that are exactly representable as floats, and the
// simulator places its stars with the plate solution the repair will derive from
// those values, not with the double-precision numbers it started from.

#include <array>
#include <string>
#include <vector>

#include "base/plate_solution.h"

namespace pixelsalvager::sim {

/// A simulated pointing.
struct SkyPlate {
    double crval1 = 0;        ///< right ascension of the reference pixel, degrees (float value)
    double crval2 = 0;        ///< declination of the reference pixel, degrees (float value)
    double crpix1 = 0;        ///< 1-based x of the reference pixel
    double crpix2 = 0;        ///< 1-based y of the reference pixel
    double scale_deg = 0;     ///< intended pixel size, degrees
    double rotation_deg = 0;  ///< intended rotation of the y axis from north, degrees
    bool cdelt_form = false;  ///< header in CDELTn/CROTA2 form instead of a CD matrix

    /// The header's values, each rounded to a 32-bit float: CD1_1, CD1_2, CD2_1, CD2_2
    /// (CD form) or CDELT1, CDELT2, CROTA2 (CDELT form).
    float cd1_1 = 0, cd1_2 = 0, cd2_1 = 0, cd2_2 = 0;
    float cdelt1 = 0, cdelt2 = 0, crota2 = 0;

    /// The plate solution the repair derives from the header (cdelt1 positive when east
    /// is to the left), used for every conversion below on an undistorted plate.
    PlateSolution solution;

    /// Distortion and pointing error (all zero on an undistorted plate).
    bool distorted = false;
    double true_ra_deg = 0;   ///< where the reference pixel really points
    double true_dec_deg = 0;  ///< (CRVAL holds it with the pointing error)
    double pointing_error_arcsec = 0;
    /// SIP coefficients in pixels: sip_a[p][q] multiplies u^p v^q (p + q = 2 or 3).
    std::array<std::array<double, 4>, 4> sip_a{}, sip_b{};
};

/// The largest distortion at the corners of channel `band`'s array, pixels: 1.3, 1.6,
/// 1.4 and 2.2 in channels 1 to 4.
double corner_distortion_px(int band);

/// Adds the distortion of channel `band` and a pointing error of `error_arcsec` towards
/// position angle `error_angle_deg` to an nx x ny plate: the true pointing stays where
/// the plate was made, the header's CRVAL moves by the error. The polynomials are
/// scaled to the frame, so that the largest corner offset is corner_distortion_px.
void add_distortion(SkyPlate& plate, int band, int nx, int ny, double error_arcsec,
                    double error_angle_deg);

/// The SIP offset (A, B) of the 1-based pixel position (x, y), pixels.
std::array<double, 2> sip_offset(const SkyPlate& plate, double x, double y);

/// A plate for an nx x ny frame centred on (ra_deg, dec_deg), with 1.22 arcsec
/// pixels and the given rotation.
SkyPlate make_sky_plate(double ra_deg, double dec_deg, int nx, int ny, double rotation_deg,
                        bool cdelt_form, double scale_arcsec = 1.22);

/// Sky position (degrees) of the 1-based pixel position (x, y); ra in [0, 360).
void pixel_to_sky(const SkyPlate& plate, double x, double y, double& ra_deg, double& dec_deg);

/// Pixel position of a sky position.
void sky_to_pixel(const SkyPlate& plate, double ra_deg, double dec_deg, double& x, double& y);

/// Angular distance between two sky positions, arcsec.
double separation_arcsec(double ra1_deg, double dec1_deg, double ra2_deg, double dec2_deg);

/// Position angle of the second position seen from the first, degrees east of north,
/// in [0, 360).
double position_angle_deg(double ra1_deg, double dec1_deg, double ra2_deg, double dec2_deg);

}  // namespace pixelsalvager::sim
