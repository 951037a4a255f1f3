/*
 * Checks the file-name helpers: has_fits_suffix and with_fits_suffix, which look for a lower-case
 * ".fits" ending and add it, joined_name, which puts a folder and a name together, and
 * file_exists. Both builders cut their result to 152 characters.
 */
#include "base/file_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

using namespace std::string_literals;

TEST(FileNames, FitsEndingIsLowerCaseAtTheVeryEnd) {
    EXPECT_TRUE(has_fits_suffix("r1_bcd.fits"));
    EXPECT_TRUE(has_fits_suffix(".fits"));
    EXPECT_FALSE(has_fits_suffix("r1_bcd.FITS"));
    EXPECT_FALSE(has_fits_suffix("r1_bcd.fits "));
    EXPECT_FALSE(has_fits_suffix("fits"));
    EXPECT_FALSE(has_fits_suffix(""));
}

TEST(FileNames, FitsEndingIsAddedOnlyWhenMissingAndTheResultCut) {
    EXPECT_EQ(with_fits_suffix("r1_bcd.fits"), "r1_bcd.fits");
    EXPECT_EQ(with_fits_suffix("r1_bcd"), "r1_bcd.fits");
    // The suffix test is case-sensitive, so an upper-case ending counts as missing and a
    // lower-case ".fits" is appended after it.
    EXPECT_EQ(with_fits_suffix("A.FITS"), "A.FITS.fits");
    // 150 characters leave room for ".f" only.
    EXPECT_EQ(with_fits_suffix(std::string(150, 'x')), std::string(150, 'x') + ".f");
}

TEST(FileNames, JoinedNameIsCutTo152Characters) {
    EXPECT_EQ(joined_name("psf/", "ch1.fits"), "psf/ch1.fits");
    EXPECT_EQ(joined_name("", "ch1.fits"), "ch1.fits");
    // 148 characters plus "/ch1.fits" (9) make 157; cutting to 152 keeps the 148 and "/ch1".
    EXPECT_EQ(joined_name(std::string(148, 'd'), "/ch1.fits"), std::string(148, 'd') + "/ch1");
}

TEST(FileNames, FileExistsForFilesAndDirectoriesOnly) {
    testing::TempDir dir;
    const std::string file = dir.file("r1_bcd.fits");
    EXPECT_FALSE(file_exists(file));
    testing::write_text(file, "x");
    EXPECT_TRUE(file_exists(file));
    // A directory counts as existing as well as a regular file.
    EXPECT_TRUE(file_exists(dir.path().string()));
    EXPECT_FALSE(file_exists(""));
    // Read up to the NUL, the name would be that of the file: it names nothing.
    EXPECT_FALSE(file_exists(file + "\0x"s));
}

}  // namespace
}  // namespace pixelsalvager
