#include "stats/moments.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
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

}  // namespace
}  // namespace pixelsalvager
