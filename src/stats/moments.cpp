#include "stats/moments.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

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

}  // namespace pixelsalvager
