#include "stats/clipped_stats.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "stats/histogram_stats.h"
#include "stats/plain_heapsort.h"

namespace pixelsalvager {
namespace {

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// A small column-major image with leading dimension dimx, every pixel set to `fill`.
struct TestImage {
    int dimx;
    int dimy;
    std::vector<float> pixels;
    TestImage(int nx, int ny, float fill)
        : dimx(nx), dimy(ny), pixels(static_cast<std::size_t>(nx) * ny, fill) {}
    float& at(int i, int j) { return pixels[static_cast<std::size_t>(i - 1 + (j - 1) * dimx)]; }
};

// Known answers for the values 1..10: mean 5.5, squares about it sum to 82.5.
const float kMeanOneToTen = 5.5f;
const float kRmsOneToTen = static_cast<float>(std::sqrt(82.5 / 9.0));

// ---------------------------------------------------------------------------------
// stats

struct ThresholdCase {
    std::string name;
    int within_limits;
    bool has_result;
    friend void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }
};

class StatsThresholdTest : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(StatsThresholdTest, NeedsTenPixelsWithinTheLimits) {
    const ThresholdCase& c = GetParam();
    TestImage image(5, 5, 500.0f);  // 500 lies above the limits
    for (int k = 0; k < c.within_limits; ++k)
        image.at(k % 5 + 1, k / 5 + 1) = static_cast<float>(k + 1);
    const auto s = stats(image.pixels.data(), image.dimx, image.dimy, {1, 5, 1, 5}, 0.0f, 50.0f, 1);
    ASSERT_TRUE(s.has_value());
    if (c.has_result) {
        EXPECT_EQ(s->mean, kMeanOneToTen);
        EXPECT_EQ(s->rms, kRmsOneToTen);
        EXPECT_EQ(s->median, 5.5f);
    } else {
        EXPECT_EQ(s->mean, kStatsNoResult);
        EXPECT_EQ(s->rms, kStatsNoResult);
        EXPECT_EQ(s->median, kStatsNoResult);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StatsThresholdTest,
                         ::testing::Values(ThresholdCase{"NinePixels", 9, false},
                                           ThresholdCase{"TenPixels", 10, true}),
                         [](const auto& info) { return info.param.name; });

TEST(StatsTest, NoPassGivesNoResult) {
    TestImage image(4, 4, 1.0f);
    EXPECT_FALSE(stats(image.pixels.data(), 4, 4, {1, 4, 1, 4}, 0.0f, 2.0f, 0).has_value());
    EXPECT_FALSE(stats(image.pixels.data(), 4, 4, {1, 4, 1, 4}, 0.0f, 2.0f, -1).has_value());
}

TEST(StatsTest, EmptyRectangleGivesMarkers) {
    TestImage image(4, 4, 1.0f);
    for (const PixelRect rect : {PixelRect{3, 2, 1, 4}, PixelRect{1, 4, 3, 2}}) {
        const auto s = stats(image.pixels.data(), 4, 4, rect, 0.0f, 2.0f, 3);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->median, kStatsNoResult);
    }
}

TEST(StatsTest, ReadsOnlyTheRectangleOfAColumnMajorImage) {
    // Columns 3..4 and rows 2..6 of a 7-wide image hold 1..10 row by row; everything
    // else would spoil the result if it were read.
    TestImage image(7, 8, 40.0f);
    int k = 0;
    for (int j = 2; j <= 6; ++j)
        for (int i = 3; i <= 4; ++i) image.at(i, j) = static_cast<float>(++k);
    const auto s = stats(image.pixels.data(), 7, 8, {3, 4, 2, 6}, 0.0f, 50.0f, 1);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->mean, kMeanOneToTen);
    EXPECT_EQ(s->median, 5.5f);
}

TEST(StatsTest, SumsRunRowByRow) {
    // Row 1 holds (1e20, 1), row 2 (-1e20, 1). Row by row the double sum loses the
    // first 1 against 1e20 and keeps the second: 1. Column by column it would be 2.
    TestImage image(2, 6, 0.0f);
    image.at(1, 1) = 1e20f;
    image.at(2, 1) = 1.0f;
    image.at(1, 2) = -1e20f;
    image.at(2, 2) = 1.0f;
    const auto s = stats(image.pixels.data(), 2, 6, {1, 2, 1, 6}, -1e30f, 1e30f, 1);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->mean, static_cast<float>(1.0 / 12.0));
}

