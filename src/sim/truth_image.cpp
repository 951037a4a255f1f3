#include "sim/truth_image.h"

#include <algorithm>
#include <cmath>

#include "sim/irac_bands.h"

namespace pixelsalvager::sim {
namespace {

// Farthest pixel centre that can receive light: the cut-off radius plus half a pixel.
constexpr double kReachPx = PixelPsf::kCutoffRadiusPx + 0.5;

}  // namespace

void add_star(std::vector<double>& image, int nx, int ny, const PixelPsf& psf, double x, double y,
              double flux_mjy) {
    const int i_lo = std::max(1, static_cast<int>(std::ceil(x - kReachPx)));
    const int i_hi = std::min(nx, static_cast<int>(std::floor(x + kReachPx)));
    const int j_lo = std::max(1, static_cast<int>(std::ceil(y - kReachPx)));
    const int j_hi = std::min(ny, static_cast<int>(std::floor(y + kReachPx)));
    const double scale = flux_mjy * kMjysrPerMjyInPixel;
    for (int j = j_lo; j <= j_hi; ++j) {
        double* row = &image[static_cast<std::size_t>(j - 1) * nx];
        for (int i = i_lo; i <= i_hi; ++i) row[i - 1] += scale * psf.fraction(i - x, j - y);
    }
}

double aperture_flux_mjy(const PixelPsf& psf, double x, double y, double flux_mjy,
                         double radius_px) {
    const double reach = radius_px + 1.2;
    double sum = 0.0;
    for (int j = static_cast<int>(std::floor(y - reach));
         j <= static_cast<int>(std::ceil(y + reach)); ++j)
        for (int i = static_cast<int>(std::floor(x - reach));
             i <= static_cast<int>(std::ceil(x + reach)); ++i) {
            const double r = std::hypot(i - x, j - y);
            if (r > reach) continue;
            // Pixels deeper inside than 1.25 pixels count whole, as in the repair.
            double weight = 1.0;
            if (std::fabs(r - radius_px) <= 1.25) {
                int inside = 0;
                for (int b = -4; b <= 4; ++b)
                    for (int a = -4; a <= 4; ++a)
                        if (std::hypot(i + a / 9.0 - x, j + b / 9.0 - y) <= radius_px) ++inside;
                weight = inside / 81.0;
            }
            if (weight > 0.0) sum += weight * psf.fraction(i - x, j - y);
        }
    return flux_mjy * sum;
}

std::vector<double> render_truth(Scene& scene, const PixelPsf& psf, double sky_mjysr,
                                 double aperture_radius_px) {
    const int n = scene.size;
    std::vector<double> image(static_cast<std::size_t>(n) * n, sky_mjysr);
    for (SimStar& s : scene.stars) {
        add_star(image, n, n, psf, s.x, s.y, s.flux_mjy);
        // The star's brightest pixel lies within a pixel of its position.
        double peak = 0.0;
        const double ci = std::round(s.x), cj = std::round(s.y);
        for (int dj = -1; dj <= 1; ++dj)
            for (int di = -1; di <= 1; ++di)
                peak = std::max(peak, psf.fraction(ci + di - s.x, cj + dj - s.y));
        s.peak_mjysr = s.flux_mjy * kMjysrPerMjyInPixel * peak;
        s.aperture_mjy = aperture_flux_mjy(psf, s.x, s.y, s.flux_mjy, aperture_radius_px);
    }
    return image;
}

}  // namespace pixelsalvager::sim
