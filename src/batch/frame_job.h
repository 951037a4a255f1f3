#pragma once
// One frame's run, seen from the batch: its output folder made ready, whether its
// products are already complete, and what the finished run left behind.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch_record.h"
#include "batch/frame_list.h"
#include "batch/parameter_template.h"

namespace pixelsalvager::batch {

/// Files the batch keeps in each frame's output folder beside the run's products.
inline constexpr const char* kFrameParamName = "pixelsalvager-batch.param";
inline constexpr const char* kFrameOutName = "pixelsalvager-batch.out";
inline constexpr const char* kFrameErrName = "pixelsalvager-batch.err";
/// The run's own word on how it ended (see run_outcome.h), removed once read.
inline constexpr const char* kFrameOutcomeName = "pixelsalvager-batch.outcome";
/// Written (under a temporary name, then renamed) only after the run exited with 0
/// and its products were found in place: a run killed half way never has one.
inline constexpr const char* kFrameDoneName = "pixelsalvager-batch.done";

/// The frame's parameter file as its repair run was started with it (written by each
/// repair run's preparation, never by the calibration's measuring runs): a complete run
/// counts only when the template still gives this text.
inline constexpr const char* kFrameParamStampName = "pixelsalvager-batch.param.stamp";

/// The start of a complete frame's message when its run could not use the frame's
/// uncertainty image and so wrote no repaired one.
inline constexpr const char* kNoUncertaintyNote = "no repaired uncertainty image: ";

/// With --psf-calibration: the stamp of the calibration the frame's run was started
/// with (see FrameCalibration), the table of its calibration stars, and the console
/// and error output of the run that measured them.
inline constexpr const char* kFrameCalibrationName = "pixelsalvager-batch.psfcal";
inline constexpr const char* kFrameStarsOutName = "pixelsalvager-batch.psfstars.out";
inline constexpr const char* kFrameStarsErrName = "pixelsalvager-batch.psfstars.err";
inline constexpr const char* kFrameStarsOutcomeName = "pixelsalvager-batch.psfstars.outcome";

/// How a frame's run is calibrated (with --psf-calibration).
struct FrameCalibration {
    /// After the run's other arguments: "--psf-calibration" and the pooled curve, or
    /// "--psf-calibration" alone (calibrated on the frame's own stars).
    std::vector<std::string> arguments;
    /// What the frame's stamp holds for a run with this calibration: the curve's path
    /// and text, or that the frame calibrates itself. A complete run counts only when
    /// its stamp is this one, so a frame repaired with another curve (or none) runs again.
    std::string stamp;
    /// Why the frame was not calibrated with a pooled curve; empty when it was.
    std::string note;
};

/// The frame's table of calibration stars: "STEM.psfstars.ecsv".
std::string frame_stars_name(const Frame& frame);

/// The per-star record and the quick-look report a run with reports writes into the
/// frame's output folder: "STEM.record.ecsv" and "STEM.report.html".
std::string frame_record_name(const Frame& frame);
std::string frame_report_name(const Frame& frame);

/// The run's arguments after the program's name: the parameter file, then `options`
/// (FrameParameters::arguments), then, with `reports`, "--record STEM.record.ecsv
/// --report STEM.report.html"; then the calibration's.
std::vector<std::string> run_arguments(const Frame& frame, bool reports,
                                       const FrameCalibration* calibration = nullptr,
                                       const std::vector<std::string>& options = {});

/// The products a complete run leaves in the frame's output folder: the repaired
/// image, the repaired uncertainty image when the frame has one, and the
/// modified-pixel table; with `reports`, the per-star record and the report as well.
std::vector<std::string> required_products(const Frame& frame, bool reports = false);

/// The frame's row from an earlier batch when its run is complete (the done marker
/// and every required product in place, the calibration stamp that of `calibration`,
/// or none without, and, given `parameter_text`, the run's parameter file that text);
/// nothing otherwise. A run that said it could not use the uncertainty image is
/// complete without the repaired uncertainty image.
std::optional<FrameRecord> completed_frame(const Frame& frame, bool reports = false,
                                           const FrameCalibration* calibration = nullptr,
                                           const std::string* parameter_text = nullptr);

/// True when the frame has a complete run (a done marker) that was started with
/// another parameter file than `parameter_text`: the template changed since.
bool parameters_changed(const Frame& frame, const std::string& parameter_text);

/// Which file each of the tables the batch counts (the modified-pixel table and the
/// photometry table) is before a run: a run writes a table under a new name and renames
/// it into place, so a table that is the same file afterwards is an earlier run's.
struct CountedTables {
    std::optional<std::pair<unsigned long long, unsigned long long>> modpix;  ///< (dev, inode)
    std::optional<std::pair<unsigned long long, unsigned long long>> phot;
};
CountedTables counted_tables(const Frame& frame);

/// Makes the frame's output folder ready for a run: creates it, removes an earlier
/// done marker and the temporary files a killed run left, links the frame (and its
/// uncertainty image) into it under their own names, and writes the parameter file.
/// With `reports`, an earlier run's per-star record and report are removed, so that
/// what the folder holds afterwards is this run's or nothing. The calibration stamp is
/// written for `calibration`, or removed without; the parameter stamp is written.
/// Returns an empty text when ready, otherwise why the frame cannot run.
std::string prepare_frame(const Frame& frame, const ParameterTemplate& parameters,
                          const std::filesystem::path& start_dir, bool reports = false,
                          const FrameCalibration* calibration = nullptr);

/// Makes the frame's output folder ready for a run that only measures its calibration
/// stars: creates it, removes temporary files a killed run left, links the frame in and
/// writes the parameter file. An earlier repair's done marker and products stay.
/// Returns an empty text when ready, otherwise why the frame cannot run.
std::string prepare_folder(const Frame& frame, const ParameterTemplate& parameters,
                           const std::filesystem::path& start_dir);

/// A finished run's last lines of more than blanks on its standard error and output.
struct RunLastLines {
    std::string message;  ///< standard error
    std::string console;  ///< standard output
};

/// The last lines of the run that ended with `exit_code` (or by `signal`): from the
/// outcome file it wrote when that file tells of this ending, otherwise (a program that
/// writes none, a killed run) read from its error file and console file. The outcome
/// file is removed once read: the folder holds what it held before the run.
RunLastLines run_last_lines(const std::filesystem::path& outcome_file,
                            const std::filesystem::path& err_file,
                            const std::filesystem::path& out_file, int exit_code, int signal);

/// The last line of a run's output file `path` that holds more than blanks (of its
/// last 4 KiB); empty when there is none.
std::string last_line_of(const std::filesystem::path& path);

/// The row of a finished run from its exit and its products; a run that exited with 0
/// and left every required product gets the done marker. The counts are taken only from
/// the tables this run wrote (not those of `before`, the earlier run's). A run that
/// exited with 0 without the repaired uncertainty image could not use the frame's: it
/// is complete, and its message says so with the run's last error line (its caution).
/// The run summary table of the frame's folder keeps only its last row: the frame's
/// folder is its own, so the rows of earlier runs are of the same frame.
FrameRecord finish_frame(const Frame& frame, int exit_code, int signal, double seconds,
                         bool reports = false, const CountedTables& before = {});

}  // namespace pixelsalvager::batch
