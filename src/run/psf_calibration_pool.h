#pragma once
// The two runs that pool calibration stars over many frames (pixelsalvager-batch
// --psf-calibration runs them; a user may too). Neither writes any product of the
// repair, nor the run summary row:
//
//   pixelsalvager P.param --psf-calibration-stars STARS.ecsv
//       measures the frame's calibration stars as a calibrating run would, and writes
//       them as a table (calibration/calibration_profiles.h);
//   pixelsalvager P.param --psf-calibration-combine CURVE.ecsv STARS.ecsv...
//       combines the stars of the tables, all of the frame's band and ring edges, into
//       one curve with the frame's PSF, and writes it to CURVE.ecsv when it is usable.
//
// A run given --psf-calibration CURVE.ecsv then repairs each frame with that curve.

#include <string>

#include "base/created_folders.h"
#include "base/messages.h"
#include "run/run_options.h"

namespace pixelsalvager {

/// `folders` takes the product folder a refused run made away again (see start_run).

/// Runs --psf-calibration-stars: start-up, image set-up, the star list, the PSF and the
/// candidates (which are not calibration stars), then the measurement. A frame without
/// stars writes a table without rows. Returns 0, or 2 when the table cannot be written
/// (told on `errors`); throws InputError as a run does for inputs it cannot use.
int run_calibration_stars(const std::string& param_path, const RunOptions& options,
                          Messages& messages, std::ostream& errors, CreatedFolders& folders);

/// Runs --psf-calibration-combine. Throws InputError naming a table that cannot be read
/// or was measured on another band or other ring edges. Returns 0 (the console tells
/// when the stars are too few and no curve is written), or 2 when the curve cannot be
/// written.
int run_calibration_combine(const std::string& param_path, const RunOptions& options,
                            Messages& messages, std::ostream& errors, CreatedFolders& folders);

}  // namespace pixelsalvager
