#include "stats/weighted_stats.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace pixelsalvager {
namespace {

// A total of whole weights below this gives no median: with fewer than three votes
// the middle is not worth a number.
constexpr std::int64_t kBinStatsMinTotal = 3;
// Whole weights are held within these bounds, so that 99,999 of them still add up
// without overflow in 64 bits.
constexpr float kWholeWeightLimit = 1.0e9f;

// The cumulative weight the median must reach: half the total, the product held as a
// 32-bit value and then rounded to the nearest integer, halves away from zero.
std::int64_t half_total(std::int64_t total) {
    return std::llround(static_cast<float>(0.5 * static_cast<double>(total)));
}

// The median inside bin k (1-based): the bin's centre when the cumulative weight c
// reaches the target t exactly there, else the linear interpolation of the cumulative
// weight between the centres of bins k - 1 and k (c0 the cumulative weight before k).
float median_in_bin(float lo, float binsize, int k, std::int64_t t, std::int64_t c0,
                    std::int64_t c) {
    if (c == t)
        return static_cast<float>(static_cast<double>(lo) +
                                  (static_cast<double>(k) - 0.5) * static_cast<double>(binsize));
    const double fraction = static_cast<double>(t - c0) / static_cast<double>(c - c0);
    return static_cast<float>(static_cast<double>(lo) + (static_cast<double>(k) - 1.5 + fraction) *
                                                            static_cast<double>(binsize));
}

}  // namespace

std::int64_t whole_weight(float weight) {
    if (std::isnan(weight)) return 0;
    return std::llround(std::clamp(weight, -kWholeWeightLimit, kWholeWeightLimit));
}

float bin_stats(float lo, float hi, float binsize, std::span<const float> values,
                std::span<const float> weights, BinStatsWorkspace& work) {
    assert(weights.size() >= values.size());
    using Workspace = BinStatsWorkspace;
    work.entries.clear();
    work.block_counts.fill(0);

    bool masked_seen = false;
    bool negative_weight = false;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float v = values[i];
        if (v == kBinStatsMaskedResult) masked_seen = true;
        if (!(lo <= v && v <= hi)) continue;
        // The bin number is trunc(q) + 1 and must lie within 1 .. 9000: q < 9000, and
        // q > -1 (a negative bin width would give negative quotients). A quotient that
        // is not a number (zero width) counts nowhere.
        const double q =
            (static_cast<double>(v) - static_cast<double>(lo)) / static_cast<double>(binsize);
        if (!(q > -1.0 && q < static_cast<double>(kBinStatsBins))) continue;
        const int bin = static_cast<int>(q) + 1;
        const std::int64_t w = whole_weight(weights[i]);
        work.entries.push_back({bin, static_cast<std::int32_t>(w)});
        work.block_counts[static_cast<std::size_t>((bin - 1) / Workspace::kBlockSize)] += w;
        total += w;
        negative_weight = negative_weight || w < 0;
    }
    if (total < kBinStatsMinTotal) return masked_seen ? kBinStatsMaskedResult : kBinStatsNoResult;
    const std::int64_t t = half_total(total);

    if (negative_weight) {
        // The cumulative weight may fall again: walk every bin, as the plain procedure does.
        work.all_bins.assign(kBinStatsBins, 0);
        for (const auto& e : work.entries)
            work.all_bins[static_cast<std::size_t>(e.bin - 1)] += e.weight;
        std::int64_t c0 = 0;
        for (int k = 1; k <= kBinStatsBins; ++k) {
            const std::int64_t c = c0 + work.all_bins[static_cast<std::size_t>(k - 1)];
            if (c >= t) return median_in_bin(lo, binsize, k, t, c0, c);
            c0 = c;
        }
        return kBinStatsNoResult;  // not reached: the cumulative weight ends at total >= t
    }

    // With no negative weight the cumulative weight only grows, so the first bin that
    // reaches t lies in the first block whose cumulative weight reaches t. Within the
    // block, the bins before the one that reaches t each leave c < t and so change nothing
    // in the plain walk either; the integer sums are exact in any order.
    std::int64_t c0 = 0;
    int block = 0;
    for (; block < Workspace::kBlocks; ++block) {
        const std::int64_t c = c0 + work.block_counts[static_cast<std::size_t>(block)];
        if (c >= t) break;
        c0 = c;
    }
    assert(block < Workspace::kBlocks);
    work.fine.fill(0);
    const int first_bin = block * Workspace::kBlockSize + 1;
    for (const auto& e : work.entries)
        if ((e.bin - 1) / Workspace::kBlockSize == block)
            work.fine[static_cast<std::size_t>(e.bin - first_bin)] += e.weight;
    for (int k = first_bin; k < first_bin + Workspace::kBlockSize; ++k) {
        const std::int64_t c = c0 + work.fine[static_cast<std::size_t>(k - first_bin)];
        if (c >= t) return median_in_bin(lo, binsize, k, t, c0, c);
        c0 = c;
    }
    assert(false);  // the block's own weight brings the cumulative weight to t
    return kBinStatsNoResult;
}

float bin_stats(float lo, float hi, float binsize, std::span<const float> values,
                std::span<const float> weights) {
    BinStatsWorkspace work(values.size());
    return bin_stats(lo, hi, binsize, values, weights, work);
}

std::optional<WeightedMoments> wmoment(std::span<const float> values,
                                       std::span<const float> weights, float weight_sum) {
    assert(weights.size() >= values.size());
    const std::size_t n = values.size();
    if (n < 1) return std::nullopt;
    if (n == 1) return WeightedMoments{values[0], 0.0f};

    const double sum_w = weight_sum;
    double mean_sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        mean_sum += (static_cast<double>(weights[i]) / sum_w) * static_cast<double>(values[i]);
    const float mean = static_cast<float>(mean_sum);

    // The two sums run together; each keeps its own order of additions.
    double v2 = 0.0;
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = weights[i];
        const double d = static_cast<double>(values[i]) - static_cast<double>(mean);
        v2 += w * w;
        s += w * (d * d);
    }
    const double variance = s * sum_w / (sum_w * sum_w - v2);
    return WeightedMoments{mean, static_cast<float>(std::pow(variance, 0.5))};
}

}  // namespace pixelsalvager
