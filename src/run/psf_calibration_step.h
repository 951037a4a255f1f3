#pragma once
// Between the candidates and the star loop, when the command line asks for it: the PSF
// image the loop scales is calibrated on the frame's own unsaturated stars (or with a
// curve an earlier run wrote), so that the repaired cores carry the frame's split of
// light between core and wings. See calibration/psf_calibration.h for the method.

#include <ostream>
#include <string>
#include <vector>

#include "base/messages.h"
#include "calibration/psf_calibration.h"
#include "catalog/star_list.h"
#include "repair/psf_resample.h"
#include "run/image_setup.h"
#include "run/product_failures.h"
#include "run/run_options.h"
#include "run/startup.h"
#include "run/work_planes.h"

namespace pixelsalvager {

/// The name of the curve a calibrating run writes: NAME_bcd.psfcal.ecsv.
std::string psf_calibration_table_name(const StartupResult& run);

/// What the calibration needs of the frame and the run.
CalibrationSettings calibration_settings(const StartupResult& run, const ImageSetup& image);

/// The frame's calibration stars: how many were chosen, and the profiles of those the
/// centring fit could place.
struct CalibrationStars {
    int chosen = 0;
    std::vector<StarProfile> profiles;
};
CalibrationStars measure_calibration_stars(const CalibrationSettings& settings,
                                           const WorkPlanes& planes, const StarList& stars,
                                           const PsfModel& psf, const PsfCentre& centre);

/// The curve, ring by ring, and its core factor on the console and in the log.
void show_calibration_curve(const PsfCalibration& cal, Messages& messages);

/// What the calibration did, for the record and the report.
struct PsfCalibrationOutcome {
    bool asked = false;    ///< --psf-calibration was given
    bool applied = false;  ///< the PSF the loop scales was corrected
    std::string source;    ///< "frame", or the curve's file
    int chosen = -1;       ///< stars chosen on this frame; -1 when the curve was read
    std::string reason;    ///< why no correction was applied (empty when one was)
    PsfCalibration curve;  ///< measured or read (empty rings: none)
};

/// Why a curve combined from `cal.n_stars` stars cannot be used.
std::string too_few_stars_reason(const PsfCalibration& cal);

/// Calibrates `planes.psf_plane` (the loaded PSF) as `options` asks; nothing without
/// --psf-calibration. Measured on the frame: the curve goes to the console (and log)
/// and to psf_calibration_table_name; with fewer than kMinCalibrationStars stars the
/// PSF stays as loaded and the console says so. Read from a file: InputError when the
/// file is not a curve or was made for another band. A curve measured or read that
/// fails its checks (PsfCalibration::refusal, correction_out_of_range) is not applied:
/// the console, the log and `errors` say why, and so does the outcome's reason.
PsfCalibrationOutcome calibrate_psf(const RunOptions& options, const StartupResult& run,
                                    const ImageSetup& image, WorkPlanes& planes,
                                    const StarList& stars, const PsfModel& psf,
                                    ProductFailures& failures, Messages& messages,
                                    std::ostream& errors);

}  // namespace pixelsalvager
