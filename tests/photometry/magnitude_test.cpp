#include "photometry/magnitude.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace pixelsalvager {
namespace {

// The error model is evaluated in 32-bit floats: about eight roundings, each within
// 2^-24 of the value, so results agree with double-precision references to a relative
// 1e-6.
constexpr double kRelTol = 1e-6;

struct ErrorCase {
    int aperture_pixels;
    float flux;
    float sigma;
    int gain_factor;
    double expected;  // computed in double from the formula
    const char* why;
};

TEST(PhotomError, KnownErrors) {
    const ErrorCase cases[] = {
        {0, 0.001f, 3.0f, 1, 15.055950076043283, "no pixels: photon noise alone"},
        {100, 1000.0f, 2.0f, 1, 0.2187417633390851, "sqrt(200^2 + 100 * 2^2 + 1000 / 5.2)"},
        {100, 1000.0f, 2.0f, 2, 0.21848253525704558, "gain factor 2 halves the photon term"},
        {0, 100.0f, 0.0f, 1, 0.047611094578082075, "sum of 100, noiseless sky"},
        {10, 2.0f, 0.1f, 1, 0.6614344647024027, "sky terms 1 and 0.1, photon term 0.385"},
    };
    for (const auto& c : cases) {
        const double actual = photom_error(c.aperture_pixels, c.flux, c.sigma, c.gain_factor);
        EXPECT_NEAR(actual, c.expected, kRelTol * c.expected) << c.why;
    }
}

TEST(PhotomError, GainFactorBelowOneIsTheCallersError) {
    EXPECT_THROW(photom_error(10, 100.0f, 1.0f, 0), std::invalid_argument);
    EXPECT_THROW(photom_error(10, 100.0f, 1.0f, -1), std::invalid_argument);
    EXPECT_THROW(patchit(-5.0f, 10, 20.0f, 1.0f, 0), std::invalid_argument);
}

struct PatchCase {
    float flux;
    int aperture_pixels;
    float sigma;
    float expected_flux;
    float expected_mag;
    double expected_err;
    const char* why;
};

TEST(Patchit, ZeroAndNegativeSums) {
    const PatchCase cases[] = {
        // 99 - (20 - 2.5 log10 0.001) = 99 - 27.5. The uncapped error is 15.06.
        {0.0f, 0, 1.0f, -0.001f, 71.5f, 9.9f, "a zero sum becomes -0.001; error capped"},
        {-0.0f, 0, 1.0f, -0.001f, 71.5f, 9.9f, "negative zero is a zero sum too"},
        {-0.001f, 0, 1.0f, -0.001f, 71.5f, 9.9f, "the same sum given directly"},
        // 99 - (20 - 5) = 84; the error of |sum| = 100 is 0.0476, below the cap.
        {-100.0f, 0, 0.0f, -100.0f, 84.0f, 0.047611094578082075, "sum of -100"},
        {-0.5f, 0, 0.0f, -0.5f, 99.0f - (20.0f + 2.5f * std::log10(2.0f)), 0.6733225567175181,
         "a small negative sum keeps its value"},
    };
    for (const auto& c : cases) {
        const MagnitudeResult r = patchit(c.flux, c.aperture_pixels, 20.0f, c.sigma, 1);
        EXPECT_EQ(r.flux, c.expected_flux) << c.why;
        // 2.5 log10 in floats: within a few units in the last place of the magnitude.
        EXPECT_FLOAT_EQ(r.mag, c.expected_mag) << c.why;
        EXPECT_NEAR(r.mag_err, c.expected_err, kRelTol * c.expected_err) << c.why;
    }
}

TEST(Patchit, CapIsExactlyNinePointNine) {
    const MagnitudeResult r = patchit(0.0f, 0, 20.0f, 1.0f, 1);
    EXPECT_EQ(r.mag_err, 9.9f);
    EXPECT_EQ(r.mag, 71.5f) << "every step of 99 - (20 + 7.5) is exact in floats";
}

TEST(SumMagnitude, PositiveSumHasItsOwnMagnitudeAndUncappedError) {
    const MagnitudeResult r = sum_magnitude(100.0f, 0, 20.0f, 0.0f, 1);
    EXPECT_EQ(r.flux, 100.0f);
    EXPECT_EQ(r.mag, 15.0f);
    EXPECT_NEAR(r.mag_err, 0.047611094578082075, kRelTol * 0.0476);
    // A faint positive sum keeps its large error: the cap is for sums <= 0 only.
    const MagnitudeResult faint = sum_magnitude(0.001f, 0, 20.0f, 0.0f, 1);
    EXPECT_EQ(faint.mag, 27.5f);
    EXPECT_NEAR(faint.mag_err, 15.055950076043283, kRelTol * 15.06);
}

TEST(SumMagnitude, ZeroNegativeAndNaNGoToPatchit) {
    EXPECT_EQ(sum_magnitude(0.0f, 0, 20.0f, 1.0f, 1).flux, -0.001f);
    EXPECT_EQ(sum_magnitude(-100.0f, 0, 20.0f, 1.0f, 1).mag, 84.0f);
    const MagnitudeResult nan =
        sum_magnitude(std::numeric_limits<float>::quiet_NaN(), 0, 20.0f, 1.0f, 1);
    EXPECT_TRUE(std::isnan(nan.flux));
    EXPECT_TRUE(std::isnan(nan.mag));
}

}  // namespace
}  // namespace pixelsalvager
