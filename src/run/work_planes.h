#pragma once
// The run's image planes, obtained once at start-up and zero-filled. Each is a
// 4096 x 4096 plane whose pages are only committed where a stage writes, so a small
// image costs little memory however many planes the run holds.

#include <vector>

#include "base/image_plane.h"

namespace pixelsalvager {

struct WorkPlanes {
    ImagePlane image;            ///< the working BCD image, repaired star by star
    ImagePlane image_copy;       ///< the image before the current star's repair
    ImagePlane unc_image;        ///< the uncertainty image
    ImagePlane mask_plane;       ///< -947 in the discs of finished stars, else 0
    ImagePlane psf_plane;        ///< the scaled PSF image
    ImagePlane cutout;           ///< a star's background-subtracted cut-out
    ImagePlane fit_data;         ///< the cut-out values the fit uses
    ImagePlane psf_grid;         ///< the PSF resampled onto the cut-out grid
    ImagePlane ratio_image;      ///< star-to-PSF ratio over the cut-out
    ImagePlane model_cut;        ///< the scaled PSF model of the star
    ImagePlane rectify_cut;      ///< the repaired cut-out
    FlagPlane fit_mask;          ///< pixels the fit may use
    std::vector<float> scratch;  ///< packed pixels of the last image read or to write
};

}  // namespace pixelsalvager
