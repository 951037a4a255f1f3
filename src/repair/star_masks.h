#pragma once
// Masks that keep pixels which do not belong to a star out of its fit: discs around
// the neighbouring catalogue stars and, in IRAC channels 3 and 4, three discs along the
// star's row to the right of it. A masked pixel holds kMaskedPixel (-947), below the
// bad-pixel limit, so the fit and the repair never take it for starlight.
//
// The same disc routine marks every finished star in the run's mask plane, so that the
// cut-outs of later stars treat those pixels as masked.

#include "base/image_plane.h"
#include "catalog/star_list.h"

namespace pixelsalvager {

/// Radius, in pixels, of the disc masked around each neighbouring star.
inline constexpr float kNeighbourMaskRadius = 3.0f;
/// Neighbours closer than this along both axes are not masked: they cannot be told
/// apart from the target star (the target itself is in the list too).
inline constexpr float kNeighbourMinOffset = 5.0f;

/// Sets to -947 every pixel of the valid area (columns 1..nx, rows 1..ny) whose centre
/// lies within `radius` of (xc, yc), the boundary included. The pixels examined are
/// those of the box round(xc) -/+ round(radius) by round(yc) -/+ round(radius) (rounding
/// halves away from zero), clipped to the valid area; distances are taken from the
/// unrounded centre in double precision. A radius of 0 or less, or a centre or radius
/// that is not a number, masks nothing.
void mask_radial(int nx, int ny, ImagePlane& image, float xc, float yc, float radius);

/// Masks a disc of radius 3 round every star of `stars` that lies 5 pixels or more
/// from the target (`target_x`, `target_y`) along either axis and whose centre falls
/// inside the cut-out `image` (nx x ny). A star's cut-out position is its offset from
/// the target added to (`centre_x`, `centre_y`), the cut-out position that stands for
/// the target's image position. A star whose centre lies outside the cut-out is not
/// masked, even where its disc would reach into it.
void maskstars(int nx, int ny, ImagePlane& image, const StarList& stars, float target_x,
               float target_y, float centre_x, float centre_y);

/// Masks the three band discs of IRAC channels 3 and 4 on the target's row (centres 4,
/// 8 and 13 pixels to the right of (`centre_x`, `centre_y`), radii 2.75, 2.5 and 2.0),
/// then sets `flags` to -1 for every pixel of the valid area below -99: the band discs
/// and every pixel masked before.
void maskbandy(int nx, int ny, ImagePlane& image, float centre_x, float centre_y, FlagPlane& flags);

}  // namespace pixelsalvager
