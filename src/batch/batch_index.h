#pragma once
// The batch's index page: one self-contained HTML page (nothing fetched, no script)
// beside the batch record that lists every frame with its status and counts and links
// each frame's quick-look report by a relative link, so the output folder can be
// moved or copied whole and still browsed.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_record.h"
#include "batch/frame_list.h"

namespace pixelsalvager::batch {

/// The index of a whole batch: "index.html".
inline constexpr const char* kIndexName = "index.html";
/// The index of shard K of N: "index.K-of-N.html" (shards share the output folder).
std::string shard_index_name(const Shard& shard);

/// A frame's line of the index.
struct IndexRow {
    FrameRecord frame;                      ///< the frame's row of the batch record
    std::optional<std::string> report_url;  ///< relative URL of its report; none: no link
};

/// `relative` (a relative path, '/'-separated) as a URL path: every byte but the
/// unreserved ones (letters, digits, "-._~") and '/' percent-encoded, so that a frame
/// name holding '#', '?', '%' or a blank still links to its file.
std::string url_path(const std::filesystem::path& relative);

/// The report's link from an index in `index_dir`: the report's path relative to that
/// folder (both taken lexically, as the batch built them from one start folder), as a
/// URL path; nothing when the report file does not exist.
std::optional<std::string> report_link(const std::filesystem::path& index_dir,
                                       const std::filesystem::path& report);

/// The page: a summary line (frames, ok, and the count of every other status), then a
/// table with one row per frame in record order: its place, name (linked when it has a
/// report), status, stars repaired, pixels modified, seconds and message. Every name
/// and message is HTML-escaped; a count the run did not give is an empty cell.
std::string index_html(const std::vector<IndexRow>& rows);

/// Writes the page to `path` under a temporary name, renamed over `path` once whole.
/// Throws OutputError naming the file.
void write_index(const std::filesystem::path& path, const std::vector<IndexRow>& rows);

}  // namespace pixelsalvager::batch
