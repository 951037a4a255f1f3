#pragma once
// Start-up of a run: the banner, the run summary table, the parameter file, verbose
// mode and the log, the product names and the headers of the tables that stay open
// for the whole run.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "base/messages.h"
#include "base/product_names.h"
#include "base/text_product.h"
#include "run/parameters.h"

namespace pixelsalvager {

/// Run flags set at start-up; later stages only read them (image set-up clears
/// `unc_present` for images of other instruments).
struct RunFlags {
    bool verbose = false;         ///< line 3 starts with "-v"
    bool use_user_table = false;  ///< line 2 is not "null"
    bool colorcorr_on = true;     ///< line 20 is not "null"
    bool unc_present = false;     ///< the uncertainty image file exists
};

/// The run summary table: appended to by every verbose run in the working directory,
/// so it is opened for appending (never replaced) and closed at the end of the run.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using AppendFile = std::unique_ptr<std::FILE, FileCloser>;

/// What start-up leaves for the rest of the run.
struct StartupResult {
    std::string param_path;  ///< the parameter file, for messages about its entries
    ParameterSet params;
    RunFlags flags;
    ProductNames names;
    AppendFile summary_table;               ///< "Pixelsalvager.meta.tbl", open for appending
    TextProduct modpix_table;               ///< modified-pixel table, header written
    std::optional<TextProduct> phot_table;  ///< photometry table (verbose mode)
};

/// The banner, the first line of every run.
inline constexpr const char* kBanner = "||||||||||||||  running Pixelsalvager   ||||||||||||";

/// Opens the run summary table in the working directory, writing its four header
/// lines when the file is new. Throws OutputError when it cannot be opened.
AppendFile open_summary_table();

/// The four header lines of a new run summary table.
std::string summary_table_header();

/// Runs start-up after the banner and the summary table: reads the parameter file
/// `param_path`, sets the flags, opens the log (verbose), derives the product names,
/// and creates the modified-pixel table and (verbose) the photometry table.
StartupResult start_run(const std::string& param_path, AppendFile summary_table,
                        Messages& messages);

}  // namespace pixelsalvager
