#pragma once
// Where a star's cut-out lies on the image.

#include <cstdint>

namespace pixelsalvager {

/// The image columns and rows a star's cut-out covers, both ends inclusive: cut-out
/// pixel (i', j') is image pixel (first_col + i' - 1, first_row + j' - 1). A cut-out
/// near the image edge covers columns or rows outside the image (below 1 or above the
/// image size); its pixels there hold no data. The default is the empty range the
/// cut-out starts from before it extends the bounds pixel by pixel.
struct CutoutBounds {
    std::int16_t first_col = 9999;
    std::int16_t last_col = 0;
    std::int16_t first_row = 9999;
    std::int16_t last_row = 0;
};

}  // namespace pixelsalvager
