#pragma once
// Options after the parameter file on the command line.

#include <string>

namespace pixelsalvager {

/// What the command line asks beside the parameter file.
struct RunOptions {
    /// --psf-calibration: calibrate the PSF on the frame's unsaturated stars before the
    /// star loop (or, with a file name, use the curve written by an earlier run).
    bool psf_calibration = false;
    std::string psf_calibration_file;  ///< empty: measure on this frame
};

/// Reads the options among argv[2 .. argc - 1]. `--psf-calibration` takes the next
/// argument as its table when that does not start with '-'. Arguments it does not know
/// are left to other readers.
RunOptions parse_run_options(int argc, const char* const* argv);

}  // namespace pixelsalvager
