#pragma once
// The parameter file that lets the repair run on a simulated frame set straight away:
// 28 lines in the repair's fixed order, every file named relative to the frame set's
// directory. Number lines carry a remark after the value to explain themselves; text
// lines (file names, switches) are taken whole by the repair and carry none.

#include <string>

#include "sim/sim_options.h"

namespace pixelsalvager::sim {

/// The values written into the parameter file, with the reasons for them.
struct RepairParameters {
    /// Photometry aperture radius: 6 arcsec (4.9 pixels) holds about 90 per cent of a
    /// star's light in every channel and little of its neighbours'.
    double aperture_radius_arcsec = 6.0;
    /// Local sky annulus from 12 to 20 arcsec: beyond the bright core and first rings.
    double sky_inner_radius_arcsec = 12.0;
    double sky_width_arcsec = 8.0;
    /// Cut-out half-size: 30 arcsec (25 pixels) reaches well into the wings the fit
    /// uses and stays well inside the PSF images (64 pixels).
    double cutout_radius_arcsec = 30.0;
    /// Wing pixels used by the fit must stand 3 noise levels above the sky.
    double fit_min_snr = 3.0;
    /// The replaced disc is 1.2 times the fitted core radius, so the crater's rim (the
    /// pixels that just filled their well and read a little low) is replaced too.
    double replace_radius_factor = 1.2;
    /// A repaired star is accepted while its brightest measured pixel and its measured
    /// flux stay within 1.2 times the model's: a saturated star always reads below its
    /// model, and 20 per cent leaves room for noise on mildly saturated ones.
    double ratio_limit = 1.2;
    /// Stars to K = 14 are loaded: bright enough to matter as neighbours in a cut-out.
    double kmag_limit = 14.0;
    /// K saturating a centred star's peak pixel in 1.2 s (from the simulated detector).
    double sat_kmag = 0.0;
    /// Stars redder than J - K = 0.5 are given the red-star allowance.
    double color_ref = 0.5;
    /// PSF pixels per image pixel of the PSF images.
    int psf_scale = 5;
    /// A fit is rejected when both of its residual figures exceed a third.
    double fit_sig_threshold = 0.3333;
};

/// The parameter file's text for the frame set of `options`.
std::string parameter_file_text(const SimOptions& options, const RepairParameters& parameters);

}  // namespace pixelsalvager::sim
