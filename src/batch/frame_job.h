#pragma once
// One frame's run, seen from the batch: its output folder made ready, whether its
// products are already complete, and what the finished run left behind.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_record.h"
#include "batch/frame_list.h"
#include "batch/parameter_template.h"

namespace pixelsalvager::batch {

/// Files the batch keeps in each frame's output folder beside the run's products.
inline constexpr const char* kFrameParamName = "pixelsalvager-batch.param";
inline constexpr const char* kFrameOutName = "pixelsalvager-batch.out";
inline constexpr const char* kFrameErrName = "pixelsalvager-batch.err";
/// Written (under a temporary name, then renamed) only after the run exited with 0
/// and its products were found in place: a run killed half way never has one.
inline constexpr const char* kFrameDoneName = "pixelsalvager-batch.done";

/// The per-star record and the quick-look report a run with reports writes into the
/// frame's output folder: "STEM.record.ecsv" and "STEM.report.html".
std::string frame_record_name(const Frame& frame);
std::string frame_report_name(const Frame& frame);

/// The run's arguments after the program's name: the parameter file, then, with
/// `reports`, "--record STEM.record.ecsv --report STEM.report.html".
std::vector<std::string> run_arguments(const Frame& frame, bool reports);

/// The products a complete run leaves in the frame's output folder: the repaired
/// image, the repaired uncertainty image when the frame has one, and the
/// modified-pixel table; with `reports`, the per-star record and the report as well.
std::vector<std::string> required_products(const Frame& frame, bool reports = false);

/// The frame's row from an earlier batch when its run is complete (the done marker
/// and every required product in place); nothing otherwise.
std::optional<FrameRecord> completed_frame(const Frame& frame, bool reports = false);

/// Makes the frame's output folder ready for a run: creates it, removes an earlier
/// done marker and the temporary files a killed run left, links the frame (and its
/// uncertainty image) into it under their own names, and writes the parameter file.
/// With `reports`, an earlier run's per-star record and report are removed, so that
/// what the folder holds afterwards is this run's or nothing.
/// Returns an empty text when ready, otherwise why the frame cannot run.
std::string prepare_frame(const Frame& frame, const ParameterTemplate& parameters,
                          const std::filesystem::path& start_dir, bool reports = false);

/// The row of a finished run from its exit and its products; a run that exited with 0
/// and left every required product gets the done marker.
FrameRecord finish_frame(const Frame& frame, int exit_code, int signal, double seconds,
                         bool reports = false);

}  // namespace pixelsalvager::batch
