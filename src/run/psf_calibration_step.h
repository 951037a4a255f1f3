#pragma once
// Between the candidates and the star loop, when the command line asks for it: the PSF
// image the loop scales is calibrated on the frame's own unsaturated stars (or with a
// curve an earlier run wrote), so that the repaired cores carry the frame's split of
// light between core and wings. See calibration/psf_calibration.h for the method.

#include "base/messages.h"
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

/// Calibrates `planes.psf_plane` (the loaded PSF) as `options` asks; nothing without
/// --psf-calibration. Measured on the frame: the curve goes to the console (and log)
/// and to psf_calibration_table_name; with fewer than kMinCalibrationStars stars the
/// PSF stays as loaded and the console says so. Read from a file: InputError when the
/// file is not a curve or was made for another band.
void calibrate_psf(const RunOptions& options, const StartupResult& run, const ImageSetup& image,
                   WorkPlanes& planes, const StarList& stars, const PsfModel& psf,
                   ProductFailures& failures, Messages& messages);

}  // namespace pixelsalvager
