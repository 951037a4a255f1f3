#pragma once
// In-place ascending heapsorts of 32-bit values: `sort`, and `sort2`, which carries a
// companion array along with its keys.
//
// Both are the same heapsort and their steps are fixed, because the order in which
// equal keys leave the sort is part of the result: the candidate stars are ordered by
// K magnitude with `sort2`, and stars of equal magnitude are repaired in the order it
// leaves their companions (star numbers). A different sort, even a correct one, would
// repair such stars in a different order and change the output image.

#include <span>

namespace pixelsalvager {

/// Sorts `values` ascending in place. Comparisons are strict less-than on the 32-bit
/// values; a list of fewer than two values is left unchanged.
void sort(std::span<float> values);

/// Sorts `keys` ascending in place and applies the same permutation to the first
/// keys.size() elements of `companion` (which must hold at least that many). Equal
/// keys leave in the order the heapsort's steps give, e.g. keys 5, 5, 5 with
/// companions 1, 2, 3 end with companions 2, 3, 1.
void sort2(std::span<float> keys, std::span<float> companion);

}  // namespace pixelsalvager
