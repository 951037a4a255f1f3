/*
 * Sums, for eight lanes at once, the weights of the samples whose ratio lies within each lane's
 * limits, reading interleaved lists where sample i of lane k sits at i * kSumLanes + k.
 * `lane_weight_sums` picks the AVX2 path when the processor has it and the plain loop otherwise.
 * Both paths add, per lane, the same values in the same list order starting from +0, so their sums
 * agree bit for bit.
 */
#include "repair/fit_kernels.h"

#include <bit>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PIXELSALVAGER_X86 1
#endif

namespace pixelsalvager {

LaneSums lane_weight_sums_plain(const float* ratio, const float* weight, std::size_t length,
                                const LaneLimits& limits) {
    LaneSums sums{};
    for (std::size_t i = 0; i < length; ++i) {
        const float* r = ratio + i * kSumLanes;
        const float* w = weight + i * kSumLanes;
        for (std::size_t k = 0; k < kSumLanes; ++k) {
            // Free of branches on the selection: a sample left out adds +0.
            const std::uint32_t keep =
                0u - static_cast<std::uint32_t>(static_cast<int>(limits.lower[k] <= r[k]) &
                                                static_cast<int>(r[k] <= limits.upper[k]));
            // keep is 0u - 1, all bits set, when both comparisons hold, and 0 otherwise. For
            // example, with limits 0.5 and 2, a ratio of 1 adds the weight unchanged, while a
            // ratio of 3 or NaN adds +0.
            sums[k] += std::bit_cast<float>(std::bit_cast<std::uint32_t>(w[k]) & keep);
        }
    }
    return sums;
}

#ifdef PIXELSALVAGER_X86

bool vector_sums_available() {
    // The processor is asked only once; the static local keeps the answer for every later call.
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

__attribute__((target("avx2"))) LaneSums lane_weight_sums_avx2(const float* ratio,
                                                               const float* weight,
                                                               std::size_t length,
                                                               const LaneLimits& limits) {
    // The limits hold exactly eight floats, one full register; unaligned loads need no alignment
    // from the caller.
    const __m256 lower = _mm256_loadu_ps(limits.lower.data());
    const __m256 upper = _mm256_loadu_ps(limits.upper.data());
    __m256 sums = _mm256_setzero_ps();
    for (std::size_t i = 0; i < length; ++i) {
        const __m256 r = _mm256_loadu_ps(ratio + i * kSumLanes);
        const __m256 w = _mm256_loadu_ps(weight + i * kSumLanes);
        // Ordered comparisons, false when either side is not a number, as in C++.
        const __m256 keep =
            _mm256_and_ps(_mm256_cmp_ps(lower, r, _CMP_LE_OQ), _mm256_cmp_ps(r, upper, _CMP_LE_OQ));
        // This is one addition per lane per sample, in list order, so each lane rounds exactly as
        // the plain loop does.
        sums = _mm256_add_ps(sums, _mm256_and_ps(w, keep));
    }
    LaneSums out;
    _mm256_storeu_ps(out.data(), sums);
    return out;
}

#else

bool vector_sums_available() { return false; }

LaneSums lane_weight_sums_avx2(const float* ratio, const float* weight, std::size_t length,
                               const LaneLimits& limits) {
    // Without x86, this name falls back to the plain loop, so callers can still name it.
    return lane_weight_sums_plain(ratio, weight, length, limits);
}

#endif

LaneSums lane_weight_sums(const float* ratio, const float* weight, std::size_t length,
                          const LaneLimits& limits) {
    if (vector_sums_available()) return lane_weight_sums_avx2(ratio, weight, length, limits);
    return lane_weight_sums_plain(ratio, weight, length, limits);
}

}  // namespace pixelsalvager
