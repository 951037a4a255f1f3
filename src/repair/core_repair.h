#pragma once
// Replacing a saturated core by the fitted PSF model.
//
// Inside the core the star no longer follows the PSF (the detector saturated, or the
// pixels were blanked), so the scaled PSF is the best estimate of what the sky held
// there. The repair works in two planes over the cut-out: `model_cut`, the PSF scaled
// to the star, and `rectify_cut`, the measured cut-out with its core and its masked
// pixels taken from the model. Once the star has passed every test, a disc of the
// rectified cut-out around its peak goes back into the image with the background
// restored.

#include "base/image_plane.h"
#include "repair/cutout_bounds.h"
#include "repair/fit_result.h"
#include "repair/peak_search.h"

namespace pixelsalvager {

/// What building the model and rectified cut-outs measures.
struct RectifiedCore {
    float replace_radius_px = 0;  ///< core_radius x replace_radius_factor, pixels
    float model_peak = 0;         ///< largest model value within the radius, 0 if none
};

/// Fills the first sub_nx x sub_ny pixels of `model_cut` with psf_grid x fit_scale and
/// of `rectify_cut` with the model where the pixel lies within replace_radius_px of
/// (fit_x, fit_y) (distance inclusive) or its `fit_mask` flag is below 1, and with
/// `fit_data` everywhere else.
RectifiedCore rectify_core(const FitResult& fit, float replace_radius_factor, int sub_nx,
                           int sub_ny, const ImagePlane& psf_grid, const ImagePlane& fit_data,
                           const FlagPlane& fit_mask, ImagePlane& model_cut,
                           ImagePlane& rectify_cut);

/// Whether cut-out pixel (i, j) lies within `replace_radius_px` of (fit_x, fit_y),
/// distance inclusive: the core `rectify_core` replaces.
bool in_replaced_core(const FitResult& fit, float replace_radius_px, int i, int j);

/// Whether `rectify_core` takes cut-out pixel (i, j) from the model: it lies within
/// `replace_radius_px` of (fit_x, fit_y), distance inclusive, or its `fit_mask` flag is
/// below 1.
bool taken_from_model(const FitResult& fit, float replace_radius_px, const FlagPlane& fit_mask,
                      int i, int j);

/// A cut-out position, column and row (1-based); not necessarily a whole pixel.
struct CutPeak {
    float x = 0;
    float y = 0;
};

/// The brightest pixel of `plane` in the box of columns trunc(x - half) ..
/// round_nearest(x + half) and rows trunc(y - half) .. round_nearest(y + half)
/// (truncation toward zero, halves rounded away from zero), held within columns
/// 1 .. nx and rows 1 .. ny. Rows ascending, columns ascending; a value greater than
/// the best so far, which starts at 0, wins, so the first of equal maxima is kept.
PlanePeak brightest_near(const ImagePlane& plane, int nx, int ny, float x, float y, float half);

/// The brightest `rectify_cut` pixel within 5 pixels of (fit_x, fit_y) by
/// `brightest_near`, held within the sub_nx x sub_ny cut-out. Without a positive
/// value the peak is (fit_x, fit_y) itself.
CutPeak find_cut_peak(const ImagePlane& rectify_cut, int sub_nx, int sub_ny, float fit_x,
                      float fit_y);

/// Which pixels the write-back copies and what it adds to them.
struct WriteBackRegion {
    CutoutBounds cutout_bounds;   ///< where the cut-out lies on the image
    int sub_nx = 0;               ///< cut-out columns
    int sub_ny = 0;               ///< cut-out rows
    float cut_peak_x = 0;         ///< disc centre, cut-out coordinates
    float cut_peak_y = 0;         ///<
    float replace_radius_px = 0;  ///< the written disc has this radius + 1
    float star_sky = 0;           ///< background subtracted from the cut-out, restored here
    int band = 0;                 ///< bands 3 and 4 also write the three band discs
};

/// Radius of the disc the write-back copies, beyond the replacement radius: its rim
/// carries the measured (unmasked) pixels back with their background.
inline constexpr float kWriteBackMargin = 1.0f;

/// Restores `image` from `image_copy` over the cut-out's place on the image (the
/// columns and rows of `cutout_bounds` held within the image_nx x image_ny valid
/// area), then writes star_sky + rectify_cut(i', j') into every image pixel that lies inside the
/// cut-out and within replace_radius_px + 1 of the cut-out peak (distance inclusive)
/// or, in bands 3 and 4, within one of the band discs beside the peak: centres 4, 8
/// and 13 columns to its right, radii 2.75, 2.5 and 2.5 (inclusive). Only pixels of
/// the image's valid area and of the sub_nx x sub_ny cut-out are read or written.
///
/// The caller keeps `image` equal to `image_copy` outside the cut-out's place: the
/// restore undoes only what an earlier write of this same star left there. (The star
/// loop takes every committed star's changes into the copy straight after its
/// write-back, and nothing else writes into the image between stars.)
void write_back(const WriteBackRegion& region, const ImagePlane& rectify_cut,
                const ImagePlane& image_copy, int image_nx, int image_ny, ImagePlane& image);

}  // namespace pixelsalvager
