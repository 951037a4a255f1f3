#include "stats/moments.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "stats/heapsort.h"

namespace pixelsalvager {

namespace {

// The mean of the two middle values of an even-length list. The sum of two floats is
// exact in double, so the only rounding is the final one to 32 bits.
float middle_mean(float lower, float upper) {
    return static_cast<float>((static_cast<double>(lower) + static_cast<double>(upper)) *
                              static_cast<double>(0.5f));
}

bool holds_zeros_of_both_signs(std::span<const float> values) {
    bool negative_zero = false;
    bool positive_zero = false;
    for (const float v : values) {
        if (v == 0.0f) {
            (std::signbit(v) ? negative_zero : positive_zero) = true;
            if (negative_zero && positive_zero) return true;
        }
    }
    return false;
}

// Orders 32-bit floats (no NaN) as unsigned integers: the negative values reversed
// below the positive ones, -0 just below +0.
std::uint32_t ordered_bits(float v) {
    const auto u = std::bit_cast<std::uint32_t>(v);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

float from_ordered_bits(std::uint32_t key) {
    return std::bit_cast<float>((key & 0x80000000u) ? (key & 0x7fffffffu) : ~key);
}

// A place in a table of counts: the bin that holds the element of a given rank and the
// element's rank among the bin's own.
struct BinRank {
    std::size_t bin = 0;
    std::size_t rank = 0;
};

BinRank locate(const std::vector<std::uint32_t>& counts, std::size_t rank) {
    std::size_t below = 0;
    for (std::size_t bin = 0; bin < counts.size(); ++bin) {
        if (rank < below + counts[bin]) return {bin, rank - below};
        below += counts[bin];
    }
    assert(false);  // the counts add up to more than the rank
    return {};
}

}  // namespace

Moments mean_and_sdev(std::span<const float> values) {
    const std::size_t n = values.size();
    assert(n >= 1);
    if (n == 1) return Moments{values[0], 0.0f};

    double sum = 0.0;
    for (const float v : values) sum += v;
    // The sum is stored as a 32-bit value before it is divided; the quotient is not.
    const double mean = static_cast<double>(static_cast<float>(sum)) / static_cast<double>(n);

    double squares = 0.0;
    for (const float v : values) {
        const double d = static_cast<double>(v) - mean;
        squares += d * d;
    }
    const double variance = squares / static_cast<double>(n - 1);
    return Moments{static_cast<float>(mean), static_cast<float>(std::pow(variance, 0.5))};
}

std::optional<Moments> moment(std::span<const float> values, Messages& messages) {
    if (values.empty()) {
        messages.console("error N < 1");
        return std::nullopt;
    }
    return mean_and_sdev(values);
}

float mdian1(std::span<float> values) {
    const std::size_t n = values.size();
    if (n < 1) return std::numeric_limits<float>::quiet_NaN();
    sort(values);
    const std::size_t h = n / 2;
    // 1-based: values[h] and values[h + 1] for even n, values[h + 1] for odd n.
    if (n % 2 == 0) return middle_mean(values[h - 1], values[h]);
    return values[h];
}

std::optional<float> median_by_selection(std::span<float> values) {
    const std::size_t n = values.size();
    if (n < 1) return std::numeric_limits<float>::quiet_NaN();
    const std::size_t h = n / 2;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(h);
    std::nth_element(values.begin(), middle, values.end());
    const float upper = *middle;
    // For even n the lower middle value is the largest of the h values before it.
    const float lower = (n % 2 == 0) ? *std::max_element(values.begin(), middle) : upper;
    if ((upper == 0.0f || lower == 0.0f) && holds_zeros_of_both_signs(values)) return std::nullopt;
    return (n % 2 == 0) ? middle_mean(lower, upper) : upper;
}

std::optional<float> median_by_radix(std::span<const float> values) {
    const std::size_t n = values.size();
    if (n < 1) return std::numeric_limits<float>::quiet_NaN();
    // The ranks of the middle elements in ascending order (0-based): h for an odd count,
    // h - 1 and h for an even one. As ordered integers the values sort as the floats do,
    // except that -0 sorts below +0 where nth_element takes them as equal; that matters
    // only for a middle zero among zeros of both signs, which is refused below as
    // median_by_selection refuses it.
    constexpr std::size_t kBins = std::size_t{1} << 16;
    const std::size_t h = n / 2;
    const std::size_t lower_rank = (n % 2 == 0) ? h - 1 : h;

    // Upper 16 bits. Two tables counted in turn, so that runs of equal bins (the values
    // of an image crowd about its sky) do not wait on one counter.
    std::vector<std::uint32_t> high(kBins, 0);
    std::vector<std::uint32_t> high_odd(kBins, 0);
    std::size_t i = 0;
    for (; i + 1 < n; i += 2) {
        ++high[ordered_bits(values[i]) >> 16];
        ++high_odd[ordered_bits(values[i + 1]) >> 16];
    }
    if (i < n) ++high[ordered_bits(values[i]) >> 16];
    for (std::size_t bin = 0; bin < kBins; ++bin) high[bin] += high_odd[bin];
    const BinRank upper_at = locate(high, h);
    const BinRank lower_at = locate(high, lower_rank);

    // Lower 16 bits of the values in the bins of the middle elements.
    std::vector<std::uint32_t>& low_upper = high_odd;
    std::vector<std::uint32_t> low_lower;
    std::fill(low_upper.begin(), low_upper.end(), 0u);
    const bool one_bin = lower_at.bin == upper_at.bin;
    if (!one_bin) low_lower.assign(kBins, 0);
    for (const float v : values) {
        const std::uint32_t key = ordered_bits(v);
        const std::size_t bin = key >> 16;
        if (bin == upper_at.bin)
            ++low_upper[key & 0xffffu];
        else if (bin == lower_at.bin)
            ++low_lower[key & 0xffffu];
    }
    auto element = [&](const BinRank& at, const std::vector<std::uint32_t>& low) {
        const std::size_t low_bits = locate(low, at.rank).bin;
        return from_ordered_bits(static_cast<std::uint32_t>((at.bin << 16) | low_bits));
    };
    const float upper = element(upper_at, low_upper);
    const float lower = element(lower_at, one_bin ? low_upper : low_lower);
    if ((upper == 0.0f || lower == 0.0f) && holds_zeros_of_both_signs(values)) return std::nullopt;
    return (n % 2 == 0) ? middle_mean(lower, upper) : upper;
}

}  // namespace pixelsalvager
