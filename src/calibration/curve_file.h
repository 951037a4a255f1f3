#pragma once
// The correction curve's file ("*.psfcal.ecsv"): an ECSV table of the rings, written
// by a run that made a curve and read by a run (or the batch) given one.

#include <string>
#include <vector>

#include "calibration/calibration_curve.h"

namespace pixelsalvager {

/// The curve as an ECSV table (text lines).
std::vector<std::string> calibration_ecsv(const PsfCalibration& calibration);
/// Reads a curve written by calibration_ecsv; throws InputError naming the file (and
/// line) when it is not such a table.
PsfCalibration read_calibration_ecsv(const std::string& path);

}  // namespace pixelsalvager
