#include "run/startup.h"

#include <filesystem>
#include <system_error>

#include "base/errors.h"
#include "base/file_names.h"
#include "base/input_file.h"
#include "base/shared_table.h"
#include "base/temporary_file.h"
#include "base/text_fields.h"
#include "base/widths.h"
#include "products/run_summary.h"
#include "products/source_table.h"

namespace pixelsalvager {
namespace {

bool starts_with_null(const std::string& text) { return text.compare(0, 4, "null") == 0; }

/// Makes the product folder of --out (and its parents) unless it exists; a name held
/// by something else than a folder is refused, as is a folder that cannot be made.
/// `folders` remembers those made, to take them away again if the run is refused.
void make_product_folder(const std::string& dir, CreatedFolders& folders) {
    std::error_code error;
    if (std::filesystem::is_directory(dir, error)) return;
    if (std::filesystem::exists(std::filesystem::symlink_status(dir, error)))
        throw InputError("--out " + dir + ": not a folder");
    if (!folders.make(dir, error))
        throw OutputError("--out " + dir + ": cannot make the product folder (" + error.message() +
                          ")");
}

}  // namespace

void open_run_summary(const ProductNames& names) {
    append_to_shared_table(names.summary_table_file, summary_table_header(), "");
}

std::vector<NamedFile> run_inputs(const std::string& param_path, const ParameterSet& p,
                                  const RunFlags& flags, const ProductNames& names,
                                  const RunOptions& options) {
    std::vector<NamedFile> inputs = {
        {param_path, "the parameter file"},
        {with_fits_suffix(trimmed(p.bcd_file)), "the BCD image of line 1"},
        {names.unc_file, "the uncertainty image"},
    };
    if (flags.use_user_table)
        inputs.push_back({p.user_table, "the user table of line 2"});
    else if (!options.stars_path.empty())
        inputs.push_back({options.stars_path, "the star list of --stars"});
    else
        inputs.push_back({p.star_file, "the star list of line 15"});
    for (int k = 0; k < 4; ++k)
        inputs.push_back({joined_name(p.psf_dir, p.irac_psf_file[k]),
                          "the PSF image of line " + std::to_string(22 + k)});
    inputs.push_back({joined_name(p.psf_dir, p.other_psf_file), "the PSF image of line 27"});
    if (flags.colorcorr_on) {
        for (int k = 1; k <= 4; ++k)
            inputs.push_back(
                {joined_name(p.colorcorr_dir, "ch" + std::to_string(k) + "_photcorr_rj.fits"),
                 "a colour-correction image"});
    }
    if (!options.psf_calibration_file.empty())
        inputs.push_back({options.psf_calibration_file, "the PSF calibration curve read"});
    for (const std::string& table : options.calibration_tables)
        inputs.push_back({table, "a calibration star table"});
    return inputs;
}

std::string psf_calibration_curve_name(const ProductNames& names) {
    return names.product_base + ".psfcal.ecsv";
}

std::vector<NamedFile> run_products(const RunFlags& flags, const ProductNames& names,
                                    const RunOptions& options) {
    std::vector<NamedFile> products = {{names.fixed_base + ".fits", "the repaired image"},
                                       {names.unc_fixed_file, "the repaired uncertainty image"},
                                       {names.modpix_file, "the modified-pixel table"},
                                       {names.summary_table_file, "the run summary table"}};
    if (flags.verbose) {
        products.push_back({names.log_file, "the log"});
        products.push_back({names.phot_log_file, "the copy of the log"});
        products.push_back({names.phot_table_file, "the photometry table"});
    }
    if (!options.record_path.empty()) products.push_back({options.record_path, "the record"});
    if (!options.report_path.empty()) products.push_back({options.report_path, "the report"});
    if (options.psf_calibration && options.psf_calibration_file.empty())
        products.push_back({psf_calibration_curve_name(names), "the PSF calibration curve"});
    if (!options.calibration_stars_path.empty())
        products.push_back({options.calibration_stars_path, "the calibration star table"});
    if (!options.combined_curve_path.empty())
        products.push_back({options.combined_curve_path, "the pooled PSF calibration curve"});
    return products;
}

void check_products_spare_inputs(const std::vector<NamedFile>& inputs,
                                 const std::vector<NamedFile>& products) {
    if (const std::string problem = product_paths_problem(inputs, products); !problem.empty())
        throw InputError(problem);
}

StartupResult start_run(const std::string& param_path, Messages& messages,
                        const RunOptions& options, CreatedFolders& folders) {
    StartupResult run;
    run.param_path = param_path;
    run.blank_value = options.blank_value;
    run.fit_threads = options.threads;
    run.params = options.parameters ? *options.parameters : read_parameter_file(param_path);
    const ParameterSet& p = run.params;

    // Verbose mode: the switch must start the line; " -v" does not count.
    run.flags.verbose = p.verbose_switch.compare(0, 2, "-v") == 0;
    run.flags.use_user_table = !starts_with_null(fixed_field(p.user_table, kNameWidth));
    run.flags.colorcorr_on = !starts_with_null(fixed_field(p.colorcorr_dir, kPathWidth));

    // The BCD image is checked before the first product is created: a missing image (or
    // its folder) is told as such, not as a product that cannot be created beside it.
    const std::string bcd_name = with_fits_suffix(trimmed(p.bcd_file));
    if (const std::string problem = regular_file_problem(bcd_name); !problem.empty())
        throw InputError(bcd_name + ": cannot open the BCD image of parameter line 1 (" + problem +
                         ")");

    // Every product name is the BCD image's name and a suffix of at most 15 characters
    // (stem + "bunc_SatFixed.fits"); one longer than its field would be cut to another name.
    run.names = derive_product_names(p.bcd_file, options.out_dir);
    // A compressed frame's uncertainty image may be compressed or not.
    if (!file_exists(run.names.unc_file) && file_exists(uncompressed_unc_file(run.names)))
        run.names.unc_file = uncompressed_unc_file(run.names);
    // --unc names the uncertainty image where its name does not follow the frame's.
    if (!options.unc_file.empty()) {
        if (const std::string problem = regular_file_problem(options.unc_file); !problem.empty())
            throw InputError(options.unc_file + ": cannot open the uncertainty image of --unc (" +
                             problem + ")");
        run.names.unc_file = options.unc_file;
    }
    constexpr std::size_t kLongestSuffix = 15;
    if (run.names.base_len + kLongestSuffix > kPathWidth)
        throw InputError(param_path + " line 1: the BCD image name gives product names longer " +
                         "than " + std::to_string(kPathWidth) + " characters (at most " +
                         std::to_string(kPathWidth - kLongestSuffix) +
                         " characters before \".fits\" fit)");
    if (run.names.product_base.size() + kLongestSuffix > kPathWidth)
        throw InputError("--out " + options.out_dir + ": the folder and the BCD image's name " +
                         "give product names longer than " + std::to_string(kPathWidth) +
                         " characters");
    run.stars_file = options.stars_path;
    if (!options.column_map.empty()) run.star_columns = parse_column_mapping(options.column_map);
    // --stars stands for the 2MASS star list; a user table (line 2) is read instead of
    // that list, so the table given would be silently left unread.
    if (!options.stars_path.empty() && run.flags.use_user_table)
        throw InputError(param_path + " line 2: names a user table, which is read instead of " +
                         "the star list of --stars " + options.stars_path);

    const std::vector<NamedFile> products = run_products(run.flags, run.names, options);
    check_products_spare_inputs(run_inputs(param_path, p, run.flags, run.names, options), products);
    // The product folder is made once the inputs are known good; its parents too, as
    // `mkdir -p` makes them.
    if (!options.out_dir.empty()) make_product_folder(options.out_dir, folders);
    // Temporary files of these products left by a killed run (their process is gone).
    for (const NamedFile& product : products) remove_stale_temporaries(product.path);
    // ... and of the stars' own tables and residual images, written in the working
    // folder (or the product folder) under names known only once each star is measured.
    remove_stale_temporaries_of(run.names.out_dir.empty() ? "." : run.names.out_dir,
                                is_source_product_name);

    if (run.flags.verbose) {
        messages.console("** Verbose Mode On **");
        messages.open_log(run.names.log_file, fixed_field(p.bcd_file, 92));
    }
    if (run.flags.use_user_table && run.flags.verbose)
        messages.console("Input table  " + p.user_table);
    if (!run.flags.colorcorr_on && run.flags.verbose)
        messages.both(" warning:  color correction turned off");

    run.flags.unc_present = file_exists(run.names.unc_file);
    // The console of a parameter-file run keeps its line here, as scripts read it. A
    // labelled console names the file instead, on standard error, once every input
    // has been read (run_driver): a run refused for bad input then says only why.
    if (!run.flags.unc_present && !messages.labelled())
        messages.console("** caution: uncertainty image does not exist");
    run.flags.unc_missing = !run.flags.unc_present && messages.labelled();

    // The modified-pixel table names the image it describes and the repaired image.
    const std::string bcd_stem = p.bcd_file.substr(0, run.names.base_len);
    const std::string bcd_ending = trimmed(p.bcd_file).ends_with(kGzipFitsSuffix)
                                       ? std::string(kGzipFitsSuffix)
                                       : std::string(kFitsSuffix);
    run.modpix_table = TextProduct(run.names.modpix_file);
    for (const std::string& line :
         modified_pixel_table_header(bcd_stem + bcd_ending, run.names.product_base))
        run.modpix_table.line(line);

    if (messages.log_open()) {
        run.phot_table.emplace(run.names.phot_table_file);
        run.phot_table->line(phot_table_title_line(p.bcd_file));
    }
    return run;
}

}  // namespace pixelsalvager
