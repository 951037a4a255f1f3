/*
 * Stars are drawn into a row-major image with add_star, and render_truth uses it to paint every
 * scene star over a flat sky. It also records three measurements on each star: its peak, its light
 * in the repair's aperture, and its calibration flux. The measurements come from aperture_sum,
 * whose sub-pixel weights follow the repair's photometry. registered_light copies a finished truth
 * image and draws each star once more, scaled by its pixel-phase gain.
 */
#include "sim/truth_image.h"

#include <algorithm>
#include <cmath>

#include "sim/irac_bands.h"

namespace pixelsalvager::sim {
namespace {

// Farthest pixel centre that can receive light: the cut-off radius plus half a pixel.
constexpr double kReachPx = PixelPsf::kCutoffRadiusPx + 0.5;

// MJy/sr of 1 mJy in one pixel of the PSF's array.
double mjysr_per_mjy(const PixelPsf& psf) {
    // The pixel side in radians; squared, it is the pixel's solid angle in steradians, and 1 mJy
    // is 1e-9 MJy.
    const double side = psf.optics().pixel_scale_arcsec / kArcsecPerRadian;
    return 1.0e-9 / (side * side);
}

}  // namespace

void add_star(std::vector<double>& image, int nx, int ny, const PixelPsf& psf, double x, double y,
              double flux_mjy) {
    // The box is clamped to the 1-based frame, so light that would fall off the image is dropped
    // rather than wrapped.
    const int i_lo = std::max(1, static_cast<int>(std::ceil(x - kReachPx)));
    const int i_hi = std::min(nx, static_cast<int>(std::floor(x + kReachPx)));
    const int j_lo = std::max(1, static_cast<int>(std::ceil(y - kReachPx)));
    const int j_hi = std::min(ny, static_cast<int>(std::floor(y + kReachPx)));
    const double scale = flux_mjy * mjysr_per_mjy(psf);
    for (int j = j_lo; j <= j_hi; ++j) {
        double* row = &image[static_cast<std::size_t>(j - 1) * nx];
        for (int i = i_lo; i <= i_hi; ++i) row[i - 1] += scale * psf.fraction(i - x, j - y);
    }
}

namespace {

// The light within a circle of `radius_px`, as a fraction, and the circle's area as
// the same pixel weights count it.
struct ApertureSum {
    double light = 0.0;
    double area = 0.0;
};

ApertureSum aperture_sum(const PixelPsf& psf, double x, double y, double radius_px) {
    // A pixel corner lies at most about 0.71 pixel from its centre, so 1.2 pixels beyond the
    // radius reaches every pixel that the circle touches.
    const double reach = radius_px + 1.2;
    ApertureSum total;
    for (int j = static_cast<int>(std::floor(y - reach));
         j <= static_cast<int>(std::ceil(y + reach)); ++j)
        for (int i = static_cast<int>(std::floor(x - reach));
             i <= static_cast<int>(std::ceil(x + reach)); ++i) {
            const double r = std::hypot(i - x, j - y);
            if (r > reach) continue;
            // Pixels deeper inside than 1.25 pixels count whole, as in the repair.
            double weight = 1.0;
            // Every pixel within reach but outside the circle lies in this band, because 1.2 is
            // less than 1.25; only pixels more than 1.25 inside skip the sampling.
            if (std::fabs(r - radius_px) <= 1.25) {
                int inside = 0;
                for (int b = -4; b <= 4; ++b)
                    for (int a = -4; a <= 4; ++a)
                        if (std::hypot(i + a / 9.0 - x, j + b / 9.0 - y) <= radius_px) ++inside;
                weight = inside / 81.0;
            }
            // Pixels with no point inside add nothing to the area either, so the area is the
            // circle as the samples count it.
            if (weight > 0.0) {
                total.light += weight * psf.fraction(i - x, j - y);
                total.area += weight;
            }
        }
    return total;
}

}  // namespace

double aperture_flux_mjy(const PixelPsf& psf, double x, double y, double flux_mjy,
                         double radius_px) {
    return flux_mjy * aperture_sum(psf, x, y, radius_px).light;
}

double calibration_flux_mjy(const PixelPsf& psf, double x, double y, double flux_mjy) {
    const ApertureSum in = aperture_sum(psf, x, y, kCalibrationAperturePx);
    double annulus = 0.0;
    int count = 0;
    // This gives a 21-pixel half-width around the rounded centre, which covers the 20-pixel outer
    // radius from any sub-pixel position.
    const auto reach = static_cast<int>(std::ceil(kCalibrationSkyOuterPx)) + 1;
    const int ci = static_cast<int>(std::lround(x)), cj = static_cast<int>(std::lround(y));
    for (int j = cj - reach; j <= cj + reach; ++j)
        for (int i = ci - reach; i <= ci + reach; ++i) {
            const double r = std::hypot(i - x, j - y);
            if (r < kCalibrationSkyInnerPx || r > kCalibrationSkyOuterPx) continue;
            annulus += psf.fraction(i - x, j - y);
            ++count;
        }
    // If no pixel centre falls in the annulus, nothing is subtracted.
    const double sky_per_pixel = count > 0 ? annulus / count : 0.0;
    return flux_mjy * (in.light - sky_per_pixel * in.area);
}

std::vector<double> render_truth(Scene& scene, const PixelPsf& psf, double sky_mjysr,
                                 double aperture_radius_px) {
    const int n = scene.size;
    std::vector<double> image(static_cast<std::size_t>(n) * n, sky_mjysr);
    for (SimStar& s : scene.stars) {
        add_star(image, n, n, psf, s.x, s.y, s.flux_mjy);
        // The star's brightest pixel lies within a pixel of its position.
        double peak = 0.0;
        // The peak search covers the 3 x 3 pixels around the rounded position.
        const double ci = std::round(s.x), cj = std::round(s.y);
        for (int dj = -1; dj <= 1; ++dj)
            for (int di = -1; di <= 1; ++di)
                peak = std::max(peak, psf.fraction(ci + di - s.x, cj + dj - s.y));
        s.peak_mjysr = s.flux_mjy * mjysr_per_mjy(psf) * peak;
        s.aperture_mjy = aperture_flux_mjy(psf, s.x, s.y, s.flux_mjy, aperture_radius_px);
        s.calibration_mjy = calibration_flux_mjy(psf, s.x, s.y, s.flux_mjy);
    }
    return image;
}

std::vector<double> registered_light(const std::vector<double>& truth, const Scene& scene,
                                     const PixelPsf& psf, const PsfStructure& structure) {
    if (structure.phase_slope == 0.0) return truth;
    std::vector<double> registered = truth;
    for (const SimStar& s : scene.stars) {
        // The star is added again with flux (response - 1) times F, so its total becomes response
        // times F. A response below 1 removes light.
        const double gain = pixel_phase_response(structure, s.x, s.y) - 1.0;
        add_star(registered, scene.size, scene.size, psf, s.x, s.y, gain * s.flux_mjy);
    }
    return registered;
}

}  // namespace pixelsalvager::sim
