#pragma once
// The innermost arithmetic of the PSF fit, with a path for the processor's vector units
// beside the plain one.
//
// The fit clips the star-to-PSF ratios of every trial position ten times, and every
// clipping pass needs the 32-bit running sum of the selected samples' weights in list
// order: a chain of dependent additions whose every rounding reaches the results, so it
// cannot be reordered or split. The chains of different trial positions are
// independent, though: the lists of several positions are laid side by side (element i
// of lane k at i * kSumLanes + k) and one vector addition advances every lane's chain
// by one sample. Each lane adds exactly what the plain loop adds, in the same order,
// so the sums are those of the plain loop bit for bit.
//
// The vector path is chosen when the program starts, from what the processor reports,
// so one program runs on every x86-64 processor (and elsewhere on the plain path).

#include <array>
#include <cstddef>

namespace pixelsalvager {

/// Trial positions whose weight sums are formed together: eight 32-bit lanes fill a
/// 256-bit vector register.
inline constexpr std::size_t kSumLanes = 8;

/// Selection limits of every lane: lane k keeps the samples with
/// lower[k] <= ratio <= upper[k]. A limit that is not a number keeps nothing.
struct LaneLimits {
    std::array<float, kSumLanes> lower{};
    std::array<float, kSumLanes> upper{};
};

/// Per lane: the sum of the kept samples' weights.
using LaneSums = std::array<float, kSumLanes>;

/// For every lane k, the 32-bit running sum, in list order i = 0 .. length - 1, of
/// weight[i * kSumLanes + k] over the samples with lower[k] <= ratio[i * kSumLanes + k]
/// <= upper[k], starting from +0. A sample left out adds +0, so weights must not be -0
/// (the fit's are +0 at the least). The fastest path the processor has.
LaneSums lane_weight_sums(const float* ratio, const float* weight, std::size_t length,
                          const LaneLimits& limits);

/// The plain path, one lane after another within each sample.
LaneSums lane_weight_sums_plain(const float* ratio, const float* weight, std::size_t length,
                                const LaneLimits& limits);

/// Whether this processor has the 256-bit vector path (AVX2).
bool vector_sums_available();

/// The 256-bit vector path; only where vector_sums_available() says so.
LaneSums lane_weight_sums_avx2(const float* ratio, const float* weight, std::size_t length,
                               const LaneLimits& limits);

}  // namespace pixelsalvager
