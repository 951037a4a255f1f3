// readimage and loadimage on FITS files built in the test: header values and their
// defaults, the plate solution from CDELT/CROTA2 or the CD matrix, blank pixels, the
// file name completion, cubes, unreadable files and images too large for a plane.

#include "fits/image_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>

#include "base/errors.h"
#include "base/text_fields.h"
#include "support/fits_fixture.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

using testing::FitsKeyword;
using testing::TempDir;
using testing::write_fits_image;

constexpr const char* kNaxisFailureLine = "READIMAGE failed to read the NAXISn keywords.\n";

/// A 2 x 2 float image with `keywords`, read back with readimage.
ImageInfo read_header(const TempDir& dir, const std::vector<FitsKeyword>& keywords) {
    const std::string path = dir.file("header.fits");
    write_fits_image(path, 2, 2, {1, 2, 3, 4}, keywords);
    std::vector<float> pixels;
    std::ostringstream out;
    const auto info = readimage(path, pixels, out);
    EXPECT_TRUE(info.has_value()) << out.str();
    EXPECT_EQ(out.str(), "");
    return info.value_or(ImageInfo{});
}

/// Expects `actual` within a relative `tolerance` of `expected`, printing all three.
void expect_near_relative(double expected, double actual, double tolerance, const char* what) {
    EXPECT_LE(std::fabs(actual - expected), tolerance * std::fabs(expected))
        << what << ": expected " << expected << ", got " << actual << ", relative tolerance "
        << tolerance;
}

// The CD matrix elements reach the reader as 32-bit floats (relative rounding 6e-8
// each) and the scale comes out of one division by a cosine or sine, then is stored
// as a float again: a few parts in 1e7. 1e-6 leaves room and still catches any
// wrong branch or sign, which would be off by tens of percent.
constexpr double kScaleTolerance = 1e-6;
// Angles: the same float rounding, about 1e-7 of a radian, is 6e-6 degrees; the
// rounded constant 57.2957795 adds 2e-10 relative. 1e-5 degrees covers both.
constexpr double kAngleToleranceDeg = 1e-5;

TEST(FitsReader, CdeltKeywordsGiveScalesWithCdelt1SignReversed) {
    TempDir dir;
    const ImageInfo info =
        read_header(dir, {{"CDELT1", -0.0003}, {"CDELT2", 0.0003}, {"CROTA2", 10.0}});
    // No arithmetic beyond a sign change: the values are exact floats.
    EXPECT_EQ(info.header.plate.cdelt1, 0.0003f);
    EXPECT_EQ(info.header.plate.cdelt2, 0.0003f);
    EXPECT_EQ(info.header.plate.crota2, 10.0f);
}

TEST(FitsReader, UnrotatedCdMatrixReplacesCdeltAndCrota2) {
    TempDir dir;
    const ImageInfo info = read_header(dir, {{"CDELT1", -0.001},
                                             {"CDELT2", 0.002},
                                             {"CROTA2", 33.0},
                                             {"CD1_1", -0.0003},
                                             {"CD1_2", 0.0},
                                             {"CD2_1", 0.0},
                                             {"CD2_2", 0.0003}});
    // theta = -atan(0) = 0, cos 0 = 1: the divisions are exact.
    EXPECT_EQ(info.header.plate.cdelt1, 0.0003f);
    EXPECT_EQ(info.header.plate.cdelt2, 0.0003f);
    EXPECT_EQ(info.header.plate.crota2, 0.0f);
    EXPECT_FALSE(std::signbit(info.header.plate.crota2)) << "crota2 must be +0, not -0";
}