TEST(StatsTest, NotANumberIsNeverGathered) {
    TestImage image(5, 3, std::numeric_limits<float>::quiet_NaN());
    for (int k = 0; k < 10; ++k) image.at(k % 5 + 1, k / 5 + 1) = static_cast<float>(k + 1);
    const auto s = stats(image.pixels.data(), 5, 3, {1, 5, 1, 3}, 0.0f, 50.0f, 2);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->mean, kMeanOneToTen);
}

TEST(StatsTest, LaterPassWithTooFewPixelsReplacesEarlierResults) {
    // Nine zeros and 1000: pass 1 gives median 0 and rms sqrt(1e5) = 316, so pass 2
    // (limits -/+ 949) drops the 1000 and keeps only nine pixels.
    TestImage image(10, 1, 0.0f);
    image.at(10, 1) = 1000.0f;
    const auto one = stats(image.pixels.data(), 10, 1, {1, 10, 1, 1}, -99.0f, 9999.0f, 1);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->median, 0.0f);
    EXPECT_EQ(one->rms, static_cast<float>(std::sqrt(1e5)));
    const auto two = stats(image.pixels.data(), 10, 1, {1, 10, 1, 1}, -99.0f, 9999.0f, 2);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->mean, kStatsNoResult);
    EXPECT_EQ(two->rms, kStatsNoResult);
    EXPECT_EQ(two->median, kStatsNoResult);
}

TEST(StatsTest, ImagePlaneOverloadUsesThePlaneWidth) {
    ImagePlane plane;
    for (int k = 0; k < 10; ++k) plane(4090 + k % 5, 2 + k / 5) = static_cast<float>(k + 1);
    const auto s = stats(plane, {4090, 4094, 2, 3}, 0.5f, 50.0f, 1);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->mean, kMeanOneToTen);
}

// ---------------------------------------------------------------------------------
// Strictness of the upper limit: `stats` accepts a value equal to it, `vecstats` and
// `histstats` do not. Each routine gets exactly its minimum count with one value on
// the upper limit (and one on the lower limit, which all three accept).

TEST(StatsLimitTest, UpperLimitInclusiveOnlyForStats) {
    TestImage image(10, 1, 0.0f);
    for (int i = 1; i <= 10; ++i) image.at(i, 1) = static_cast<float>(i);
    const auto s = stats(image.pixels.data(), 10, 1, {1, 10, 1, 1}, 1.0f, 10.0f, 1);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->mean, kMeanOneToTen) << "stats must accept the value equal to hi";

    const std::vector<float> values = {1.0f, 2.0f, 10.0f};
    std::vector<float> work(values.size());
    float lo = 1.0f;
    float hi = 10.0f;
    const VecStats v = vecstats(values, work, 1, lo, hi);
    EXPECT_EQ(v.nused, 2) << "vecstats must reject the value equal to hi";
    EXPECT_EQ(v.median, kVecstatsNoResult);

    float hlo = 1.0f;
    float hhi = 10.0f;
    float binsize = 1.0f;
    float median = 0.0f;
    float rms = 0.0f;
    EXPECT_EQ(histstats(values, work, 1, hlo, hhi, binsize, median, rms), 2)
        << "histstats must reject the value equal to hi";
    EXPECT_EQ(median, kHiststatsNoResult);

    // Control: the same three values with hi just above 10 are all accepted.
    lo = 1.0f;
    hi = std::nextafter(10.0f, 11.0f);
    EXPECT_EQ(vecstats(values, work, 1, lo, hi).nused, 3);
}

// ---------------------------------------------------------------------------------
// vecstats

TEST(VecStatsTest, TwoValuesGiveMarkersAndKeepTheLimits) {
    const std::vector<float> values = {3.0f, 4.0f};
    std::vector<float> work(2);
    float lo = -99.0f;
    float hi = 9999.0f;
    const VecStats v = vecstats(values, work, 7, lo, hi);
    EXPECT_EQ(v.nused, 2);
    EXPECT_EQ(v.mean, kVecstatsNoResult);
    EXPECT_EQ(v.rms, kVecstatsNoResult);
    EXPECT_EQ(v.median, kVecstatsNoResult);
    EXPECT_EQ(lo, -99.0f);
    EXPECT_EQ(hi, 9999.0f);
}

