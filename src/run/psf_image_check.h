#pragma once
// What a PSF image must show before the repair scales it onto a star. A PSF with
// undefined pixels in its core, a total of zero or less, a peak far from the centre
// the resampling assumes, or too few pixels for the cut-out makes every fitted flux
// wrong (a star 52 % too faint for NaNs in the core) or repairs nothing without a
// word; such a PSF is refused when it is loaded.

#include <span>
#include <string>

#include "repair/psf_resample.h"

namespace pixelsalvager {

/// Why the PSF image `pixels` (row after row, `psf.psf_nx` x `psf.psf_ny` values as
/// read, before any scaling) cannot describe a star on a cut-out of radius
/// `cutout_radius_px` image pixels; "" when it can. `undefined` is the value the
/// reader put in place of NaN, infinite and blank pixels. In the order checked:
///   - no pixel may be undefined: a blank is no value the fit could stand in for;
///   - the pixels must add up to a positive total;
///   - every pixel of the cut-out must map to PSF pixels (the resampling never uses
///     the 4 first and 5 last of each axis); not checked for a radius the cut-out
///     refuses anyway (outside 0.5 to 2047.5 pixels);
///   - the brightest pixel (the first, in reading order, of equal ones) must lie
///     within the centring fit's reach of (psf_xc, psf_yc): grid_half_width PSF pixels
///     (two image pixels), plus one for the rounding of the centre.
std::string psf_image_problem(std::span<const float> pixels, const PsfModel& psf,
                              float cutout_radius_px, float undefined);

}  // namespace pixelsalvager
