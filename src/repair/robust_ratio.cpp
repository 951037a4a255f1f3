#include "repair/robust_ratio.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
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

// The clipping passes of one trial position, a pass at a time: each pass that selects
// samples other than the pass before needs their weight sum in list order, which
// clipped_ratios forms for several positions at once between begin_pass and end_pass.
class Clipping {
public:
    Clipping(const RatioSamples& samples, RatioWorkspace& work)
        : work_(work),
          n_(static_cast<std::size_t>(samples.count)),
          ratio_(work.ratio.data(), n_),
          weight_(work.weight.data(), n_),
          radius_(work.radius.data(), n_),
          sorted_(work.sorted_ratio.data(), n_),
          sorted_weight_(work.sorted_weight.data(), n_),
          last_b_(n_),
          last_weight_sum_(samples.weight_sum) {
        // The samples sorted by ratio, with running sums of their whole weights.
        sort_by_ratio(ratio_, work);
        work.prefix_whole[0] = 0;
        for (std::size_t k = 0; k < n_; ++k) {
            const auto i = static_cast<std::size_t>(work.sort_keys[k] & 0xffffffffu);
            work.sorted_ratio[k] = ratio_[i];
            work.sorted_weight[k] = weight_[i];
            work.prefix_whole[k + 1] = work.prefix_whole[k] + whole_weight(weight_[i]);
        }
        work.sums.build(sorted_, sorted_weight_, sorted_[n_ / 2]);
        // First the median and spread of all samples (the last selection whose weight
        // sum was formed).
        out_.scale = median(0, n_, samples.min, samples.max);
        out_.spread = spread(0, n_, -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::infinity(), samples.weight_sum);
    }

    // Starts pass `pass` (1 .. kClipPasses); true when it needs the list-order weight sum
    // of the samples within wanted().
    bool begin_pass(int pass) {
        const float h = (pass < kClipPasses ? 2.0f : 3.0f) * out_.spread;
        const float lower = std::max(out_.scale - h, 0.0f);
        const float upper = out_.scale + h;
        range_ = RatioRange{lower, upper};
        ranges_[static_cast<std::size_t>(pass - 1)] = range_;
        // The selection in the sorted list (limits that are not numbers select nothing).
        a_ = 0;
        b_ = 0;
        if (lower <= upper) {
            a_ = static_cast<std::size_t>(std::lower_bound(sorted_.begin(), sorted_.end(), lower) -
                                          sorted_.begin());
            b_ = static_cast<std::size_t>(std::upper_bound(sorted_.begin(), sorted_.end(), upper) -
                                          sorted_.begin());
        }
        if (a_ >= b_) {
            out_.scale = kBinStatsNoResult;  // bin_stats of no values
            ++out_.empty_passes;             // wmoment of no values: the spread stays
            pending_ = false;
            return false;
        }
        pending_ = true;
        // The same samples as the last selection whose sum was formed have the same sum.
        return a_ != last_a_ || b_ != last_b_;
    }
    RatioRange wanted() const { return range_; }

    // Ends the pass begun last; `weight_sum` is the sum it asked for, if it asked.
    void end_pass(float weight_sum) {
        if (!pending_) return;
        pending_ = false;
        if (a_ != last_a_ || b_ != last_b_) {
            last_weight_sum_ = weight_sum;
            last_a_ = a_;
            last_b_ = b_;
        }
        // Smallest positive and largest ratio of the selection (the largest is 0 when
        // none is positive).
        const auto end = sorted_.begin() + static_cast<std::ptrdiff_t>(b_);
        const auto first_positive =
            std::upper_bound(sorted_.begin() + static_cast<std::ptrdiff_t>(a_), end, 0.0f);
        const float min = first_positive != end ? *first_positive : kRatioMinStart;
        const float max = std::max(0.0f, sorted_[b_ - 1]);
        out_.scale = median(a_, b_, min, max);
        out_.spread = spread(a_, b_, range_.lower, range_.upper, last_weight_sum_);
    }