TEST(VecStatsTest, NoPassGivesMarkersAndKeepsTheLimits) {
    const std::vector<float> values = {1, 2, 3};
    std::vector<float> work(3);
    float lo = 0.0f;
    float hi = 5.0f;
    const VecStats v = vecstats(values, work, 0, lo, hi);
    EXPECT_EQ(v.nused, 0);
    EXPECT_EQ(v.median, kVecstatsNoResult);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 5.0f);
}

TEST(VecStatsTest, FirstPassLimitsAreTwoRmsThenThree) {
    std::vector<float> values;
    for (int i = 1; i <= 10; ++i) values.push_back(static_cast<float>(i));
    std::vector<float> work(values.size());
    const double rms = kRmsOneToTen;
    for (const int niter : {1, 2}) {
        // Pass 2 keeps all ten values (1..10 lie within 5.5 -/+ 6.06), so it repeats
        // pass 1's results and only the width of the limits changes.
        float lo = -99.0f;
        float hi = 9999.0f;
        const VecStats v = vecstats(values, work, niter, lo, hi);
        const double width = (niter == 1 ? 2.0 : 3.0) * rms;
        EXPECT_EQ(v.nused, 10);
        EXPECT_EQ(v.mean, kMeanOneToTen);
        EXPECT_EQ(v.rms, kRmsOneToTen);
        EXPECT_EQ(v.median, 5.5f);
        EXPECT_EQ(lo, static_cast<float>(5.5 - width)) << "niter " << niter;
        EXPECT_EQ(hi, static_cast<float>(5.5 + width)) << "niter " << niter;
    }
}

TEST(VecStatsTest, SecondPassWithTooFewValuesKeepsFirstPass) {
    // Three 5s within the first limits (the others lie outside -99 .. 9999): rms 0, so
    // the new limits are 5 .. 5 and the exclusive upper limit accepts nothing. The
    // results and limits are the first pass's: median 5 -/+ 2 x 0.
    const std::vector<float> values = {-500.0f, 5.0f, 5.0f, 20000.0f, 5.0f};
    std::vector<float> work(values.size());
    float lo = -99.0f;
    float hi = 9999.0f;
    const VecStats v = vecstats(values, work, 5, lo, hi);
    EXPECT_EQ(v.nused, 0);
    EXPECT_EQ(v.mean, 5.0f);
    EXPECT_EQ(v.rms, 0.0f);
    EXPECT_EQ(v.median, 5.0f);
    EXPECT_EQ(lo, 5.0f);
    EXPECT_EQ(hi, 5.0f);
}

TEST(VecStatsTest, LaterPassWithTooFewValuesKeepsThePassBefore) {
    // Pass 1 over 0, 0, 0, 1: median 0, rms 0.5, limits -1 .. 1 drop the 1. Pass 2
    // over the zeros: rms 0, limits 0 .. 0. Pass 3 accepts nothing.
    const std::vector<float> values = {0.0f, 1.0f, 0.0f, 0.0f};
    std::vector<float> work(values.size());
    float lo = -99.0f;
    float hi = 9999.0f;
    const VecStats v = vecstats(values, work, 3, lo, hi);
    EXPECT_EQ(v.nused, 0);
    EXPECT_EQ(v.mean, 0.0f);
    EXPECT_EQ(v.rms, 0.0f);
    EXPECT_EQ(v.median, 0.0f);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
}

TEST(VecStatsTest, HeapsortLeavesWorkSorted) {
    const std::vector<float> values = {4, 9, 1, 7, 3};
    std::vector<float> work(values.size());
    float lo = 0.0f;
    float hi = 8.0f;
    const VecStats v = vecstats(values, work, 1, lo, hi, MedianMethod::heapsort);
    EXPECT_EQ(v.nused, 4);
    EXPECT_EQ(v.median, 3.5f);
    EXPECT_EQ(std::vector<float>(work.begin(), work.begin() + 4), (std::vector<float>{1, 3, 4, 7}));
}

// ---------------------------------------------------------------------------------
// The selection median against a plain version that follows the clipping steps and
// the heapsort literally, on random data with many ties, zeros of both signs and NaN.
// Results must be bit-identical (compared as bit patterns, so -0 differs from +0).

