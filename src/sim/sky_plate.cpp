#include "sim/sky_plate.h"

#include <cmath>
#include <numbers>

#include "sim/irac_bands.h"

namespace pixelsalvager::sim {
namespace {

constexpr double kDegPerRad = 180.0 / std::numbers::pi;

double as_float(double v) { return static_cast<double>(static_cast<float>(v)); }

// The plate solution a reader derives from the header values (widened to double,
// the angle from the CD matrix's second column, the scales from its larger elements),
// each stored as a 32-bit float.
PlateSolution solution_from_header(const SkyPlate& p) {
    PlateSolution s;
    s.crval1 = static_cast<float>(p.crval1);
    s.crval2 = static_cast<float>(p.crval2);
    s.crpix1 = static_cast<float>(p.crpix1);
    s.crpix2 = static_cast<float>(p.crpix2);
    if (p.cdelt_form) {
        s.cdelt1 = -p.cdelt1;
        s.cdelt2 = p.cdelt2;
        s.crota2 = p.crota2;
        return s;
    }
    const double cd11 = p.cd1_1, cd12 = p.cd1_2, cd21 = p.cd2_1, cd22 = p.cd2_2;
    const double d = 57.2957795;
    const double theta = -std::atan(cd12 / cd22) * d;
    const double t = theta / d;
    const double cdelt2 =
        std::fabs(cd22) > std::fabs(cd12) ? cd22 / std::cos(t) : -cd12 / std::sin(t);
    const double cdelt1 =
        std::fabs(cd11) > std::fabs(cd21) ? -cd11 / std::cos(t) : -cd21 / std::sin(t);
    s.cdelt1 = static_cast<float>(cdelt1);
    s.cdelt2 = static_cast<float>(cdelt2);
    s.crota2 = static_cast<float>(theta);
    return s;
}

}  // namespace

SkyPlate make_sky_plate(double ra_deg, double dec_deg, int nx, int ny, double rotation_deg,
                        bool cdelt_form) {
    SkyPlate p;
    p.crval1 = as_float(ra_deg);
    p.crval2 = as_float(dec_deg);
    p.crpix1 = 0.5 * nx + 0.5;
    p.crpix2 = 0.5 * ny + 0.5;
    p.scale_deg = kPixelScaleArcsec / 3600.0;
    p.rotation_deg = rotation_deg;
    p.cdelt_form = cdelt_form;
    const double s = p.scale_deg;
    const double rho = rotation_deg / kDegPerRad;
    // FITS: CD = [[CDELT1 cos(rho), -CDELT2 sin(rho)], [CDELT1 sin(rho), CDELT2 cos(rho)]]
    // with CDELT1 = -s (east to the left) and CDELT2 = s.
    p.cd1_1 = static_cast<float>(-s * std::cos(rho));
    p.cd1_2 = static_cast<float>(-s * std::sin(rho));
    p.cd2_1 = static_cast<float>(-s * std::sin(rho));
    p.cd2_2 = static_cast<float>(s * std::cos(rho));
    p.cdelt1 = static_cast<float>(-s);
    p.cdelt2 = static_cast<float>(s);
    p.crota2 = static_cast<float>(rotation_deg);
    p.solution = solution_from_header(p);
    return p;
}

void pixel_to_sky(const SkyPlate& plate, double x, double y, double& ra_deg, double& dec_deg) {
    const PlateSolution& s = plate.solution;
    const double rho = s.crota2 / kDegPerRad;
    const double a =
        -(x - s.crpix1) * static_cast<double>(s.cdelt1) / kDegPerRad;  // xi cos + eta sin
    const double b =
        (y - s.crpix2) * static_cast<double>(s.cdelt2) / kDegPerRad;  // eta cos - xi sin
    const double xi = a * std::cos(rho) - b * std::sin(rho);
    const double eta = a * std::sin(rho) + b * std::cos(rho);
    const double zeta = std::sqrt(1.0 - xi * xi - eta * eta);  // cosine of the distance
    const double d0 = s.crval2 / kDegPerRad;
    const double u = zeta * std::cos(d0) - eta * std::sin(d0);  // cos(dec) cos(ra - ra0)
    const double sin_dec = eta * std::cos(d0) + zeta * std::sin(d0);
    double ra = s.crval1 + std::atan2(xi, u) * kDegPerRad;
    ra = std::fmod(ra, 360.0);
    if (ra < 0.0) ra += 360.0;
    ra_deg = ra;
    dec_deg = std::atan2(sin_dec, std::hypot(xi, u)) * kDegPerRad;
}

void sky_to_pixel(const SkyPlate& plate, double ra_deg, double dec_deg, double& x, double& y) {
    const PlateSolution& s = plate.solution;
    const double rho = s.crota2 / kDegPerRad;
    const double d0 = s.crval2 / kDegPerRad;
    const double dec = dec_deg / kDegPerRad;
    const double dra = (ra_deg - s.crval1) / kDegPerRad;
    const double xi = std::cos(dec) * std::sin(dra);
    const double eta = std::cos(d0) * std::sin(dec) - std::sin(d0) * std::cos(dec) * std::cos(dra);
    x = s.crpix1 -
        kDegPerRad * (xi * std::cos(rho) + eta * std::sin(rho)) / static_cast<double>(s.cdelt1);
    y = s.crpix2 +
        kDegPerRad * (eta * std::cos(rho) - xi * std::sin(rho)) / static_cast<double>(s.cdelt2);
}

double separation_arcsec(double ra1_deg, double dec1_deg, double ra2_deg, double dec2_deg) {
    // Haversine form: accurate for the small separations of one field.
    const double d1 = dec1_deg / kDegPerRad, d2 = dec2_deg / kDegPerRad;
    const double dra = (ra2_deg - ra1_deg) / kDegPerRad;
    const double h = std::pow(std::sin(0.5 * (d2 - d1)), 2) +
                     std::cos(d1) * std::cos(d2) * std::pow(std::sin(0.5 * dra), 2);
    return 2.0 * std::asin(std::sqrt(h)) * kDegPerRad * 3600.0;
}

double position_angle_deg(double ra1_deg, double dec1_deg, double ra2_deg, double dec2_deg) {
    const double d1 = dec1_deg / kDegPerRad, d2 = dec2_deg / kDegPerRad;
    const double dra = (ra2_deg - ra1_deg) / kDegPerRad;
    double pa =
        std::atan2(std::sin(dra) * std::cos(d2),
                   std::cos(d1) * std::sin(d2) - std::sin(d1) * std::cos(d2) * std::cos(dra)) *
        kDegPerRad;
    if (pa < 0.0) pa += 360.0;
    return pa;
}

}  // namespace pixelsalvager::sim
