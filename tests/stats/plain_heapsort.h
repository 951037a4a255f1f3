#pragma once
// A plain heapsort for the tests, written step by step with 1-based arrays exactly as
// the algorithm is usually stated, without templates or index tricks. The product's
// sort, sort2 and the medians built on them are compared against it.

#include <cstddef>
#include <vector>

namespace pixelsalvager::testing {

/// Sorts `keys` ascending; when `companions` is not null it is permuted alongside.
inline void plain_heapsort(std::vector<float>& keys, std::vector<float>* companions = nullptr) {
    const std::size_t n = keys.size();
    if (n < 2) return;
    std::vector<float> a(n + 1);  // a[1..n]
    std::vector<float> b(n + 1);  // companions, b[1..n]
    for (std::size_t k = 1; k <= n; ++k) {
        a[k] = keys[k - 1];
        b[k] = companions ? (*companions)[k - 1] : 0.0f;
    }
    std::size_t l = n / 2 + 1;
    std::size_t r = n;
    for (;;) {
        float v;
        float vb;
        if (l > 1) {
            l = l - 1;
            v = a[l];
            vb = b[l];
        } else {
            v = a[r];
            vb = b[r];
            a[r] = a[1];
            b[r] = b[1];
            r = r - 1;
            if (r == 1) {
                a[1] = v;
                b[1] = vb;
                break;
            }
        }
        std::size_t i = l;
        std::size_t j = 2 * l;
        while (j <= r) {
            if (j < r && a[j] < a[j + 1]) j = j + 1;
            if (v < a[j]) {
                a[i] = a[j];
                b[i] = b[j];
                i = j;
                j = 2 * j;
            } else {
                j = r + 1;
            }
        }
        a[i] = v;
        b[i] = vb;
    }
    for (std::size_t k = 1; k <= n; ++k) {
        keys[k - 1] = a[k];
        if (companions) (*companions)[k - 1] = b[k];
    }
}

}  // namespace pixelsalvager::testing
