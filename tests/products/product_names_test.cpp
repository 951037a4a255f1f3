/*
 * Checks how derive_product_names builds each product file name from a BCD file name. The base
 * drops a trailing ".fits", the uncertainty names replace the base's last three characters with
 * "bunc", and the other names append fixed suffixes. A table of cases is checked field by field,
 * and a second test checks that names longer than 152 characters are cut.
 */
#include "products/product_names.h"

#include <gtest/gtest.h>

namespace pixelsalvager {
namespace {

TEST(ProductNames, DerivedFromTheBcdName) {
    struct Case {
        const char* bcd_file;
        const char* bcd_base;
        const char* unc_file;
        const char* unc_fixed_file;
        const char* modpix_file;
    };
    // Names are formed from bcd_base, and the uncertainty names put "bunc" after all but its last
    // three characters, so "dir/r123_bcd" gives "dir/r123_" plus "bunc.fits".
    const Case cases[] = {
        {"dir/r123_bcd.fits", "dir/r123_bcd", "dir/r123_bunc.fits", "dir/r123_bunc_SatFixed.fits",
         "dir/r123_bcd.modpix.tbl"},
        // Without ".fits" the base is the whole name; the uncertainty stem still
        // drops the last three characters.
        {"dir/r123_bcd", "dir/r123_bcd", "dir/r123_bunc.fits", "dir/r123_bunc_SatFixed.fits",
         "dir/r123_bcd.modpix.tbl"},
        // The ending is case-sensitive.
        {"r9_bcd.FITS", "r9_bcd.FITS", "r9_bcd.Fbunc.fits", "r9_bcd.Fbunc_SatFixed.fits",
         "r9_bcd.FITS.modpix.tbl"},
        // Three characters or fewer leave an empty stem.
        {"abc.fits", "abc", "bunc.fits", "bunc_SatFixed.fits", "abc.modpix.tbl"},
        {"ab", "ab", "bunc.fits", "bunc_SatFixed.fits", "ab.modpix.tbl"},
        {"abcd.fits", "abcd", "abunc.fits", "abunc_SatFixed.fits", "abcd.modpix.tbl"},
    };
    for (const Case& c : cases) {
        const ProductNames n = derive_product_names(c.bcd_file);
        EXPECT_EQ(n.bcd_base, c.bcd_base) << c.bcd_file;
        EXPECT_EQ(n.base_len, std::string(c.bcd_base).size()) << c.bcd_file;
        EXPECT_EQ(n.unc_file, c.unc_file) << c.bcd_file;
        EXPECT_EQ(n.unc_fixed_file, c.unc_fixed_file) << c.bcd_file;
        EXPECT_EQ(n.modpix_file, c.modpix_file) << c.bcd_file;
        EXPECT_EQ(n.fixed_base, std::string(c.bcd_base) + "_SatFixed") << c.bcd_file;
        EXPECT_EQ(n.phot_log_file, std::string(c.bcd_base) + ".phot.log") << c.bcd_file;
        EXPECT_EQ(n.phot_table_file, std::string(c.bcd_base) + ".phot.tbl") << c.bcd_file;
    }
}

TEST(ProductNames, JoinedNamesAreCutTo152Characters) {
    const std::string long_name = std::string(148, 'x') + ".fits";
    const ProductNames n = derive_product_names(long_name);
    EXPECT_EQ(n.bcd_base, std::string(148, 'x'));
    // 148 characters plus ".modpix.tbl" would make 159, and the cut at 152 keeps only ".mod" of
    // the suffix.
    EXPECT_EQ(n.modpix_file, std::string(148, 'x') + ".mod");
    // 148 plus the nine characters of "_SatFixed" is 157, so this name is cut to 152 as well.
    EXPECT_EQ(n.fixed_base.size(), 152u);
}

}  // namespace
}  // namespace pixelsalvager
