#pragma once
// Every input and product name derived from the BCD image's name.

#include <string>

namespace pixelsalvager {

/// Version text of the program, written into the run summary table.
inline constexpr const char* kVersionText = "June 12, 2008";
/// Run summary table shared by all runs in the working directory.
inline constexpr const char* kSummaryTableName = "Pixelsalvager.meta.tbl";
/// The run's log, in the working directory (verbose mode).
inline constexpr const char* kLogName = "log";

/// The input names derived from the BCD image's name, and where every product goes.
/// Without a product folder the products lie beside the BCD image and the log, the run
/// summary table and the stars' own files in the working folder, as they always have;
/// with one (--out DIR, for frames in a folder the run cannot write to) every product
/// goes into it under the same file name.
struct ProductNames {
    std::size_t base_len = 0;         ///< length of the BCD name without ".fits" (".fits.gz")
    std::string bcd_base;             ///< BCD name without a trailing ".fits" (".fits.gz")
    std::string unc_file;             ///< uncertainty image: stem + "bunc.fits" (see below)
    std::string out_dir;              ///< the product folder; empty: none (see above)
    std::string product_base;         ///< bcd_base in the product folder (bcd_base without one)
    std::string log_file = kLogName;  ///< the log (verbose mode)
    std::string summary_table_file = kSummaryTableName;  ///< the run summary table
    std::string unc_fixed_file;   ///< repaired uncertainty image: stem + "bunc_SatFixed.fits"
    std::string fixed_base;       ///< repaired image without extension: bcd_base + "_SatFixed"
    std::string phot_log_file;    ///< copy of the log: bcd_base + ".phot.log"
    std::string phot_table_file;  ///< photometry table: bcd_base + ".phot.tbl"
    std::string modpix_file;      ///< modified-pixel table: bcd_base + ".modpix.tbl"
};

/// Derives the product names from the (trimmed) BCD image name. A name ending in
/// "bcd.fits" gives an uncertainty name ending in "bunc.fits": the pipeline's
/// uncertainty images replace the last three characters of the base name. A
/// gzip-compressed BCD image "r123_bcd.fits.gz" gives the same products as
/// "r123_bcd.fits" (written uncompressed), and its uncertainty image is looked for
/// compressed too, "r123_bunc.fits.gz" (see uncompressed_unc_file). Every joined
/// name is cut to 152 characters. Given `out_dir`, every product name is that folder
/// followed by the file-name part of the name it has without one (see product_path);
/// the input names (bcd_base, unc_file) stay where the BCD image is.
ProductNames derive_product_names(const std::string& bcd_file, const std::string& out_dir = "");

/// Where the product `file` goes: `file` itself without a product folder, else the
/// folder joined with the file-name part of `file` ("r1_bcd.tbl" with folder "out"
/// gives "out/r1_bcd.tbl"). Names of products made during the run (a star's own table
/// and residual image) go through it.
std::string product_path(const ProductNames& names, const std::string& file);

/// For a compressed uncertainty name ("r123_bunc.fits.gz"), the uncompressed one
/// ("r123_bunc.fits"), used when only that exists (a folder where only the BCD images
/// were compressed); for other names the name itself.
std::string uncompressed_unc_file(const ProductNames& names);

}  // namespace pixelsalvager