TEST(FitsReader, CdMatrixAndEquivalentCdeltGiveTheSamePlateSolution) {
    TempDir cdelt_dir;
    TempDir cd_dir;
    const std::vector<FitsKeyword> common = {
        {"CRVAL1", 150.25}, {"CRVAL2", -2.5}, {"CRPIX1", 128.5}, {"CRPIX2", 127.0}};
    std::vector<FitsKeyword> with_cdelt = common;
    with_cdelt.insert(with_cdelt.end(), {{"CDELT1", -0.0003}, {"CDELT2", 0.0003}, {"CROTA2", 0.0}});
    std::vector<FitsKeyword> with_cd = common;
    with_cd.insert(with_cd.end(),
                   {{"CD1_1", -0.0003}, {"CD1_2", 0.0}, {"CD2_1", 0.0}, {"CD2_2", 0.0003}});
    const PlateSolution a = read_header(cdelt_dir, with_cdelt).header.plate;
    const PlateSolution b = read_header(cd_dir, with_cd).header.plate;
    EXPECT_EQ(a.crval1, b.crval1);
    EXPECT_EQ(a.crval2, b.crval2);
    EXPECT_EQ(a.crpix1, b.crpix1);
    EXPECT_EQ(a.crpix2, b.crpix2);
    EXPECT_EQ(a.cdelt1, b.cdelt1);
    EXPECT_EQ(a.cdelt2, b.cdelt2);
    EXPECT_EQ(a.crota2, b.crota2);
    EXPECT_EQ(a.crval1, 150.25f);
    EXPECT_EQ(a.crpix2, 127.0f);
}

TEST(FitsReader, ZeroCd22TakesTheAngleFromCd21OverCd11) {
    TempDir dir;
    // theta = atan(CD2_1 / CD1_1) = atan(-1/3); cos = 3/sqrt(10), sin = -1/sqrt(10).
    // |CD1_1| > |CD2_1|: cdelt1 = -CD1_1 / cos t = 0.0003 sqrt(10) / 3 = 1e-4 sqrt(10).
    // |CD2_2| = 0 < |CD1_2|: cdelt2 = -CD1_2 / sin t = 0.0002 sqrt(10).
    const ImageInfo info = read_header(
        dir, {{"CD1_1", -0.0003}, {"CD1_2", 0.0002}, {"CD2_1", 0.0001}, {"CD2_2", 0.0}});
    const double sqrt10 = std::sqrt(10.0);
    EXPECT_NEAR(info.header.plate.crota2, -18.434948822922, kAngleToleranceDeg);
    expect_near_relative(1e-4 * sqrt10, info.header.plate.cdelt1, kScaleTolerance, "cdelt1");
    expect_near_relative(2e-4 * sqrt10, info.header.plate.cdelt2, kScaleTolerance, "cdelt2");
}

struct RotatedCase {
    double rotation_deg;
    const char* branch;  ///< which matrix elements the scales come from
};

class FitsReaderRotatedCd : public ::testing::TestWithParam<RotatedCase> {};

TEST_P(FitsReaderRotatedCd, GivesBackRotationAndScale) {
    // A CD matrix built the FITS way from CDELT1 = -s, CDELT2 = s and rotation r:
    //   CD1_1 = -s cos r, CD1_2 = -s sin r, CD2_1 = -s sin r, CD2_2 = s cos r.
    // The reader must return crota2 = r and cdelt1 = cdelt2 = s for |r| < 90.
    const double s = 0.0003;
    const double r = GetParam().rotation_deg * M_PI / 180.0;
    TempDir dir;
    const ImageInfo info = read_header(dir, {{"CDELT1", -0.5},
                                             {"CROTA2", 77.0},
                                             {"CD1_1", -s * std::cos(r)},
                                             {"CD1_2", -s * std::sin(r)},
                                             {"CD2_1", -s * std::sin(r)},
                                             {"CD2_2", s * std::cos(r)}});
    SCOPED_TRACE(GetParam().branch);
    EXPECT_NEAR(info.header.plate.crota2, GetParam().rotation_deg, kAngleToleranceDeg);
    expect_near_relative(s, info.header.plate.cdelt1, kScaleTolerance, "cdelt1");
    expect_near_relative(s, info.header.plate.cdelt2, kScaleTolerance, "cdelt2");
}

INSTANTIATE_TEST_SUITE_P(
    Rotations, FitsReaderRotatedCd,
    ::testing::Values(RotatedCase{30.0, "cosine branch: |CD2_2| > |CD1_2|, |CD1_1| > |CD2_1|"},
                      RotatedCase{60.0, "sine branch: |CD2_2| < |CD1_2|, |CD1_1| < |CD2_1|"},
                      RotatedCase{-20.0, "negative rotation, cosine branch"},
                      RotatedCase{-75.0, "negative rotation, sine branch"}));

