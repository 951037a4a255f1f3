#pragma once
// The plot an astronomer reaches for first: a repaired star's radial profile, the data
// against the scaled PSF model, before and after the repair, with the radii the fit
// and the repair used marked.
//
// Drawn as inline SVG: the page stays one self-contained file, the plot is sharp at any
// zoom or print size, its labels are real text (searchable, readable by a screen
// reader and by a test), and a few thousand points cost less than a PNG of the same
// detail.

#include <string>

#include "report/star_entry.h"

namespace pixelsalvager {

/// Plot size on the page, CSS pixels.
inline constexpr int kProfileWidth = 380;
inline constexpr int kProfileHeight = 250;

/// The `<svg class="profile">` of the star with the pictures `pictures` (whose
/// `profile` must be set): every cut-out pixel's value against its distance from the
/// fitted centre, on a logarithmic scale, before the repair (grey) and where the
/// repair changed it (blue), the model's mean per half-pixel ring (red line), and the
/// wing's inner and outer radius, the core radius and the replaced radius as
/// vertical lines. Empty when the star has no profile marks or no positive value.
std::string profile_svg(const StarPictures& pictures, int star);

}  // namespace pixelsalvager
