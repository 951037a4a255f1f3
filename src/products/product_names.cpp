/*
 * Derives the input names and every product path from the BCD image's name. derive_product_names
 * strips the FITS suffix, builds the uncertainty names from a stem three characters shorter than
 * the base, and appends fixed suffixes to the base for the other products. It then passes each
 * product name, not the input names, through product_path. uncompressed_unc_file trims a
 * compressed uncertainty name back to its plain form.
 */
#include "products/product_names.h"

#include <filesystem>

#include "base/file_names.h"
#include "base/text_fields.h"

namespace pixelsalvager {

std::string product_path(const ProductNames& names, const std::string& file) {
    if (names.out_dir.empty()) return file;
    return (std::filesystem::path(names.out_dir) / std::filesystem::path(file).filename()).string();
}

ProductNames derive_product_names(const std::string& bcd_file, const std::string& out_dir) {
    ProductNames names;
    const std::string name = trimmed(bcd_file);
    names.base_len = name.size() - fits_suffix_length(name);
    names.bcd_base = name.substr(0, names.base_len);

    // "r123_bcd" -> stem "r123_b" -> "r123_bunc.fits"
    const std::size_t stem_len = names.base_len > 3 ? names.base_len - 3 : 0;
    const std::string stem = name.substr(0, stem_len);
    const bool compressed = name.ends_with(kGzipFitsSuffix);
    names.unc_file = joined_name(stem, compressed ? "bunc.fits.gz" : "bunc.fits");
    names.unc_fixed_file = joined_name(stem, "bunc_SatFixed.fits");

    names.fixed_base = joined_name(names.bcd_base, "_SatFixed");
    names.phot_log_file = joined_name(names.bcd_base, ".phot.log");
    names.phot_table_file = joined_name(names.bcd_base, ".phot.tbl");
    names.modpix_file = joined_name(names.bcd_base, ".modpix.tbl");
    names.product_base = names.bcd_base;

    // out_dir must be stored before the loop, because product_path reads it from `names`; the loop
    // also moves log_file and summary_table_file, while bcd_base and unc_file stay beside the BCD
    // image.
    names.out_dir = out_dir;
    for (std::string* product :
         {&names.product_base, &names.unc_fixed_file, &names.fixed_base, &names.phot_log_file,
          &names.phot_table_file, &names.modpix_file, &names.log_file, &names.summary_table_file})
        *product = product_path(names, *product);
    return names;
}

std::string uncompressed_unc_file(const ProductNames& names) {
    const std::string& unc = names.unc_file;
    if (!unc.ends_with(kGzipFitsSuffix)) return unc;
    return unc.substr(0, unc.size() - (kGzipFitsSuffix.size() - kFitsSuffix.size()));
}

}  // namespace pixelsalvager
