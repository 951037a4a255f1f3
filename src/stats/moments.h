#pragma once
// Mean, sample standard deviation and median of a list of 32-bit values.
//
// Values are stored as 32-bit floats; sums, quotients and products are carried in
// double precision and rounded to 32 bits only where a result is stored.

#include <optional>
#include <span>

#include "base/messages.h"

namespace pixelsalvager {

/// Mean and sample standard deviation of a list.
struct Moments {
    float mean = 0.0f;
    float sdev = 0.0f;  ///< with the n - 1 denominator; 0 for a single value
};

/// Mean and sample standard deviation of `values`, which must hold at least one value
/// (the clipping passes of `stats` and `vecstats` always gather several).
///
/// The sum is accumulated in double and rounded to a 32-bit float; the mean q is that
/// rounded sum divided by n in double (the stored mean is q rounded to 32 bits), and
/// sdev = (sum (v - q)^2 / (n - 1))^0.5 with the squares taken about the unrounded q.
/// The sum runs over the values in the order given: floating-point addition is not
/// associative, so a reordered list can give a different last bit.
Moments mean_and_sdev(std::span<const float> values);

/// `mean_and_sdev` for a list that may be empty: an empty list writes "error N < 1" on
/// the run's console and gives no result, so that the caller's values stay as they
/// were.
std::optional<Moments> moment(std::span<const float> values, Messages& messages);

/// Median of `values` (at least one value): sorts them ascending in place with `sort`
/// and leaves them sorted. For an odd count it is the middle value; for an even count
/// the mean of the two middle values, formed in double and rounded to 32 bits.
/// An empty list is left alone and gives NaN.
float mdian1(std::span<float> values);

/// The median of `mdian1`, found by selection (std::nth_element) instead of a full
/// sort: O(n) on average rather than O(n log n). `values` (no NaN, at least one value)
/// is left permuted, not sorted.
///
/// The heapsort and the selection agree on every value except which of -0 and +0
/// lands at a given position, since the two compare equal. When a middle value is a
/// zero and the list holds zeros of both signs, the sign of the result would depend on
/// the heapsort's exact moves; the function then returns no result and the caller
/// must take the median with `mdian1` from the list in its original order.
std::optional<float> median_by_selection(std::span<float> values);

/// The median of `median_by_selection`, found without moving the values: the middle
/// element(s) are located by their bit patterns (a radix selection on the floats taken
/// as ordered integers: a count of the upper 16 bits, then of the lower 16 bits within
/// the bin that holds the middle), in two passes over `values` and two tables of 65536
/// counts, whatever the values. The element it returns is the one nth_element puts in
/// the middle, so the result is the same bit for bit, and so is the case of a middle
/// zero among zeros of both signs, which gives no result. `values`: no NaN, at least
/// one value. Worth its tables for lists of a few hundred thousand values and more.
std::optional<float> median_by_radix(std::span<const float> values);

}  // namespace pixelsalvager
