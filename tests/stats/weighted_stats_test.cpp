#include "stats/weighted_stats.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <vector>

#include "base/messages.h"
#include "stats/moments.h"
#include "stats/plain_bin_stats.h"

namespace pixelsalvager {
namespace {

struct BinCase {
    const char* name;
    float lo, hi, binsize;
    std::vector<float> values;
    std::vector<float> weights;
    float expected;
};

void PrintTo(const BinCase& c, std::ostream* os) { *os << c.name; }

class BinStatsCase : public ::testing::TestWithParam<BinCase> {};

// Known answers, worked by hand; both the product and the plain version must give them.
TEST_P(BinStatsCase, GivesTheWorkedAnswer) {
    const BinCase& c = GetParam();
    EXPECT_EQ(bin_stats(c.lo, c.hi, c.binsize, c.values, c.weights), c.expected);
    EXPECT_EQ(testing::plain_bin_stats(c.lo, c.hi, c.binsize, c.values.data(), c.weights.data(),
                                       static_cast<int>(c.values.size())),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedCases, BinStatsCase,
    ::testing::Values(
        // 1 -> bin 1, 2 -> bin 3, 2.5 -> bin 4; total 3, t = round(1.5) = 2, reached
        // exactly in bin 3: its centre 1 + 2.5 * 0.5.
        BinCase{
            "CumulativeReachesTheTargetAtABinCentre", 1, 3, 0.5f, {1, 2, 2.5f}, {1, 1, 1}, 2.25f},
        // Three values in bin 1, one in bin 3: total 4, t = 2; bin 1 takes the count from
        // 0 to 3, so the point is 1 + (1 - 1.5 + 2/3) * 0.5 = 1 + 1/12.
        BinCase{"InterpolatesInsideTheFirstBinFromZero",
                1,
                3,
                0.5f,
                {1, 1, 1, 2},
                {1, 1, 1, 1},
                static_cast<float>(1.0 + 1.0 / 12.0)},
        // Weight 0.4 rounds to 0: the whole weights add up to 2 only.
        BinCase{"TotalBelowThreeHasNoResult", 1, 3, 0.5f, {1, 2, 2.5f}, {1, 1, 0.4f}, -9999.0f},
        // The same with a masked marker among the values (outside the range): -947.
        BinCase{
            "MaskedValueMarksTheMissingResult", 1, 3, 0.5f, {1, -947.0f, 2.5f}, {1, 1, 1}, -947.0f},
        // Weight 0.5 rounds away from zero to 1, 1.5 to 2: total 3, t = 2; bin 3 takes the
        // count from 1 to 3: 1 + (3 - 1.5 + 1/2) * 0.5 = 2.
        BinCase{"HalfWeightsRoundAwayFromZero", 1, 3, 0.5f, {1, 2}, {0.5f, 1.5f}, 2.0f},
        // Values outside [lo, hi] do not count: 0.9 and 3.1 add nothing, leaving 2.
        BinCase{"ValuesOutsideTheLimitsDoNotCount",
                1,
                3,
                0.5f,
                {0.9f, 1, 3.1f, 2.5f},
                {5, 1, 5, 1},
                -9999.0f},
        // Width (hi - lo) / 9000 puts hi at quotient 9000, bin 9001, which does not
        // exist: of 0, 0, 0, 9000 the last is dropped, total 3, t = 2, inside bin 1:
        // 0 + (1 - 1.5 + 2/3) * 1.
        BinCase{"LargestValueFallsBeyondTheLastBin",
                0,
                9000,
                1.0f,
                {0, 0, 0, 9000},
                {1, 1, 1, 1},
                static_cast<float>(1.0 / 6.0)},
        // Both limits are inclusive: hi itself counts when its bin exists. 1, 3, 3 with
        // width 0.5 fall in bins 1, 5, 5; t = 2; bin 5 takes the count from 1 to 3:
        // 1 + (5 - 1.5 + 1/2) * 0.5 = 3.
        BinCase{"UpperLimitIsInclusive", 1, 3, 0.5f, {1, 3, 3}, {1, 1, 1}, 3.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// The fit's weights round to 0 .. 14; many samples share a bin. Random lists with heavy
// ties (values drawn from a few dozen levels, lists of 0 to 2000 values, limits from
// their own range as the fit forms them or arbitrary) must give the plain procedure's
// result bit for bit.
TEST(BinStats, MatchesThePlainProcedureBitForBit) {
    std::mt19937 rng(20240611);
    BinStatsWorkspace work;
    for (int trial = 0; trial < 3000; ++trial) {
        const int n = std::uniform_int_distribution<int>(0, trial % 10 == 0 ? 12 : 2000)(rng);
        const int levels = std::uniform_int_distribution<int>(1, 40)(rng);
        std::vector<float> values(static_cast<std::size_t>(n));
        std::vector<float> weights(static_cast<std::size_t>(n));
        const float base = std::uniform_real_distribution<float>(-5.0f, 50.0f)(rng);
        const float step = std::uniform_real_distribution<float>(1e-5f, 2.0f)(rng);
        float lo = 9999999.0f;
        float hi = 0.0f;
        for (int i = 0; i < n; ++i) {
            float v = base + step * static_cast<float>(
                                        std::uniform_int_distribution<int>(0, levels - 1)(rng));
            if (rng() % 50 == 0) v = std::uniform_real_distribution<float>(-100.0f, 500.0f)(rng);
            if (rng() % 400 == 0) v = -947.0f;
            values[static_cast<std::size_t>(i)] = v;
            // Weights as the fit makes them, (min(snr, 200))^0.5, now and then exactly on
            // a half.
            const float snr = std::uniform_real_distribution<float>(0.0f, 260.0f)(rng);
            float w = std::pow(std::min(snr, 200.0f), 0.5f);
            if (rng() % 20 == 0) w = 0.5f + static_cast<float>(rng() % 14);
            weights[static_cast<std::size_t>(i)] = w;
            if (v > 0.0f && v < lo) lo = v;
            if (v > hi) hi = v;
        }
        if (trial % 3 == 0) {
            lo = std::uniform_real_distribution<float>(-10.0f, 30.0f)(rng);
            hi = lo + std::uniform_real_distribution<float>(0.0f, 40.0f)(rng);
        }
        const float width = std::max(static_cast<float>((static_cast<double>(hi) - lo) / 9000.0),
                                     trial % 7 == 0 ? 0.0f : 0.0001f);
        const float fast = bin_stats(lo, hi, width, values, weights, work);
        const float plain =
            testing::plain_bin_stats(lo, hi, width, values.data(), weights.data(), n);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(fast), std::bit_cast<std::uint32_t>(plain))
            << "trial " << trial << ": " << fast << " vs " << plain << " (n " << n << ", lo " << lo
            << ", hi " << hi << ", width " << width << ")";
    }
}

// A negative weight makes the cumulative count fall again; the result must still be
// the plain walk's (first bin whose cumulative count reaches the target).
TEST(BinStats, NegativeWeightsFollowThePlainWalk) {
    const std::vector<float> values{1.0f, 1.2f, 1.6f, 2.0f, 2.4f, 2.8f};
    const std::vector<float> weights{3.0f, 4.0f, -5.0f, 2.0f, 1.0f, 1.0f};
    const float plain = testing::plain_bin_stats(1.0f, 3.0f, 0.01f, values.data(), weights.data(),
                                                 static_cast<int>(values.size()));
    EXPECT_EQ(bin_stats(1.0f, 3.0f, 0.01f, values, weights), plain);
    // Total 6, t = 3: bin 1 holds 3, reached exactly at its centre.
    EXPECT_EQ(plain, static_cast<float>(1.0 + 0.5 * static_cast<double>(0.01f)));
}

TEST(BinStats, WholeWeightsRoundHalvesAwayFromZero) {
    EXPECT_EQ(whole_weight(0.4f), 0);
    EXPECT_EQ(whole_weight(0.5f), 1);
    EXPECT_EQ(whole_weight(14.142136f), 14);
    EXPECT_EQ(whole_weight(-2.5f), -3);
    EXPECT_EQ(whole_weight(std::nanf("")), 0);
    EXPECT_EQ(whole_weight(1e30f), 8192);
    EXPECT_EQ(whole_weight(-1e30f), -8192);
}

// A random list as the fit makes them: ratios crowding about a scale with ties and
// outliers, weights (min(snr, 200))^0.5 (now and then not a number, which counts 0).
struct RandomList {
    std::vector<float> values;
    std::vector<float> weights;
};

RandomList random_list(std::mt19937& rng, int n) {
    RandomList list;
    const float scale = std::uniform_real_distribution<float>(0.01f, 200.0f)(rng);
    const float spread = scale * std::uniform_real_distribution<float>(1e-6f, 0.3f)(rng);
    const int levels = std::uniform_int_distribution<int>(1, 60)(rng);
    std::normal_distribution<float> around(scale, spread);
    std::vector<float> level_values;
    for (int k = 0; k < levels; ++k) level_values.push_back(around(rng));
    for (int i = 0; i < n; ++i) {
        float v =
            rng() % 3 == 0 ? level_values[rng() % static_cast<unsigned>(levels)] : around(rng);
        if (rng() % 40 == 0) v = scale * std::uniform_real_distribution<float>(-2.0f, 20.0f)(rng);
        if (rng() % 500 == 0) v = -947.0f;
        list.values.push_back(v);
        const float snr = std::uniform_real_distribution<float>(0.0f, 300.0f)(rng);
        float w = std::pow(std::min(snr, 200.0f), 0.5f);
        if (rng() % 300 == 0) w = std::nanf("");
        if (rng() % 25 == 0) w = static_cast<float>(rng() % 15) + 0.5f;
        list.weights.push_back(w);
    }
    return list;
}

// The median of a sorted list from its running whole weights must be bin_stats' over
// the list in any order, bit for bit: many ties, values on bin edges, limits from the
// list's own range (as the fit forms them) or arbitrary, widths at their floor.
TEST(BinStatsSorted, MatchesThePlainProcedureOnTheUnsortedList) {
    std::mt19937 rng(77);
    BinStatsWorkspace work;
    for (int trial = 0; trial < 3000; ++trial) {
        const int n = std::uniform_int_distribution<int>(0, trial % 10 == 0 ? 8 : 1500)(rng);
        const RandomList list = random_list(rng, n);
        std::vector<std::size_t> order(static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return list.values[a] < list.values[b];
        });
        std::vector<float> sorted;
        std::vector<float> sorted_weights;
        std::vector<std::int64_t> prefix{0};
        for (const std::size_t i : order) {
            sorted.push_back(list.values[i]);
            sorted_weights.push_back(list.weights[i]);
            prefix.push_back(prefix.back() + whole_weight(list.weights[i]));
        }
        float lo = 9999999.0f;
        float hi = 0.0f;
        for (const float v : list.values) {
            if (v > 0.0f && v < lo) lo = v;
            if (v > hi) hi = v;
        }
        if (trial % 4 == 1 && n > 0) {
            lo = sorted[static_cast<std::size_t>(n) / 4];
            hi = sorted[static_cast<std::size_t>(n) * 3 / 4];
        }
        float width =
            std::max(static_cast<float>((static_cast<double>(hi) - lo) / 9000.0), 0.0001f);
        if (trial % 50 == 7) width = std::numeric_limits<float>::infinity();  // binned one by one
        const float fast = bin_stats_sorted(lo, hi, width, sorted, prefix, sorted_weights, work);
        const float plain =
            testing::plain_bin_stats(lo, hi, width, list.values.data(), list.weights.data(), n);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(fast), std::bit_cast<std::uint32_t>(plain))
            << "trial " << trial << ": " << fast << " vs " << plain;
    }
}

// Certified moments of a run of a sorted list must be wmoment's over the same values in
// their own (unsorted) order with the weight sum formed in that order, bit for bit, and
// they must be certified almost always, or the fit would fall back to the long way.
TEST(WeightedRunningSums, CertifiedMomentsAreWmomentsBitForBit) {
    std::mt19937 rng(31);
    WeightedRunningSums sums;
    int certified = 0;
    int runs = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        const int n = std::uniform_int_distribution<int>(2, 1500)(rng);
        RandomList list = random_list(rng, n);
        for (float& w : list.weights)
            if (std::isnan(w)) w = 1.0f;  // the sums need weights that are numbers
        std::vector<std::size_t> order(static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return list.values[a] < list.values[b];
        });
        std::vector<float> sorted;
        std::vector<float> sorted_weights;
        for (const std::size_t i : order) {
            sorted.push_back(list.values[i]);
            sorted_weights.push_back(list.weights[i]);
        }
        sums.build(sorted, sorted_weights, sorted[sorted.size() / 2]);
        for (int run = 0; run < 4; ++run) {
            std::size_t first =
                std::uniform_int_distribution<std::size_t>(0, sorted.size() / 3)(rng);
            std::size_t last = sorted.size() - std::uniform_int_distribution<std::size_t>(
                                                   0, sorted.size() / 3)(rng);
            if (run == 0) {
                first = 0;
                last = sorted.size();
            }
            // The run's values in list order, as the fit's selection takes them.
            const float lower = sorted[first];
            const float upper = sorted[last - 1];
            std::vector<float> values;
            std::vector<float> weights;
            float weight_sum = 0.0f;
            for (std::size_t i = 0; i < list.values.size(); ++i)
                if (lower <= list.values[i] && list.values[i] <= upper) {
                    values.push_back(list.values[i]);
                    weights.push_back(list.weights[i]);
                    weight_sum += list.weights[i];
                }
            // Ties at the run's ends belong to it in list order; take the same run sorted.
            first = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), lower) -
                                             sorted.begin());
            last = static_cast<std::size_t>(std::upper_bound(sorted.begin(), sorted.end(), upper) -
                                            sorted.begin());
            ++runs;
            const auto c = sums.certified(first, last, weight_sum);
            if (!c) continue;
            ++certified;
            const auto m = wmoment(values, weights, weight_sum);
            ASSERT_TRUE(m.has_value());
            ASSERT_EQ(std::bit_cast<std::uint32_t>(c->mean), std::bit_cast<std::uint32_t>(m->mean))
                << "trial " << trial << " run " << run << ": " << c->mean << " vs " << m->mean;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(c->sdev), std::bit_cast<std::uint32_t>(m->sdev))
                << "trial " << trial << " run " << run << ": " << c->sdev << " vs " << m->sdev;
        }
    }
    EXPECT_GT(certified, runs * 95 / 100) << certified << " of " << runs;
}

