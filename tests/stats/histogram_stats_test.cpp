#include "stats/histogram_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace pixelsalvager {
namespace {

// Inputs and outputs of one histstats call.
struct HistCall {
    float lo;
    float hi;
    float binsize;
    float median = 0.0f;
    float rms = 0.0f;
    int nused = 0;
    HistCall(float lo_, float hi_, float binsize_) : lo(lo_), hi(hi_), binsize(binsize_) {}
    void run(const std::vector<float>& values, int niter) {
        std::vector<float> work(values.size());
        nused = histstats(values, work, niter, lo, hi, binsize, median, rms);
    }
};

// Expected results of one pass from the three interpolated points, formed as the
// routine forms them: rms from the half-distance, lo from the unrounded
// half-distance, hi from the stored rms.
struct ExpectedPass {
    float median;
    float rms;
    float lo;
    float hi;
};
ExpectedPass expected_pass(double p84, double p50, double p16) {
    ExpectedPass e;
    e.median = static_cast<float>(p50);
    const double half = (p84 - p16) * 0.5;
    e.rms = static_cast<float>(half);
    e.lo = static_cast<float>(e.median - 3.0 * half);
    e.hi = static_cast<float>(e.median + 3.0 * static_cast<double>(e.rms));
    return e;
}

void expect_pass(const HistCall& call, const ExpectedPass& e) {
    EXPECT_EQ(call.median, e.median);
    EXPECT_EQ(call.rms, e.rms);
    EXPECT_EQ(call.lo, e.lo);
    EXPECT_EQ(call.hi, e.hi);
}

struct BinWidthCase {
    std::string name;
    float lo;
    float hi;
    float binsize;
    float expected_binsize;
    friend void PrintTo(const BinWidthCase& c, std::ostream* os) { *os << c.name; }
};

class HistStatsBinWidthTest : public ::testing::TestWithParam<BinWidthCase> {};

TEST_P(HistStatsBinWidthTest, DoublesUntilTheRangeFits) {
    const BinWidthCase& c = GetParam();
    // niter 0: the width is settled (and handed back) before any pass.
    HistCall call(c.lo, c.hi, c.binsize);
    call.median = 123.0f;
    call.run({1.0f, 2.0f, 3.0f}, 0);
    EXPECT_EQ(call.binsize, c.expected_binsize);
    EXPECT_EQ(call.nused, 0);
    EXPECT_EQ(call.median, 123.0f) << "no pass: the median is not touched";
    EXPECT_EQ(call.lo, c.lo);
    EXPECT_EQ(call.hi, c.hi);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistStatsBinWidthTest,
    ::testing::Values(
        // 120,000 bins -> 60,000 -> 30,000: doubled twice.
        BinWidthCase{"RangeOf120000DoublesTwice", 0.0f, 120000.0f, 1.0f, 4.0f},
        BinWidthCase{"Exactly49999BinsFits", 0.0f, 49999.0f, 1.0f, 1.0f},
        BinWidthCase{"RoundsDownTo49999Fits", 0.0f, 49999.4f, 1.0f, 1.0f},
        BinWidthCase{"RoundsUpTo50000Doubles", 0.0f, 49999.5f, 1.0f, 2.0f},
        // 200,000 bins -> 100,000 -> 50,000 (still too many) -> 25,000.
        BinWidthCase{"SmallWidthDoubledThreeTimes", -10.0f, 10.0f, 0.0001f, 0.0001f * 8.0f},
        BinWidthCase{"InvertedRangeNeverDoubles", 99981.0f, 9999.0f, 0.02f, 0.02f}),
    [](const auto& info) { return info.param.name; });

TEST(HistStatsTest, TargetInsideFirstBinInterpolatesFromZero) {
    // Five values in bin 1 of [0, 10). Targets: 84 % of 5 = 4.2 -> 4, 50 % -> 2.5 -> 3
    // (halves away from zero), 16 % -> 0.8 -> 1. Bin 1 holds 5 > each target with 0
    // before it: point = lo + (1 - 1.5 + t / 5) binsize.
    HistCall call(0.0f, 10.0f, 1.0f);
    call.run({0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 1);
    EXPECT_EQ(call.nused, 5);
    expect_pass(call, expected_pass(-0.5 + 4.0 / 5.0, -0.5 + 3.0 / 5.0, -0.5 + 1.0 / 5.0));
}

TEST(HistStatsTest, TargetMetExactlyIsTheBinCentre) {
    // Bins 1 to 4 of width 2 from lo = 10 hold 1, 2, 1 and 1 values (5 in all), so
    // the cumulative counts 1, 3, 4 meet the targets 1 (16 %), 3 (50 %: 2.5 rounds
    // away from zero) and 4 (84 %: 4.2) exactly, at the centres of bins 1, 2 and 3.
    HistCall call(10.0f, 30.0f, 2.0f);
    call.run({10.5f, 12.5f, 13.0f, 14.2f, 16.5f}, 1);
    EXPECT_EQ(call.nused, 5);
    expect_pass(call, expected_pass(10.0 + 2.5 * 2.0, 10.0 + 1.5 * 2.0, 10.0 + 0.5 * 2.0));
}

TEST(HistStatsTest, TargetBetweenCentresInterpolates) {
    // Ten values: bin 1 holds 2, bin 2 holds 6, bin 3 holds 2 (lo 0, width 1).
    // 84 %: t = 8 = count through bin 2 -> centre 1.5.
    // 50 %: t = 5, bin 2 runs 2 -> 8: 0 + (2 - 1.5 + 3/6) = 1.0.
    // 16 %: t = 1.6 -> 2 = count through bin 1 -> centre 0.5.
    HistCall call(0.0f, 3.0f, 1.0f);
    call.run({0.1f, 0.9f, 1.1f, 1.2f, 1.3f, 1.4f, 1.5f, 1.6f, 2.2f, 2.8f}, 1);
    expect_pass(call, expected_pass(1.5, 1.0, 0.5));
}

TEST(HistStatsTest, FewerThanThreeValuesGiveMarkerAndKeepTheRest) {
    HistCall call(0.0f, 10.0f, 1.0f);
    call.rms = 0.0f;  // as the residual test's caller starts it
    call.run({1.0f, 20.0f, 5.0f}, 5);
    EXPECT_EQ(call.nused, 2);
    EXPECT_EQ(call.median, kHiststatsNoResult);
    EXPECT_EQ(call.rms, 0.0f);
    EXPECT_EQ(call.lo, 0.0f);
    EXPECT_EQ(call.hi, 10.0f);
}

TEST(HistStatsTest, InvertedLimitsAcceptNothing) {
    // A caller whose limits come from -9999 markers: lo = -9999 + 10 x 9999 > hi.
    HistCall call(-9999.0f + 10.0f * 9999.0f, -9999.0f - 10.0f * 9999.0f, 0.02f);
    call.rms = 0.0f;
    call.run({0.0f, 1.0f, 2.0f, 3.0f}, 5);
    EXPECT_EQ(call.nused, 0);
    EXPECT_EQ(call.median, kHiststatsNoResult);
    EXPECT_EQ(call.rms, 0.0f);
}

TEST(HistStatsTest, LaterPassWithTooFewValuesKeepsRmsAndLimits) {
    // Four values, all beyond bin 49,999: every walk misses its target, so all three
    // points sit at lo + 49,999 binsize. Pass 1 thus gives rms 0 and the limits
    // 49,999 .. 49,999, which pass 2 (upper limit exclusive) cannot meet: its median
    // is -999 while rms, lo and hi stay as pass 1 left them.
    HistCall call(0.0f, 49999.4f, 1.0f);
    call.rms = 7.0f;
    const std::vector<float> values = {49999.1f, 49999.2f, 49999.3f, 49999.35f};
    call.run(values, 1);
    expect_pass(call, expected_pass(49999.0, 49999.0, 49999.0));

    HistCall twice(0.0f, 49999.4f, 1.0f);
    twice.rms = 7.0f;
    twice.run(values, 2);
    EXPECT_EQ(twice.nused, 0);
    EXPECT_EQ(twice.median, kHiststatsNoResult);
    EXPECT_EQ(twice.rms, 0.0f);
    EXPECT_EQ(twice.lo, 49999.0f);
    EXPECT_EQ(twice.hi, 49999.0f);
}

TEST(HistStatsTest, ValuesBeyondTheLastBinCountButAreNotBinned) {
    // hi - lo rounds to 49,999 bins of width 1, so 49,999.2 is accepted (below hi) but
    // its bin, 50,000, is beyond the countable 49,999. Targets: 84 % of 4 -> 3,
    // 50 % -> 2, 16 % -> 1; the histogram holds three values in bin 1.
    HistCall call(0.0f, 49999.4f, 1.0f);
    call.run({0.5f, 0.5f, 0.5f, 49999.2f}, 1);
    EXPECT_EQ(call.binsize, 1.0f);
    EXPECT_EQ(call.nused, 4);
    expect_pass(call, expected_pass(0.5, -0.5 + 2.0 / 3.0, -0.5 + 1.0 / 3.0));
}

TEST(HistStatsTest, TargetBeyondTheHistogramSitsAtItsUpperEdge) {
    // Three of four values lie beyond bin 49,999, so the 84 % and 50 % walks (targets
    // 3 and 2) pass every bin without reaching their targets. Such a point is put at
    // lo + 49,999 binsize, the lower edge of the unbinned values; the 16 % point
    // (target 1) is met exactly at the centre of bin 1.
    HistCall call(0.0f, 49999.4f, 1.0f);
    call.run({0.5f, 49999.2f, 49999.2f, 49999.3f}, 1);
    EXPECT_EQ(call.nused, 4);
    expect_pass(call, expected_pass(49999.0, 49999.0, 0.5));
    EXPECT_TRUE(std::isfinite(call.median));
    EXPECT_TRUE(std::isfinite(call.rms));
}

TEST(HistStatsTest, NormalSampleGivesItsSigma) {
    // 20,001 values spread evenly over the quantiles of N(100, 2): the 16 % and 84 %
    // points lie at 100 -/+ 1.9889 (0.99446 sigma) and the bins are 0.01 wide, so the
    // median and rms are good to about a bin.
    std::vector<float> values;
    const int n = 20001;
    for (int k = 0; k < n; ++k) {
        const double p = (k + 0.5) / n;
        // Inverse normal CDF by bisection on erfc: plain and accurate enough here.
        double a = -10.0;
        double b = 10.0;
        for (int it = 0; it < 80; ++it) {
            const double m = 0.5 * (a + b);
            (0.5 * std::erfc(-m / std::sqrt(2.0)) < p ? a : b) = m;
        }
        values.push_back(static_cast<float>(100.0 + 2.0 * 0.5 * (a + b)));
    }
    HistCall call(80.0f, 120.0f, 0.01f);
    call.run(values, 5);
    const double tolerance = 0.02;  // two bins
    EXPECT_NEAR(call.median, 100.0, tolerance);
    EXPECT_NEAR(call.rms, 2.0 * 0.99446, tolerance);
}

}  // namespace
}  // namespace pixelsalvager