TEST(FitsReader, MissingKeywordsTakeTheirDefaults) {
    TempDir dir;
    const ImageInfo info = read_header(dir, {});
    EXPECT_EQ(info.nx, 2);
    EXPECT_EQ(info.ny, 2);
    const PlateSolution& p = info.header.plate;
    EXPECT_EQ(p.crval1, 0.0f);
    EXPECT_EQ(p.crval2, 0.0f);
    EXPECT_EQ(p.crpix1, 0.0f);
    EXPECT_EQ(p.crpix2, 0.0f);
    EXPECT_EQ(p.cdelt1, 0.0f);
    EXPECT_FALSE(std::signbit(p.cdelt1)) << "a missing CDELT1 must give +0, not -0";
    EXPECT_EQ(p.cdelt2, 0.0f);
    EXPECT_EQ(p.crota2, 0.0f);
    EXPECT_EQ(info.header.exptime, 0.0f);
    EXPECT_EQ(info.header.fluxconv, 0.0f);
    EXPECT_EQ(info.header.gain, 0.0f);
    EXPECT_EQ(info.header.band, 0);
    EXPECT_EQ(info.header.instrument, "IRAC");
}

TEST(FitsReader, ReadsTheInstrumentValues) {
    TempDir dir;
    const ImageInfo info = read_header(dir, {{"EXPTIME", 10.4},
                                             {"FLUXCONV", 0.1469},
                                             {"GAIN", 3.7},
                                             {"CHNLNUM", 2},
                                             {"CRVAL1", 83.8221},
                                             {"CRVAL2", -5.3911},
                                             {"CRPIX1", 128.0},
                                             {"CRPIX2", 129.5}});
    EXPECT_EQ(info.header.exptime, 10.4f);
    EXPECT_EQ(info.header.fluxconv, 0.1469f);
    EXPECT_EQ(info.header.gain, 3.7f);
    EXPECT_EQ(info.header.band, 2);
    EXPECT_EQ(info.header.plate.crval1, 83.8221f);
    EXPECT_EQ(info.header.plate.crval2, -5.3911f);
    EXPECT_EQ(info.header.plate.crpix1, 128.0f);
    EXPECT_EQ(info.header.plate.crpix2, 129.5f);
}

TEST(FitsReader, UnreadableOptionalKeywordTakesItsDefaultAndTheOthersAreStillRead) {
    TempDir dir;
    // A text where a number belongs cannot be read as a float.
    const ImageInfo info = read_header(
        dir, {{"EXPTIME", "long"}, {"GAIN", 3.7}, {"CHNLNUM", "two"}, {"CDELT2", 0.0003}});
    EXPECT_EQ(info.header.exptime, 0.0f);
    EXPECT_EQ(info.header.gain, 3.7f);
    EXPECT_EQ(info.header.band, 0);
    EXPECT_EQ(info.header.plate.cdelt2, 0.0003f);
}

struct ChannelCase {
    const char* name;
    FitsKeyword keyword;
    int expected_band;
};

TEST(FitsReader, ChannelIsA32BitIntegerOrItsDefault) {
    // A CHNLNUM beyond the range of a 32-bit integer cannot be read as one: it takes
    // the default 0 rather than the low bits of the number (4294967297 would be 1).
    const ChannelCase cases[] = {
        {"channel 2", {"CHNLNUM", 2}, 2},
        {"negative", {"CHNLNUM", -1}, -1},
        {"largest 32-bit value", {"CHNLNUM", 2147483647LL}, 2147483647},
        {"2^32 + 1", {"CHNLNUM", 4294967297LL}, 0},
        {"below the 32-bit range", {"CHNLNUM", -2147483649LL}, 0},
        {"a fraction is cut toward zero", {"CHNLNUM", 2.7}, 2},
        {"a number in quotes", {"CHNLNUM", "3"}, 3},
        // An unreadable value of 28 characters or more once made CFITSIO's integer
        // conversion overflow its message buffer and abort the run (found by fuzzing).
        {"a long text", {"CHNLNUM", "abcdefghijklmnopqrstuvwxyz0123456789"}, 0},
    };
    for (const ChannelCase& c : cases) {
        TempDir dir;
        EXPECT_EQ(read_header(dir, {c.keyword}).header.band, c.expected_band) << c.name;
    }
}

struct InstrumentCase {
    const char* value;  ///< INSTRUME value; nullptr: no INSTRUME keyword
    const char* expected;
};

class FitsReaderInstrument : public ::testing::TestWithParam<InstrumentCase> {};

