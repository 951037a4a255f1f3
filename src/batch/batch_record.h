#pragma once
// The batch record: one row per frame (what happened to it and why), written as an
// ECSV table (a YAML header that names each column's type, then a space-delimited
// body) so that astropy and any CSV reader take it as it is.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch/frame_list.h"

namespace pixelsalvager::batch {

/// Status of a frame whose products are complete.
inline constexpr const char* kStatusOk = "ok";
/// Status of a frame whose run failed or left a product missing.
inline constexpr const char* kStatusFailed = "failed";
/// Status of a frame the batch never started (it was interrupted first).
inline constexpr const char* kStatusNotRun = "not_run";

struct FrameRecord {
    std::string frame;                         ///< the frame as the list gave it
    std::string status;                        ///< ok, failed or not_run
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
};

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

/// Reads a record this program wrote. Throws InputError naming the file and line.
Record read_record(const std::filesystem::path& path);

/// One field of the body, quoted when it is empty or holds a blank, a tab or a quote
/// (a quote inside is doubled), as a CSV reader with a blank delimiter expects.
std::string ecsv_field(const std::string& text);

/// Splits a body line into its fields (the inverse of joining ecsv_field's with one
/// blank). Returns false for an unterminated quote.
bool split_ecsv_line(const std::string& line, std::vector<std::string>& fields);

/// Joins shard records into the record of the whole list: rows in list order (shard K
/// holds positions K, K + N, ...). `missing` receives the shards that have no record.
Record merge_records(const std::vector<Record>& shards, std::vector<std::size_t>& missing);

/// The name of shard K of N's record: "pixelsalvager-batch.K-of-N.ecsv".
std::string shard_record_name(const Shard& shard);
/// The name of a whole batch's record: "pixelsalvager-batch.ecsv".
inline constexpr const char* kRecordName = "pixelsalvager-batch.ecsv";

}  // namespace pixelsalvager::batch
