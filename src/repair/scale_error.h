#pragma once
// How well the fitted PSF scale is known where the repair uses it: in the core, inside
// the wing it was measured on.

#include "base/image_plane.h"
#include "repair/fit_result.h"

namespace pixelsalvager {

/// The error of the fitted scale, in the ratio's units (the scale's own).
struct ScaleError {
    /// The error of the wing's mean ratio from its pixels' scatter: sigma / sqrt(N_eff).
    float statistical = 0;
    /// The ratio's drift from ring to ring across the wing beyond what the rings'
    /// noise explains, and the offset from the scale of its trend with radius read at
    /// the wing's inner edge, in quadrature: how far the core's ratio may lie from the
    /// wing's.
    float systematic = 0;
    /// Both, in quadrature.
    float total() const;
};

/// The scale error of `fit` from its ratio image: the measured ratios of the first
/// nx x ny pixels between the wing's inner and outer radius round the fitted centre,
/// within 3 spreads of the scale, each weighted as the fit weights it (by the square
/// root of its signal-to-noise, `fit_data` over `noise`, capped at 200). Zero when
/// fewer than 3 ratios qualify.
ScaleError scale_error(const FitResult& fit, const ImagePlane& ratio_image,
                       const ImagePlane& fit_data, int nx, int ny, float noise);

}  // namespace pixelsalvager
