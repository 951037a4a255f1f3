#pragma once
// Start-up of a run: the banner, the run summary table, the parameter file, verbose
// mode and the log, the product names and the headers of the tables that stay open
// for the whole run.

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/created_folders.h"
#include "base/file_identity.h"
#include "base/messages.h"
#include "base/parameters.h"
#include "base/text_product.h"
#include "catalog/star_catalog.h"
#include "products/product_names.h"
#include "run/run_options.h"

namespace pixelsalvager {

/// Run flags set at start-up; later stages only read them (image set-up clears
/// `unc_present` for images of other instruments).
struct RunFlags {
    bool verbose = false;         ///< line 3 starts with "-v"
    bool use_user_table = false;  ///< line 2 is not "null"
    bool colorcorr_on = true;     ///< line 20 is not "null"
    bool unc_present = false;     ///< the uncertainty image file exists
    bool unc_missing = false;     ///< no uncertainty image file, to caution about on standard
                                  ///< error once the run is under way (labelled console)
};

/// What start-up leaves for the rest of the run.
struct StartupResult {
    std::string param_path;  ///< the parameter file, for messages about its entries
    ParameterSet params;
    RunFlags flags;
    ProductNames names;
    /// --stars: the downloaded star table read instead of line 15's list (empty: none),
    /// and its column names (--columns).
    std::string stars_file;
    ColumnMapping star_columns;
    TextProduct modpix_table;               ///< modified-pixel table, header written
    std::optional<TextProduct> phot_table;  ///< photometry table (verbose mode)
    /// Written for the blank pixels of the images (--blank-value): NaN unless asked for
    /// negative infinity.
    float blank_value = std::numeric_limits<float>::quiet_NaN();
    /// Threads of each star's PSF fit (--threads).
    int fit_threads = 1;
};

/// The banner, the first line of every run.
inline constexpr const char* kBanner = "||||||||||||||  running Pixelsalvager   ||||||||||||";

/// Makes sure the run summary table (of the working directory, or of the product folder)
/// exists with its header
/// (a missing or empty one is written whole; see append_to_shared_table). Called once
/// the run is under way: its inputs are read and checked, so that a run refused at
/// the start leaves no table behind. Throws OutputError.
void open_run_summary(const ProductNames& names);

/// Runs start-up after the banner: reads the parameter file `param_path`, sets the
/// flags, checks that the BCD image can be opened, derives the product names, refuses
/// (InputError, before anything is written) a product that would replace one of the
/// run's inputs or another product, or whose name holds a device, a FIFO or a socket
/// (the products of `options` included), removes stale temporary files of the products
/// left by killed runs, makes the product folder of --out (remembered in `folders`,
/// which takes it away again when the run leaves it empty), opens the log (verbose),
/// and creates the modified-pixel table and (verbose) the photometry table.
StartupResult start_run(const std::string& param_path, Messages& messages,
                        const RunOptions& options, CreatedFolders& folders);

/// The name of the curve a calibrating run writes: NAME_bcd.psfcal.ecsv.
std::string psf_calibration_curve_name(const ProductNames& names);

/// The run's inputs, each with what it is ("the BCD image of line 1"), the files named
/// by `options` included, and the run's products (those known at start-up: not the
/// per-star files).
std::vector<NamedFile> run_inputs(const std::string& param_path, const ParameterSet& p,
                                  const RunFlags& flags, const ProductNames& names,
                                  const RunOptions& options = {});
std::vector<NamedFile> run_products(const RunFlags& flags, const ProductNames& names,
                                    const RunOptions& options = {});

/// Throws InputError when the products cannot be written as named (see
/// product_paths_problem): a product that would replace an input (the same file after
/// resolving links, whatever the names) or another product, or a device in its place.
void check_products_spare_inputs(const std::vector<NamedFile>& inputs,
                                 const std::vector<NamedFile>& products);

}  // namespace pixelsalvager