struct PlainResult {
    int nused = 0;
    float mean = 0.0f;
    float rms = 0.0f;
    float median = 0.0f;
};

// mean, rms (moment) and then the median (heapsort), over `g` in its order.
void plain_pass(std::vector<float> g, PlainResult& out) {
    const std::size_t n = g.size();
    double s = 0.0;
    for (const float v : g) s += v;
    const double q = static_cast<double>(static_cast<float>(s)) / static_cast<double>(n);
    double ss = 0.0;
    for (const float v : g) ss += (v - q) * (v - q);
    out.mean = static_cast<float>(q);
    out.rms = static_cast<float>(std::pow(ss / static_cast<double>(n - 1), 0.5));
    testing::plain_heapsort(g);
    const std::size_t h = n / 2;
    out.median =
        (n % 2 == 0) ? static_cast<float>((static_cast<double>(g[h - 1]) + g[h]) * 0.5) : g[h];
}

std::optional<PlainResult> plain_stats(const TestImage& image, PixelRect rect, float lo, float hi,
                                       int niter) {
    if (niter <= 0) return std::nullopt;
    PlainResult out;
    double lower = lo;
    double upper = hi;
    for (int pass = 1; pass <= niter; ++pass) {
        std::vector<float> g;
        for (int j = rect.y1; j <= rect.y2; ++j)
            for (int i = rect.x1; i <= rect.x2; ++i) {
                const float v =
                    image.pixels[static_cast<std::size_t>(i - 1 + (j - 1) * image.dimx)];
                if (v >= lower && v <= upper) g.push_back(v);
            }
        if (g.size() < 10) return PlainResult{0, -99.0f, -99.0f, -99.0f};
        plain_pass(g, out);
        lower = static_cast<double>(out.median) - 3.0 * out.rms;
        upper = static_cast<double>(out.median) + 3.0 * out.rms;
    }
    return out;
}

PlainResult plain_vecstats(const std::vector<float>& values, int niter, float& lo, float& hi) {
    PlainResult out{0, -9999.0f, -9999.0f, -9999.0f};
    for (int pass = 1; pass <= niter; ++pass) {
        std::vector<float> g;
        for (const float v : values)
            if (lo <= v && v < hi) g.push_back(v);
        out.nused = static_cast<int>(g.size());
        if (g.size() < 3) return out;
        plain_pass(g, out);
        const double k = pass == 1 ? 2.0 : 3.0;
        lo = static_cast<float>(out.median - k * out.rms);
        hi = static_cast<float>(out.median + k * out.rms);
    }
    return out;
}

// Values with many ties: a few small integers, zeros of both signs, NaN, outliers,
// and a normal sky. zero_heavy makes a zero median (with both signs) likely.
float random_value(std::mt19937& rng, bool zero_heavy) {
    const int kind = std::uniform_int_distribution<int>(0, 99)(rng);
    if (zero_heavy && kind < 50) return (kind % 2) ? -0.0f : 0.0f;
    if (kind < 8) return (kind % 2) ? -0.0f : 0.0f;
    if (kind < 10) return std::numeric_limits<float>::quiet_NaN();
    if (kind < 13) return std::uniform_real_distribution<float>(-60.0f, 1200.0f)(rng);
    if (kind < 60) return static_cast<float>(std::uniform_int_distribution<int>(-3, 12)(rng));
    return std::normal_distribution<float>(10.0f, 1.0f)(rng);
}

void expect_same(const char* what, float expected, float actual, int trial) {
    EXPECT_EQ(bits(expected), bits(actual))
        << what << " in trial " << trial << ": expected " << expected << ", got " << actual;
}

