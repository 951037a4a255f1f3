#pragma once
// Start-up of a run: the banner, the run summary table, the parameter file, verbose
// mode and the log, the product names and the headers of the tables that stay open
// for the whole run.

#include <optional>
#include <string>
#include <vector>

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

/// What start-up leaves for the rest of the run.
struct StartupResult {
    std::string param_path;  ///< the parameter file, for messages about its entries
    ParameterSet params;
    RunFlags flags;
    ProductNames names;
    TextProduct modpix_table;               ///< modified-pixel table, header written
    std::optional<TextProduct> phot_table;  ///< photometry table (verbose mode)
};

/// The banner, the first line of every run.
inline constexpr const char* kBanner = "||||||||||||||  running Pixelsalvager   ||||||||||||";

/// The four header lines of a new run summary table.
std::string summary_table_header();

/// Makes sure the run summary table of the working directory exists with its header
/// (a missing or empty one is written whole; see append_to_shared_table). Called once
/// the run is under way: its inputs are read and checked, so that a run refused at
/// the start leaves no table behind. Throws OutputError.
void open_run_summary();

/// Runs start-up after the banner: reads the parameter file `param_path`, sets the
/// flags, checks that the BCD image can be opened, derives the product names, refuses
/// a product that would replace one of the run's inputs (InputError, before anything
/// is written), removes stale temporary files of the products left by killed runs,
/// opens the log (verbose), and creates the modified-pixel table and (verbose) the
/// photometry table.
StartupResult start_run(const std::string& param_path, Messages& messages);

/// The run's inputs that exist, each with what it is ("the BCD image (line 1)"), and
/// the run's product names (those known at start-up: not the per-star files).
struct NamedFile {
    std::string path;
    std::string what;
};
std::vector<NamedFile> run_inputs(const std::string& param_path, const ParameterSet& p,
                                  const RunFlags& flags, const ProductNames& names);
std::vector<std::string> run_products(const RunFlags& flags, const ProductNames& names);

/// Throws InputError when a product would replace an input: the same file after
/// resolving links (device and inode), whatever the names.
void check_products_spare_inputs(const std::vector<NamedFile>& inputs,
                                 const std::vector<std::string>& products);

}  // namespace pixelsalvager
