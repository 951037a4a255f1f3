/*
 * Checks the text written for each star: its name built from position and band, the recognition of
 * its product files, the fixed-width header and data rows of the source and photometry tables, the
 * modified-pixel table and the log lines. Most tests compare whole strings character for
 * character. The row tests also check that a field which overflows or holds NaN or infinity stays
 * within its own columns and leaves its neighbours unchanged.
 */
#include "products/source_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace pixelsalvager {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct NameCase {
    float ra;
    float dec;
    int band;
    const char* expected;
    const char* why;
};

// Right ascension and declination are each written in a ten-character field with five decimals,
// and source_name removes the fields' blanks and joins them and the band with underscores.
TEST(SourceName, BlanksOfTheFixedFieldsAreRemoved) {
    const NameCase cases[] = {
        {5.5f, -0.25f, 1, "5.50000_-0.25000_1", "leading blanks of both fields removed"},
        {271.5f, -23.25f, 2, "271.50000_-23.25000_2", "full-width fields"},
        {0.0f, 0.0f, 4, "0.00000_0.00000_4", "zeros keep their 0 before the point"},
        {359.99999f, 89.5f, 3, "360.00000_89.50000_3", "359.99999 is stored as the float 360"},
        // A 32-bit position holds about 7 digits: 271.12345 is stored as 271.1234436 and
        // its name reads 271.12344; no float near it prints as 271.12345.
        {271.12345f, -23.45678f, 1, "271.12344_-23.45678_1", "the float's own value"},
        {kNaN, 10.0f, 1, "NaN_10.00000_1", "an unplaced star still gets a name"},
    };
    for (const auto& c : cases) EXPECT_EQ(source_name(c.ra, c.dec, c.band), c.expected) << c.why;
}

TEST(SourceName, NeverLongerThan35Characters) {
    EXPECT_LE(source_name(-359.99999f, -89.99999f, 4).size(), 35u);
    // A value too wide for its ten-character field prints as ten asterisks, so the name keeps its
    // three-part shape.
    EXPECT_EQ(source_name(-1e9f, 1e9f, 1), "**********_**********_1") << "asterisks, not garbage";
}

// Temporary files of a killed run's star products are recognised by their target's
// name: every name source_name makes, with either suffix, and nothing of the frame's
// products or of a user's files.
TEST(SourceProductName, EveryNameSourceNameMakesAndNoOther) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The cases cover fields of asterisks, NaN and infinity fields, and a two-digit band.
    for (const std::string& name :
         {source_name(150.0f, 30.0f, 1), source_name(359.99999f, -89.99999f, 4),
          source_name(0.5f, -0.25f, 2), source_name(-1e9f, 1e9f, 3), source_name(nan, inf, 1),
          source_name(-inf, nan, 12)}) {
        // Only the two suffixes mark a star product, and neither the bare name nor a plain ".fits"
        // ending does.
        EXPECT_TRUE(is_source_product_name(name + ".tbl")) << name;
        EXPECT_TRUE(is_source_product_name(name + ".res.fits")) << name;
        EXPECT_FALSE(is_source_product_name(name)) << name;
        EXPECT_FALSE(is_source_product_name(name + ".fits")) << name;
    }
    // These are rejected: other products of the frame, a fourth field, a band that is not digits,
    // an empty field, a leading letter, and suffixes with no name.
    for (const char* other :
         {"SIM_0000_bcd.modpix.tbl", "SIM_0000_bcd.phot.tbl", "Pixelsalvager.meta.tbl", "log",
          "150.0_30.0.tbl", "150.0_30.0_1_2.tbl", "150.0_30.0_x.tbl", "_30.0_1.tbl", "150.0__1.tbl",
          "150.0_30.0_.tbl", "a150.0_30.0_1.tbl", ".tbl", ".res.fits"})
        EXPECT_FALSE(is_source_product_name(other)) << other;
}

TEST(ImageLine, TrimmedBaseAndThreeDigitBand) {
    // Trailing blanks of the base are trimmed, and the band is right-justified in three
    // characters.
    EXPECT_EQ(image_line("dir/r123_bcd      ", 1), "\\ image = dir/r123_bcd;  band =   1");
    EXPECT_EQ(image_line("SPITZER_I4_0042", 4), "\\ image = SPITZER_I4_0042;  band =   4");
}

TEST(SourceHeaders, BothPairsAre130CharactersAndDifferOnlyInTheModelColumn) {
    for (const auto& headers : {kSourceHeaderA, kSourceHeaderB})
        for (std::string_view line : headers) EXPECT_EQ(line.size(), 130u) << line;
    for (int k = 0; k < 2; ++k) {
        std::string_view a = kSourceHeaderA[static_cast<std::size_t>(k)];
        std::string_view b = kSourceHeaderB[static_cast<std::size_t>(k)];
        // The model column is the 14th field, characters 108 ... 117 after its bar.
        EXPECT_EQ(a.substr(0, 108), b.substr(0, 108));
        EXPECT_EQ(a.substr(118), b.substr(118));
        EXPECT_NE(a, b);
    }
    // Header B has the word one place further left in the ten-character field than header A.
    EXPECT_EQ(kSourceHeaderB[0].substr(107, 12), "|   model  |");
    EXPECT_EQ(kSourceHeaderA[0].substr(107, 12), "|    model |");
}