TEST_P(FitsReaderInstrument, IsTheFirstFourCharacters) {
    TempDir dir;
    std::vector<FitsKeyword> keywords;
    if (GetParam().value) keywords.emplace_back("INSTRUME", GetParam().value);
    EXPECT_EQ(read_header(dir, keywords).header.instrument, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FitsReaderInstrument,
    ::testing::Values(InstrumentCase{"IRAC", "IRAC"}, InstrumentCase{"IRAC_WARM", "IRAC"},
                      InstrumentCase{nullptr, "IRAC"}, InstrumentCase{"MIPS", "MIPS"},
                      InstrumentCase{"WIRCAM", "WIRC"}, InstrumentCase{"AB", "AB"}));

TEST(FitsReader, PacksThePixelsOfTheFirstPlaneRowAfterRow) {
    struct Case {
        const char* name;
        std::vector<long> axes;
    };
    // Pixel values 0, 1, 2, ... in file order; a cube's first plane is its first
    // nx * ny values.
    const Case cases[] = {{"image of 3 x 2", {3, 2}}, {"cube of 3 x 2 x 2", {3, 2, 2}}};
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("image.fits");
        std::vector<float> values(
            static_cast<std::size_t>(c.axes[0] * c.axes[1] * (c.axes.size() > 2 ? c.axes[2] : 1)));
        for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>(k);
        write_fits_image(path, c.axes, values);
        std::vector<float> pixels;
        std::ostringstream out;
        const auto info = readimage(path, pixels, out);
        ASSERT_TRUE(info) << c.name << ": " << out.str();
        EXPECT_EQ(info->nx, 3) << c.name;
        EXPECT_EQ(info->ny, 2) << c.name;
        EXPECT_EQ(pixels, (std::vector<float>{0, 1, 2, 3, 4, 5})) << c.name;
    }
}

TEST(FitsReader, UndefinedFloatPixelsBecomeMinus999) {
    TempDir dir;
    const std::string path = dir.file("nan.fits");
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // CFITSIO counts every value with an all-ones exponent as undefined: +-Inf too.
    write_fits_image(path, 3, 2, {nan, -1.0e30f, -998.5f, 5.0f, inf, -inf});
    std::vector<float> pixels;
    std::ostringstream out;
    ASSERT_TRUE(readimage(path, pixels, out)) << out.str();
    EXPECT_EQ(pixels, (std::vector<float>{-999.0f, -1.0e30f, -998.5f, 5.0f, -999.0f, -999.0f}));
}

struct UnreadableCase {
    const char* name;
    const char* file_name;
    std::function<void(const TempDir&)> make;  ///< what stands in the directory
};

TEST(FitsReader, UnreadableFilePrintsTheMessageAndChangesNothing) {
    const UnreadableCase cases[] = {
        {"missing file", "absent.fits", [](const TempDir&) {}},
        {"text file", "text.fits",
         [](const TempDir& dir) {
             testing::write_text(dir.file("text.fits"), "this is not a FITS file\n");
         }},
        {"header without image axes", "no_axes.fits",
         [](const TempDir& dir) {
             write_fits_image(dir.file("no_axes.fits"), std::vector<long>{}, {},
                              {{"INSTRUME", "IRAC"}});
         }},
        {"a single axis", "one_axis.fits",
         [](const TempDir& dir) {
             write_fits_image(dir.file("one_axis.fits"), std::vector<long>{4}, {1, 2, 3, 4});
         }},
        // In CFITSIO's extended file-name syntax "plain.fits[0]" is the primary HDU of
        // plain.fits; the reader looks for a file of exactly that name instead.
        {"name in CFITSIO's extended syntax", "plain.fits[0]",
         [](const TempDir& dir) {
             write_fits_image(dir.file("plain.fits"), 2, 1, {1, 2});
         }},
    };
    for (const UnreadableCase& c : cases) {
        TempDir dir;
        c.make(dir);
        std::vector<float> pixels = {7.0f, 7.0f};
        std::ostringstream out;
        EXPECT_FALSE(readimage(dir.file(c.file_name), pixels, out)) << c.name;
        EXPECT_EQ(out.str(), kNaxisFailureLine) << c.name;
        EXPECT_EQ(pixels, (std::vector<float>{7.0f, 7.0f})) << c.name;
    }
}

