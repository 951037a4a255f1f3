#include "stats/weighted_stats.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "base/ieee_quotient.h"

namespace pixelsalvager {
namespace {

// A total of whole weights below this gives no median: with fewer than three votes
// the middle is not worth a number.
constexpr std::int64_t kBinStatsMinTotal = 3;

// The bin of a value: b = trunc(q) + 1 for the quotient q = (v - lo) / binsize formed in
// double, when 1 <= b <= 9000 (so -1 < q < 9000); 0 when the value falls in no bin (a
// quotient beyond the last bin, one that is not a number for a zero width, a negative
// one for a negative width).
int bin_of_value(float v, float lo, float binsize) {
    const double q = ieee_quotient(static_cast<double>(v) - static_cast<double>(lo),
                                   static_cast<double>(binsize));
    if (!(q > -1.0 && q < static_cast<double>(kBinStatsBins))) return 0;
    return static_cast<int>(q) + 1;
}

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

float no_median(bool masked_seen) {
    return masked_seen ? kBinStatsMaskedResult : kBinStatsNoResult;
}

constexpr double kUnit = 0x1p-53;  // unit roundoff of double

// The bound on the rounding error of a sum of k terms in any order, each term formed
// with up to `ops` roundings, relative to the sum of the terms' magnitudes:
// gamma(k + ops) = (k + ops) u / (1 - (k + ops) u), taken with a margin.
double sum_error_factor(std::size_t k, int ops) {
    return 1.02 * (static_cast<double>(k) + ops) * kUnit;
}

// True when every number in [lo, hi] rounds to the same 32-bit float (rounding is
// monotone, so the ends decide).
bool rounds_alike(double lo, double hi) {
    return std::isfinite(lo) && std::isfinite(hi) && lo <= hi &&
           static_cast<float>(lo) == static_cast<float>(hi);
}

}  // namespace

float bin_stats(float lo, float hi, float binsize, std::span<const float> values,
                std::span<const float> weights, BinStatsWorkspace& work) {
    assert(weights.size() >= values.size());
    work.bins.fill(0);
    bool masked_seen = false;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float v = values[i];
        if (v == kBinStatsMaskedResult) masked_seen = true;
        if (!(lo <= v && v <= hi)) continue;
        const int bin = bin_of_value(v, lo, binsize);
        if (bin == 0) continue;
        const std::int32_t w = whole_weight(weights[i]);
        work.bins[static_cast<std::size_t>(bin - 1)] += w;
        total += w;
    }
    if (total < kBinStatsMinTotal) return no_median(masked_seen);
    const std::int64_t t = half_total(total);
    std::int64_t c0 = 0;
    for (int k = 1; k <= kBinStatsBins; ++k) {
        const std::int64_t c = c0 + work.bins[static_cast<std::size_t>(k - 1)];
        if (c >= t) return median_in_bin(lo, binsize, k, t, c0, c);
        c0 = c;
    }
    assert(false);  // the cumulative weight ends at total >= t
    return kBinStatsNoResult;
}

float bin_stats(float lo, float hi, float binsize, std::span<const float> values,
                std::span<const float> weights) {
    BinStatsWorkspace work;
    return bin_stats(lo, hi, binsize, values, weights, work);
}

