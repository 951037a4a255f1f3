#include "sim/sky_plate.h"

#include <algorithm>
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
                        bool cdelt_form, double scale_arcsec) {
    SkyPlate p;
    p.crval1 = as_float(ra_deg);
    p.crval2 = as_float(dec_deg);
    p.crpix1 = 0.5 * nx + 0.5;
    p.crpix2 = 0.5 * ny + 0.5;
    p.scale_deg = scale_arcsec / 3600.0;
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

double corner_distortion_px(int band) {
    static constexpr double kCorner[4] = {1.3, 1.6, 1.4, 2.2};
    return kCorner[band - 1];
}

std::array<double, 2> sip_offset(const SkyPlate& plate, double x, double y) {
    const double u = x - plate.crpix1, v = y - plate.crpix2;
    double a = 0.0, b = 0.0;
    for (int p = 0; p <= 3; ++p)
        for (int q = 0; p + q <= 3; ++q) {
            const double term = std::pow(u, p) * std::pow(v, q);
            a += plate.sip_a[p][q] * term;
            b += plate.sip_b[p][q] * term;
        }
    return {a, b};
}

void add_distortion(SkyPlate& plate, int band, int nx, int ny, double error_arcsec,
                    double error_angle_deg) {
    // The shape of the distortion in coordinates normalised to the half-size of the
    // frame (a barrel-like third-order term plus a tilt-like second-order term, as a
    // camera's off-axis field shows), different in x and y; scaled so that the largest
    // offset at the four corners is the channel's figure.
    struct Term {
        int p, q;
        double a, b;
    };
    static constexpr Term kShape[] = {
        {2, 0, 0.35, -0.10}, {1, 1, -0.20, 0.30}, {0, 2, 0.15, 0.25}, {3, 0, 0.55, 0.05},
        {2, 1, 0.05, 0.50},  {1, 2, 0.45, 0.05},  {0, 3, 0.05, 0.45},
    };
    const double hx = 0.5 * nx, hy = 0.5 * ny;
    double largest = 0.0;
    for (double cx : {-1.0, 1.0})
        for (double cy : {-1.0, 1.0}) {
            double a = 0.0, b = 0.0;
            for (const Term& t : kShape) {
                a += t.a * std::pow(cx, t.p) * std::pow(cy, t.q);
                b += t.b * std::pow(cx, t.p) * std::pow(cy, t.q);
            }
            largest = std::max(largest, std::hypot(a, b));
        }
    const double scale = corner_distortion_px(band) / largest;
    plate.sip_a = {};
    plate.sip_b = {};
    for (const Term& t : kShape) {
        const double norm = std::pow(hx, t.p) * std::pow(hy, t.q);
        plate.sip_a[t.p][t.q] = scale * t.a / norm;
        plate.sip_b[t.p][t.q] = scale * t.b / norm;
    }
    plate.distorted = true;
    plate.true_ra_deg = plate.crval1;
    plate.true_dec_deg = plate.crval2;
    plate.pointing_error_arcsec = error_arcsec;
    // The header's pointing: the true one moved by the error (small-angle offsets).
    const double pa = error_angle_deg / kDegPerRad;
    const double d_dec = error_arcsec * std::cos(pa) / 3600.0;
    const double d_ra = error_arcsec * std::sin(pa) / 3600.0 / std::cos(plate.crval2 / kDegPerRad);
    plate.crval1 = as_float(std::fmod(plate.crval1 + d_ra + 360.0, 360.0));
    plate.crval2 = as_float(plate.crval2 + d_dec);
    plate.solution = solution_from_header(plate);
}

namespace {

// The true sky position of a pixel on a distorted plate: SIP, the header's CD matrix,
// and the gnomonic projection about the true pointing.
void distorted_pixel_to_sky(const SkyPlate& plate, double x, double y, double& ra_deg,
                            double& dec_deg) {
    const std::array<double, 2> d = sip_offset(plate, x, y);
    const double u = x - plate.crpix1 + d[0], v = y - plate.crpix2 + d[1];
    double cd11 = plate.cd1_1, cd12 = plate.cd1_2, cd21 = plate.cd2_1, cd22 = plate.cd2_2;
    if (plate.cdelt_form) {
        const double rho = static_cast<double>(plate.crota2) / kDegPerRad;
        cd11 = plate.cdelt1 * std::cos(rho);
        cd12 = -static_cast<double>(plate.cdelt2) * std::sin(rho);
        cd21 = plate.cdelt1 * std::sin(rho);
        cd22 = plate.cdelt2 * std::cos(rho);
    }
    // Intermediate world coordinates (radians): xi towards east, eta towards north.
    const double xi = (cd11 * u + cd12 * v) / kDegPerRad;
    const double eta = (cd21 * u + cd22 * v) / kDegPerRad;
    const double d0 = plate.true_dec_deg / kDegPerRad;
    const double ra =
        plate.true_ra_deg / kDegPerRad + std::atan2(xi, std::cos(d0) - eta * std::sin(d0));
    const double dec = std::atan2(std::sin(d0) + eta * std::cos(d0),
                                  std::hypot(xi, std::cos(d0) - eta * std::sin(d0)));
    ra_deg = std::fmod(ra * kDegPerRad + 720.0, 360.0);
    dec_deg = dec * kDegPerRad;
}

}  // namespace

void pixel_to_sky(const SkyPlate& plate, double x, double y, double& ra_deg, double& dec_deg) {
    if (plate.distorted) {
        distorted_pixel_to_sky(plate, x, y, ra_deg, dec_deg);
        return;
    }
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
    if (plate.distorted) {
        // Newton-free fixed point: start from the linear position and correct by the
        // difference of the true position of the guess; the distortion changes by
        // under 1e-3 pixel per pixel, so a few steps converge.
        SkyPlate linear = plate;
        linear.distorted = false;
        linear.solution.crval1 = static_cast<float>(plate.true_ra_deg);
        linear.solution.crval2 = static_cast<float>(plate.true_dec_deg);
        sky_to_pixel(linear, ra_deg, dec_deg, x, y);
        const double x0 = x, y0 = y;
        for (int k = 0; k < 20; ++k) {
            double ra = 0, dec = 0, gx = 0, gy = 0;
            pixel_to_sky(plate, x, y, ra, dec);
            sky_to_pixel(linear, ra, dec, gx, gy);
            x += x0 - gx;
            y += y0 - gy;
        }
        return;
    }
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
