#pragma once
// The per-star record: one row for every star that entered the star loop, in loop
// order, as an ECSV table (the Enhanced Character Separated Values format that
// astropy reads with its column types, units and masked values):
//
//     from astropy.table import Table
//     stars = Table.read("stars.ecsv", format="ascii.ecsv")
//
// A figure a star never reached (the fit of a star rejected at the edge, the fluxes
// of one rejected by its fit) is a masked value, written as an empty field; no marker
// number stands for a missing value. The header carries the frame, the program's
// version, the run's date and the parameter values.

#include <string>
#include <vector>

#include "base/ecsv.h"
#include "report/star_entry.h"

namespace pixelsalvager {

/// A column of the record: its name, unit (empty: none), ECSV data type and meaning.
struct RecordColumn {
    const char* name;
    const char* unit;
    const char* datatype;
    const char* description;
};

/// The record's columns, in order.
const std::vector<RecordColumn>& record_columns();

/// The record's lines: the ECSV header, the column-name line and a row per entry.
std::vector<std::string> record_lines(const RunDescription& run,
                                      const std::vector<StarEntry>& entries);

/// Writes the record to `path` under a temporary name, renamed over `path` once
/// complete. Throws OutputError naming the file when it cannot be written.
void write_star_record(const std::string& path, const RunDescription& run,
                       const std::vector<StarEntry>& entries);

}  // namespace pixelsalvager
