// The FITS fixture helpers the other tests build on: what they write comes back
// unchanged, and fitsverify tells a valid file from a broken one.

#include "support/fits_fixture.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/temp_dir.h"

namespace pixelsalvager::testing {
namespace {

TEST(FitsFixture, WritesPixelsAndKeywordsOfEachKind) {
    TempDir dir;
    const std::string path = dir.file("fixture.fits");
    write_fits_image(path, 3, 2, {1, 2, 3, 4, 5, 6},
                     {{"INSTRUME", "IRAC", "camera"}, {"CHNLNUM", 2}, {"EXPTIME", 10.4}});
    const FitsImageContent image = read_fits_image(path);
    EXPECT_EQ(image.bitpix, kFloatImage);
    EXPECT_EQ(image.axes, (std::vector<long>{3, 2}));
    EXPECT_EQ(image.values, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    const auto cards = read_header_cards(path);
    EXPECT_EQ(find_card(cards, "INSTRUME"), "INSTRUME= 'IRAC    '           / camera");
    EXPECT_EQ(find_card(cards, "CHNLNUM"), "CHNLNUM =                    2");
    EXPECT_EQ(find_card(cards, "EXPTIME"), "EXPTIME =                 10.4");
    EXPECT_EQ(find_card(cards, "GAIN"), "");
    EXPECT_TRUE(run_fitsverify(path).passed);
}

TEST(FitsFixture, IntegerImageStoresNonFiniteValuesAsBlank) {
    TempDir dir;
    const std::string path = dir.file("integer.fits");
    write_fits_image(path, 3, 1, {std::numeric_limits<float>::quiet_NaN(), 7, -7},
                     {{"BLANK", -32768}}, kShortImage);
    const FitsImageContent marked = read_fits_image(path);
    EXPECT_EQ(marked.bitpix, kShortImage);
    EXPECT_TRUE(std::isnan(marked.values[0]));
    EXPECT_EQ(marked.values[1], 7.0f);
    EXPECT_EQ(read_fits_image(path, false).values[0], -32768.0f);
}

TEST(FitsFixture, FitsverifyRejectsABrokenFile) {
    TempDir dir;
    // NAXIS1/NAXIS2 deleted and written again at the end of the header: CFITSIO
    // itself reports status 224 on closing such a file, and it is not valid FITS
    // (the axis lengths must follow NAXIS). The writer changes the cards in place
    // for this reason.
    const std::string path = dir.file("moved_naxis.fits");
    fitsfile* fptr = nullptr;
    int status = 0;
    fits_create_diskfile(&fptr, path.c_str(), &status);
    long axes[2] = {4, 4};
    fits_create_img(fptr, FLOAT_IMG, 2, axes, &status);
    float values[16] = {0};
    fits_write_img_flt(fptr, 1, 1, 16, values, &status);
    fits_delete_key(fptr, "NAXIS1", &status);
    fits_write_key_lng(fptr, "NAXIS1", 2, "array size", &status);
    fits_delete_key(fptr, "NAXIS2", &status);
    fits_write_key_lng(fptr, "NAXIS2", 2, "array size", &status);
    ASSERT_EQ(status, 0);
    fits_close_file(fptr, &status);
    EXPECT_NE(status, 0);
    fits_clear_errmsg();

    const FitsVerifyResult result = run_fitsverify(path);
    EXPECT_FALSE(result.passed) << result.output;
    EXPECT_NE(result.exit_status, 0);
    EXPECT_NE(result.output.find("verification FAILED"), std::string::npos) << result.output;

    const FitsVerifyResult missing = run_fitsverify(dir.file("absent.fits"));
    EXPECT_FALSE(missing.passed) << missing.output;
}

}  // namespace
}  // namespace pixelsalvager::testing
