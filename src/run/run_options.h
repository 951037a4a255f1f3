#pragma once
// Options after the parameter file on the command line. Each asks for something
// beside the faithful run; without them the run and its products are unchanged.

#include <string>
#include <vector>

namespace pixelsalvager {

/// What the command line asks beside the parameter file.
struct RunOptions {
    /// --psf-calibration: calibrate the PSF on the frame's unsaturated stars before the
    /// star loop (or, with a file name, use the curve written by an earlier run).
    bool psf_calibration = false;
    std::string psf_calibration_file;  ///< empty: measure on this frame
    std::string record_path;           ///< --record FILE: the per-star record (ECSV)
    std::string report_path;           ///< --report FILE: the quick-look report (HTML)
    /// --psf-calibration-stars FILE: only measure the frame's calibration stars and
    /// write them to FILE (no other product).
    std::string calibration_stars_path;
    /// --psf-calibration-combine CURVE TABLE...: only pool the calibration star tables
    /// into one curve, written to CURVE (no other product).
    std::string combined_curve_path;
    std::vector<std::string> calibration_tables;  ///< the tables to pool
    /// A console that says what it shows: the candidates' header names all six
    /// columns, bare numbers get their labels, and a quiet run ends with a one-line
    /// summary. Off: the console byte for byte as it always was.
    bool labelled_console = false;

    /// One of the two modes that write no product of the repair.
    bool calibration_only() const {
        return !calibration_stars_path.empty() || !combined_curve_path.empty();
    }
};

/// Reads the options among argv[2 .. argc - 1]: `--psf-calibration` takes the next
/// argument as its table when that does not start with '-'; `--record FILE` and
/// `--report FILE` each at most once. `--psf-calibration-stars FILE` once; and
/// `--psf-calibration-combine CURVE` once, followed by its tables: every argument up to
/// the next one that starts with "--", where "@LIST" stands for the tables named in
/// the file LIST, one a line. Other arguments are ignored, as they always were.
/// Throws InputError for an option without its file or given twice, a list that
/// cannot be read, a combination without tables, and a calibration-only mode given
/// with any other option.
RunOptions parse_run_options(int argc, const char* const* argv);

}  // namespace pixelsalvager
