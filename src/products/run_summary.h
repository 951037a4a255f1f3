#pragma once
// The text of the run's closing records: its row in the run summary table shared by
// every run in the working directory, and the two "display" hints printed at the end.

#include <string>
#include <string_view>

namespace pixelsalvager {

/// The names a summary row records, each used trimmed of trailing blanks.
struct SummaryRowNames {
    std::string_view bcd_file;         ///< the BCD image
    std::string_view phot_log_file;    ///< the copy of the log
    std::string_view phot_table_file;  ///< the photometry table
    std::string_view fixed_base;       ///< the repaired image without ".fits"
};

/// The four header lines of a new run summary table (kSummaryTableName), each ending
/// in a newline.
std::string summary_table_header();

/// One row of the run summary table, under its header's columns "| n |npix |" and the
/// four names: `n_repaired` as integer 4, `n_modified` as integer 6, then each name
/// after one blank (the last with ".fits"). No newline.
std::string summary_row(int n_repaired, int n_modified, const SummaryRowNames& names);

/// "display " + `image_base` (trimmed) + "  " + `frame`: the hint for viewing an
/// image in frame `frame` of an image viewer. Nothing is started.
std::string display_line(std::string_view image_base, int frame);

}  // namespace pixelsalvager
