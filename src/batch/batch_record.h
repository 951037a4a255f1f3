#pragma once
// The batch record: one row per frame (what happened to it and why), written as an
// ECSV table (a YAML header that names each column's type, then a space-delimited
// body) so that astropy and any CSV reader take it as it is.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/ecsv.h"
#include "batch/frame_list.h"

namespace pixelsalvager::batch {

/// Status of a frame whose products are complete.
inline constexpr const char* kStatusOk = "ok";
/// Status of a frame whose run failed or left a product missing.
inline constexpr const char* kStatusFailed = "failed";
/// Status of a frame the batch never started (it was interrupted first).
inline constexpr const char* kStatusNotRun = "not_run";
/// Status of a frame whose run was stopped because the batch was interrupted.
inline constexpr const char* kStatusInterrupted = "interrupted";

struct FrameRecord {
    std::string frame;                         ///< the frame as the list gave it
    std::string status;                        ///< ok, failed, interrupted or not_run
    int exit_code = -1;                        ///< the run's exit status; -1 when none ran
    std::optional<long long> stars_repaired;   ///< absent when the run did not say
    std::optional<long long> pixels_modified;  ///< absent when the run did not say
    double seconds = 0;                        ///< wall time of the run
    std::string message;                       ///< why it failed, or a note
};

/// The record's header values beside its rows.
struct RecordMeta {
    Shard shard;                     ///< the share of the list these rows are
    std::size_t frames_in_list = 0;  ///< frames in the whole list, every shard's
    std::string list_digest;         ///< of the list and the template (see list_digest)
};

/// Most shards a record may claim and most frames a list may hold: far beyond any
/// cluster's job array and any list of runs, small enough that a forged header cannot
/// make the merge allocate or loop without end.
inline constexpr std::size_t kMaxShards = 1000000;
inline constexpr std::size_t kMaxFramesInList = 100000000;

/// A digest of the frame list (in order) and the template's text: the shards of one
/// batch share it, so the merge can tell records of another list of the same length.
/// 16 hexadecimal digits (64-bit FNV-1a: a check against mix-ups, not against forgery).
std::string list_digest(const std::vector<std::string>& paths, const std::string& template_text);

struct Record {
    RecordMeta meta;
    std::vector<FrameRecord> rows;
};

/// The record's text.
std::string record_text(const Record& record);

/// Writes `text` to `path` under a temporary name and renames it over `path`, so the
/// file is always whole, the old one or the new. Throws OutputError naming `what`.
void write_replacing(const std::filesystem::path& path, const std::string& text,
                     const std::string& what);

/// Writes the record to `path` under a temporary name and renames it over `path`, so
/// the file is always a whole record, the old one or the new. Throws OutputError.
void write_record(const std::filesystem::path& path, const Record& record);

/// Reads a record this program wrote. Throws InputError naming the file and line, also
/// for a file that is not a regular file and for a header that claims more shards or
/// frames than kMaxShards and kMaxFramesInList.
Record read_record(const std::filesystem::path& path);

/// Joins shard records into the record of the whole list: rows in list order (shard K
/// holds positions K, K + N, ...). `missing` receives the shards that have no record.
Record merge_records(const std::vector<Record>& shards, std::vector<std::size_t>& missing);

/// The name of shard K of N's record: "pixelsalvager-batch.K-of-N.ecsv".
std::string shard_record_name(const Shard& shard);
/// The name of a whole batch's record: "pixelsalvager-batch.ecsv".
inline constexpr const char* kRecordName = "pixelsalvager-batch.ecsv";

}  // namespace pixelsalvager::batch
