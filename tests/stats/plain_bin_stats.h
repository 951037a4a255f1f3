#pragma once
// The weighted histogram median done the plain way, for the tests and the benchmark:
// clear 9000 bins, fill them in list order, walk them from bin 1. The product's
// bin_stats must give the same result bit for bit.

#include <array>
#include <cmath>
#include <cstdint>

#include "base/ieee_quotient.h"
#include "stats/weighted_stats.h"

namespace pixelsalvager::testing {

/// The weighted histogram median: clear 9000 bins, fill them, walk them from bin 1.
inline float plain_bin_stats(float lo, float hi, float binsize, const float* values,
                             const float* weights, int n) {
    // Whole weights are at most 8192, so 99,999 of them fit 32-bit counts.
    static std::array<std::int32_t, 9001> count;  // bins 1..9000
    count.fill(0);
    std::int32_t total = 0;
    bool masked = false;
    for (int i = 0; i < n; ++i) {
        const float v = values[i];
        if (v == -947.0f) masked = true;
        if (lo <= v && v <= hi) {
            const double q = ieee_quotient(static_cast<double>(v) - static_cast<double>(lo),
                                           static_cast<double>(binsize));
            // Only bins 1..9000 exist.
            if (!(q > -1.0 && q < 9000.0)) continue;
            const int b = static_cast<int>(q) + 1;
            const std::int32_t w = whole_weight(weights[i]);
            count[static_cast<std::size_t>(b)] += w;
            total += w;
        }
    }
    if (total < 3) return masked ? -947.0f : -9999.0f;
    const auto t = static_cast<std::int32_t>(
        std::llround(static_cast<float>(0.5 * static_cast<double>(total))));
    std::int32_t c0 = 0;
    for (int k = 1; k <= 9000; ++k) {
        const std::int32_t c = c0 + count[static_cast<std::size_t>(k)];
        if (c == t) return static_cast<float>(lo + (k - 0.5) * static_cast<double>(binsize));
        if (c > t)
            return static_cast<float>(
                lo + (k - 1.5 + static_cast<double>(t - c0) / static_cast<double>(c - c0)) *
                         static_cast<double>(binsize));
        c0 = c;
    }
    return -9999.0f;
}

}  // namespace pixelsalvager::testing
