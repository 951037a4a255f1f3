#include "run/startup.h"

#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "base/file_names.h"
#include "base/text_fields.h"

namespace pixelsalvager {
namespace {

bool starts_with_null(const std::string& text) { return text.compare(0, 4, "null") == 0; }

}  // namespace

std::string summary_table_header() {
    // The last header line spans the width of a row naming four long file names.
    const std::string columns = "| n |npix |   BCD,  log,  photometry table, recovered BCD";
    return std::string("\\ Pixelsalvager summary file\n") +
           "\\ version = " + fixed_field(kVersionText, 72) + "\n" +
           "\\ where n == number of recovered sources; npix == total number of pixels modified\n" +
           columns + std::string(175, ' ') + "|\n";
}

AppendFile open_summary_table() {
    const bool is_new = !file_exists(kSummaryTableName);
    AppendFile table(std::fopen(kSummaryTableName, "a"));
    if (!table)
        throw OutputError(std::string(kSummaryTableName) + ": cannot open for appending (" +
                          std::strerror(errno) + ")");
    if (is_new) {
        const std::string header = summary_table_header();
        if (std::fwrite(header.data(), 1, header.size(), table.get()) != header.size() ||
            std::fflush(table.get()) != 0)
            throw OutputError(std::string(kSummaryTableName) + ": cannot write the header");
    }
    return table;
}

StartupResult start_run(const std::string& param_path, AppendFile summary_table,
                        Messages& messages) {
    StartupResult run;
    run.summary_table = std::move(summary_table);
    run.params = read_parameter_file(param_path);
    const ParameterSet& p = run.params;

    // Verbose mode: the switch must start the line; " -v" does not count.
    run.flags.verbose = p.verbose_switch.compare(0, 2, "-v") == 0;
    if (run.flags.verbose) {
        messages.console("** Verbose Mode On **");
        messages.open_log(kLogName, fixed_field(p.bcd_file, 92));
    }

    run.flags.use_user_table = !starts_with_null(fixed_field(p.user_table, kNameWidth));
    if (run.flags.use_user_table && run.flags.verbose)
        messages.console("Input table  " + p.user_table);

    if (starts_with_null(fixed_field(p.colorcorr_dir, kPathWidth))) {
        if (run.flags.verbose) messages.both(" warning:  color correction turned off");
        run.flags.colorcorr_on = false;
    }

    run.names = derive_product_names(p.bcd_file);
    run.flags.unc_present = file_exists(run.names.unc_file);
    if (!run.flags.unc_present) messages.console("** caution: uncertainty image does not exist");

    // The modified-pixel table names the image it describes and the repaired image.
    const std::string bcd_stem = p.bcd_file.substr(0, run.names.base_len);
    run.modpix_table = TextProduct(run.names.modpix_file);
    run.modpix_table.line("\\ Modified pixels for original image: " + bcd_stem + ".fits");
    run.modpix_table.line("\\ Modified image == " + run.names.bcd_base + "_SatFixed.fits");
    run.modpix_table.line("|  i  |  j  |   original   |    modified  |");

    if (messages.log_open()) {
        run.phot_table.emplace(run.names.phot_table_file);
        run.phot_table->line("\\ " + fixed_field(p.bcd_file, 92));
    }
    return run;
}

}  // namespace pixelsalvager
