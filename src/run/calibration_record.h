#pragma once
// The PSF calibration as the per-star record and the report show it: the run's curve
// and, for each repaired star, its core as written with the corrected PSF beside the
// core the uncorrected PSF would have written.

#include "base/image_plane.h"
#include "report/calibration_summary.h"
#include "run/psf_calibration_step.h"

namespace pixelsalvager {

/// The record's view of what the calibration did.
CalibrationSummary calibration_summary(const PsfCalibrationOutcome& outcome);

/// A repaired star's core flux with and without the correction, mJy.
struct CoreFluxes {
    float corrected = 0;
    float uncorrected = 0;
};

/// Sums `corrected_grid` and `uncorrected_grid` (the two PSFs resampled at the star's
/// fitted shift) times `scale` over the pixels of the nx x ny cut-out within `radius`
/// of (x, y), distance inclusive: the core the repair replaces with the model. A pixel
/// where either grid has no PSF data counts in neither. The sums are surface
/// brightness (MJy/sr); times the pixel's solid angle `pixel_sr` they are flux, in mJy.
CoreFluxes core_fluxes(int nx, int ny, float x, float y, float radius, float scale,
                       const ImagePlane& corrected_grid, const ImagePlane& uncorrected_grid,
                       float pixel_sr);

}  // namespace pixelsalvager