TEST(StatsSelectionTest, BitIdenticalToPlainHeapsortVersion) {
    std::mt19937 rng(4096);
    for (int trial = 0; trial < 400; ++trial) {
        const bool zero_heavy = trial % 3 == 0;
        const int nx = std::uniform_int_distribution<int>(1, 40)(rng);
        const int ny = std::uniform_int_distribution<int>(1, 40)(rng);
        TestImage image(nx, ny, 0.0f);
        for (float& v : image.pixels) v = random_value(rng, zero_heavy);
        std::uniform_int_distribution<int> col(1, nx);
        std::uniform_int_distribution<int> row(1, ny);
        const PixelRect rect{col(rng), col(rng), row(rng), row(rng)};  // sometimes empty
        const float lo = std::uniform_real_distribution<float>(-100.0f, 2.0f)(rng);
        const float hi = std::uniform_real_distribution<float>(0.0f, 1500.0f)(rng);
        const int niter = std::uniform_int_distribution<int>(0, 7)(rng);

        const auto plain = plain_stats(image, rect, lo, hi, niter);
        for (const MedianMethod method : {MedianMethod::heapsort, MedianMethod::selection}) {
            const auto s = stats(image.pixels.data(), nx, ny, rect, lo, hi, niter, method);
            ASSERT_EQ(plain.has_value(), s.has_value()) << "trial " << trial;
            if (!s) continue;
            expect_same("mean", plain->mean, s->mean, trial);
            expect_same("rms", plain->rms, s->rms, trial);
            expect_same("median", plain->median, s->median, trial);
        }
    }
}

// Frames large enough for the radix median (262144 values and more), with a sky, noise,
// stars, blanks and zeros; the clipping limits narrow pass by pass (the later passes
// gather from the list of the pass before) and, with a low starting limit, widen again
// (those passes gather from the image).
TEST(StatsSelectionTest, LargeFramesBitIdenticalToPlainHeapsortVersion) {
    std::mt19937 rng(65536);
    for (int trial = 0; trial < 6; ++trial) {
        const int nx = 520 + 37 * trial;
        const int ny = 530 + 11 * trial;
        TestImage image(nx, ny, 0.0f);
        std::normal_distribution<float> sky(trial % 2 ? 0.0f : 3.5f, trial < 3 ? 0.05f : 2.0f);
        std::uniform_int_distribution<int> kind(0, 999);
        for (float& v : image.pixels) {
            const int k = kind(rng);
            v = k < 5 ? 500.0f + static_cast<float>(k) : k < 10 ? -998.0f : sky(rng);
            if (trial == 5 && k >= 10 && k < 400) v = (k % 2) ? -0.0f : 0.0f;
        }
        const PixelRect rect{3, nx - 4, 2, ny - 1};
        const float lo = trial == 4 ? 1.0f : -50.0f;  // trial 4: widening limits
        const auto plain = plain_stats(image, rect, lo, 999.0f, 6);
        const auto s = stats(image.pixels.data(), nx, ny, rect, lo, 999.0f, 6);
        ASSERT_TRUE(plain.has_value() && s.has_value());
        expect_same("mean", plain->mean, s->mean, trial);
        expect_same("rms", plain->rms, s->rms, trial);
        expect_same("median", plain->median, s->median, trial);
    }
}

TEST(VecStatsSelectionTest, BitIdenticalToPlainHeapsortVersion) {
    std::mt19937 rng(99999);
    for (int trial = 0; trial < 600; ++trial) {
        const bool zero_heavy = trial % 3 == 0;
        std::vector<float> values(std::uniform_int_distribution<std::size_t>(0, 500)(rng));
        for (float& v : values) v = random_value(rng, zero_heavy);
        const float lo0 = std::uniform_real_distribution<float>(-100.0f, 2.0f)(rng);
        const float hi0 = std::uniform_real_distribution<float>(0.0f, 10000.0f)(rng);
        const int niter = std::uniform_int_distribution<int>(0, 8)(rng);

        float plain_lo = lo0;
        float plain_hi = hi0;
        const PlainResult plain = plain_vecstats(values, niter, plain_lo, plain_hi);
        for (const MedianMethod method : {MedianMethod::heapsort, MedianMethod::selection}) {
            std::vector<float> work(values.size());
            float lo = lo0;
            float hi = hi0;
            const VecStats v = vecstats(values, work, niter, lo, hi, method);
            EXPECT_EQ(plain.nused, v.nused) << "trial " << trial;
            expect_same("mean", plain.mean, v.mean, trial);
            expect_same("rms", plain.rms, v.rms, trial);
            expect_same("median", plain.median, v.median, trial);
            expect_same("lo", plain_lo, lo, trial);
            expect_same("hi", plain_hi, hi, trial);
        }
    }
}

}  // namespace
}  // namespace pixelsalvager
