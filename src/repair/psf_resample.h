#pragma once
// The PSF resampled onto a star's cut-out grid.
//
// The PSF image is oversampled: `psf_scale` PSF pixels span one image pixel. Each
// cut-out pixel receives the mean of a small block of PSF pixels that starts at the PSF
// pixel nearest to the position the cut-out pixel maps to and reaches `half` =
// trunc(psf_scale / 2) PSF pixels towards higher columns and rows. The block is not
// centred on the mapped position; the centring fit moves the whole model with whole
// PSF-pixel shifts, so a constant offset of the block is absorbed by the fit.

#include "base/image_plane.h"

namespace pixelsalvager {

/// The PSF image loaded for this frame's band, scaled by 1e5 (or 1e6 for finely
/// oversampled PSFs) so that its values are of the order of image pixel values.
struct PsfModel {
    int psf_nx = 0;       ///< PSF image columns
    int psf_ny = 0;       ///< PSF image rows
    float psf_xc = 0;     ///< 0.5 * psf_nx: the PSF column that falls on the grid centre
    float psf_yc = 0;     ///< 0.5 * psf_ny
    float psf_scale = 0;  ///< PSF pixels per image pixel
};

/// An offset, in whole PSF pixels, added to every sampled PSF position.
struct PsfShift {
    int x = 0;
    int y = 0;
};

/// Marker of a grid pixel for which no PSF pixel was available.
inline constexpr float kNoPsfData = -999.0f;

/// How the cut-out grid maps onto the PSF image: grid column i starts its block at PSF
/// column column_start(i) + shift.x, grid row j at row_start(j) + shift.y.
struct PsfGridMap {
    PsfGridMap(int nx_out, int ny_out, const PsfModel& psf);
    int column_start(int i) const;  ///< nearest integer to (i - cx) * psf_scale + psf_xc
    int row_start(int j) const;     ///< nearest integer to (j - cy) * psf_scale + psf_yc

    int cx = 0;  ///< grid column on which psf_xc falls: 0.5 * nx_out, rounded
    int cy = 0;
    PsfModel psf;
};

/// The block mean of `psf_plane` whose block starts at PSF column px and row py and
/// reaches trunc(psf_scale / 2) pixels up in both, clipped to 5 .. psf_n - 5; -999 when
/// the clipped block is empty. The sum runs in double, rows outer, columns inner. This is
/// the value rescalepsf writes for a grid pixel that maps to (px, py).
float psf_block_mean(const ImagePlane& psf_plane, const PsfModel& psf, int px, int py);

/// Writes the first nx_out x ny_out pixels of `grid` (1-based) with block means of
/// `psf_plane`; -999 where the block is empty. PSF pixels closer than 5 to a side
/// (the first 4 and the last 5 of each axis) are never used: the edges of an
/// oversampled PSF image carry its normalisation residue and ringing.
void rescalepsf(int nx_out, int ny_out, ImagePlane& grid, const ImagePlane& psf_plane,
                const PsfModel& psf, PsfShift psf_shift = {});

}  // namespace pixelsalvager
