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

/// Writes the first nx_out x ny_out pixels of `grid` (1-based) with block means of
/// `psf_plane`; -999 where the block is empty. PSF pixels closer than 5 to a side
/// (the first 4 and the last 5 of each axis) are never used: the edges of an
/// oversampled PSF image carry its normalisation residue and ringing.
void rescalepsf(int nx_out, int ny_out, ImagePlane& grid, const ImagePlane& psf_plane,
                const PsfModel& psf, PsfShift psf_shift = {});

}  // namespace pixelsalvager
