/*
 * Derives each product file name from one BCD file name. The name is trimmed and a trailing
 * ".fits" is removed to give the base. Each product name is then the base, or a shorter stem, plus
 * a fixed suffix, cut to kPathWidth characters.
 */
#include "base/product_names.h"

#include <algorithm>

#include "base/text_fields.h"
#include "base/widths.h"

namespace pixelsalvager {
namespace {

std::string joined(const std::string& prefix, const char* suffix) {
    return (prefix + suffix).substr(0, kPathWidth);
}

}  // namespace

ProductNames derive_product_names(const std::string& bcd_file) {
    ProductNames names;
    const std::string name = trimmed(bcd_file);
    const std::size_t length = name.size();
    const bool has_fits = length >= 5 && name.compare(length - 5, 5, ".fits") == 0;
    names.base_len = has_fits ? length - 5 : length;
    names.bcd_base = name.substr(0, names.base_len);

    // "r123_bcd" -> stem "r123_b" -> "r123_bunc.fits"
    const std::size_t stem_len = names.base_len > 3 ? names.base_len - 3 : 0;
    // The stem drops the base's last three characters. A base of three characters or fewer gives
    // an empty stem, so the name is just the suffix.
    const std::string stem = name.substr(0, stem_len);
    names.unc_file = joined(stem, "bunc.fits");
    names.unc_fixed_file = joined(stem, "bunc_SatFixed.fits");

    names.fixed_base = joined(names.bcd_base, "_SatFixed");
    names.phot_log_file = joined(names.bcd_base, ".phot.log");
    names.phot_table_file = joined(names.bcd_base, ".phot.tbl");
    names.modpix_file = joined(names.bcd_base, ".modpix.tbl");
    return names;
}

}  // namespace pixelsalvager
