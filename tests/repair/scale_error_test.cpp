// How well the fitted scale is known in the core: from the scatter of the wing's
// ratios and from their drift with radius.

#include "repair/scale_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "repair/psf_fit.h"

namespace pixelsalvager {
namespace {

constexpr int kSize = 61;
constexpr float kCentre = 31.0f;

// A fit centred on the cut-out with a wing from 5 to 25 pixels, scale 2, and a ratio
// image given by `ratio_at` (distance, pixel) over the whole disc to 25 pixels; every
// pixel of the cut-out holds 100 noise units, so all weights are equal.
struct Wing {
    FitResult fit;
    std::unique_ptr<ImagePlane> ratio = std::make_unique<ImagePlane>();
    std::unique_ptr<ImagePlane> data = std::make_unique<ImagePlane>();

    Wing(float spread, const std::function<float(double, int, int)>& ratio_at) {
        fit.fit_x = fit.fit_y = kCentre;
        fit.fit_scale = 2.0f;
        fit.fit_spread = spread;
        fit.rim_radius = 5.0f;
        fit.outer_radius = 25.0f;
        for (int j = 1; j <= kSize; ++j)
            for (int i = 1; i <= kSize; ++i) {
                const double d = std::hypot(i - kCentre, j - kCentre);
                (*data)(i, j) = 100.0f;
                (*ratio)(i, j) = d <= 25.0 ? ratio_at(d, i, j) : kRatioNotMeasured;
            }
    }
    ScaleError error() const { return scale_error(fit, *ratio, *data, kSize, kSize, 1.0f); }
};

TEST(ScaleError, ARatioEqualToTheScaleEverywhereIsKnownExactly) {
    const Wing wing(0.1f, [](double, int, int) { return 2.0f; });
    const ScaleError e = wing.error();
    EXPECT_NEAR(e.statistical, 0.0f, 1e-6f);
    EXPECT_NEAR(e.systematic, 0.0f, 1e-6f);
}

TEST(ScaleError, NoiseWithoutDriftGivesTheErrorOfTheMean) {
    // A checkerboard of 2 +- 0.1: a scatter of 0.1 about the scale, the same in every
    // ring, so no drift; the mean of the wing's ~1800 ratios is known to about
    // 0.1 / sqrt(1800) = 0.0024.
    const Wing wing(0.1f, [](double, int i, int j) { return (i + j) % 2 ? 2.1f : 1.9f; });
    const ScaleError e = wing.error();
    int n = 0;
    for (int j = 1; j <= kSize; ++j)
        for (int i = 1; i <= kSize; ++i) {
            const double d = std::hypot(i - kCentre, j - kCentre);
            n += d >= 5.0 && d <= 25.0;
        }
    EXPECT_NEAR(e.statistical, 0.1 / std::sqrt(n - 1.0), 1e-5);
    // A ring's checkerboard is not exactly balanced; what is left (0.013) is a small
    // part of the noise of one ratio (0.1), against the 0.1 a drift below gives.
    EXPECT_LT(e.systematic, 0.02f);
}

TEST(ScaleError, ARatioThatDriftsWithRadiusIsCarriedToTheWingsInnerEdge) {
    // The ratio rises by 0.01 per pixel through the scale at 15 pixels: at the inner
    // edge (5 pixels) the trend lies 0.1 below the scale, and across the wing the rings
    // spread by about 0.01 x 20 / sqrt(12) = 0.058 about it. The systematic error holds
    // both; the PSF that gives such a drift misdescribes the core by at least the
    // first.
    const Wing wing(0.06f,
                    [](double d, int, int) { return static_cast<float>(2.0 + 0.01 * (d - 15.0)); });
    const ScaleError e = wing.error();
    EXPECT_GT(e.systematic, 0.1f);
    // The rings hold more ratios outward, so their mean square offset lies between the
    // plain 0.058 and the outermost ring's 0.1: the total stays below their sum.
    EXPECT_LT(e.systematic, std::hypot(0.1f, 0.1f));
    EXPECT_NEAR(e.total(), std::hypot(e.statistical, e.systematic), 1e-6f);
}

TEST(ScaleError, FewerThanThreeRatiosGiveNoError) {
    Wing wing(0.1f, [](double, int, int) { return 2.0f; });
    for (int j = 1; j <= kSize; ++j)
        for (int i = 1; i <= kSize; ++i)
            if (i != 31 || (j != 40 && j != 41)) (*wing.ratio)(i, j) = kRatioNotMeasured;
    const ScaleError e = wing.error();
    EXPECT_EQ(e.statistical, 0.0f);
    EXPECT_EQ(e.systematic, 0.0f);
}

TEST(ScaleError, RatiosBeyondThreeSpreadsAreLeftOut) {
    // A neighbour's light: ratios of 50 in one ring. Left out, they add nothing.
    const Wing wing(0.1f, [](double d, int, int) { return d > 10.0 && d < 11.0 ? 50.0f : 2.0f; });
    const ScaleError e = wing.error();
    EXPECT_NEAR(e.total(), 0.0f, 1e-6f);
}

}  // namespace
}  // namespace pixelsalvager
