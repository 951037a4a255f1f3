#pragma once
// Image planes for tests: a plane of one value over its first n x n pixels.

#include <memory>

#include "base/image_plane.h"

namespace pixelsalvager::testing {

/// A plane (on the heap: planes are large) holding `value` in columns and rows 1 .. n.
inline std::unique_ptr<ImagePlane> filled_plane(int n, float value) {
    auto plane = std::make_unique<ImagePlane>();
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) (*plane)(i, j) = value;
    return plane;
}

}  // namespace pixelsalvager::testing