struct RefusalCase {
    const char* name;
    std::vector<long> axes;
    std::size_t capacity;
    const char* size;              ///< the size the message gives
    bool truncate = false;         ///< keep only the header and one block of data
    bool pixels_untouched = true;  ///< refused before the pixels are read
};

TEST(FitsReader, ImageThatCannotBeReadWholeIsAnInputError) {
    // One row or column too many for a plane is enough; 4097 pixels keep the file
    // small. Truncated data keeps the 2880-byte header and one of the 14 data blocks.
    const RefusalCase cases[] = {
        {"one column more than a plane", {kPlaneDim + 1, 1}, kPlaneCapacity, "4097 x 1"},
        {"one row more than a plane", {1, kPlaneDim + 1}, kPlaneCapacity, "1 x 4097"},
        {"more pixels than the buffer holds", {10, 10}, 99, "10 x 10"},
        {"an empty axis", {0, 5}, kPlaneCapacity, "0 x 5"},
        {"truncated data", {100, 100}, kPlaneCapacity, "100 x 100", true, false},
    };
    for (const RefusalCase& c : cases) {
        TempDir dir;
        const std::string path = dir.file("image.fits");
        const std::size_t n = static_cast<std::size_t>(c.axes[0] * c.axes[1]);
        write_fits_image(path, c.axes, std::vector<float>(n, 1.0f));
        if (c.truncate) std::filesystem::resize_file(path, 2 * 2880);
        std::vector<float> pixels = {7.0f};
        std::ostringstream out;
        try {
            readimage(path, pixels, out, c.capacity);
            ADD_FAILURE() << c.name << ": read";
        } catch (const InputError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << c.name << ": " << message;
            EXPECT_NE(message.find(c.size), std::string::npos) << c.name << ": " << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << c.name << ": " << message;
        }
        if (c.pixels_untouched) {
            EXPECT_EQ(pixels, std::vector<float>{7.0f}) << c.name;
        }
    }
}

TEST(FitsReader, ImageOfExactlyTheCapacityIsRead) {
    TempDir dir;
    const std::string path = dir.file("ten.fits");
    write_fits_image(path, 10, 10, std::vector<float>(100, 1.0f));
    std::vector<float> pixels;
    std::ostringstream out;
    EXPECT_TRUE(readimage(path, pixels, out, 100));
    EXPECT_EQ(pixels, std::vector<float>(100, 1.0f));
}

// ---- loadimage -----------------------------------------------------------------

/// The two planes of a load; each is 64 MB of lazily zero-filled address space.
struct Planes {
    std::unique_ptr<ImagePlane> image = std::make_unique<ImagePlane>();
    std::unique_ptr<ImagePlane> copy = std::make_unique<ImagePlane>();
};

TEST(FitsLoad, UnpacksPixelsIntoBothPlanes) {
    TempDir dir;
    std::string name = dir.file("frame.fits");
    write_fits_image(name, 3, 2, {11, 12, 13, 21, 22, 23});
    Planes planes;
    std::vector<float> scratch;
    std::ostringstream out;
    const auto info = loadimage(name, scratch, *planes.image, *planes.copy, false, out);
    ASSERT_TRUE(info) << out.str();
    for (int j = 1; j <= 2; ++j) {
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ((*planes.image)(i, j), 10.0f * j + i) << i << "," << j;
            EXPECT_EQ((*planes.copy)(i, j), 10.0f * j + i) << i << "," << j;
        }
    }
    EXPECT_EQ((*planes.image)(4, 1), 0.0f) << "outside the image the plane stays as it was";
    EXPECT_EQ(out.str(), "");
}

TEST(FitsLoad, BlankRuleInFloatImages) {
    TempDir dir;
    std::string name = dir.file("blanks.fits");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // -999 itself, values below it and undefined pixels become -998; -998.5 is above
    // -999 and stays.
    write_fits_image(name, 6, 1, {-999.0f, -1.0e30f, nan, -998.5f, -999.5f, 42.0f});
    Planes planes;
    std::vector<float> scratch;
    std::ostringstream out;
    ASSERT_TRUE(loadimage(name, scratch, *planes.image, *planes.copy, true, out));
    const float expected[] = {-998.0f, -998.0f, -998.0f, -998.5f, -998.0f, 42.0f};
    for (int i = 1; i <= 6; ++i) {
        EXPECT_EQ((*planes.image)(i, 1), expected[i - 1]) << "column " << i;
        EXPECT_EQ((*planes.copy)(i, 1), expected[i - 1]) << "column " << i;
    }
    // CFITSIO has already replaced the NaN: no "NAN pixels read" line.
    EXPECT_EQ(out.str().find("NAN pixels read"), std::string::npos) << out.str();
}

