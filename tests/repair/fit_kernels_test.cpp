#include "repair/fit_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace pixelsalvager {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Lists laid side by side: element i of lane k at i * kSumLanes + k.
struct Lanes {
    std::vector<float> ratio;
    std::vector<float> weight;
    std::size_t length = 0;
};

// The plain loop of one position: the 32-bit running sum of the selected weights, in list
// order, with `+=` of a float and nothing else.
float one_lane_sum(const Lanes& l, std::size_t k, float lower, float upper) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < l.length; ++i) {
        const float r = l.ratio[i * kSumLanes + k];
        if (lower <= r && r <= upper) sum += l.weight[i * kSumLanes + k];
    }
    return sum;
}

bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// Random lists of the fit's kind: ratios crowding about a scale with a tail, weights
// (min(snr, 200))^0.5 and some of the edge values a sum meets (0, the smallest and
// largest weights, subnormal and huge values whose sums lose every low bit).
Lanes random_lanes(std::size_t length, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> ratio(10.0f, 0.7f);
    std::uniform_real_distribution<float> snr(0.0f, 400.0f);
    std::uniform_int_distribution<int> pick(0, 40);
    Lanes l;
    l.length = length;
    for (std::size_t i = 0; i < length * kSumLanes; ++i) {
        float r = ratio(rng);
        float w = std::pow(std::min(snr(rng), 200.0f), 0.5f);
        switch (pick(rng)) {
            case 0:
                r = 0.0f;
                break;
            case 1:
                r = -r;
                break;
            case 2:
                r *= 30.0f;
                break;
            case 3:
                w = 0.0f;
                break;
            case 4:
                w = std::numeric_limits<float>::denorm_min();
                break;
            case 5:
                w = 3.0e38f;
                break;
            case 6:
                w = 1.0e-30f;
                break;
            case 7:
                r = kNaN;
                break;
            default:
                break;
        }
        l.ratio.push_back(r);
        l.weight.push_back(w);
    }
    return l;
}

LaneLimits random_limits(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> lower(0.0f, 10.0f);
    std::uniform_real_distribution<float> width(0.0f, 5.0f);
    LaneLimits limits;
    for (std::size_t k = 0; k < kSumLanes; ++k) {
        limits.lower[k] = lower(rng);
        limits.upper[k] = limits.lower[k] + width(rng);
    }
    // Lanes that select everything, nothing (crossed or not-a-number limits), and a
    // single value's width.
    limits.lower[1] = -kInf;
    limits.upper[1] = kInf;
    limits.lower[2] = kNaN;
    limits.upper[3] = -1.0f;
    limits.upper[4] = limits.lower[4];
    return limits;
}

struct Path {
    const char* name;
    LaneSums (*sums)(const float*, const float*, std::size_t, const LaneLimits&);
};

// Every path the program may take gives the plain loop's sums bit for bit, on empty,
// short, odd and long lists.
TEST(LaneWeightSums, EveryPathAddsAsThePlainLoopBitForBit) {
    std::vector<Path> paths = {{"plain", lane_weight_sums_plain}, {"chosen", lane_weight_sums}};
    if (vector_sums_available())
        paths.push_back({"avx2", lane_weight_sums_avx2});
    else
        std::cout << "[  SKIPPED ] this processor has no AVX2: only the plain path is checked\n";
    int compared = 0;
    for (const std::size_t length : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 31u, 257u, 2401u}) {
        for (std::uint32_t seed = 1; seed <= 20; ++seed) {
            const Lanes l = random_lanes(length, seed);
            const LaneLimits limits = random_limits(seed + 1000);
            for (const Path& path : paths) {
                const LaneSums sums = path.sums(l.ratio.data(), l.weight.data(), l.length, limits);
                for (std::size_t k = 0; k < kSumLanes; ++k) {
                    const float expected = one_lane_sum(l, k, limits.lower[k], limits.upper[k]);
                    EXPECT_TRUE(same_bits(sums[k], expected))
                        << path.name << " length " << length << " seed " << seed << " lane " << k
                        << ": " << sums[k] << " vs " << expected;
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 0);
}

// Known sums: the order of the additions shows in the rounding. 2^24 + 1 + 1 in 32 bits is
// 2^24 (each 1 is lost to rounding to even), while 1 + 1 + 2^24 is 2^24 + 2.
TEST(LaneWeightSums, KeepListOrderInEveryLane) {
    Lanes l;
    l.length = 3;
    const float big = 16777216.0f;  // 2^24
    const float order_a[3] = {big, 1.0f, 1.0f};
    const float order_b[3] = {1.0f, 1.0f, big};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t k = 0; k < kSumLanes; ++k) {
            l.ratio.push_back(1.0f);
            l.weight.push_back(k % 2 == 0 ? order_a[i] : order_b[i]);
        }
    LaneLimits limits;
    limits.lower.fill(0.0f);
    limits.upper.fill(2.0f);
    limits.upper[7] = 0.5f;  // selects nothing: +0
    for (const Path& path :
         {Path{"plain", lane_weight_sums_plain}, Path{"chosen", lane_weight_sums}}) {
        const LaneSums sums = path.sums(l.ratio.data(), l.weight.data(), l.length, limits);
        for (std::size_t k = 0; k < 7; ++k)
            EXPECT_EQ(sums[k], k % 2 == 0 ? big : big + 2.0f) << path.name << " lane " << k;
        EXPECT_TRUE(same_bits(sums[7], 0.0f)) << path.name;
    }
}

}  // namespace
}  // namespace pixelsalvager
