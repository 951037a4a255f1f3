#include "stats/heapsort.h"

#include <cassert>
#include <cstddef>

namespace pixelsalvager {

namespace {

// The classic two-phase heapsort, written with 1-based heap positions: the children of
// position k are 2k and 2k + 1, and position k is element k - 1 of the arrays.
//
// Phase 1 (l > 1) builds a max-heap by sifting down positions n/2 .. 1. Phase 2 moves
// the largest remaining value from the root to the end of the shrinking heap [1, r]
// and sifts the value that stood at r down from the root. Every comparison is a
// strict less-than, so an equal child is never promoted over the value being sifted
// and the right child is chosen only when strictly larger than the left; these rules
// fix where equal keys end up and must not be "simplified".
//
// kCarry selects whether a companion array moves with the keys; the key path is the
// same either way, so `sort` and `sort2` order keys identically.
template <bool kCarry>
void heapsort(float* key, float* comp, std::size_t n) {
    if (n < 2) return;
    std::size_t l = n / 2 + 1;
    std::size_t r = n;
    for (;;) {
        float v;
        float v_comp{};
        if (l > 1) {
            --l;
            v = key[l - 1];
            if constexpr (kCarry) v_comp = comp[l - 1];
        } else {
            v = key[r - 1];
            if constexpr (kCarry) v_comp = comp[r - 1];
            key[r - 1] = key[0];
            if constexpr (kCarry) comp[r - 1] = comp[0];
            --r;
            if (r == 1) {
                key[0] = v;
                if constexpr (kCarry) comp[0] = v_comp;
                return;
            }
        }
        // Sift v down from position l: promote the larger child while v is smaller.
        std::size_t i = l;
        std::size_t j = 2 * l;
        while (j <= r) {
            if (j < r && key[j - 1] < key[j]) ++j;
            if (!(v < key[j - 1])) break;
            key[i - 1] = key[j - 1];
            if constexpr (kCarry) comp[i - 1] = comp[j - 1];
            i = j;
            j = 2 * j;
        }
        key[i - 1] = v;
        if constexpr (kCarry) comp[i - 1] = v_comp;
    }
}

}  // namespace

void sort(std::span<float> values) { heapsort<false>(values.data(), nullptr, values.size()); }

void sort2(std::span<float> keys, std::span<float> companion) {
    assert(companion.size() >= keys.size());
    heapsort<true>(keys.data(), companion.data(), keys.size());
}

}  // namespace pixelsalvager