TEST(FitsLoad, BlankRuleInIntegerImages) {
    TempDir dir;
    std::string name = dir.file("integer.fits");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The fixture stores NaN as the BLANK value; BSCALE/BZERO are applied on reading.
    write_fits_image(name, 4, 1, {nan, 1002.5f, -5.0f, 0.0f},
                     {{"BLANK", -32768}, {"BSCALE", 0.5}, {"BZERO", 1000.0}}, testing::kShortImage);
    Planes planes;
    std::vector<float> scratch;
    std::ostringstream out;
    ASSERT_TRUE(loadimage(name, scratch, *planes.image, *planes.copy, false, out));
    EXPECT_EQ(scratch, (std::vector<float>{-999.0f, 1002.5f, -5.0f, 0.0f}));
    EXPECT_EQ((*planes.image)(1, 1), -998.0f);
    EXPECT_EQ((*planes.image)(2, 1), 1002.5f);
    EXPECT_EQ((*planes.image)(3, 1), -5.0f);
    EXPECT_EQ((*planes.copy)(1, 1), -998.0f);
}

struct NameCase {
    const char* name;
    std::string given;    ///< the name passed, inside the test directory
    std::string written;  ///< the file that exists ("" for none)
    bool verbose;
    std::string completed;  ///< the name afterwards
    bool read;
};

TEST(FitsLoad, CompletesTheNameWithFitsWhenItLacksTheEnding) {
    TempDir dir;
    // The directory's own part of a name, and 150 characters in all.
    const std::string prefix = dir.file("");
    const std::string long_name = prefix + std::string(150 - prefix.size(), 'x');
    const NameCase cases[] = {
        {"name without the ending", "a.fit", "a.fit.fits", true, "a.fit.fits", true},
        // Trailing blanks of a fixed-width field are not part of the name, and a name
        // that has the ending is left exactly as given.
        {"name with the ending and trailing blanks", "a.fits    ", "a.fits", true, "a.fits    ",
         true},
        {"upper-case ending", "A.FITS", "", true, "A.FITS.fits", false},
        {"quiet mode prints nothing", "quiet", "quiet.fits", false, "quiet.fits", true},
        // 150 characters leave room for ".f" only: the completed name is cut to 152.
        {"long name", long_name.substr(prefix.size()), "", false,
         long_name.substr(prefix.size()) + ".f", false},
    };
    for (const NameCase& c : cases) {
        if (!c.written.empty()) write_fits_image(dir.file(c.written), 2, 1, {1, 2});
        std::string name = prefix + c.given;
        Planes planes;
        std::vector<float> scratch;
        std::ostringstream out;
        EXPECT_EQ(loadimage(name, scratch, *planes.image, *planes.copy, c.verbose, out).has_value(),
                  c.read)
            << c.name;
        EXPECT_EQ(name, prefix + c.completed) << c.name;
        // The message shows the name as it was given, without its trailing blanks.
        const std::string expected_out =
            (c.verbose ? "reading image " + trimmed(prefix + c.given) + "\n" : std::string()) +
            (c.read ? "" : kNaxisFailureLine);
        EXPECT_EQ(out.str(), expected_out) << c.name;
    }
}

TEST(FitsLoad, UnreadableFileLeavesThePlanesAlone) {
    TempDir dir;
    std::string name = dir.file("absent.fits");
    Planes planes;
    (*planes.image)(1, 1) = 5.0f;
    std::vector<float> scratch;
    std::ostringstream out;
    EXPECT_FALSE(loadimage(name, scratch, *planes.image, *planes.copy, true, out));
    EXPECT_EQ(out.str(), "reading image " + name + "\n" + kNaxisFailureLine);
    EXPECT_EQ((*planes.image)(1, 1), 5.0f);
    EXPECT_EQ((*planes.copy)(1, 1), 0.0f);
}

}  // namespace
}  // namespace pixelsalvager

