#pragma once
// Calibrating the PSF model on the frame's own unsaturated stars.
//
// The repair scales the PSF model on a saturated star's unsaturated wings and writes
// the model's core into the crater. That is exact only when the model holds the same
// share of a star's light in its core and in its wings as the stars of the frame do.
// A PSF model made by an instrument team (from optics models, or from stars observed
// at other times) does not: with the real stars' wings heavier than the model's, the
// scale found on the wings is too large, and the core written back too bright, by the
// share of light the model misplaces.
//
// The frame's unsaturated stars show what the model misses. For each calibration star
// the PSF is resampled as the repair resamples it and placed where it best matches the
// star's core (as accurately as a saturated star's bright wings place it in the
// repair), and the star's light is compared with the model's, ring by ring, core
// included. The ratio, a radial curve c(r), is combined over the stars by
// a weighted median per ring (DAOPHOT's way of refining an analytic PSF with a table
// of residuals measured on the frame's stars, reduced to its radial part), each star
// on its own level (its light over the model's near the centre). Calibration stars are
// too faint to show the far wings, where a saturated star's fit finds much of its
// scale; the saturated stars' own wings, clear of their craters, extend the curve
// there, put on its level where both measure. Whether the model is to be corrected at
// all is decided where the repair feels it: the stars' light within the craters' reach
// against that of the wing band the fit scales on. The PSF image the repair uses is
// multiplied by the curve. The repair then runs unchanged: the same
// fit, now on wings the model describes, the same acceptance tests, and a core in the
// proportion the stars of this frame have.
//
// The wing is cut along its seams: star_choice.h chooses the stars, star_profile.h
// measures each one, calibration_curve.h combines them into the curve and applies it,
// curve_file.h writes and reads it. The rules it shares with the star loop (the peak
// box, the sky annulus, the fit planes and the fit's reach, the arrays' saturation
// levels) live in repair/.

#include "calibration/calibration_curve.h"
#include "calibration/curve_file.h"
#include "calibration/star_choice.h"
#include "calibration/star_profile.h"
