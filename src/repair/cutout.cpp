/*
 * Copies a square around a star's rounded position from the image into a cut-out plane, with the
 * sky subtracted and marker values where pixels are off the image, bad or masked. The returned
 * bounds place the cut-out on the image for the later write-back, and sub_nx and sub_ny give its
 * size.
 */
#include "repair/cutout.h"

#include <stdexcept>

#include "base/rounding.h"
#include "repair/pixel_markers.h"

namespace pixelsalvager {

Cutout extract(int nx, int ny, const ImagePlane& image, const ImagePlane& mask_plane, float xpos,
               float ypos, float cutout_radius, float sky, ImagePlane& cutout) {
    // Positions more than a plane away from the image, or radii larger than a plane,
    // cannot come from a star of the image: refuse them before any integer overflows.
    const auto within = [](float v, float lo, float hi) { return v >= lo && v <= hi; };
    const float plane = static_cast<float>(kPlaneDim);
    // The range check runs on the floats, so the rounding below never converts an out-of-range
    // value.
    if (!within(cutout_radius, -1.0f, plane) || !within(xpos, -plane, 2.0f * plane) ||
        !within(ypos, -plane, 2.0f * plane))
        throw std::invalid_argument("extract: cut-out centre or radius outside the planes");
    const int ix = round_nearest(xpos);
    const int iy = round_nearest(ypos);
    // Example: xpos 10.6 and radius 3.4 give ix 11 and rc 3, so columns 8..14 and a 7 x 7 cut-out.
    const int rc = round_nearest(cutout_radius);
    if (rc < 0 || rc > kMaxCutoutHalfSize)
        throw std::invalid_argument("extract: cut-out larger than a plane");

    Cutout result;
    CutoutBounds& bounds = result.cutout_bounds;
    int j = 0;
    for (int r = iy - rc; r <= iy + rc; ++r) {
        ++j;
        int i = 0;
        for (int c = ix - rc; c <= ix + rc; ++c) {
            ++i;
            // A pixel off the image keeps this marker, and so does a bad image pixel.
            float value = kMaskedPixel;
            if (c >= 1 && c <= nx && r >= 1 && r <= ny) {
                const float v = image(c, r);
                if (v > kBadPixelLimit) value = v - sky;
                // A negative mask flag overrides the image value, even a good one.
                if (mask_plane(c, r) < 0.0f)
                    value = (i == rc && j == rc) ? kMaskedCheckPixel : kMaskedPixel;
            }
            cutout(i, j) = value;
            // The bounds span every cut-out column and row, including those off the image.
            if (c < bounds.first_col) bounds.first_col = static_cast<std::int16_t>(c);
            if (c > bounds.last_col) bounds.last_col = static_cast<std::int16_t>(c);
            if (r < bounds.first_row) bounds.first_row = static_cast<std::int16_t>(r);
            if (r > bounds.last_row) bounds.last_row = static_cast<std::int16_t>(r);
        }
    }
    result.sub_nx = 2 * rc + 1;
    result.sub_ny = 2 * rc + 1;
    return result;
}

}  // namespace pixelsalvager
