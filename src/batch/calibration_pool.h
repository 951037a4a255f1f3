#pragma once
// pixelsalvager-batch --psf-calibration: one PSF correction curve per channel and
// exposure time, calibrated on the stars of all the batch's frames before any frame is
// repaired.
//
// A frame of a few hundred stars holds only a handful that are unsaturated, bright,
// isolated and away from the edges; too few for a curve (calibration/psf_calibration.h
// wants 8). The frames of one programme share their channel's PSF, so their stars pool:
//  1. every frame's calibration stars are measured by a run of its own
//     (pixelsalvager --psf-calibration-stars, as many at a time as --jobs), in the
//     frame's output folder: STEM.psfstars.ecsv;
//  2. the tables of each channel and exposure time (and ring edges: the cut-out in
//     pixels) are combined by one run (--psf-calibration-combine) into
//     DIR/psfcal_chB_Ts.ecsv (see pooled_curve_name; a shard pools its own frames only);
//  3. every frame of the group is then repaired with --psf-calibration and that curve.
// A frame whose stars could not be measured, or whose group's stars are still too few
// or could not be combined, is repaired with --psf-calibration alone (its own stars;
// its run says whether they suffice), and its record row says why it was not pooled.
//
// Resuming: a frame's star table is measured again only when it is missing (or with
// --force); the curves are always combined again, from the same tables in list order,
// so they come out the same. A frame complete from an earlier batch counts only when its
// calibration stamp is the one asked for now (the same curve's text): a frame repaired
// with another curve, or without one, runs again.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "batch/batch_runner.h"
#include "batch/blocked_signals.h"
#include "batch/frame_job.h"
#include "batch/parameter_template.h"

namespace pixelsalvager::batch {

/// The name of a group's curve: "psfcal_ch1_10.4s.ecsv"; the second group of one
/// channel and exposure time (other rings) "psfcal_ch1_10.4s-2.ecsv"; ".K-of-N" before
/// ".ecsv" for a shard of several.
std::string pooled_curve_name(int band, const std::string& exptime, const Shard& shard,
                              std::size_t variant = 1);

/// What the calibration phase decided.
struct CalibrationPool {
    std::vector<FrameCalibration> frames;  ///< one per settings.frames, in order
    int stop_signal = 0;  ///< the signal that stopped it (no frame is to be repaired), or 0
};

/// Measures, groups and combines as described above. Lines on the curves go to `out`
/// (one per group), the frames not pooled to `progress`.
CalibrationPool pool_calibration(const BatchSettings& settings, const ParameterTemplate& parameters,
                                 BlockedSignals& signals, std::ostream& out,
                                 std::ostream& progress);

}  // namespace pixelsalvager::batch
