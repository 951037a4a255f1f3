#pragma once
// Options after the parameter file on the command line. Each asks for something
// beside the faithful run; without them the run and its products are unchanged.

#include <string>

namespace pixelsalvager {

/// What the command line asks beside the parameter file.
struct RunOptions {
    /// --psf-calibration: calibrate the PSF on the frame's unsaturated stars before the
    /// star loop (or, with a file name, use the curve written by an earlier run).
    bool psf_calibration = false;
    std::string psf_calibration_file;  ///< empty: measure on this frame
    std::string record_path;           ///< --record FILE: the per-star record (ECSV)
    std::string report_path;           ///< --report FILE: the quick-look report (HTML)
};

/// Reads the options among argv[2 .. argc - 1]: `--psf-calibration` takes the next
/// argument as its table when that does not start with '-'; `--record FILE` and
/// `--report FILE` each at most once. Other arguments are ignored, as they always
/// were. Throws InputError for --record or --report without its file or given twice.
RunOptions parse_run_options(int argc, const char* const* argv);

}  // namespace pixelsalvager
