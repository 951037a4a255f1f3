#pragma once
// The robust centre and spread of the star-to-PSF ratio at one trial position of the PSF
// fit: a weighted histogram median and a weighted standard deviation, clipped about the
// median in ten passes (+-2 spread in the first nine, +-3 in the last) so that cosmic
// rays, neighbours and the crater's edge do not decide.
//
// Each pass selects, from the position's full sample lists, the samples within its
// limits, and recomputes the median (bin_stats) and spread (wmoment) over them. A pass's
// selection is a range of ratios, so once the samples are sorted by ratio it is a
// contiguous run of the sorted list; with running sums over that list its median and
// spread come from a few binary searches and sums (bin_stats_sorted,
// WeightedRunningSums), with the results bin_stats and wmoment give over the selection
// in list order, bit for bit. Only two things need the list order: the weight sum, a
// 32-bit running sum whose every rounding counts (formed for several trial positions
// at once, one per vector lane: fit_kernels.h), and the spread when the running sums
// cannot vouch for its rounding (then wmoment itself runs over the selection).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "repair/fit_kernels.h"
#include "stats/weighted_stats.h"

namespace pixelsalvager {

/// Scratch storage of the clipping, kept by the caller for all trial positions. The
/// sample lists ratio, radius and weight are filled by the caller.
struct RatioWorkspace {
    /// Makes room for sample lists of `capacity` values.
    void reserve(std::size_t capacity);

    std::vector<float> ratio;               ///< R: star-to-PSF ratio of each sample
    std::vector<float> radius;              ///< D: its distance from the trial centre
    std::vector<float> weight;              ///< W: its weight
    std::vector<float> selected_ratio;      ///< ratios of a selection, when wmoment needs them
    std::vector<float> selected_weight;     ///< their weights
    std::vector<std::uint64_t> sort_keys;   ///< ratio (as an ordered integer) and sample number
    std::vector<std::uint64_t> sort_spare;  ///< the radix sort's second buffer
    std::array<std::array<std::uint32_t, 1024>, 2> radix_counts{};  ///< the radix sort's counts
    std::vector<float> sorted_ratio;         ///< the samples' ratios, ascending
    std::vector<float> sorted_weight;        ///< their weights
    std::vector<std::int64_t> prefix_whole;  ///< running sums of their whole weights
    WeightedRunningSums sums;                ///< running sums for the spread
    BinStatsWorkspace bins;
};

/// The samples of one trial position: the first `count` values of the workspace's ratio,
/// radius and weight lists, in list order, with what was gathered while filling them.
struct RatioSamples {
    int count = 0;            ///< at least 3
    float min = 9999999.0f;   ///< smallest positive ratio (9999999 when none)
    float max = 0.0f;         ///< largest ratio (0 when none is positive)
    float weight_sum = 0.0f;  ///< 32-bit running sum of the weights, in list order
};

/// Robust centre and spread of the ratio, and the extent of the samples the clipping
/// kept.
struct RobustRatio {
    float scale = 0.0f;           ///< median after the last pass
    float spread = 0.0f;          ///< spread after the last pass
    float core_radius = 9999.0f;  ///< smallest radius of a sample any pass selected
    float profile_radius = 0.0f;  ///< largest
    int empty_passes = 0;         ///< passes that selected nothing
};

/// A closed range of ratios selected by a clipping pass.
struct RatioRange {
    float lower = 0.0f;
    float upper = 0.0f;
};

/// The sample lists of up to kSumLanes trial positions side by side, for the weight
/// sums of lane_weight_sums (fit_kernels.h): element i of lane k at i * kSumLanes + k.
struct LaneLists {
    /// Makes room for lanes of `capacity` samples.
    void reserve(std::size_t capacity);

    std::vector<float> ratio;   ///< ratios; not a number beyond a lane's samples
    std::vector<float> weight;  ///< weights; +0 beyond a lane's samples
};

/// The ten clipping passes of each of up to kSumLanes trial positions: the samples
/// samples[k] held in *work[k] give out[k]. First the median of all samples (between
/// `min` and `max`, in 9000 bins at least 1e-4 wide) and their spread; then, in each
/// pass, the samples with lower <= ratio <= upper (lower = max(scale - h, 0),
/// upper = scale + h, h = 2 or 3 spreads) are selected from the full lists, and their
/// median (between their own smallest positive and largest ratio) and spread replace
/// the scale and spread. A pass that selects nothing makes the scale -9999, leaves the
/// spread, and counts in `empty_passes` (the caller writes "error N < 1" for each).
///
/// The positions are independent; they are clipped together only so that the weight
/// sums of a pass, one 32-bit chain of additions per position, advance side by side in
/// one vector register. Each result is the one its position gives alone.
void clipped_ratios(std::span<const RatioSamples> samples, std::span<RatioWorkspace* const> work,
                    LaneLists& lanes, std::span<RobustRatio> out);

}  // namespace pixelsalvager
