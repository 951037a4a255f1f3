#include "stats/moments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace pixelsalvager {
namespace {

// Results are compared exactly: each is one rounding of a value that double
// arithmetic gives exactly (or of a correctly rounded square root).

TEST(MomentTest, OneValueGivesItselfAndZero) {
    const std::vector<float> values = {7.25f};
    const Moments m = mean_and_sdev(values);
    EXPECT_EQ(m.mean, 7.25f);
    EXPECT_EQ(m.sdev, 0.0f);
}

TEST(MomentTest, OneToFourGivesTwoAndAHalfAndRootFiveThirds) {
    const std::vector<float> values = {1, 2, 3, 4};
    std::ostringstream console;
    Messages messages(console);
    const auto m = moment(values, messages);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->mean, 2.5f);
    // Squares about 2.5 sum to 5; the sample variance is 5 / 3.
    EXPECT_EQ(m->sdev, static_cast<float>(std::sqrt(5.0 / 3.0)));
    EXPECT_EQ(console.str(), "");
}

TEST(MomentTest, EmptyListReportsOnTheConsoleAndGivesNoResult) {
    std::ostringstream console;
    Messages messages(console);
    const auto m = moment(std::vector<float>{}, messages);
    EXPECT_FALSE(m.has_value());
    EXPECT_EQ(console.str(), "error N < 1\n");
}

TEST(MomentTest, SumIsRoundedTo32BitsBeforeTheDivision) {
    // 16777216 + 5 = 16777221 is not a 32-bit value; it rounds (tie to even) to
    // 16777220, and 16777220 / 3 = 5592406.67 rounds to 5592406.5. Dividing the exact
    // sum would give 5592407 exactly.
    const std::vector<float> values = {16777216.0f, 5.0f, 0.0f};
    EXPECT_EQ(mean_and_sdev(values).mean, 5592406.5f);
}

struct MedianCase {
    std::string name;
    std::vector<float> values;
    float median;
    std::vector<float> sorted;
    friend void PrintTo(const MedianCase& c, std::ostream* os) { *os << c.name; }
};

class MedianTest : public ::testing::TestWithParam<MedianCase> {};

TEST_P(MedianTest, Mdian1GivesMedianAndLeavesListSorted) {
    const MedianCase& c = GetParam();
    std::vector<float> values = c.values;
    EXPECT_EQ(mdian1(values), c.median);
    EXPECT_EQ(values, c.sorted);
}

TEST_P(MedianTest, SelectionGivesTheSameMedian) {
    const MedianCase& c = GetParam();
    std::vector<float> values = c.values;
    const auto median = median_by_selection(values);
    ASSERT_TRUE(median.has_value());
    EXPECT_EQ(*median, c.median);
}

TEST_P(MedianTest, RadixSelectionGivesTheSameMedian) {
    const MedianCase& c = GetParam();
    const auto median = median_by_radix(c.values);
    ASSERT_TRUE(median.has_value());
    EXPECT_EQ(*median, c.median);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MedianTest,
    ::testing::Values(MedianCase{"EvenCountAveragesMiddlePair", {3, 1, 2, 4}, 2.5f, {1, 2, 3, 4}},
                      MedianCase{"OddCountTakesMiddle", {5, 1, 3}, 3.0f, {1, 3, 5}},
                      MedianCase{"SingleValue", {7}, 7.0f, {7}},
                      MedianCase{"TwoValues", {2, 1}, 1.5f, {1, 2}},
                      MedianCase{"TiesInTheMiddle", {4, 2, 2, 9, 2, 1}, 2.0f, {1, 2, 2, 2, 4, 9}},
                      // The pair's mean is formed in double: 3e38 + 3e38 would overflow a float.
                      MedianCase{
                          "LargePairDoesNotOverflow", {3e38f, 3e38f}, 3e38f, {3e38f, 3e38f}}),
    [](const ::testing::TestParamInfo<MedianCase>& info) { return info.param.name; });

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

