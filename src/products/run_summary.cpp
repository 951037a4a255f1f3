/*
 * Builds the run summary table's header, one row per run and the "display" hints. The row's two
 * integer widths, 4 and 6, sit under the "| n |npix |" columns of the header.
 */
#include "products/run_summary.h"

#include "base/number_format.h"
#include "base/text_fields.h"
#include "products/product_names.h"

namespace pixelsalvager {

std::string summary_table_header() {
    // The last header line spans the width of a row naming four long file names.
    const std::string columns = "| n |npix |   BCD,  log,  photometry table, recovered BCD";
    // The 175 blanks after the column names carry the closing "|" past where a row naming four
    // long file names ends.
    return std::string("\\ Pixelsalvager summary file\n") +
           "\\ version = " + fixed_field(kVersionText, 72) + "\n" +
           "\\ where n == number of recovered sources; npix == total number of pixels modified\n" +
           columns + std::string(175, ' ') + "|\n";
}

std::string summary_row(int n_repaired, int n_modified, const SummaryRowNames& names) {
    return format_int(n_repaired, 4) + format_int(n_modified, 6) + " " + trimmed(names.bcd_file) +
           " " + trimmed(names.phot_log_file) + " " + trimmed(names.phot_table_file) + " " +
           trimmed(names.fixed_base) + ".fits";
}

std::string display_line(std::string_view image_base, int frame) {
    return "display " + trimmed(image_base) + "  " + std::to_string(frame);
}

}  // namespace pixelsalvager
