// The heapsort's tie order is part of the product (it orders stars of equal
// magnitude), so these cases compare exactly, companions included.

#include "stats/heapsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "stats/plain_heapsort.h"

namespace pixelsalvager {
namespace {

struct Sort2Case {
    std::string name;
    std::vector<float> keys;
    std::vector<float> companions;
    std::vector<float> sorted_keys;
    std::vector<float> sorted_companions;
    friend void PrintTo(const Sort2Case& c, std::ostream* os) { *os << c.name; }
};

class Sort2TieOrderTest : public ::testing::TestWithParam<Sort2Case> {};

TEST_P(Sort2TieOrderTest, LeavesEqualKeysInHeapsortOrder) {
    const Sort2Case& c = GetParam();
    std::vector<float> keys = c.keys;
    std::vector<float> companions = c.companions;
    sort2(keys, companions);
    EXPECT_EQ(keys, c.sorted_keys);
    EXPECT_EQ(companions, c.sorted_companions);

    // `sort` is the same heapsort: it leaves the keys exactly as `sort2` does.
    std::vector<float> alone = c.keys;
    sort(alone);
    EXPECT_EQ(alone, c.sorted_keys);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Sort2TieOrderTest,
    ::testing::Values(Sort2Case{"ThreeEqualKeys", {5, 5, 5}, {1, 2, 3}, {5, 5, 5}, {2, 3, 1}},
                      Sort2Case{"TwoPairsOfTies",
                                {7.1f, 6.5f, 7.1f, 6.5f, 5.0f},
                                {1, 2, 3, 4, 5},
                                {5.0f, 6.5f, 6.5f, 7.1f, 7.1f},
                                {5, 2, 4, 3, 1}},
                      // Worked by hand: the root is sifted (and stays), then the last element
                      // replaces it, so two equal keys swap places.
                      Sort2Case{"TwoEqualKeysSwap", {1, 1}, {1, 2}, {1, 1}, {2, 1}},
                      Sort2Case{"TwoKeysDescending", {2, 1}, {1, 2}, {1, 2}, {2, 1}},
                      Sort2Case{"AlreadySorted", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
                      Sort2Case{"SingleKeyUnchanged", {4}, {9}, {4}, {9}},
                      Sort2Case{"EmptyUnchanged", {}, {}, {}, {}}),
    [](const ::testing::TestParamInfo<Sort2Case>& info) { return info.param.name; });

TEST(HeapSortTest, Sort2LeavesCompanionBeyondTheKeysAlone) {
    std::vector<float> keys = {3, 1, 2};
    std::vector<float> companions = {30, 10, 20, 99};
    sort2(keys, companions);
    EXPECT_EQ(companions, (std::vector<float>{10, 20, 30, 99}));
}

// Random lists with many ties: the keys come out ascending, the same multiset as
// std::sort gives, and every companion still travels with its own key.
TEST(HeapSortTest, RandomListsWithTiesSortAscendingAndKeepPairs) {
    std::mt19937 rng(20240611);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = std::uniform_int_distribution<int>(0, 300)(rng);
        const int distinct = std::uniform_int_distribution<int>(1, 20)(rng);
        std::vector<float> keys(static_cast<std::size_t>(n));
        std::vector<float> companions(keys.size());
        for (int k = 0; k < n; ++k) {
            keys[k] =
                0.5f * static_cast<float>(std::uniform_int_distribution<int>(1, distinct)(rng));
            companions[k] = static_cast<float>(k + 1);  // star numbers, as the driver stores them
        }
        const std::vector<float> original = keys;

        std::vector<float> expected = keys;
        std::sort(expected.begin(), expected.end());
        sort2(keys, companions);
        ASSERT_EQ(keys, expected) << "trial " << trial;

        std::vector<bool> seen(keys.size(), false);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const auto from = static_cast<std::size_t>(companions[k]) - 1;
            ASSERT_LT(from, original.size());
            ASSERT_FALSE(seen[from]) << "companion " << companions[k] << " appears twice";
            seen[from] = true;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(original[from]),
                      std::bit_cast<std::uint32_t>(keys[k]));
        }

        std::vector<float> alone = original;
        sort(alone);
        ASSERT_EQ(alone, keys) << "trial " << trial;
    }
}

// The order of equal keys: companions must come out exactly as the plain heapsort
// leaves them, for lists small and large, with few and many distinct keys.
TEST(HeapSortTest, Sort2TieOrderMatchesPlainHeapsort) {
    std::mt19937 rng(9999);
    for (int trial = 0; trial < 500; ++trial) {
        const int n = std::uniform_int_distribution<int>(0, trial < 400 ? 12 : 2000)(rng);
        const int distinct = std::uniform_int_distribution<int>(1, 6)(rng);
        std::vector<float> keys(static_cast<std::size_t>(n));
        std::vector<float> companions(keys.size());
        for (int k = 0; k < n; ++k) {
            keys[k] = 12.0f + 0.25f * static_cast<float>(
                                          std::uniform_int_distribution<int>(1, distinct)(rng));
            companions[k] = static_cast<float>(k + 1);
        }
        std::vector<float> expected_keys = keys;
        std::vector<float> expected_companions = companions;
        testing::plain_heapsort(expected_keys, &expected_companions);
        sort2(keys, companions);
        ASSERT_EQ(keys, expected_keys) << "trial " << trial;
        ASSERT_EQ(companions, expected_companions) << "trial " << trial << ", n " << n;
    }
}

}  // namespace
}  // namespace pixelsalvager