float bin_stats_sorted(float lo, float hi, float binsize, std::span<const float> values,
                       std::span<const std::int64_t> prefix_whole, std::span<const float> weights,
                       BinStatsWorkspace& work) {
    assert(prefix_whole.size() == values.size() + 1 && weights.size() >= values.size());
    if (!(binsize > 0.0f && std::isfinite(binsize) && std::isfinite(lo) && std::isfinite(hi)))
        return bin_stats(lo, hi, binsize, values, weights, work);

    const auto begin = values.begin();
    auto index = [&](auto it) { return static_cast<std::size_t>(it - begin); };
    const bool masked_seen =
        std::binary_search(values.begin(), values.end(), kBinStatsMaskedResult);
    // The values within [lo, hi], and of them those whose bin exists (q < 9000; with a
    // positive width the quotient of a value >= lo is never negative).
    const auto in_first = std::lower_bound(values.begin(), values.end(), lo);
    const auto in_last = std::upper_bound(in_first, values.end(), hi);
    auto bin = [&](float v) { return bin_of_value(v, lo, binsize); };
    const auto counted_last =
        std::partition_point(in_first, in_last, [&](float v) { return bin(v) != 0; });
    const std::size_t a = index(in_first);
    const std::size_t b = index(counted_last);

    const std::int64_t total = prefix_whole[b] - prefix_whole[a];
    if (total < kBinStatsMinTotal) return no_median(masked_seen);
    const std::int64_t t = half_total(total);

    // The first value whose running weight reaches t lies in the first bin that does.
    std::size_t lo_k = a;  // running weight through value m: prefix_whole[m + 1] - prefix_whole[a]
    std::size_t hi_k = b - 1;
    while (lo_k < hi_k) {
        const std::size_t mid = lo_k + (hi_k - lo_k) / 2;
        if (prefix_whole[mid + 1] - prefix_whole[a] >= t)
            hi_k = mid;
        else
            lo_k = mid + 1;
    }
    const std::size_t m = lo_k;
    const int k = bin(values[m]);
    const auto bin_first = std::partition_point(in_first, begin + static_cast<std::ptrdiff_t>(m),
                                                [&](float v) { return bin(v) < k; });
    const auto bin_last = std::partition_point(begin + static_cast<std::ptrdiff_t>(m), counted_last,
                                               [&](float v) { return bin(v) <= k; });
    const std::int64_t c0 = prefix_whole[index(bin_first)] - prefix_whole[a];
    const std::int64_t c = prefix_whole[index(bin_last)] - prefix_whole[a];
    return median_in_bin(lo, binsize, k, t, c0, c);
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

void WeightedRunningSums::reserve(std::size_t n) { block_starts_.reserve(n / kBlock + 2); }

WeightedRunningSums::Sums WeightedRunningSums::terms(std::size_t i) const {
    const double w = weights_[i];
    const double d = static_cast<double>(values_[i]) - static_cast<double>(centre_);
    const double t1 = w * d;
    return Sums{w, t1, w * (d * d), w * w};  // w * w is exact: a product of two floats
}

WeightedRunningSums::Sums WeightedRunningSums::running(std::size_t k) const {
    Sums sum = block_starts_[k / kBlock];
    for (std::size_t i = k / kBlock * kBlock; i < k; ++i) {
        const Sums t = terms(i);
        sum.w += t.w;
        sum.w1 += t.w1;
        sum.w2 += t.w2;
        sum.ww += t.ww;
    }
    return sum;
}

void WeightedRunningSums::build(std::span<const float> values, std::span<const float> weights,
                                float centre) {
    assert(weights.size() >= values.size());
    values_ = values;
    weights_ = weights.first(values.size());
    centre_ = centre;
    const std::size_t n = values.size();
    block_starts_.assign(1, Sums{});
    Sums sum;
    double abs_w1 = 0.0;
    bool nonnegative = true;
    for (std::size_t first = 0; first < n; first += kBlock) {
        Sums block;
        const std::size_t last = std::min(first + kBlock, n);
        for (std::size_t i = first; i < last; ++i) {
            const Sums t = terms(i);
            block.w += t.w;
            block.w1 += t.w1;
            block.w2 += t.w2;
            block.ww += t.ww;
            abs_w1 += std::fabs(t.w1);
            nonnegative = nonnegative && t.w >= 0.0;
        }
        sum.w += block.w;
        sum.w1 += block.w1;
        sum.w2 += block.w2;
        sum.ww += block.ww;
        block_starts_.push_back(sum);
    }
    totals_ = Sums{sum.w, abs_w1, sum.w2, sum.ww};
    usable_ = nonnegative && std::isfinite(centre) && std::isfinite(totals_.w) &&
              std::isfinite(totals_.w1) && std::isfinite(totals_.w2) && std::isfinite(totals_.ww);
}

std::optional<WeightedMoments> WeightedRunningSums::certified(std::size_t first, std::size_t last,
                                                              float weight_sum) const {
    // Error analysis (u = 2^-53; "magnitude" = sum of the terms' magnitudes over the whole
    //  list, a bound for any run of it):
    //  - a running sum adds each term at most n / 16 + 16 times (within its block, onto
    //    the running block sums, within the last block), so a difference of two carries
    //    the rounding of both sums, of its terms (up to 4 roundings each) and of the
    //    subtraction: within (2n + 40) u times the magnitude;
    //  - wmoment's own sums in list order: the mean within (m + 2) u of the sum of
    //    |w v| / weight_sum, the spread sums within (m + 3) u of their (non-negative)
    //    value, for a run of m values;
    //  - the few operations that combine the sums add a few u of their results.
    // The margins below take each of these with room to spare.
    if (last < first + 2 || !usable_) return std::nullopt;
    const double ws = weight_sum;
    if (!(ws > 0.0) || !std::isfinite(ws)) return std::nullopt;
    const std::size_t n = values_.size();
    const std::size_t m = last - first;
    const double c = centre_;
    const double diff_error = sum_error_factor(2 * n, 40);

    const Sums to_first = running(first);
    const Sums to_last = running(last);
    const double q_w = to_last.w - to_first.w;
    const double q_1 = to_last.w1 - to_first.w1;
    const double q_2 = to_last.w2 - to_first.w2;
    const double q_ww = to_last.ww - to_first.ww;
    const double e_w = diff_error * totals_.w;
    const double e_1 = diff_error * totals_.w1;
    const double e_2 = diff_error * totals_.w2;
    const double e_ww = diff_error * totals_.ww;

    // Mean: sum w v / weight_sum = (sum w (v - c) + c sum w) / weight_sum.
    const double abs_c = std::fabs(c);
    const double mean = (q_1 + c * q_w) / ws;
    const double mean_magnitude = (totals_.w1 + abs_c * totals_.w) / ws;
    const double mean_error = (e_1 + abs_c * e_w) / ws + sum_error_factor(m, 2) * mean_magnitude +
                              8.0 * kUnit * (std::fabs(q_1) + abs_c * q_w) / ws;
    if (!rounds_alike(mean - mean_error, mean + mean_error)) return std::nullopt;
    const float mean32 = static_cast<float>(mean);

    // Spread about the 32-bit mean f: S = Q2 - 2 (f - c) Q1 + (f - c)^2 QW.
    const double d = static_cast<double>(mean32) - c;
    const double s = q_2 - 2.0 * d * q_1 + d * d * q_w;
    const double s_error = e_2 + 2.0 * std::fabs(d) * e_1 + d * d * e_w +
                           8.0 * kUnit * (std::fabs(q_2) + 2.0 * std::fabs(d * q_1) + d * d * q_w);
    const double s_high = (s + s_error) * (1.0 + sum_error_factor(m, 4));
    const double s_low = s - s_error - sum_error_factor(m, 4) * s_high;
    if (!(s_low > 0.0)) return std::nullopt;

    // Denominator weight_sum^2 - V2, with weight_sum^2 formed as wmoment forms it.
    const double ws2 = ws * ws;
    const double v2_error = e_ww + sum_error_factor(m, 1) * (q_ww + e_ww);
    const double den_low = (ws2 - (q_ww + v2_error)) * (1.0 - 4.0 * kUnit);
    const double den_high = (ws2 - (q_ww - v2_error)) * (1.0 + 4.0 * kUnit);
    if (!(den_low > 0.0)) return std::nullopt;

    // The variance and its square root, widened by the roundings of wmoment's last steps
    // (product, quotient, power) and of these bounds themselves.
    const double var_low = s_low * ws / den_high * (1.0 - 8.0 * kUnit);
    const double var_high = s_high * ws / den_low * (1.0 + 8.0 * kUnit);
    const double sd_low = std::sqrt(var_low) * (1.0 - 16.0 * kUnit);
    const double sd_high = std::sqrt(var_high) * (1.0 + 16.0 * kUnit);
    if (!rounds_alike(sd_low, sd_high)) return std::nullopt;
    return WeightedMoments{mean32, static_cast<float>(sd_low)};
}

}  // namespace pixelsalvager
