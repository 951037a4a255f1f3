#include "repair/robust_ratio.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <span>

namespace pixelsalvager {
namespace {

// 9000 bins over the ratios' range resolve the scale to about 1e-4 of that range, finer
// than the noise of any wing; a bin is at least 1e-4 wide.
constexpr double kRatioBins = 9000.0;
constexpr float kMinBinWidth = 0.0001f;
// Ten clipping passes: +-2 spread in the first nine, +-3 in the last.
constexpr int kClipPasses = 10;
// The smallest positive ratio of a selection starts here.
constexpr float kRatioMinStart = 9999999.0f;

// Width of the ratio histogram's bins over [lo, hi].
float bin_width(float lo, float hi) {
    const float width =
        static_cast<float>((static_cast<double>(hi) - static_cast<double>(lo)) / kRatioBins);
    return std::max(width, kMinBinWidth);
}

// Orders 32-bit floats (no NaN) as unsigned integers: negative values reversed below the
// positive ones.
std::uint32_t sortable(float v) {
    const auto u = std::bit_cast<std::uint32_t>(v);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// The 32-bit running sum, in list order, of the weights of the samples with
// lower <= ratio <= upper: the one chain of dependent operations of a clipping pass. The
// loop is kept free of branches on the selection: a sample left out adds +0, which
// leaves the sum as it is. (The sum is never -0: it starts at +0 and a weight,
// (min(snr, 200))^0.5, is +0 at the least or not a number.)
[[gnu::noinline]] float selected_weight_sum(std::span<const float> ratio,
                                            std::span<const float> weight, float lower,
                                            float upper) {
    float weight_sum = 0.0f;
    for (std::size_t i = 0; i < ratio.size(); ++i) {
        const float r = ratio[i];
        const std::uint32_t keep = 0u - static_cast<std::uint32_t>(static_cast<int>(lower <= r) &
                                                                   static_cast<int>(r <= upper));
        weight_sum += std::bit_cast<float>(std::bit_cast<std::uint32_t>(weight[i]) & keep);
    }
    return weight_sum;
}

// A closed range of ratios selected by a clipping pass.
struct RatioRange {
    float lower;
    float upper;
};

// Folds the radii of the samples selected by any of the passes' ranges into core_radius
// (smallest) and profile_radius (largest): the same as folding them pass by pass, since
// a minimum and a maximum do not depend on order or repetition. Ranges that select
// nothing (limits that are not numbers, or crossed) are dropped and the others merged
// where they overlap, which keeps their union.
void fold_radii(std::span<const float> ratio, std::span<const float> radius,
                std::span<RatioRange> ranges, RobustRatio& out) {
    const auto valid_end = std::remove_if(
        ranges.begin(), ranges.end(), [](const RatioRange& x) { return !(x.lower <= x.upper); });
    ranges = ranges.first(static_cast<std::size_t>(valid_end - ranges.begin()));
    std::sort(ranges.begin(), ranges.end(),
              [](const RatioRange& x, const RatioRange& y) { return x.lower < y.lower; });
    std::size_t merged = 0;
    for (const RatioRange& range : ranges) {
        if (merged > 0 && range.lower <= ranges[merged - 1].upper)
            ranges[merged - 1].upper = std::max(ranges[merged - 1].upper, range.upper);
        else
            ranges[merged++] = range;
    }
    for (std::size_t i = 0; i < ratio.size(); ++i) {
        const float r = ratio[i];
        bool kept = false;
        for (std::size_t k = 0; k < merged; ++k)
            kept = kept || (ranges[k].lower <= r && r <= ranges[k].upper);
        if (!kept) continue;
        out.core_radius = std::min(out.core_radius, radius[i]);
        out.profile_radius = std::max(out.profile_radius, radius[i]);
    }
}

// Sorts the sample numbers 0 .. n-1 by ratio into work.sort_keys (ratio as an ordered
// integer in the high half, sample number in the low half): a least-significant-digit
// radix sort, which is stable and takes a few passes over a few hundred samples where a
// comparison sort would take a dozen. Only the low bits in which the ratios differ are
// sorted on (the ratios of one position share their sign and most of their exponent),
// in digits of at most 10 bits. The two halves of the list are counted and placed side
// by side with counters of their own, so that runs of equal digits (the ratios crowd
// about the star's scale) do not all queue on one counter.
void sort_by_ratio(std::span<const float> ratio, RatioWorkspace& work) {
    const std::size_t n = ratio.size();
    std::uint64_t* keys = work.sort_keys.data();
    std::uint64_t* spare = work.sort_spare.data();
    std::uint32_t lowest = ~0u;
    std::uint32_t highest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t key = sortable(ratio[i]);
        keys[i] = (static_cast<std::uint64_t>(key) << 32) | i;
        lowest = std::min(lowest, key);
        highest = std::max(highest, key);
    }
    // Keys between the lowest and the highest share the bits above the highest bit in
    // which those two differ.
    const int bits = std::bit_width(lowest ^ highest);
    const int digits = (bits + 9) / 10;
    const int digit_bits = digits > 0 ? (bits + digits - 1) / digits : 0;
    const std::uint64_t mask = (std::uint64_t{1} << digit_bits) - 1;
    const std::size_t half = n / 2;
    auto& first = work.radix_counts[0];   // counts, then places, of the first half's keys
    auto& second = work.radix_counts[1];  // and of the second half's
    for (int d = 0; d < digits; ++d) {
        const int shift = 32 + d * digit_bits;
        auto digit = [&](std::uint64_t key) { return (key >> shift) & mask; };
        std::fill(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(mask + 1), 0u);
        std::fill(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(mask + 1), 0u);
        for (std::size_t i = 0; i < half; ++i) {
            ++first[digit(keys[i])];
            ++second[digit(keys[half + i])];
        }
        if (n % 2 != 0) ++second[digit(keys[n - 1])];
        // Places: a digit's keys from the first half, then those from the second half, so
        // that the sort stays stable while the two halves are placed side by side.
        std::uint32_t place = 0;
        for (std::size_t v = 0; v <= mask; ++v) {
            const std::uint32_t in_first = first[v];
            const std::uint32_t in_second = second[v];
            first[v] = place;
            second[v] = place + in_first;
            place += in_first + in_second;
        }
        for (std::size_t i = 0; i < half; ++i) {
            const std::uint64_t a = keys[i];
            const std::uint64_t b = keys[half + i];
            spare[first[digit(a)]++] = a;
            spare[second[digit(b)]++] = b;
        }
        if (n % 2 != 0) spare[second[digit(keys[n - 1])]++] = keys[n - 1];
        std::swap(keys, spare);
    }
    if (keys != work.sort_keys.data()) std::copy(keys, keys + n, work.sort_keys.data());
}

}  // namespace

void RatioWorkspace::reserve(std::size_t capacity) {
    for (auto* list : {&ratio, &radius, &weight, &selected_ratio, &selected_weight, &sorted_ratio,
                       &sorted_weight})
        if (list->size() < capacity) list->resize(capacity);
    for (auto* keys : {&sort_keys, &sort_spare})
        if (keys->size() < capacity) keys->resize(capacity);
    if (prefix_whole.size() < capacity + 1) prefix_whole.resize(capacity + 1);
    sums.reserve(capacity);
}

RobustRatio clipped_ratio(const RatioSamples& samples, RatioWorkspace& work, Messages& messages) {
    const auto n = static_cast<std::size_t>(samples.count);
    const std::span<const float> ratio(work.ratio.data(), n);
    const std::span<const float> weight(work.weight.data(), n);
    const std::span<const float> radius(work.radius.data(), n);

    // The samples sorted by ratio, with running sums of their whole weights.
    sort_by_ratio(ratio, work);
    work.prefix_whole[0] = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const auto i = static_cast<std::size_t>(work.sort_keys[k] & 0xffffffffu);
        work.sorted_ratio[k] = ratio[i];
        work.sorted_weight[k] = weight[i];
        work.prefix_whole[k + 1] = work.prefix_whole[k] + whole_weight(weight[i]);
    }
    const std::span<const float> sorted(work.sorted_ratio.data(), n);
    const std::span<const float> sorted_weight(work.sorted_weight.data(), n);
    work.sums.build(sorted, sorted_weight, sorted[n / 2]);

