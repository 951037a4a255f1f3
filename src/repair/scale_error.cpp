#include "repair/scale_error.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "repair/psf_fit.h"

namespace pixelsalvager {
namespace {

// Ratios further than this many spreads from the scale are outliers (a neighbour's
// light, a cosmic ray); the fit's last clipping pass keeps 3 spreads as well.
constexpr double kClipSpreads = 3.0;
// The fit's weight cap: a pixel's weight is the square root of its signal-to-noise,
// at most 200.
constexpr double kWeightCap = 200.0;
// A ring needs this many ratios for a mean and a scatter.
constexpr double kMinRingRatios = 3.0;

// A ring's ratios lie, on average, half a pixel beyond its inner edge.
constexpr double kRingMiddle = 0.5;

// Weighted sums of ratios: enough for a mean, a scatter and an effective count.
struct Sums {
    double w = 0, w2 = 0, wr = 0, wr2 = 0;
    double n = 0;
    void add(double ratio, double weight) {
        w += weight;
        w2 += weight * weight;
        wr += weight * ratio;
        wr2 += weight * ratio * ratio;
        n += 1;
    }
    double mean() const { return wr / w; }
    double variance() const { return std::max(wr2 / w - mean() * mean(), 0.0); }
    // The number of equal weights that would give the same error: (sum w)^2 / sum w^2.
    double effective_n() const { return w * w / w2; }
    // The squared error of the mean, with the unbiased scatter.
    double mean_error2() const {
        const double n_eff = effective_n();
        return n_eff > 1.0 ? variance() / (n_eff - 1.0) : 0.0;
    }
};

}  // namespace

float ScaleError::total() const {
    return static_cast<float>(
        std::hypot(static_cast<double>(statistical), static_cast<double>(systematic)));
}

ScaleError scale_error(const FitResult& fit, const ImagePlane& ratio_image,
                       const ImagePlane& fit_data, int nx, int ny, float noise) {
    const double scale = fit.fit_scale, spread = fit.fit_spread;
    const double lower = scale - kClipSpreads * spread, upper = scale + kClipSpreads * spread;
    Sums all;
    std::map<int, Sums> rings;  // 1-pixel rings outward from the wing's inner edge
    const int cols = std::min(nx, kPlaneDim), rows = std::min(ny, kPlaneDim);
    for (int j = 1; j <= rows; ++j)
        for (int i = 1; i <= cols; ++i) {
            const float ratio = ratio_image(i, j);
            if (ratio == kRatioNotMeasured || !(ratio >= lower && ratio <= upper)) continue;
            const double dx = i - static_cast<double>(fit.fit_x);
            const double dy = j - static_cast<double>(fit.fit_y);
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d < fit.rim_radius || d > fit.outer_radius) continue;
            // A frame without noise (a simulation) gives every pixel with light the
            // cap, as the quotient's infinity would, and none to pixels without light.
            const double data = fit_data(i, j);
            const double snr =
                noise != 0.0f ? data / static_cast<double>(noise) : (data > 0.0 ? kWeightCap : 0.0);
            const double weight = std::sqrt(std::clamp(snr, 0.0, kWeightCap));
            if (!(weight > 0.0)) continue;
            all.add(ratio, weight);
            rings[static_cast<int>(d - static_cast<double>(fit.rim_radius))].add(ratio, weight);
        }
    ScaleError error;
    if (all.n < kMinRingRatios) return error;
    error.statistical = static_cast<float>(std::sqrt(all.mean_error2()));
    // Each ring's mean lies off the scale by its own noise and by the drift; what is
    // left after the noise, averaged over the rings by their ratios, is the drift.
    double excess = 0, count = 0;
    for (const auto& [ring, sums] : rings) {
        if (sums.n < kMinRingRatios) continue;
        const double off = sums.mean() - scale;
        excess += sums.n * (off * off - sums.mean_error2());
        count += sums.n;
    }
    double drift2 = count > 0 && excess > 0 ? excess / count : 0.0;
    // The ratio's trend with radius: a straight line through the rings' means, each
    // weighted by its count of ratios, read at the wing's inner edge, the nearest the
    // ratio was measured to the core. How far it lies from the scale is how far the
    // core's ratio may lie from it at least.
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [ring, sums] : rings) {
        if (sums.n < kMinRingRatios) continue;
        const double r = static_cast<double>(fit.rim_radius) + ring + kRingMiddle;
        sw += sums.n;
        sx += sums.n * r;
        sy += sums.n * sums.mean();
        sxx += sums.n * r * r;
        sxy += sums.n * r * sums.mean();
    }
    if (const double det = sw * sxx - sx * sx; det > 0) {
        const double slope = (sw * sxy - sx * sy) / det;
        const double at_inner_edge = (sy - slope * sx) / sw + slope * fit.rim_radius;
        const double off = at_inner_edge - scale;
        drift2 += off * off;
    }
    error.systematic = static_cast<float>(std::sqrt(drift2));
    return error;
}

}  // namespace pixelsalvager
