#pragma once
// Judging a star's PSF fit, and building its repair when the fit can be trusted.
//
// Four tests, in order, each able to reject the star:
//  1. the fit's own failure flag (no wing annulus could be established);
//  2. the residual test: the star-to-PSF ratio must be uniform over the fitted
//     pixels, as judged by two widths relative to the scale, `fsig` from the fit
//     and `hsig` from the histogram of the ratio image; the fit fails only when
//     both exceed the threshold;
//  3. the position test: the fitted centre may move at most 10 pixels from the start
//     centre (the star's position on the cut-out); a larger move means bad pixels
//     near the star have pulled the fit;
//  4. the spread test: the scale must be known to better than its own size.
// A star that passes gets its model and rectified cut-outs (core_repair.h), its
// replacement radius and its cut-out peak. The photometric flux test and the
// write-back into the image come after this step.

#include "base/image_plane.h"
#include "base/messages.h"
#include "repair/core_repair.h"
#include "repair/cutout_bounds.h"
#include "repair/fit_result.h"
#include "repair/rejection.h"

namespace pixelsalvager {

/// Radius of the disc masked around a rejected star, pixels.
inline constexpr float kRejectMaskRadius = 12.0f;
/// Largest residual width the tables show; larger widths are capped to it.
inline constexpr float kSigCap = 9.9f;
/// Largest accepted offset of the fitted centre along either axis, pixels.
inline constexpr float kMaxOffsetPx = 10.0f;

/// What the acceptance step needs beside the fit's results.
struct AcceptanceInput {
    float fit_sig_threshold = 0.3333f;  ///< residual test threshold
    float replace_radius_factor = 0;    ///< replacement radius per unit of core radius
    CutoutBounds cutout_bounds;         ///< where the cut-out lies on the image
    float star_sky = 0;                 ///< background subtracted from the cut-out
    int band = 0;                       ///< the image's band
    int sub_nx = 0;                     ///< cut-out columns
    int sub_ny = 0;                     ///< cut-out rows
    bool verbose = false;               ///< messages are written only in verbose mode
};

/// The outcome of the acceptance step for one star.
struct AcceptanceResult {
    bool rejected = false;
    /// Which acceptance test turned the star down: none, no_fit, residual, offset or spread.
    Rejection reason = Rejection::none;
    /// Disc masked around the star at its end: 12 when rejected; for an accepted star
    /// the reporting step sets it from the profile radius.
    float mask_radius = 0;
    float hsig = 0;               ///< residual histogram width, capped at 9.9
    float fsig = 0;               ///< the fit's fsig, capped at 9.9
    float offset_x = 0;           ///< fit_x - start_x, pixels
    float offset_y = 0;           ///< fit_y - start_y, pixels
    float replace_radius_px = 0;  ///< core_radius x replace_radius_factor
    float model_peak = 0;         ///< largest model value within the replacement radius
    float cut_peak_x = 0;         ///< brightest rectified pixel near the fit, cut-out column
    float cut_peak_y = 0;         ///< its cut-out row
};

/// The cut-out planes the step reads and the two it fills (valid area sub_nx x sub_ny).
struct AcceptancePlanes {
    const ImagePlane& fit_data;     ///< the masked cut-out
    const FlagPlane& fit_mask;      ///< its flags: below 1 is masked
    const ImagePlane& psf_grid;     ///< the PSF at the best position
    const ImagePlane& ratio_image;  ///< star-to-PSF ratio, -999 where not measured
    ImagePlane& model_cut;          ///< out: the scaled PSF
    ImagePlane& rectify_cut;        ///< out: the rectified cut-out
};

/// Width of the residual histogram, uncapped: the ratio image divided by the scale,
/// values strictly between 0 and 9 (rows ascending, columns ascending), clipped by
/// `vecstats` (7 passes from limits 0 and 5), then `histstats` (5 passes from median
/// -/+ 10 rms, bins 0.02) gives the width as its rms. 0 when `histstats` accepts
/// fewer than three values. In verbose mode writes the statistics to the console.
float residual_hsig(const ImagePlane& ratio_image, int sub_nx, int sub_ny, float fit_scale,
                    Messages& messages, bool verbose);

/// Tests 2 to 4 on a fit that did not fail, given its uncapped `hsig`: caps hsig and
/// fsig at 9.9, computes the offsets, and returns the first test that rejects (none
/// when all pass), writing that test's lines in verbose mode. Fills result.hsig,
/// fsig, offset_x, offset_y; the caller records the rejection.
Rejection judge_fit(const FitResult& fit, float hsig, float fit_sig_threshold,
                    AcceptanceResult& result, Messages& messages, bool verbose);

/// The whole acceptance step: the fit-failure test, the residual statistics, the
/// residual, position and spread tests, and for a star that passes them the model and
/// rectified cut-outs and the cut-out peak. A rejected star gets mask_radius 12 and
/// leaves the model and rectified planes as they were.
AcceptanceResult accept_fit(const AcceptanceInput& input, const FitResult& fit,
                            const AcceptancePlanes& planes, Messages& messages);

/// The write-back geometry of an accepted star.
WriteBackRegion write_back_region(const AcceptanceInput& input, const AcceptanceResult& result);

}  // namespace pixelsalvager
