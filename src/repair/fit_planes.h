#pragma once
// The planes the PSF fit works on, prepared from a star's cut-out, and the fit's reach.
//
// `fit_data` is the cut-out with everything that is not the star's own light masked
// (kMaskedPixel): the catalogue's neighbouring stars and, in IRAC channels 3 and 4,
// the band discs on the star's row. `fit_mask` flags the pixels the fit may use (1)
// and those it may not (0 or -1): bad pixels of the cut-out and every masked one. The
// fit's wing annulus ends short of the cut-out's edge. The star loop prepares every
// candidate this way, and the PSF calibration its calibration stars, so that both fit
// the same planes.

#include "base/image_plane.h"
#include "catalog/star_list.h"
#include "repair/psf_fit.h"

namespace pixelsalvager {

/// The fit's wing annulus ends at this share of the cut-out radius: inside the
/// cut-out, short of its edge, where the background annulus round the cut-out begins.
inline constexpr float kFitRadiusFraction = 0.9f;

/// Largest outer radius of the fit's wing annulus, pixels, for a cut-out of radius
/// `cutout_radius_px`.
inline float fit_max_radius(float cutout_radius_px) {
    return kFitRadiusFraction * cutout_radius_px;
}

/// Copies the first nx x ny pixels of `cutout` to `fit_data` and flags them in
/// `fit_mask`: 0 for a bad pixel (at or below kBadPixelLimit), 1 otherwise.
void copy_to_fit_planes(int nx, int ny, const ImagePlane& cutout, ImagePlane& fit_data,
                        FlagPlane& fit_mask);

/// Masks in `fit_data` the neighbours of the star at (xpos, ypos) on the image
/// (maskstars, the cut-out's start centre (sub_xc, sub_yc) standing for it), flags 0
/// every pixel then below kBadPixelLimit, and in the channels with band discs masks
/// them too (maskbandy, which flags them -1).
void mask_fit_planes(int nx, int ny, const StarList& stars, float xpos, float ypos, float sub_xc,
                     float sub_yc, int band, ImagePlane& fit_data, FlagPlane& fit_mask);

/// What the fit of a star's wings is given: the noise and least signal-to-noise of a
/// usable wing pixel, the band, the annulus' reach (fit_max_radius) and whether the
/// star saturated.
FitControl wing_fit_control(float cutout_radius_px, float min_snr, float noise, int band,
                            bool saturated);

}  // namespace pixelsalvager
