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

#include <array>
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

/// The whole-number weight a sample adds to its bin: its weight rounded to the nearest
/// integer, halves away from zero. A weight that is not a number adds 0 and weights
/// beyond +-1e9 are held there (the fit's weights lie between 0 and 14.2).
std::int64_t whole_weight(float weight);

/// Scratch storage of `bin_stats`, kept by the caller so that repeated calls (eleven per
/// trial position of the fit) obtain no memory. Its contents mean nothing between calls.
struct BinStatsWorkspace {
    /// Fine bins are grouped in blocks of this many for the first, coarse walk.
    static constexpr int kBlockSize = 64;
    static constexpr int kBlocks = (kBinStatsBins + kBlockSize - 1) / kBlockSize;

    /// Room for `capacity` binned values; more are taken by growing the storage.
    explicit BinStatsWorkspace(std::size_t capacity = 0) { reserve(capacity); }
    void reserve(std::size_t capacity) { entries.reserve(capacity); }

    struct Entry {
        std::int32_t bin;     ///< 1 .. 9000
        std::int32_t weight;  ///< whole weight
    };
    std::vector<Entry> entries;                        ///< binned values, in list order
    std::array<std::int64_t, kBlocks> block_counts{};  ///< summed whole weights per block
    std::array<std::int64_t, kBlockSize> fine{};       ///< bins of the block holding the median
    std::vector<std::int64_t> all_bins;  ///< every bin, only when a weight is negative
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
/// The result is the one of the plain procedure (clear 9000 bins, fill them, walk them
/// from bin 1), bit for bit; the walk here visits 141 blocks of 64 bins and then the
/// bins of one block, and only the values' own bins are touched.
float bin_stats(float lo, float hi, float binsize, std::span<const float> values,
                std::span<const float> weights, BinStatsWorkspace& work);

/// `bin_stats` with storage of its own for one call.
float bin_stats(float lo, float hi, float binsize, std::span<const float> values,
                std::span<const float> weights);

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

}  // namespace pixelsalvager
