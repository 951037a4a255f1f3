#include "stats/histogram_stats.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pixelsalvager {

namespace {

// The last bin a value can be counted in (1-based); bin 50,000 always stays empty.
constexpr int kLastCountedBin = kHiststatsBins - 1;
constexpr int kHiststatsMinValues = 3;

// The three percentile levels. They are 32-bit constants: n * f is formed from the
// 32-bit f and rounded to 32 bits before it is rounded to the target count.
constexpr float kUpperFraction = 0.84f;  // one sigma above the median of a normal
constexpr float kMedianFraction = 0.50f;
constexpr float kLowerFraction = 0.16f;  // one sigma below

// Rounds to the nearest integer, halves away from zero.
std::int64_t round_nearest(float x) { return static_cast<std::int64_t>(std::llround(x)); }

// The value below which a fraction f of the nused accepted values lie, read off the
// histogram `counts` (counts[i - 1] is bin i, 1-based, covering
// [lo + (i - 1) binsize, lo + i binsize)).
//
// Each bin's count is placed at its centre, lo + (i - 0.5) binsize, and the
// cumulative count is interpolated linearly between the centres of bins i - 1 and i:
// with cp values before bin i and c = cp + h_i up to and including it, a target t
// with cp < t < c lies at lo + (i - 1.5 + (t - cp) / (c - cp)) binsize. A target met
// exactly (c = t) is the centre of bin i. A target inside the first filled bin is
// interpolated from a count of 0 at the centre of the (empty) bin before it.
//
// The walk misses its target only when values beyond bin 49,999 (accepted but not
// binned) are needed to reach it. Those values all lie at or above
// lo + 49,999 binsize, the upper edge of the last countable bin, and below hi; the
// point is then put at that edge, the nearest value that can be vouched for. It is
// finite and does not depend on earlier passes, so the median, rms and new limits
// stay finite.
double percentile_point(const std::vector<std::int32_t>& counts, int nused, float f, float lo,
                        float binsize) {
    const std::int64_t target =
        round_nearest(static_cast<float>(static_cast<double>(nused) * static_cast<double>(f)));
    const double lo_d = lo;
    const double width = binsize;
    std::int64_t before = 0;
    for (int i = 1; i <= kHiststatsBins; ++i) {
        const std::int64_t through = before + counts[static_cast<std::size_t>(i - 1)];
        if (through == target) return lo_d + (i - static_cast<double>(0.5f)) * width;
        if (through > target) {
            const double fraction =
                static_cast<double>(target - before) / static_cast<double>(through - before);
            return lo_d + (i - static_cast<double>(1.5f) + fraction) * width;
        }
        before = through;
    }
    return lo_d + static_cast<double>(kLastCountedBin) * width;
}

}  // namespace

int histstats(std::span<const float> values, std::span<float> work, int niter, float& lo, float& hi,
              float& binsize, float& median, float& rms) {
    assert(work.size() >= values.size());
    assert(binsize > 0.0f);

    // Widen the bins until the range fits in the countable bins. The bin count is the
    // quotient rounded to 32 bits, then to the nearest integer. (std::round on the
    // float, not a conversion to an integer type, so a huge range cannot overflow.)
    const auto bins_needed = [&] {
        return std::round(static_cast<float>((static_cast<double>(hi) - static_cast<double>(lo)) /
                                             static_cast<double>(binsize)));
    };
    while (bins_needed() > static_cast<float>(kLastCountedBin)) binsize *= 2.0f;

    if (niter <= 0) return 0;

    std::vector<std::int32_t> counts(kHiststatsBins);
    int nused = 0;
    for (int pass = 1; pass <= niter; ++pass) {
        std::fill(counts.begin(), counts.end(), 0);
        nused = 0;
        const float lower = lo;  // local copies: `work` could alias the caller's floats
        const float upper = hi;
        const double lo_d = lower;
        const double width = binsize;
        for (const float v : values) {
            if (!(lower <= v && v < upper)) continue;
            work[static_cast<std::size_t>(nused++)] = v;
            // 0-based bin b = trunc((v - lo) / binsize) is bin b + 1, counted only up to
            // bin 49,999, i.e. for a quotient below 49,999. Testing the quotient before
            // converting keeps a far value (the limits move, the width does not) from
            // overflowing the integer.
            const double q = (static_cast<double>(v) - lo_d) / width;
            if (q < static_cast<double>(kLastCountedBin)) ++counts[static_cast<std::size_t>(q)];
        }
        if (nused < kHiststatsMinValues) {
            median = kHiststatsNoResult;
            return nused;
        }

        const double upper_point = percentile_point(counts, nused, kUpperFraction, lo, binsize);
        median = static_cast<float>(percentile_point(counts, nused, kMedianFraction, lo, binsize));
        const double lower_point = percentile_point(counts, nused, kLowerFraction, lo, binsize);

        // The half-distance is stored as the 32-bit rms. The rule forms the new lower
        // limit from the unrounded half-distance and the upper limit from the stored
        // rms, so the pair can be off symmetric by a bit in the last place. That bit
        // matters: a limit decides which values the next pass bins, and a value lying
        // on it goes in or out with the bit and moves the median of every later pass.
        // Each limit therefore keeps its own form rather than a tidier symmetric one.
        const double half_width = (upper_point - lower_point) * static_cast<double>(0.5f);
        rms = static_cast<float>(half_width);
        lo = static_cast<float>(static_cast<double>(median) - 3.0 * half_width);
        hi = static_cast<float>(static_cast<double>(median) + 3.0 * static_cast<double>(rms));
    }
    return nused;
}

}  // namespace pixelsalvager