// Every field of this row fits its width, so it is the baseline that each overflow case changes in
// one field only.
SourceRow sample_row() {
    SourceRow row;
    row.fit_image_x = 100.4f;
    row.fit_image_y = 200.6f;
    row.src_ra = 271.5f;
    row.src_dec = -23.25f;
    // 5 pixels at 0.0003 degrees per pixel is 5 * 0.0003 * 3600 = 5.4 arcsec, printed as "
    // 5.40", and the aperture radius of 10 likewise prints as 10.80.
    row.replace_radius_px = 5.0f;
    row.Pratio = 1.234f;
    row.Fratio = 0.987f;
    row.fsig = 0.05f;
    row.hsig = 9.9f;
    row.local_sky = 12.345f;
    row.sky_rms = 0.125f;
    row.aperture_radius_px = 10.0f;
    row.pscale = 0.0003f;  // 1.08 arcsec per pixel
    row.raw_mjy = 500.0f;
    row.model_mjy = 512.25f;
    row.rectify_mjy = 505.5f;
    return row;
}

// The sample row, field by field:
//   "  100.40" "  200.60" " 271.50000" " -23.25000" "   5.40" "   1.234" "  0.987"
//   "  0.050" "  9.900" "   12.345" "   0.125" " " "  10.80" "    500.00" " "
//   "    512.25" " " "    505.50"
constexpr const char* kSampleRow =
    "  100.40  200.60 271.50000 -23.25000   5.40   1.234  0.987  0.050  9.900   12.345   0.125"
    "   10.80    500.00     512.25     505.50";

TEST(SourceRow, KnownRow) {
    const std::string line = source_row(sample_row());
    EXPECT_EQ(line, kSampleRow);
    // Field widths 8, 8, 10, 10, 7, 8, 7, 7, 7, 9 and 8 give 89 characters, and the last four
    // fields with their leading blanks take 8, 10, 11 and 11, which makes 129.
    EXPECT_EQ(line.size(), kSourceRowWidth);
}

TEST(SourceRow, FieldsThatDoNotFitOrAreNotNumbers) {
    struct Case {
        void (*set)(SourceRow&);
        std::size_t start;
        std::size_t width;
        const char* expected;
        const char* why;
    };
    // Each start is the end of that field in the sample row minus its width, so Pratio covers
    // characters 43 to 50 and Fratio covers 51 to 57.
    const Case cases[] = {
        {[](SourceRow& r) { r.Pratio = 12345.6f; }, 51 - 8, 8, "********", "Pratio too wide"},
        {[](SourceRow& r) { r.Fratio = kNaN; }, 58 - 7, 7, "    NaN", "Fratio not a number"},
        {[](SourceRow& r) { r.Pratio = kInf; }, 51 - 8, 8, "     Inf", "Pratio infinite"},
        {[](SourceRow& r) { r.raw_mjy = -kInf; }, 97, 10, "      -Inf", "raw -infinity"},
        {[](SourceRow& r) { r.rectify_mjy = 1e8f; }, 119, 10, "**********", "rectify too wide"},
        {[](SourceRow& r) { r.rectify_mjy = -0.004f; }, 119, 10, "     -0.00", "sign kept"},
        {[](SourceRow& r) { r.local_sky = -1234.5678f; }, 72, 9, "-1234.568", "loc sky fills"},
    };
    // A value that rounds to zero keeps its minus sign, so -0.004 gives "     -0.00", and
    // -1234.568 fills all nine characters of the sky field with no leading blank.
    for (const auto& c : cases) {
        SourceRow row = sample_row();
        c.set(row);
        const std::string line = source_row(row);
        ASSERT_EQ(line.size(), kSourceRowWidth) << c.why;
        EXPECT_EQ(line.substr(c.start, c.width), c.expected) << c.why << "\n" << line;
        // Every other field is as in the sample row.
        EXPECT_EQ(line.substr(0, c.start), std::string(kSampleRow).substr(0, c.start)) << c.why;
        // Comparing the text before and after the field shows that an overflow or NaN neither
        // spills into nor shifts the other fields.
        EXPECT_EQ(line.substr(c.start + c.width), std::string(kSampleRow).substr(c.start + c.width))
            << c.why;
    }
}

TEST(SourceRow, RadiiAreConvertedInFloats) {
    // 1.2 arcsec pixels: a 3-pixel radius is 3.6 arcsec.
    const float pscale = 1.2f / 3600.0f;
    // The product is formed in floats in this order, so it equals the float expression exactly,
    // while against 3.6 it agrees only within rounding.
    EXPECT_EQ(radius_in_arcsec(3.0f, pscale), 3.0f * pscale * 3600.0f);
    EXPECT_NEAR(radius_in_arcsec(3.0f, pscale), 3.6f, 1e-6f) << "float rounding only";
}