// A mean exactly halfway between two floats cannot be certified (wmoment's own rounding
// decides which float it becomes), nor can a spread of exactly 0; single values never.
TEST(WeightedRunningSums, UndecidableRoundingsAreNotCertified) {
    WeightedRunningSums sums;
    const float a = 10.0f;
    const float b = std::nextafter(a, 20.0f);
    const std::vector<float> halfway{a, b};
    const std::vector<float> equal_weights{1.0f, 1.0f};
    sums.build(halfway, equal_weights, a);
    EXPECT_FALSE(sums.certified(0, 2, 2.0f).has_value());

    const std::vector<float> same{5.0f, 5.0f, 5.0f};
    const std::vector<float> weights{2.0f, 2.0f, 2.0f};
    sums.build(same, weights, 5.0f);
    EXPECT_FALSE(sums.certified(0, 3, 6.0f).has_value());
    EXPECT_FALSE(sums.certified(1, 2, 2.0f).has_value());

    // A weight sum that is not a positive number: never.
    const std::vector<float> spread{1.0f, 2.0f, 4.0f};
    sums.build(spread, weights, 2.0f);
    EXPECT_TRUE(sums.certified(0, 3, 6.0f).has_value());
    EXPECT_FALSE(sums.certified(0, 3, 0.0f).has_value());
    EXPECT_FALSE(sums.certified(0, 3, std::nanf("")).has_value());
}