    RobustRatio finish() {
        fold_radii(ratio_, radius_, ranges_, out_);
        return out_;
    }

private:
    // Median of the sorted run [a, b) between lo and hi.
    float median(std::size_t a, std::size_t b, float lo, float hi) {
        return bin_stats_sorted(
            lo, hi, bin_width(lo, hi), sorted_.subspan(a, b - a),
            std::span<const std::int64_t>(work_.prefix_whole.data() + a, b - a + 1),
            sorted_weight_.subspan(a, b - a), work_.bins);
    }
    // Spread of the sorted run [a, b) (b > a), which holds the samples with
    // lower <= ratio <= upper, whose weights add up to weight_sum in list order.
    float spread(std::size_t a, std::size_t b, float lower, float upper, float weight_sum) {
        if (const auto m = work_.sums.certified(a, b, weight_sum)) return m->sdev;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n_; ++i)
            if (lower <= ratio_[i] && ratio_[i] <= upper) {
                work_.selected_ratio[kept] = ratio_[i];
                work_.selected_weight[kept] = weight_[i];
                ++kept;
            }
        return wmoment(std::span<const float>(work_.selected_ratio.data(), kept),
                       std::span<const float>(work_.selected_weight.data(), kept), weight_sum)
            ->sdev;
    }

    RatioWorkspace& work_;
    std::size_t n_;
    std::span<const float> ratio_;
    std::span<const float> weight_;
    std::span<const float> radius_;
    std::span<const float> sorted_;
    std::span<const float> sorted_weight_;
    RobustRatio out_;
    std::array<RatioRange, kClipPasses> ranges_{};
    RatioRange range_{};
    std::size_t a_ = 0;
    std::size_t b_ = 0;
    bool pending_ = false;
    // The last selection whose weight sum was formed: all samples at first.
    std::size_t last_a_ = 0;
    std::size_t last_b_;
    float last_weight_sum_;
};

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

void LaneLists::reserve(std::size_t capacity) {
    const std::size_t size = capacity * kSumLanes;
    if (ratio.size() < size) ratio.resize(size);
    if (weight.size() < size) weight.resize(size);
}

void clipped_ratios(std::span<const RatioSamples> samples, std::span<RatioWorkspace* const> work,
                    LaneLists& lanes, std::span<RobustRatio> out) {
    const std::size_t positions = std::min({samples.size(), work.size(), out.size(), kSumLanes});
    // The positions' lists side by side; beyond a position's samples its lane holds
    // ratios that are not numbers, which no pass selects, and weights +0.
    std::size_t length = 0;
    for (std::size_t k = 0; k < positions; ++k)
        length = std::max(length, static_cast<std::size_t>(samples[k].count));
    lanes.reserve(length);
    for (std::size_t k = 0; k < kSumLanes; ++k) {
        const std::size_t count = k < positions ? static_cast<std::size_t>(samples[k].count) : 0;
        for (std::size_t i = 0; i < count; ++i) {
            lanes.ratio[i * kSumLanes + k] = work[k]->ratio[i];
            lanes.weight[i * kSumLanes + k] = work[k]->weight[i];
        }
        for (std::size_t i = count; i < length; ++i) {
            lanes.ratio[i * kSumLanes + k] = std::numeric_limits<float>::quiet_NaN();
            lanes.weight[i * kSumLanes + k] = 0.0f;
        }
    }

    std::array<std::optional<Clipping>, kSumLanes> clipping;
    for (std::size_t k = 0; k < positions; ++k) clipping[k].emplace(samples[k], *work[k]);
    for (int pass = 1; pass <= kClipPasses; ++pass) {
        LaneLimits limits;
        limits.lower.fill(std::numeric_limits<float>::quiet_NaN());
        limits.upper.fill(std::numeric_limits<float>::quiet_NaN());
        std::size_t wanted_length = 0;
        for (std::size_t k = 0; k < positions; ++k)
            if (clipping[k]->begin_pass(pass)) {
                limits.lower[k] = clipping[k]->wanted().lower;
                limits.upper[k] = clipping[k]->wanted().upper;
                wanted_length = std::max(wanted_length, static_cast<std::size_t>(samples[k].count));
            }
        LaneSums sums{};
        if (wanted_length > 0)
            sums = lane_weight_sums(lanes.ratio.data(), lanes.weight.data(), wanted_length, limits);
        for (std::size_t k = 0; k < positions; ++k) clipping[k]->end_pass(sums[k]);
    }
    for (std::size_t k = 0; k < positions; ++k) out[k] = clipping[k]->finish();
}

}  // namespace pixelsalvager
