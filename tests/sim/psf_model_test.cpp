#include "sim/psf_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <utility>

#include "sim/irac_bands.h"

namespace pixelsalvager::sim {
namespace {

// Zeros of J1: the dark rings of the unobscured Airy pattern.
TEST(SimPsf, UnobscuredAiryIsDarkAtTheZerosOfJ1) {
    EXPECT_DOUBLE_EQ(obscured_airy(0.0, 0.0), 1.0);
    EXPECT_NEAR(obscured_airy(3.8317059702, 0.0), 0.0, 1e-18);
    EXPECT_NEAR(obscured_airy(7.0155866698, 0.0), 0.0, 1e-18);
    // Far out the rings' envelope falls as 8 / (pi x^3) at the ring maxima (the
    // asymptotic form of J1), so a value near x = 50 stays below it.
    EXPECT_LT(obscured_airy(50.3, 0.0), 8.0 / (M_PI * std::pow(50.3, 3)) * 1.05);
}

TEST(SimPsf, ObscuredAiryIsOneAtTheCentreAndNarrower) {
    EXPECT_DOUBLE_EQ(obscured_airy(0.0, 0.32), 1.0);
    // The central obscuration moves light from the core into the rings: the first
    // dark ring comes in from x = 3.832 to 3.466 (the zero of 2 J1(x)/x - eps^2 2
    // J1(eps x)/(eps x) for eps = 0.32, found by bisection), where the clear pattern
    // is still bright.
    EXPECT_NEAR(obscured_airy(3.4662129772, 0.32), 0.0, 1e-18);
    EXPECT_GT(obscured_airy(3.4662129772, 0.0), 1e-3);
}

struct PhaseCase {
    double dx, dy;
};

void PrintTo(const PhaseCase& c, std::ostream* os) { *os << "(" << c.dx << ", " << c.dy << ")"; }

class SimPsfPhase : public ::testing::TestWithParam<PhaseCase> {};

// The pixels tile the plane, so the pixel PSF summed over all pixels is 1 wherever the
// star sits; bilinear interpolation between table points keeps the sum exact. The
// tolerance covers the table's 32-bit values (1e-7 each, partly cancelling) and the
// double sums.
TEST_P(SimPsfPhase, PixelsOfAStarHoldAllItsLight) {
    const PhaseCase c = GetParam();
    for (int band = 1; band <= 4; ++band) {
        const auto psf = pixel_psf(band);
        double sum = 0.0;
        for (int j = -64; j <= 64; ++j)
            for (int i = -64; i <= 64; ++i) sum += psf->fraction(i - c.dx, j - c.dy);
        EXPECT_NEAR(sum, 1.0, 1e-6) << "band " << band << " phase (" << c.dx << ", " << c.dy << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, SimPsfPhase,
                         ::testing::Values(PhaseCase{0.0, 0.0}, PhaseCase{0.5, 0.5},
                                           PhaseCase{0.31, -0.17}, PhaseCase{-0.49, 0.02},
                                           PhaseCase{0.123456, 0.987654}));

TEST(SimPsf, PeakFallsWithWavelengthAndWithBroadening) {
    double previous = 1.0;
    for (int band = 1; band <= 4; ++band) {
        const double peak = pixel_psf(band)->peak_fraction();
        EXPECT_LT(peak, previous) << "band " << band;
        previous = peak;
    }
    EXPECT_LT(pixel_psf(1, 1.1)->peak_fraction(), pixel_psf(1)->peak_fraction());
}

TEST(SimPsf, IsSymmetricAboutBothAxes) {
    const auto psf = pixel_psf(2);
    for (double d : {0.3, 1.1, 2.7, 9.4, 31.2}) {
        EXPECT_DOUBLE_EQ(psf->fraction(d, 0.4), psf->fraction(-d, 0.4));
        EXPECT_DOUBLE_EQ(psf->fraction(0.4, d), psf->fraction(0.4, -d));
    }
    EXPECT_EQ(psf->fraction(61.0, 0.0), 0.0);  // beyond the cut-off plus half a pixel
}

TEST(SimPsf, ImageSumsToOneWithItsPeakOnTheCentrePixel) {
    const PsfImage image = oversampled_psf_image(*pixel_psf(1), 5);
    ASSERT_EQ(image.size, 640);
    ASSERT_EQ(image.centre, 321);
    double sum = 0.0;
    float peak = 0.0f;
    int peak_index = -1;
    for (std::size_t i = 0; i < image.values.size(); ++i) {
        sum += image.values[i];
        if (image.values[i] > peak) peak = image.values[i], peak_index = static_cast<int>(i);
    }
    // 409,600 float values of relative precision 6e-8 each.
    EXPECT_NEAR(sum, 1.0, 1e-5);
    EXPECT_EQ(peak_index % image.size + 1, image.centre);
    EXPECT_EQ(peak_index / image.size + 1, image.centre);
    // Each value is the pixel PSF divided by 25 (5 x 5 PSF pixels per image pixel).
    EXPECT_NEAR(peak * 25.0, pixel_psf(1)->peak_fraction(), 1e-6);
}

// PSF files come with other oversamplings than the simulator's own 5 (the 4 times finer
// files some instrument teams publish, or one value per pixel): whatever the sampling,
// the values add up to 1, the peak sits on the centre pixel, and a PSF pixel whole image
// pixels from the centre holds the pixel PSF there divided by the PSF pixels per image
// pixel. 4 and 10 fall between the table's points (every 1/25 pixel) and are
// interpolated.
class SimPsfOversampling : public ::testing::TestWithParam<int> {};

TEST_P(SimPsfOversampling, ImageSumsToOneAndHoldsThePixelPsf) {
    const int n = GetParam();
    const auto psf = pixel_psf(2);
    const PsfImage image = oversampled_psf_image(*psf, n);
    ASSERT_EQ(image.oversampling, n);
    ASSERT_EQ(image.size, 2 * n * PixelPsf::kHalfWidthPx);
    ASSERT_EQ(image.centre, image.size / 2 + 1);
    double sum = 0.0;
    std::size_t peak_index = 0;
    for (std::size_t i = 0; i < image.values.size(); ++i) {
        sum += image.values[i];
        if (image.values[i] > image.values[peak_index]) peak_index = i;
    }
    // Up to 1.6 million float values of relative precision 6e-8 each.
    EXPECT_NEAR(sum, 1.0, 1e-5);
    EXPECT_EQ(static_cast<int>(peak_index % image.size) + 1, image.centre);
    EXPECT_EQ(static_cast<int>(peak_index / image.size) + 1, image.centre);
    const double area = static_cast<double>(n) * n;
    for (const auto& [di, dj] :
         {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 3}, std::pair{-7, 2}}) {
        const std::size_t k = static_cast<std::size_t>(image.centre - 1 + dj * n) * image.size +
                              static_cast<std::size_t>(image.centre - 1 + di * n);
        // The float value and the sum's departure from 1: 2e-5 relative.
        EXPECT_NEAR(image.values[k] * area / psf->fraction(di, dj), 1.0, 2e-5)
            << n << " at " << di << ", " << dj;
    }
}

INSTANTIATE_TEST_SUITE_P(Samplings, SimPsfOversampling, ::testing::Values(1, 4, 5, 10));

TEST(SimPsf, OversamplingOutsideTheRangeIsRefused) {
    EXPECT_THROW(oversampled_psf_image(*pixel_psf(1), 0), std::invalid_argument);
    EXPECT_THROW(oversampled_psf_image(*pixel_psf(1), kMaxPsfFileOversampling + 1),
                 std::invalid_argument);
}

// The repair maps a star's pixel to the 3 x 3 block of PSF pixels that starts at
// round(size / 2) (1-based) and averages it: the block must be centred on the peak, so
// the model is not shifted. Its neighbours one image pixel to either side are then
// equal by symmetry.
TEST(SimPsf, RepairBlockIsCentredOnThePeak) {
    const PsfImage image = oversampled_psf_image(*pixel_psf(3), 5);
    auto value = [&](int col, int row) {  // 1-based
        return image.values[static_cast<std::size_t>(row - 1) * image.size + (col - 1)];
    };
    auto block_mean = [&](int col0, int row0) {
        double s = 0.0;
        for (int r = row0; r <= row0 + 2; ++r)
            for (int c = col0; c <= col0 + 2; ++c) s += value(c, r);
        return s / 9.0;
    };
    const int start = static_cast<int>(std::lround(0.5 * image.size));
    EXPECT_EQ(start + 1, image.centre);
    EXPECT_NEAR(block_mean(start - 5, start), block_mean(start + 5, start), 1e-9);
    EXPECT_NEAR(block_mean(start, start - 5), block_mean(start, start + 5), 1e-9);
    EXPECT_GT(block_mean(start, start), block_mean(start + 1, start));
    EXPECT_GT(block_mean(start, start), block_mean(start - 1, start));
}

}  // namespace
}  // namespace pixelsalvager::sim
