#pragma once
// Weighted statistics of the PSF fit: a weighted histogram median (`bin_stats`) and a
// weighted mean and spread (`wmoment`).
//
// The fit measures, at every trial position, the ratio of star to PSF over a few
// hundred wing pixels. Pixels of higher signal-to-noise deserve more say, so each
// ratio carries a weight (the square root of its signal-to-noise, capped). The median
// is read off a histogram of fixed size: 9000 bins spanning the ratios' range resolve
// the scale to about 1e-4 of that range, finer than the noise of any wing, at a cost
// that does not grow with the number of samples beyond one pass over them.
//
// The fit asks for eleven medians and spreads per trial position, each over a clipped
// selection of the same samples. bin_stats_sorted and WeightedRunningSums give them from
// the samples sorted once, in a few binary searches and sums, with the results of
// bin_stats and wmoment bit for bit.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pixelsalvager {

/// Number of histogram bins of `bin_stats`.
inline constexpr int kBinStatsBins = 9000;
/// `bin_stats` median when the whole weights add up to less than 3.
inline constexpr float kBinStatsNoResult = -9999.0f;
/// `bin_stats` median instead of -9999 when a value equals the masked marker -947.
inline constexpr float kBinStatsMaskedResult = -947.0f;

/// Largest whole weight of one value: 99,999 values of it still add up in 32 bits.
inline constexpr std::int32_t kMaxWholeWeight = 8192;

/// The whole-number weight a value adds to its bin: its weight rounded to the nearest
/// integer, halves away from zero. A weight that is not a number adds 0, and weights
/// beyond +-8192 are held there (the fit's weights lie between 0 and 14.2).
inline std::int32_t whole_weight(float weight) {
    // w + 0.5 is exact in double for every float w, so truncating it rounds halves away
    // from zero, as llround does.
    constexpr double limit = kMaxWholeWeight;
    const double w = weight;
    if (w >= 0.0 && w <= limit) return static_cast<std::int32_t>(w + 0.5);
    if (std::isnan(weight)) return 0;
    if (w > limit) return kMaxWholeWeight;
    if (w < -limit) return -kMaxWholeWeight;
    return -static_cast<std::int32_t>(0.5 - w);
}

/// Scratch storage of `bin_stats`, kept by the caller so that repeated calls obtain no
/// memory. Its contents mean nothing between calls.
struct BinStatsWorkspace {
    std::array<std::int32_t, kBinStatsBins> bins{};  ///< whole weight per bin, bin 1 first
};

/// Weighted histogram median of `values`, with `weights` (same length) taken as
/// whole numbers (see whole_weight).
///
/// A value v with lo <= v <= hi falls in bin b = trunc((v - lo) / binsize) + 1, the
/// quotient formed in double; bins 1 to 9000 exist, and a value beyond them is not
/// counted (with binsize = (hi - lo) / 9000 this can drop the largest value). The
/// median is the point where the cumulative whole weight reaches half the total,
/// t = round(0.5 total) (the product held as a 32-bit value first): the weight of each
/// bin sits at the bin's centre and the cumulative weight is interpolated linearly
/// between the centres of consecutive bins. So the first bin k whose cumulative weight
/// c reaches t gives lo + (k - 0.5) binsize when c = t, else
/// lo + (k - 1.5 + (t - c0) / (c - c0)) binsize with c0 the cumulative weight before it.
///
/// A total below 3 gives -9999, or -947 when one of the values equals -947 exactly
/// (whether in range or not): the samples were masked pixels rather than too few.
///
/// The bins are cleared, filled in list order and walked from bin 1: with a few hundred
/// values this costs about as much as the values themselves. The fit sorts its samples
/// once per trial position and takes bin_stats_sorted instead.
float bin_stats(float lo, float hi, float binsize, std::span<const float> values,
                std::span<const float> weights, BinStatsWorkspace& work);

/// `bin_stats` with storage of its own for one call.
float bin_stats(float lo, float hi, float binsize, std::span<const float> values,
                std::span<const float> weights);

