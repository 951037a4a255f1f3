#pragma once
// The batch itself: up to `jobs` runs at a time, one per frame of this process's
// shard, each in its own output folder, with the record kept as it goes.

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "batch/batch_record.h"
#include "batch/frame_list.h"
#include "batch/parameter_template.h"

namespace pixelsalvager::batch {

struct BatchSettings {
    std::string program;              ///< absolute path of pixelsalvager
    std::filesystem::path start_dir;  ///< the folder the batch started in
    std::vector<Frame> frames;        ///< this shard's frames, in list order
    std::size_t frames_in_list = 0;   ///< frames of the whole list
    std::string list_digest;          ///< of the whole list and the template (list_digest)
    Shard shard;
    std::size_t jobs = 1;          ///< runs at a time
    bool force = false;            ///< run frames that are complete already
    std::filesystem::path record;  ///< where the record goes
    bool reports = false;          ///< each run writes its per-star record and report
    std::filesystem::path index;   ///< with reports: where the index page goes
    bool terminal = false;         ///< progress as one line redrawn in place
    /// Calibrate the PSF on the calibration stars of all frames of a channel and
    /// exposure time, pooled, before any frame is repaired.
    bool psf_calibration = false;
    std::filesystem::path calibration_dir;  ///< where the pooled curves go
};

/// Runs the batch. Progress goes to `progress`, the closing summary and the failed
/// frames to `out`. SIGINT, SIGTERM and SIGHUP stop it in order: no new run starts,
/// the running ones are asked to end (SIGTERM), the record is written with every
/// frame not run marked so. With `reports`, the index page is written after the
/// record. Returns 0 when every frame is ok, otherwise 1.
int run_batch(const BatchSettings& settings, const ParameterTemplate& parameters, std::ostream& out,
              std::ostream& progress);

/// Prints the summary of a record and its failed frames; 0 when every frame is ok.
int report_record(const Record& record, std::ostream& out);

}  // namespace pixelsalvager::batch

namespace pixelsalvager::batch {

/// Joins the shard records in `dir` (every "pixelsalvager-batch.K-of-N.ecsv") into
/// `record` (and into `dir`/index.html when some frame's folder DIR/STEM holds its
/// report), prints the summary and the failed frames on `out`, and names every shard
/// whose record is missing (its task never finished: its frames are not in the
/// table). Returns 0 when every shard is there and every frame is ok, otherwise 1.
/// Throws InputError for a folder without shard records or records of different N.
int merge_shard_records(const std::filesystem::path& dir, const std::filesystem::path& record,
                        std::ostream& out);

}  // namespace pixelsalvager::batch