TEST(SourceTableLines, ImageLineHeaderAAndTheRow) {
    // The lines come back as the image line, the two lines of header A, and then the row.
    const auto lines = source_table_lines("r123_bcd", 1, sample_row());
    EXPECT_EQ(lines[0], "\\ image = r123_bcd;  band =   1");
    EXPECT_EQ(lines[1], kSourceHeaderA[0]);
    EXPECT_EQ(lines[2], kSourceHeaderA[1]);
    EXPECT_EQ(lines[3], kSampleRow);
}

TEST(PhotTableHeaderLines, ImageLineUnitsLineAndHeaderB) {
    const auto lines = phot_table_header_lines("r123_bcd  ", 3);
    EXPECT_EQ(lines[0], "\\ image = r123_bcd;  band =   3");
    // A comment line (IPAC's "\ "), saying the second header line holds units.
    EXPECT_EQ(lines[1].rfind("\\ header lines: column names, then units", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("--record"), std::string::npos);
    EXPECT_EQ(lines[2], kSourceHeaderB[0]);
    EXPECT_EQ(lines[3], kSourceHeaderB[1]);
}

TEST(PhotTableHeaderLines, TitleLineIsTheImageNameInA92CharacterField) {
    // A short name is padded with blanks to 92 characters, as 13 + 79 = 92 shows, and a longer one
    // is cut to 92.
    EXPECT_EQ(phot_table_title_line("r123_bcd.fits"), "\\ r123_bcd.fits" + std::string(79, ' '));
    EXPECT_EQ(phot_table_title_line(std::string(100, 'a')), "\\ " + std::string(92, 'a'));
}

// The header's columns lie over the row's fields: each bar ends a field of the row.
TEST(ModifiedPixelTableHeader, NamesBothImagesAndLiesOverTheRowsFields) {
    // The second argument is the base of the repaired image, which gets "_SatFixed.fits" appended
    // on the second line.
    const auto lines = modified_pixel_table_header("r123_bcd.fits.gz", "out/r123_bcd");
    EXPECT_EQ(lines[0], "\\ Modified pixels for original image: r123_bcd.fits.gz");
    EXPECT_EQ(lines[1], "\\ Modified image == out/r123_bcd_SatFixed.fits");
    EXPECT_EQ(lines[2], "|  i  |  j  |   original   |    modified  |");
    const std::string row = modified_pixel_row(4096, 4096, 1.0f, 2.0f);
    // The row's fields are 6, 6, 15 and 15 characters wide, so the bars at 6, 12 and 27 each
    // follow a field, and the closing bar makes the header one character longer than the row.
    for (const std::size_t bar : {std::size_t{6}, std::size_t{12}, std::size_t{27}})
        EXPECT_EQ(lines[2][bar], '|') << bar;
    EXPECT_EQ(lines[2].size(), row.size() + 1);
}

TEST(LogLines, TableResultsAndPixelCount) {
    EXPECT_EQ(table_results_line("5.50000_-0.25000_1"), "table results: 5.50000_-0.25000_1.tbl");
    EXPECT_EQ(pixels_modified_line(37), "37  === number of pixels modified");
}

// Each value is written as a zero, a point, six digits and a signed two-digit exponent,
// right-justified in 15 characters, and NaN and Inf are right-justified in the same width.
TEST(ModifiedPixelRow, FortyTwoCharactersInTheHeadersColumns) {
    struct Case {
        int i;
        int j;
        float original;
        float modified;
        const char* expected;
        const char* why;
    };
    const Case cases[] = {
        {17, 203, 1234.5f, -0.5f, "    17   203   0.123450E+04  -0.500000E+00",
         "one blank before 0.123450E+04, none before -0.500000E+00"},
        {1, 1, -947.0f, 0.0f, "     1     1  -0.947000E+03   0.000000E+00", "mask marker"},
        {4096, 4096, kNaN, 12.0f, "  4096  4096            NaN   0.120000E+02",
         "NaN right-aligned"},
        {256, 2, 3.0f, kInf, "   256     2   0.300000E+01            Inf", "infinity"},
    };
    for (const auto& c : cases) {
        const std::string row = modified_pixel_row(c.i, c.j, c.original, c.modified);
        EXPECT_EQ(row, c.expected) << c.why;
        EXPECT_EQ(row.size(), kModifiedPixelRowWidth) << c.why;
    }
}

// A pixel counts as modified when its two values compare unequal, and a NaN on either side
// compares unequal to everything.
TEST(PixelModified, DifferentValuesAndNaNCount) {
    EXPECT_FALSE(pixel_modified(5.0f, 5.0f)) << "a pixel written back with its own value";
    EXPECT_TRUE(pixel_modified(5.0f, std::nextafter(5.0f, 6.0f)));
    EXPECT_TRUE(pixel_modified(kNaN, kNaN)) << "NaN always counts as differing";
    EXPECT_TRUE(pixel_modified(kNaN, 1.0f));
    EXPECT_TRUE(pixel_modified(1.0f, kNaN));
    EXPECT_FALSE(pixel_modified(0.0f, -0.0f)) << "equal values";
}

}  // namespace
}  // namespace pixelsalvager