TEST(MedianSelectionTest, DefersToHeapsortWhenTheMiddleZeroHasBothSigns) {
    // -0 and +0 compare equal, so which one the heapsort leaves in the middle depends
    // on its moves; selection cannot know and must say so.
    std::vector<float> odd = {0.0f, -0.0f, 0.0f};
    EXPECT_FALSE(median_by_selection(odd).has_value());
    std::vector<float> even = {-0.0f, 5.0f, 0.0f, 6.0f};
    EXPECT_FALSE(median_by_selection(even).has_value());
}

TEST(MedianSelectionTest, ZerosOfOneSignAreExact) {
    std::vector<float> negative = {-0.0f, 1.0f, -0.0f};
    const auto median = median_by_selection(negative);
    ASSERT_TRUE(median.has_value());
    EXPECT_EQ(bits(*median), bits(-0.0f));
}

TEST(MedianSelectionTest, ZerosAwayFromTheMiddleDoNotMatter) {
    std::vector<float> values = {-0.0f, 0.0f, 3.0f, 4.0f, 5.0f};
    const auto median = median_by_selection(values);
    ASSERT_TRUE(median.has_value());
    EXPECT_EQ(*median, 3.0f);
}

TEST(MedianRadixTest, RefusesTheMiddleZeroOfBothSignsAsSelectionDoes) {
    EXPECT_FALSE(median_by_radix(std::vector<float>{0.0f, -0.0f, 0.0f}).has_value());
    EXPECT_FALSE(median_by_radix(std::vector<float>{-0.0f, 5.0f, 0.0f, 6.0f}).has_value());
    const auto negative = median_by_radix(std::vector<float>{-0.0f, 1.0f, -0.0f});
    ASSERT_TRUE(negative.has_value());
    EXPECT_EQ(bits(*negative), bits(-0.0f));
    EXPECT_EQ(median_by_radix(std::vector<float>{-0.0f, 0.0f, 3.0f, 4.0f, 5.0f}), 3.0f);
}

// The radix selection against nth_element on random lists: sizes odd and even, from
// one value to some hundred thousand; values spread over many binades, crowded into a
// few bins (a sky with little noise), heavy with duplicates, negative, and holding
// zeros of either or both signs. The results must agree bit for bit, or both refuse,
// and the list must come back untouched.
TEST(MedianRadixTest, SameElementAsSelectionOnRandomLists) {
    std::mt19937 rng(31337);
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t n = trial < 200
                                  ? std::uniform_int_distribution<std::size_t>(1, 300)(rng)
                                  : std::uniform_int_distribution<std::size_t>(1, 120000)(rng);
        const int shape = trial % 6;
        std::vector<float> values(n);
        std::normal_distribution<float> narrow(0.125f, 1e-6f);
        std::normal_distribution<float> sky(0.0f, 0.05f);
        std::uniform_int_distribution<int> small(-4, 4);
        std::uniform_real_distribution<float> exponent(-30.0f, 30.0f);
        std::uniform_int_distribution<int> coin(0, 1);
        for (float& v : values) {
            switch (shape) {
                case 0:
                    v = narrow(rng);
                    break;
                case 1:
                    v = sky(rng);
                    break;
                case 2:
                    v = static_cast<float>(small(rng));
                    break;
                case 3:
                    v = (coin(rng) ? -1.0f : 1.0f) * std::exp2(exponent(rng));
                    break;
                case 4:
                    v = small(rng) == 0 ? (coin(rng) ? -0.0f : 0.0f) : sky(rng);
                    break;
                default:
                    v = small(rng) == 0 ? -0.0f : static_cast<float>(small(rng));
                    break;
            }
        }
        const std::vector<float> original = values;
        std::vector<float> copy = values;
        const auto expected = median_by_selection(copy);
        const auto radix = median_by_radix(values);
        ASSERT_EQ(expected.has_value(), radix.has_value()) << "trial " << trial;
        if (expected) {
            EXPECT_EQ(bits(*expected), bits(*radix)) << "trial " << trial;
        }
        EXPECT_TRUE(std::equal(values.begin(), values.end(), original.begin(), original.end(),
                               [](float a, float b) { return bits(a) == bits(b); }))
            << "trial " << trial;
    }
}

}  // namespace
}  // namespace pixelsalvager
