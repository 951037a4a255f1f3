#include "sim/detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sim/irac_bands.h"

namespace pixelsalvager::sim {
namespace {

constexpr double kWell = 100000.0;  // electrons
constexpr double kPedestal = 0.1;   // pedestal at a tenth of the exposure

TEST(SimDetector, ReadingIsLinearUntilTheWellFills) {
    EXPECT_DOUBLE_EQ(noiseless_reading_e(5000.0, kWell, kPedestal), 5000.0);
    // The signal reads see mu (1 + r): full exactly at mu = W / (1 + r).
    const double edge = kWell / (1.0 + kPedestal);
    EXPECT_DOUBLE_EQ(noiseless_reading_e(edge, kWell, kPedestal), edge);
}

TEST(SimDetector, SaturatedReadingFallsAsTheLightGrows) {
    // Past the edge the reading is W - mu r: continuous at the edge, then lower the
    // brighter the pixel, down to nothing where the pedestal itself is full.
    const double edge = kWell / (1.0 + kPedestal);
    EXPECT_NEAR(noiseless_reading_e(edge * 1.0000001, kWell, kPedestal), edge, 1.0);
    double previous = kWell;
    for (double mu = 1.2 * edge; mu < kWell / kPedestal; mu *= 1.3) {
        const double reading = noiseless_reading_e(mu, kWell, kPedestal);
        EXPECT_LT(reading, previous) << "mu " << mu;
        EXPECT_DOUBLE_EQ(reading, kWell - mu * kPedestal);
        previous = reading;
    }
    EXPECT_TRUE(std::isnan(noiseless_reading_e(kWell / kPedestal, kWell, kPedestal)));
    EXPECT_TRUE(std::isnan(noiseless_reading_e(1e9, kWell, kPedestal)));
}

TEST(SimDetector, UnitsRoundTrip) {
    const BandConstants& bc = band_constants(2);
    const double e = electrons_from_mjysr(1.0, bc, 10.4);
    // 1 MJy/sr / 0.1382 * 10.4 s * 3.71 e-/DN
    EXPECT_NEAR(e, 1.0 / 0.1382 * 10.4 * 3.71, 1e-9);
    EXPECT_NEAR(mjysr_from_electrons(e, bc, 10.4), 1.0, 1e-12);
}

// A flat sky: the noise of the frame matches the uncertainty image, and the sky level
// comes back. With 128 x 128 pixels the scatter of the estimated standard deviation is
// about 1 / sqrt(2 N) = 0.6 per cent; hot pixels and cosmic rays are kept out of the
// estimate by using the interquartile range (1.349 sigma for normal noise). The 5 per
// cent tolerance covers that and the slight skew of Poisson noise at 26 electrons.
TEST(SimDetector, NoiseMatchesTheUncertaintyImage) {
    const BandConstants& bc = band_constants(1);
    const int n = 128;
    const std::vector<double> sky(static_cast<std::size_t>(n) * n, bc.sky_mjysr);
    const DetectorFrame frame = expose(sky, n, n, bc, 10.4, 9, DetectorSwitches{});
    std::vector<float> values = frame.bcd;
    std::sort(values.begin(), values.end());
    const double q1 = values[values.size() / 4], q3 = values[3 * values.size() / 4];
    const double median = values[values.size() / 2];
    const double sigma = (q3 - q1) / 1.349;
    std::vector<float> unc = frame.uncertainty;
    std::sort(unc.begin(), unc.end());
    const double typical_unc = unc[unc.size() / 2];
    EXPECT_NEAR(sigma / typical_unc, 1.0, 0.05)
        << "noise " << sigma << " uncertainty " << typical_unc;
    // The median of the sky: within 5 standard errors (1.25 sigma / sqrt(N)).
    EXPECT_NEAR(median, bc.sky_mjysr, 5.0 * 1.25 * sigma / n);
    EXPECT_EQ(frame.blank_pixels, 0);
    EXPECT_EQ(frame.saturated_pixels, 0);
    // One in a thousand of 16,384 pixels; two draws may land on the same pixel.
    EXPECT_LE(frame.hot_pixels, 16);
    EXPECT_GE(frame.hot_pixels, 14);
}

// Fowler sampling: r = 0.1 N / EXPTIME with N = 4, 8, 16, 32 for the 2, 12, 30 and
// 100 s frames.
TEST(SimDetector, PedestalFractionFollowsTheFowlerNumber) {
    EXPECT_EQ(fowler_number(1.2), 4);
    EXPECT_EQ(fowler_number(10.4), 8);
    EXPECT_EQ(fowler_number(26.8), 16);
    EXPECT_EQ(fowler_number(93.6), 32);
    EXPECT_DOUBLE_EQ(pedestal_fraction(10.4), 0.8 / 10.4);
    EXPECT_DOUBLE_EQ(pedestal_fraction(93.6), 3.2 / 93.6);
    EXPECT_NEAR(pedestal_fraction(1.2), 0.333, 0.001);
}

// A pixel far above the full well reads W - mu r, down to zero where the pedestal
// itself is full: a finite, dark hole carrying the read noise, not a blank. Only the
// nan_cores switch blanks it.
TEST(SimDetector, BrightPixelSaturatesAndItsCentreReadsNearZero) {
    const BandConstants& bc = band_constants(1);
    const int n = 64;
    const double full_well_mjysr = mjysr_from_electrons(bc.full_well_dn * bc.gain, bc, 10.4);
    std::vector<double> signal(static_cast<std::size_t>(n) * n, bc.sky_mjysr);
    signal[32 * n + 20] = 3.0 * full_well_mjysr;    // saturated: reads W - 3 W r
    signal[32 * n + 40] = 100.0 * full_well_mjysr;  // even the pedestal is full
    const DetectorFrame frame = expose(signal, n, n, bc, 10.4, 1, DetectorSwitches{});
    const double r = pedestal_fraction(10.4);
    // 1 per cent of the well: the Poisson noise of the pedestal (sqrt(3 W r) = 180 e of
    // 145,000) and the read noise are far below it.
    EXPECT_NEAR(frame.bcd[32 * n + 20], full_well_mjysr * (1.0 - 3.0 * r), 0.01 * full_well_mjysr);
    // The hole: zero plus read noise (about 10 e, 0.003 MJy/sr); 5 sigma.
    const double read_noise_mjysr = mjysr_from_electrons(read_noise_e(bc, 10.4), bc, 10.4);
    EXPECT_TRUE(std::isfinite(frame.bcd[32 * n + 40]));
    EXPECT_NEAR(frame.bcd[32 * n + 40], 0.0, 5.0 * read_noise_mjysr);
    EXPECT_TRUE(std::isfinite(frame.uncertainty[32 * n + 40]));
    EXPECT_EQ(frame.saturated_pixels, 2);
    EXPECT_EQ(frame.hole_pixels, 1);
    EXPECT_EQ(frame.blank_pixels, 0);

    DetectorSwitches blank;
    blank.nan_cores = true;
    const DetectorFrame blanked = expose(signal, n, n, bc, 10.4, 1, blank);
    EXPECT_TRUE(std::isnan(blanked.bcd[32 * n + 40]));
    EXPECT_TRUE(std::isnan(blanked.uncertainty[32 * n + 40]));
    EXPECT_EQ(blanked.bcd[32 * n + 20], frame.bcd[32 * n + 20]);
}

TEST(SimDetector, SameSeedSameFrame) {
    const BandConstants& bc = band_constants(4);
    const int n = 64;
    std::vector<double> signal(static_cast<std::size_t>(n) * n, bc.sky_mjysr);
    signal[30 * n + 10] = 5000.0;  // a bright pixel, echoed along its row in channel 4
    DetectorSwitches sw = default_switches(4);
    sw.nan_patches = true;
    const DetectorFrame a = expose(signal, n, n, bc, 26.8, 77, sw);
    const DetectorFrame b = expose(signal, n, n, bc, 26.8, 77, sw);
    ASSERT_EQ(a.bcd.size(), b.bcd.size());
    for (std::size_t i = 0; i < a.bcd.size(); ++i) {
        if (std::isnan(a.bcd[i])) {
            ASSERT_TRUE(std::isnan(b.bcd[i])) << i;
            continue;
        }
        ASSERT_EQ(a.bcd[i], b.bcd[i]) << i;
    }
    EXPECT_GT(a.blank_pixels, 0);  // the blank patches
}

TEST(SimDetector, BandwidthEchoFollowsBrightPixelsAlongTheRow) {
    const BandConstants& bc = band_constants(3);
    const int n = 64;
    std::vector<double> signal(static_cast<std::size_t>(n) * n, bc.sky_mjysr);
    // 800 MJy/sr: bright, yet below the 2600 MJy/sr that fill the well in 10.4 s.
    const double source = 800.0;
    signal[20 * n + 10] = source;
    const DetectorFrame frame = expose(signal, n, n, bc, 10.4, 3, DetectorSwitches{});
    // 1 and 0.4 per cent of the signal above the sky, 4 and 8 columns on. The noise of
    // a sky pixel is 0.21 MJy/sr (read noise and 108 sky electrons): 1.0 is 5 sigma.
    EXPECT_NEAR(frame.bcd[20 * n + 14] - bc.sky_mjysr, 0.010 * (source - bc.sky_mjysr), 1.0);
    EXPECT_NEAR(frame.bcd[20 * n + 18] - bc.sky_mjysr, 0.004 * (source - bc.sky_mjysr), 1.0);
    EXPECT_NEAR(frame.bcd[20 * n + 6] - bc.sky_mjysr, 0.0, 1.0);  // nothing to the left
}

}  // namespace
}  // namespace pixelsalvager::sim