    // Median of the sorted run [a, b) between lo and hi.
    auto median = [&](std::size_t a, std::size_t b, float lo, float hi) {
        return bin_stats_sorted(
            lo, hi, bin_width(lo, hi), sorted.subspan(a, b - a),
            std::span<const std::int64_t>(work.prefix_whole.data() + a, b - a + 1),
            sorted_weight.subspan(a, b - a), work.bins);
    };
    // Spread of the sorted run [a, b) (b > a), which holds the samples with
    // lower <= ratio <= upper, whose weights add up to weight_sum in list order.
    auto spread = [&](std::size_t a, std::size_t b, float lower, float upper, float weight_sum) {
        if (const auto m = work.sums.certified(a, b, weight_sum)) return m->sdev;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (lower <= ratio[i] && ratio[i] <= upper) {
                work.selected_ratio[kept] = ratio[i];
                work.selected_weight[kept] = weight[i];
                ++kept;
            }
        return wmoment(std::span<const float>(work.selected_ratio.data(), kept),
                       std::span<const float>(work.selected_weight.data(), kept), weight_sum)
            ->sdev;
    };

    RobustRatio out;
    std::array<RatioRange, kClipPasses> ranges{};
    out.scale = median(0, n, samples.min, samples.max);
    out.spread = spread(0, n, -std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::infinity(), samples.weight_sum);