/// `bin_stats` of a list sorted ascending, in a few binary searches instead of a pass
/// over the values: `prefix_whole` holds the running sums of the values' whole weights
/// (prefix_whole[k] = sum of whole_weight over values [0, k), so values.size() + 1 of
/// them), none of which may be negative; `weights` are the values' own weights, used
/// only when the width or the limits are not finite numbers (then the values are binned
/// one by one). The result is bin_stats' bit for bit: the integer sums do not depend on
/// the order of the values, and a value's bin grows with the value, so the values of
/// each bin, the counted ones and the first bin that reaches the target are each a
/// contiguous run of the sorted list.
float bin_stats_sorted(float lo, float hi, float binsize, std::span<const float> values,
                       std::span<const std::int64_t> prefix_whole, std::span<const float> weights,
                       BinStatsWorkspace& work);

/// Weighted mean and spread.
struct WeightedMoments {
    float mean = 0.0f;
    float sdev = 0.0f;
};

/// Weighted mean and spread of `values` with `weights` (same length), where
/// `weight_sum` is the sum of the weights as the caller formed it (it is not
/// recomputed).
///
/// mean = sum (w_i / weight_sum) v_i, summed in double in list order and rounded to 32
/// bits; with V2 = sum w_i^2 and S = sum w_i (v_i - mean)^2 about that 32-bit mean,
/// sdev = (S weight_sum / (weight_sum^2 - V2))^0.5 in double. This is the unbiased
/// spread for weights that express reliability rather than repetition: for equal
/// weights it is the usual sample standard deviation with n - 1.
///
/// One value gives that value and 0. An empty list gives no result: the caller keeps
/// its values and reports "error N < 1".
std::optional<WeightedMoments> wmoment(std::span<const float> values,
                                       std::span<const float> weights, float weight_sum);

/// Running sums of a list of values and their weights (none negative), taken about a
/// centre c close to the values' middle, from which the `wmoment` of any contiguous
/// run of the list can be had in a few operations:
///     sum w (v - m)^2 = sum w (v - c)^2 - 2 (m - c) sum w (v - c) + (m - c)^2 sum w.
/// Taken about a centre inside the values, these sums lose hardly any precision to
/// cancellation.
class WeightedRunningSums {
public:
    /// Makes room for lists of up to `n` values.
    void reserve(std::size_t n);

    /// Sums over `values` and `weights` (same length) about `centre`. The two lists are
    /// read again by certified() and must stay as they are until then.
    void build(std::span<const float> values, std::span<const float> weights, float centre);

    /// `wmoment` over the values [first, last) with the caller's `weight_sum`, exactly as
    /// wmoment would give it for those values in any order, or no result when that cannot
    /// be certified (then the caller takes wmoment itself, in its own order).
    ///
    /// wmoment sums in double in list order; these sums run in another order, so the two
    /// differ by rounding. Both stay within an error bound (a few times n 2^-53 of the sums
    /// of magnitudes) of the exact value; the mean and then the spread are certified when
    /// every value within the bounds rounds to the same 32-bit float, which fails only
    /// when the exact result lies within about 1e-12 (relative) of a rounding boundary.
    /// Runs of fewer than two values, a weight sum that is not a positive number, or sums
    /// that are not finite are never certified.
    std::optional<WeightedMoments> certified(std::size_t first, std::size_t last,
                                             float weight_sum) const;

private:
    /// Sums of w, w (v - c), w (v - c)^2 and w^2.
    struct Sums {
        double w = 0.0;
        double w1 = 0.0;
        double w2 = 0.0;
        double ww = 0.0;
    };
    /// The running sums are kept at the start of every block of this many values; a
    /// running sum inside a block adds the block's first values to its start.
    static constexpr std::size_t kBlock = 16;

    Sums terms(std::size_t i) const;
    Sums running(std::size_t k) const;  // over values [0, k)

    std::span<const float> values_;
    std::span<const float> weights_;
    float centre_ = 0.0f;
    bool usable_ = false;
    std::vector<Sums> block_starts_;
    Sums totals_;  // sums of magnitudes over the whole list, for the bounds
};

}  // namespace pixelsalvager