TEST(Wmoment, OneValueIsItsOwnMeanWithNoSpread) {
    const std::vector<float> v{3.25f};
    const std::vector<float> w{7.0f};
    const auto m = wmoment(v, w, 7.0f);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->mean, 3.25f);
    EXPECT_EQ(m->sdev, 0.0f);
}

TEST(Wmoment, EmptyListGivesNoResult) { EXPECT_FALSE(wmoment({}, {}, 0.0f).has_value()); }

// Equal weights make the reliability-weighted spread the sample standard deviation:
// for 1, 2, 3, 4 that is the square root of 5/3, whatever the common weight.
TEST(Wmoment, EqualWeightsGiveTheSampleStandardDeviation) {
    const std::vector<float> v{1, 2, 3, 4};
    for (const float weight : {1.0f, 2.0f, 14.142136f}) {
        const std::vector<float> w(4, weight);
        const auto m = wmoment(v, w, 4.0f * weight);
        ASSERT_TRUE(m.has_value());
        EXPECT_FLOAT_EQ(m->mean, 2.5f) << weight;
        EXPECT_FLOAT_EQ(m->sdev, static_cast<float>(std::sqrt(5.0 / 3.0))) << weight;
        std::ostringstream console;
        Messages messages(console);
        EXPECT_FLOAT_EQ(m->sdev, moment(v, messages)->sdev) << weight;
    }
}

// Worked by hand: values 1 and 3 with weights 1 and 3. mean = 1/4 + 9/4 = 2.5;
// S = 1 (1.5)^2 + 3 (0.5)^2 = 3; V2 = 10; sdev^2 = 3 * 4 / (16 - 10) = 2.
TEST(Wmoment, UnequalWeightsWorkedExample) {
    const std::vector<float> v{1.0f, 3.0f};
    const std::vector<float> w{1.0f, 3.0f};
    const auto m = wmoment(v, w, 4.0f);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->mean, 2.5f);
    EXPECT_EQ(m->sdev, static_cast<float>(std::sqrt(2.0)));
}

// The weight sum is the caller's and is not recomputed: passing twice the true sum
// halves every term of the mean.
TEST(Wmoment, UsesTheCallersWeightSum) {
    const std::vector<float> v{2.0f, 2.0f};
    const std::vector<float> w{1.0f, 1.0f};
    EXPECT_EQ(wmoment(v, w, 4.0f)->mean, 1.0f);
}

}  // namespace
}  // namespace pixelsalvager