    // The last selection whose weight sum was formed: all samples at first.
    std::size_t last_a = 0;
    std::size_t last_b = n;
    float last_weight_sum = samples.weight_sum;
    for (int pass = 1; pass <= kClipPasses; ++pass) {
        const float h = (pass < kClipPasses ? 2.0f : 3.0f) * out.spread;
        const float lower = std::max(out.scale - h, 0.0f);
        const float upper = out.scale + h;

        ranges[static_cast<std::size_t>(pass - 1)] = RatioRange{lower, upper};
        // The selection in the sorted list (limits that are not numbers select nothing).
        std::size_t a = 0;
        std::size_t b = 0;
        if (lower <= upper) {
            a = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), lower) -
                                         sorted.begin());
            b = static_cast<std::size_t>(std::upper_bound(sorted.begin(), sorted.end(), upper) -
                                         sorted.begin());
        }
        if (a >= b) {
            out.scale = kBinStatsNoResult;    // bin_stats of no values
            messages.console("error N < 1");  // wmoment of no values: the spread stays
            continue;
        }
        // Its weight sum in list order; the same samples as an earlier selection have
        // the same sum.
        if (a != last_a || b != last_b) {
            last_weight_sum = selected_weight_sum(ratio, weight, lower, upper);
            last_a = a;
            last_b = b;
        }
        const float weight_sum = last_weight_sum;
        // Smallest positive and largest ratio of the selection (the largest is 0 when
        // none is positive).
        const auto first_positive =
            std::upper_bound(sorted.begin() + static_cast<std::ptrdiff_t>(a),
                             sorted.begin() + static_cast<std::ptrdiff_t>(b), 0.0f);
        const float min = first_positive != sorted.begin() + static_cast<std::ptrdiff_t>(b)
                              ? *first_positive
                              : kRatioMinStart;
        const float max = std::max(0.0f, sorted[b - 1]);
        out.scale = median(a, b, min, max);
        out.spread = spread(a, b, lower, upper, weight_sum);
    }
    fold_radii(ratio, radius, ranges, out);
    return out;
}

}  // namespace pixelsalvager
