#pragma once
// The command line of pixelsalvager: the parameter file (or the frame, in the named
// form) and the options around it. Options beside the faithful run each ask for
// something more; without them the run and its products are unchanged.

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/named_parameters.h"
#include "base/parameters.h"

namespace pixelsalvager {

/// Most threads --threads accepts: far beyond any machine's cores, and a count that a
/// typing slip (an extra digit or two) cannot turn into thousands of threads.
inline constexpr int kMaxThreads = 256;

/// What the command line asks.
struct RunOptions {
    bool help = false;     ///< --help, -h: print the usage text
    bool version = false;  ///< --version: print the version
    /// The positional arguments: a parameter file, or (named form) the frame.
    std::vector<std::string> arguments;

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
    /// --blank-value nan|-inf: the value written for blank pixels of the images.
    float blank_value = std::numeric_limits<float>::quiet_NaN();
    bool blank_value_given = false;  ///< --blank-value was on the command line
    /// --threads N: threads that share each star's trial positions of the PSF fit. The
    /// products do not depend on it; one thread by default, as the batch runs one
    /// process per core.
    int threads = 1;

    /// --out DIR: the folder every product of the run goes into (empty: where they go
    /// without it). Read here and passed along; the products' placing is the run's.
    std::string out_dir;
    /// --stars FILE: the star list read instead of the parameter file's line 15, as the
    /// table was downloaded (IPAC, CSV or ECSV).
    std::string stars_path;
    /// --columns MAP: the star list's names for ra, dec, j_m and k_m
    /// ("ra=RAJ2000,dec=DEJ2000,j_m=Jmag,k_m=Kmag"); only with --stars.
    std::string column_map;

    /// The named form: entries given by name, each as (name, value, where it was
    /// given), in the order given. --psf-dir, --verbose and every --NAME come here (the
    /// star list of --stars is `stars_path`), as does each --set NAME=VALUE.
    std::vector<NamedSetting> settings;
    std::string config_file;        ///< --config FILE: a keyword file of entries
    std::string write_config_file;  ///< --write-config FILE: write the entries, then stop
    std::string unc_file;           ///< --unc FILE: the uncertainty image (named form)
    /// The entries of the named form, read from the settings, the keyword file and the
    /// defaults; empty for a positional parameter file, which the run reads itself.
    std::optional<ParameterSet> parameters;

    /// A console that says what it shows: the candidates' header names all six
    /// columns, bare numbers get their labels, and a quiet run ends with a one-line
    /// summary. Off: the console byte for byte as it always was.
    bool labelled_console = false;

    /// One of the two modes that write no product of the repair.
    bool calibration_only() const {
        return !calibration_stars_path.empty() || !combined_curve_path.empty();
    }
    /// True when any option of the named form was given.
    bool named_form() const {
        return !settings.empty() || !config_file.empty() || !write_config_file.empty() ||
               !unc_file.empty();
    }
};

/// Reads the command line argv[1 .. argc - 1]. Options may stand before or after the
/// positional arguments, take their value as "--opt value" or "--opt=value", and "--"
/// ends them. `--psf-calibration` takes the next argument as its table when that is
/// not an option; `--psf-calibration-combine CURVE` takes its tables after it: every
/// argument up to the next option, where "@LIST" stands for the tables named in the
/// file LIST, one a line. Throws InputError (CommandLineError) for an unknown option
/// (with the nearest known one), an option without its file or given twice, a list
/// that cannot be read, a combination without tables, a blank value other than `nan` or
/// `-inf`, a thread count other than a whole number from 1 to kMaxThreads, a
/// calibration-only mode given with any other option but --stars and
/// --columns, and --columns without --stars.
RunOptions parse_run_options(int argc, const char* const* argv);

}  // namespace pixelsalvager
