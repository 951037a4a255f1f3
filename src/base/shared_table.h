#pragma once
// A text table that every run in a directory appends to (the run summary table).
// Several runs may append at once: each append holds an advisory lock (flock) on the
// table, so rows never interleave and none is lost. A new table is written whole,
// header first, under a temporary name and then linked into place, so a kill or a full
// disk never leaves a table without its header; an empty table (left by an older run
// killed at its first write) is given its header.

#include <string>

namespace pixelsalvager {

/// Appends `rows` (complete lines, possibly none) to the table `path`: a missing or
/// empty table is first given `header`. Throws OutputError naming the table and the
/// operating system's reason when the table cannot be written; a row that could not
/// be written in full is taken back, so the table never ends in a partial row.
void append_to_shared_table(const std::string& path, const std::string& header,
                            const std::string& rows);

}  // namespace pixelsalvager
