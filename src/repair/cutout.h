#pragma once
// A star's cut-out: the square sub-image centred on the star, with the background
// subtracted, on which the masks, the PSF fit and the repair work.

#include <cstdint>

#include "base/image_plane.h"
#include "repair/cutout_bounds.h"

namespace pixelsalvager {

/// The size and place of a cut-out made by `extract`.
struct Cutout {
    int sub_nx = 0;  ///< columns, 2 rc + 1
    int sub_ny = 0;  ///< rows, 2 rc + 1
    CutoutBounds cutout_bounds;
};

/// Largest cut-out half-size in pixels: 2 rc + 1 columns must fit a plane.
inline constexpr int kMaxCutoutHalfSize = (kPlaneDim - 1) / 2;

/// Cuts a (2 rc + 1)-pixel square out of `image` (nx x ny valid) round (ix, iy), where
/// ix, iy and rc are `xpos`, `ypos` and `cutout_radius` rounded to the nearest integer,
/// and subtracts `sky` from it. Cut-out pixel (i, j) is image pixel (ix - rc - 1 + i,
/// iy - rc - 1 + j), so the star's own pixel is (rc + 1, rc + 1).
///
/// A cut-out pixel holds -947 where there is no data: outside the image, on an image
/// pixel of -99 or less, or where `mask_plane` is below 0 (a finished star's disc).
/// Where the mask plane marks the check pixel (rc, rc), one column left of and one row
/// below the star's pixel, it holds -9947 instead, so the caller can see that the
/// star's centre lies on a finished star. Only pixels inside the image consult the
/// mask plane.
///
/// Requires 0 <= rc <= kMaxCutoutHalfSize and a centre within one plane of the image
/// (throws std::invalid_argument otherwise); the caller checks the radius once per run.
Cutout extract(int nx, int ny, const ImagePlane& image, const ImagePlane& mask_plane, float xpos,
               float ypos, float cutout_radius, float sky, ImagePlane& cutout);

}  // namespace pixelsalvager