namespace pixelsalvager {
namespace {

// The header values of cards held in memory are those of the same cards in a file:
// the library's frames are read by the file reader's own rules.
struct HeaderCase {
    const char* name;
    std::vector<testing::FitsKeyword> keywords;
};

class HeaderCardsInMemory : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCardsInMemory, ReadAsTheSameCardsInAFile) {
    const testing::TempDir dir;
    const std::string path = dir.file("cards.fits");
    testing::write_fits_image(path, 2, 2, {1, 2, 3, 4}, GetParam().keywords);
    std::vector<float> pixels;
    std::ostringstream out;
    const HeaderValues file = readimage(path, pixels, out).value().header;
    const HeaderValues memory = header_values_of_cards(testing::read_header_cards(path));
    EXPECT_EQ(memory.instrument, file.instrument);
    EXPECT_EQ(memory.band, file.band);
    EXPECT_EQ(memory.exptime_text, file.exptime_text);
    EXPECT_EQ(memory.fluxconv_text, file.fluxconv_text);
    EXPECT_EQ(memory.gain_text, file.gain_text);
    // Exact: the same CFITSIO conversions of the same text.
    const float file_values[] = {file.exptime,      file.fluxconv,     file.gain,
                                 file.plate.crval1, file.plate.crval2, file.plate.crpix1,
                                 file.plate.crpix2, file.plate.cdelt1, file.plate.cdelt2,
                                 file.plate.crota2};
    const float memory_values[] = {memory.exptime,      memory.fluxconv,     memory.gain,
                                   memory.plate.crval1, memory.plate.crval2, memory.plate.crpix1,
                                   memory.plate.crpix2, memory.plate.cdelt1, memory.plate.cdelt2,
                                   memory.plate.crota2};
    for (std::size_t k = 0; k < std::size(file_values); ++k)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(memory_values[k]),
                  std::bit_cast<std::uint32_t>(file_values[k]))
            << "value " << k << ": " << memory_values[k] << " in memory, " << file_values[k]
            << " from the file";
    EXPECT_EQ(header_number_of_cards(testing::read_header_cards(path), "CHNLNUM"),
              read_header_number(path, "CHNLNUM"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderCardsInMemory,
    ::testing::Values(
        HeaderCase{"irac_frame",
                   {{"INSTRUME", "IRAC_WARM"},
                    {"CHNLNUM", 2},
                    {"EXPTIME", 1.2},
                    {"FLUXCONV", 0.1469},
                    {"GAIN", 3.7},
                    {"CRVAL1", 318.6795},
                    {"CRVAL2", 20.75322},
                    {"CRPIX1", 128.5},
                    {"CRPIX2", 128.5},
                    {"CD1_1", -3.38e-4},
                    {"CD1_2", 2.1e-5},
                    {"CD2_1", 2.1e-5},
                    {"CD2_2", 3.38e-4}}},
        HeaderCase{"nothing_but_size", {}},
        HeaderCase{"unreadable_values",
                   {{"EXPTIME", "soon"}, {"CHNLNUM", "abcdefghijklmnopqrstuvwxyz0123"}}},
        HeaderCase{"cdelt_and_crota2",
                   {{"CDELT1", -3.4e-4}, {"CDELT2", 3.4e-4}, {"CROTA2", 12.5}, {"GAIN", 1e300}}}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// A float pixel as the file reader returns it: CFITSIO's undefined values (NaN, +-Inf)
// are -999 and its underflows (denormals, -0) are 0.
TEST(PixelsAsRead, InMemoryFollowTheFileReader) {
    const float values[] = {1.5f,
                            -2.25f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::denorm_min(),
                            -0.0f,
                            0.0f,
                            -999.0f,
                            3.4e38f};
    const std::vector<float> stored(std::begin(values), std::end(values));
    const testing::TempDir dir;
    const std::string path = dir.file("values.fits");
    testing::write_fits_image(path, static_cast<int>(stored.size()), 1, stored);
    std::vector<float> read;
    std::ostringstream out;
    ASSERT_TRUE(readimage(path, read, out).has_value());
    ASSERT_EQ(read.size(), stored.size());
    for (std::size_t k = 0; k < stored.size(); ++k)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(as_read_from_file(stored[k])),
                  std::bit_cast<std::uint32_t>(read[k]))
            << "value " << stored[k] << ": " << as_read_from_file(stored[k]) << " in memory, "
            << read[k] << " from the file";
}

}  // namespace
}  // namespace pixelsalvager
