// writeimage, deletefile and faccess: header copied from a template, cut-out sizes,
// the repair COMMENT card, replacing files safely, integer templates, and a check
// of every written file with fitsverify.

#include "fits/image_writer.h"

#include <fitsio.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <sstream>

#include "base/errors.h"
#include "fits/image_reader.h"
#include "support/fits_fixture.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

namespace fs = std::filesystem;
using testing::find_card;
using testing::FitsKeyword;
using testing::read_fits_image;
using testing::read_header_cards;
using testing::TempDir;
using testing::write_fits_image;

constexpr const char* kRepairCard =
    "COMMENT = 'IRAC saturation-rectified BCD' / created by Quillomar (Ombrelab)";

/// Header keywords of a small BCD-like template.
std::vector<FitsKeyword> bcd_keywords() {
    return {{"INSTRUME", "IRAC", "Spitzer instrument"},
            {"CHNLNUM", 1, "instrument channel"},
            {"EXPTIME", 10.4, "[sec] effective integration time"},
            {"FLUXCONV", 0.1069},
            {"GAIN", 3.7},
            {"BUNIT", "MJy/sr"},
            {"CRVAL1", 83.8221},
            {"CRVAL2", -5.3911},
            {"CRPIX1", 128.5},
            {"CRPIX2", 128.5},
            {"CD1_1", -0.000339},
            {"CD1_2", 0.0},
            {"CD2_1", 0.0},
            {"CD2_2", 0.000339}};
}

/// `n` values 0, 1, 2, ... (distinct, exact in float).
std::vector<float> ramp(std::size_t n) {
    std::vector<float> values(n);
    for (std::size_t k = 0; k < n; ++k) values[k] = static_cast<float>(k);
    return values;
}

/// Names of the files in `dir`, sorted.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> without(std::vector<std::string> cards,
                                 const std::vector<std::string>& keywords) {
    cards.erase(
        std::remove_if(cards.begin(), cards.end(),
                       [&](const std::string& card) {
                           for (const std::string& k : keywords)
                               if (card.rfind(k + " ", 0) == 0 || card.rfind(k + "=", 0) == 0)
                                   return true;
                           return false;
                       }),
        cards.end());
    return cards;
}

void expect_valid_fits(const std::string& path) {
    const testing::FitsVerifyResult result = testing::run_fitsverify(path);
    EXPECT_TRUE(result.passed) << "fitsverify exit status " << result.exit_status << ":\n"
                               << result.output;
}

int count_cards_with(const std::vector<std::string>& cards, const std::string& text) {
    return static_cast<int>(std::count_if(cards.begin(), cards.end(), [&](const std::string& card) {
        return card.find(text) != std::string::npos;
    }));
}

TEST(FitsWriter, CutOutGetsItsOwnSizeAndTheTemplatesOtherCards) {
    TempDir dir;
    const std::string bcd = dir.file("bcd.fits");
    write_fits_image(bcd, 256, 256, std::vector<float>(256 * 256, 1.0f), bcd_keywords());
    const std::string out = dir.file("star.res.fits");

    writeimage(31, 31, ramp(961), bcd, out, 0);

    const auto image = read_fits_image(out);
    EXPECT_EQ(image.bitpix, -32);
    EXPECT_EQ(image.axes, (std::vector<long>{31, 31}));
    EXPECT_EQ(image.values, ramp(961));

    const auto cards = read_header_cards(out);
    const auto template_cards = read_header_cards(bcd);
    EXPECT_EQ(find_card(cards, "NAXIS1"), "NAXIS1  =                   31 / array size");
    EXPECT_EQ(find_card(cards, "NAXIS2"), "NAXIS2  =                   31 / array size");
    // NAXIS1/NAXIS2 stay where FITS wants them, right after NAXIS.
    ASSERT_GE(cards.size(), 5u);
    EXPECT_EQ(cards[3].substr(0, 8), "NAXIS1  ");
    EXPECT_EQ(cards[4].substr(0, 8), "NAXIS2  ");
    // Apart from the size and the added card, the header is the template's, in order.
    std::vector<std::string> copied(cards.begin(), cards.end() - 1);
    EXPECT_EQ(without(copied, {"NAXIS1", "NAXIS2"}), without(template_cards, {"NAXIS1", "NAXIS2"}));
    EXPECT_EQ(cards.back(), kRepairCard);
    expect_valid_fits(out);
}

/// A header value as CFITSIO reads it, or NaN when the keyword is missing.
double header_number(const std::string& path, const char* keyword) {
    fitsfile* fptr = nullptr;
    int status = 0;
    double value = std::numeric_limits<double>::quiet_NaN();
    fits_open_file(&fptr, path.c_str(), READONLY, &status);
    fits_read_key_dbl(fptr, keyword, &value, nullptr, &status);
    if (status != 0) value = std::numeric_limits<double>::quiet_NaN();
    int close_status = 0;
    fits_close_file(fptr, &close_status);
    return value;
}

// A cut-out keeps every pixel's place on the sky: its pixel (i, j) is the frame's
// (i + first_col - 1, j + first_row - 1), so each reference pixel moves by the
// cut-out's origin and the SIP polynomials, taken about CRPIX, stay as they are.
TEST(FitsWriter, CutOutHeaderPlacesItsPixelsWhereTheyLieOnTheFrame) {
    struct Case {
        const char* name;
        int first_col, first_row;
        bool frame_has_ltv;  ///< the frame is itself a cut-out of a larger one (LTV1 = -20)
        double crpix1, crpix2, crpix1a, ltv1, ltv2;
    };
    const Case cases[] = {
        {"inside the frame", 101, 51, false, 28.5, 78.5, -90.0, -100.0, -50.0},
        {"over the lower-left edge", -3, -9, false, 132.5, 138.5, 14.0, 4.0, 10.0},
        {"a frame with IRAF's LTV", 101, 51, true, 28.5, 78.5, -90.0, -120.0, -50.0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string bcd = dir.file("bcd.fits");
        std::vector<FitsKeyword> keywords = bcd_keywords();
        keywords.push_back({"CTYPE1", "RA---TAN-SIP"});
        keywords.push_back({"CTYPE2", "DEC--TAN-SIP"});
        keywords.push_back({"A_ORDER", 2});
        keywords.push_back({"A_2_0", 1.5e-6});
        keywords.push_back({"B_ORDER", 2});
        keywords.push_back({"B_0_2", -2.5e-6});
        keywords.push_back({"CRPIX1A", 10.0, "an alternate WCS, in the frame's pixels"});
        if (c.frame_has_ltv) keywords.push_back({"LTV1", -20.0});
        write_fits_image(bcd, 256, 256, std::vector<float>(256 * 256, 1.0f), keywords);
        const std::string out = dir.file("star.res.fits");
        CutoutHeader header;
        header.first_col = c.first_col;
        header.first_row = c.first_row;
        header.bunit = "";
        header.bunit_comment = "dimensionless ratio";
        header.comments = {"first comment", "second comment"};
        write_cutout_file(31, 31, ramp(961), bcd, out, header).commit();

        EXPECT_EQ(read_fits_image(out).values, ramp(961)) << c.name;
        EXPECT_EQ(header_number(out, "CRPIX1"), c.crpix1) << c.name;
        EXPECT_EQ(header_number(out, "CRPIX2"), c.crpix2) << c.name;
        EXPECT_EQ(header_number(out, "CRPIX1A"), c.crpix1a) << c.name;
        EXPECT_TRUE(std::isnan(header_number(out, "CRPIX2A"))) << c.name << ": none to move";
        EXPECT_EQ(header_number(out, "LTV1"), c.ltv1) << c.name;
        EXPECT_EQ(header_number(out, "LTV2"), c.ltv2) << c.name;
        // Everything else of the plate stays.
        for (const char* keyword : {"CRVAL1", "CRVAL2", "CD1_1", "CD2_2", "A_2_0", "B_0_2"})
            EXPECT_EQ(header_number(out, keyword), header_number(bcd, keyword))
                << c.name << " " << keyword;
        const auto cards = read_header_cards(out);
        // CFITSIO pads a string value to 8 characters; FITS readers drop trailing blanks,
        // so the unit reads as "", dimensionless.
        EXPECT_EQ(find_card(cards, "BUNIT"), "BUNIT   = '        '           / dimensionless ratio")
            << c.name;
        EXPECT_EQ(count_cards_with(cards, "COMMENT first comment"), 1) << c.name;
        EXPECT_EQ(count_cards_with(cards, "COMMENT second comment"), 1) << c.name;
        expect_valid_fits(out);
    }
}

TEST(FitsWriter, FullImageKeepsTheTemplatesSize) {
    TempDir dir;
    const std::string bcd = dir.file("bcd.fits");
    write_fits_image(bcd, 8, 6, std::vector<float>(48, 3.0f), bcd_keywords());
    const auto template_cards = read_header_cards(bcd);
    for (int kind : {1, 2}) {
        const std::string out = dir.file("kind" + std::to_string(kind) + ".fits");
        writeimage(8, 6, ramp(48), bcd, out, kind);
        const auto cards = read_header_cards(out);
        // Every template card, unchanged and in order, then the COMMENT card.
        ASSERT_EQ(cards.size(), template_cards.size() + 1) << "kind " << kind;
        EXPECT_EQ(std::vector<std::string>(cards.begin(), cards.end() - 1), template_cards);
        EXPECT_EQ(cards.back(), kRepairCard);
        const auto image = read_fits_image(out);
        EXPECT_EQ(image.axes, (std::vector<long>{8, 6}));
        EXPECT_EQ(image.values, ramp(48));
        expect_valid_fits(out);
    }
}

TEST(FitsWriter, BlankPixelsOfAFloatImageAreWrittenAsTheyAre) {
    TempDir dir;
    const std::string bcd = dir.file("bcd.fits");
    write_fits_image(bcd, 4, 1, {0, 0, 0, 0}, bcd_keywords());
    const std::string out = dir.file("fixed.fits");
    const float inf = std::numeric_limits<float>::infinity();
    writeimage(4, 1, {-inf, 1.5f, std::numeric_limits<float>::quiet_NaN(), -500.0f}, bcd, out, 1);
    const auto image = read_fits_image(out, /*mark_undefined=*/false);
    EXPECT_EQ(image.values[0], -inf);
    EXPECT_EQ(image.values[1], 1.5f);
    EXPECT_TRUE(std::isnan(image.values[2]));
    EXPECT_EQ(image.values[3], -500.0f);
    expect_valid_fits(out);
}

TEST(FitsWriter, ExactlyOneRepairCommentAfterAllCopiedCards) {
    TempDir dir;
    const std::string bcd = dir.file("bcd.fits");
    write_fits_image(bcd, 3, 3, ramp(9), bcd_keywords());
    const std::string first = dir.file("first.fits");
    writeimage(3, 3, ramp(9), bcd, first, 1);
    // A product used as the template of another keeps a single card.
    const std::string second = dir.file("second.fits");
    writeimage(3, 3, ramp(9), first, second, 1);
    for (const std::string& path : {first, second}) {
        const auto cards = read_header_cards(path);
        EXPECT_EQ(count_cards_with(cards, "IRAC saturation-rectified BCD"), 1) << path;
        EXPECT_EQ(cards.back(), kRepairCard) << path;
        expect_valid_fits(path);
    }
    EXPECT_EQ(read_header_cards(first), read_header_cards(second));
}

TEST(FitsWriter, ReplacesAFileInTheWayEveryTime) {
    TempDir dir;
    const std::string bcd = dir.file("bcd.fits");
    write_fits_image(bcd, 2, 2, {1, 2, 3, 4}, bcd_keywords());
    const std::string out = dir.file("fixed.fits");
    testing::write_text(out, "an earlier file of the same name, not even FITS\n");
    for (int round = 1; round <= 3; ++round) {
        const std::vector<float> values = {10.0f * round, 1, 2, 3};
        writeimage(2, 2, values, bcd, out, 1);
        EXPECT_EQ(read_fits_image(out).values, values) << "round " << round;
        expect_valid_fits(out);
    }
    // No temporary file is left beside the product.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"bcd.fits", "fixed.fits"}));
}

TEST(FitsWriter, TrailingBlanksAreNotPartOfTheNames) {
    TempDir dir;
    const std::string bcd = dir.file("bcd.fits");
    write_fits_image(bcd, 2, 1, {1, 2});
    writeimage(2, 1, {5, 6}, bcd + "  ", dir.file("out.fits") + "     ", 1);
    EXPECT_EQ(read_fits_image(dir.file("out.fits")).values, (std::vector<float>{5, 6}));
}

TEST(FitsWriter, IntegerTemplateStoresRoundedValuesAndBlanks) {
    TempDir dir;
    const std::string bcd = dir.file("bcd16.fits");
    std::vector<FitsKeyword> keywords = bcd_keywords();
    keywords.insert(keywords.end(), {{"BSCALE", 0.5}, {"BZERO", 1000.0}, {"BLANK", -32768}});
    write_fits_image(bcd, 5, 1, {1000, 1000, 1000, 1000, 1000}, keywords, testing::kShortImage);
    const std::string out = dir.file("fixed.fits");
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    writeimage(5, 1, {1000.26f, -inf, 999.0f, nan, 1000.74f}, bcd, out, 1);

    const auto image = read_fits_image(out);
    EXPECT_EQ(image.bitpix, 16);
    // Stored as the nearest multiple of BSCALE = 0.5 (via BZERO); blanks as BLANK.
    EXPECT_EQ(image.values[0], 1000.5f);
    EXPECT_TRUE(std::isnan(image.values[1]));
    EXPECT_EQ(image.values[2], 999.0f);
    EXPECT_TRUE(std::isnan(image.values[3]));
    EXPECT_EQ(image.values[4], 1000.5f);
    expect_valid_fits(out);
}

TEST(FitsWriter, CubeTemplateGivesATwoDimensionalImage) {
    TempDir dir;
    const std::string bcd = dir.file("cube.fits");
    write_fits_image(bcd, std::vector<long>{4, 3, 2}, ramp(24), bcd_keywords());
    const std::string out = dir.file("fixed.fits");
    writeimage(4, 3, ramp(12), bcd, out, 1);
    const auto image = read_fits_image(out);
    EXPECT_EQ(image.axes, (std::vector<long>{4, 3}));
    EXPECT_EQ(image.values, ramp(12));
    EXPECT_EQ(find_card(read_header_cards(out), "NAXIS3"), "");
    expect_valid_fits(out);
}

TEST(FitsWriter, ChecksumsAreRecomputedForTheNewData) {
    TempDir dir;
    const std::string bcd = dir.file("bcd.fits");
    // Stale values: the writer must not copy checksums that describe other data.
    std::vector<FitsKeyword> keywords = bcd_keywords();
    keywords.insert(keywords.end(), {{"CHECKSUM", "0000000000000000"}, {"DATASUM", "0"}});
    write_fits_image(bcd, 3, 2, ramp(6), keywords);
    const std::string out = dir.file("fixed.fits");
    writeimage(3, 2, {9, 8, 7, 6, 5, 4}, bcd, out, 1);

    fitsfile* fptr = nullptr;
    int status = 0;
    fits_open_diskfile(&fptr, out.c_str(), READONLY, &status);
    ASSERT_EQ(status, 0);
    int data_ok = 0;
    int hdu_ok = 0;
    fits_verify_chksum(fptr, &data_ok, &hdu_ok, &status);
    fits_close_file(fptr, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(data_ok, 1) << "DATASUM must match the data written";
    EXPECT_EQ(hdu_ok, 1) << "CHECKSUM must match the HDU written";
    expect_valid_fits(out);
}

TEST(FitsWriter, HistoryCardsCloseTheHeaderAndKeepTheChecksumsTrue) {
    TempDir dir;
    const std::string bcd = dir.file("bcd.fits");
    std::vector<FitsKeyword> keywords = bcd_keywords();
    keywords.insert(keywords.end(), {{"CHECKSUM", "0000000000000000"}, {"DATASUM", "0"}});
    write_fits_image(bcd, 3, 2, ramp(6), keywords);
    const std::string out = dir.file("fixed.fits");
    writeimage(3, 2, {9, 8, 7, 6, 5, 4}, bcd, out, 1);
    // Enough cards to need a second header block (36 cards a block).
    std::vector<std::string> history;
    for (int k = 0; k < 40; ++k) history.push_back("line " + std::to_string(k) + " = value");
    history.push_back(std::string(72, 'x'));
    add_history_cards(out, "fixed.fits", history);

    const auto cards = testing::read_header_cards(out);
    ASSERT_GE(cards.size(), history.size());
    for (std::size_t k = 0; k < history.size(); ++k) {
        const std::string& card = cards[cards.size() - history.size() + k];
        EXPECT_EQ(card.substr(0, 8 + history[k].size()), "HISTORY " + history[k]);
    }
    fitsfile* fptr = nullptr;
    int status = 0;
    fits_open_diskfile(&fptr, out.c_str(), READONLY, &status);
    int data_ok = 0, hdu_ok = 0;
    fits_verify_chksum(fptr, &data_ok, &hdu_ok, &status);
    fits_close_file(fptr, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(data_ok, 1);
    EXPECT_EQ(hdu_ok, 1) << "CHECKSUM must describe the header with its HISTORY cards";
    expect_valid_fits(out);
    std::vector<float> pixels;
    std::ostringstream quiet;
    ASSERT_TRUE(readimage(out, pixels, quiet));
    EXPECT_EQ(pixels, (std::vector<float>{9, 8, 7, 6, 5, 4}));

    // A text longer than a card is refused, never cut by CFITSIO.
    EXPECT_THROW(add_history_cards(out, "fixed.fits", {std::string(73, 'y')}), OutputError);
}

TEST(FitsWriter, MissingTemplateThrowsInputErrorNamingIt) {
    TempDir dir;
    const std::string bcd = dir.file("absent.fits");
    const std::string out = dir.file("fixed.fits");
    testing::write_text(out, "old product\n");
    try {
        writeimage(2, 1, {1, 2}, bcd, out, 1);
        ADD_FAILURE() << "no error for a missing template";
    } catch (const InputError& error) {
        EXPECT_NE(std::string(error.what()).find(bcd), std::string::npos) << error.what();
    }
    EXPECT_EQ(testing::read_text(out), "old product\n");
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"fixed.fits"});
}

TEST(FitsWriter, TemplateCanBeTheTargetItself) {
    TempDir dir;
    const std::string path = dir.file("bcd.fits");
    write_fits_image(path, 2, 2, {1, 2, 3, 4}, bcd_keywords());
    writeimage(2, 2, {4, 3, 2, 1}, path, path, 1);
    EXPECT_EQ(read_fits_image(path).values, (std::vector<float>{4, 3, 2, 1}));
    expect_valid_fits(path);
}

/// Every file and directory below `dir` with the contents of the files, so that a
/// test can tell that a failed write changed nothing at all.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        entries[name] = entry.is_directory() ? "<directory>" : testing::read_text(entry.path());
    }
    return entries;
}

struct RefusedWriteCase {
    const char* name;
    /// Makes the template and whatever stands in the way; returns the target.
    std::function<std::string(const TempDir&)> prepare;
    int nx = 2;
    int ny = 1;
    std::vector<float> values = {5, 6};
    int image_kind = 1;
    const char* why = "";            ///< a part of the message
    bool needs_permissions = false;  ///< meaningless for root, who writes anywhere
};

/// Writes the template every case uses: a 2 x 1 float image with the BCD's keywords.
std::string float_template(const TempDir& dir) {
    write_fits_image(dir.file("bcd.fits"), 2, 1, {1, 2}, bcd_keywords());
    return dir.file("bcd.fits");
}

/// The same as a 16-bit integer image without BLANK: it can hold neither a blank
/// pixel nor a value beyond 16 bits.
std::string integer_template(const TempDir& dir) {
    write_fits_image(dir.file("bcd.fits"), 2, 1, {1, 2}, bcd_keywords(), testing::kShortImage);
    return dir.file("bcd.fits");
}

void expect_refused_and_nothing_changed(const RefusedWriteCase& c, bool integer) {
    if (c.needs_permissions && ::geteuid() == 0) return;
    TempDir dir;
    const std::string bcd = integer ? integer_template(dir) : float_template(dir);
    const std::string out = c.prepare(dir);
    const auto before = snapshot(dir.path());
    try {
        writeimage(c.nx, c.ny, c.values, bcd, out, c.image_kind);
        ADD_FAILURE() << c.name << ": written";
    } catch (const OutputError& error) {
        const std::string message = error.what();
        // The message names the target (up to a NUL it may hold).
        EXPECT_EQ(message.find(out.substr(0, out.find('\0'))), 0u) << c.name << ": " << message;
        EXPECT_NE(message.find(c.why), std::string::npos) << c.name << ": " << message;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all);
    EXPECT_EQ(snapshot(dir.path()), before) << c.name;
}

TEST(FitsWriter, TargetThatCannotBeWrittenIsAnOutputErrorAndChangesNothing) {
    const auto beside = [](const char* name) {
        return [name](const TempDir& dir) { return dir.file(name); };
    };
    const RefusedWriteCase cases[] = {
        {"missing directory", beside("no-such-dir/fixed.fits"), 2, 1, {5, 6}, 1, "the directory "},
        {"a file where the directory should be",
         beside("bcd.fits/fixed.fits"),
         2,
         1,
         {5, 6},
         1,
         "is not a directory"},
        {"a directory in the way",
         [](const TempDir& dir) {
             fs::create_directory(dir.path() / "fixed.fits");
             return dir.file("fixed.fits");
         }},
        {"directory not writable, earlier product in it",
         [](const TempDir& dir) {
             const fs::path products = dir.path() / "products";
             fs::create_directory(products);
             testing::write_text((products / "fixed.fits").string(), "earlier product");
             fs::permissions(products, fs::perms::owner_read | fs::perms::owner_exec);
             return (products / "fixed.fits").string();
         },
         2,
         1,
         {5, 6},
         1,
         "is not writable",
         true},
        // Read only up to the NUL, "bcd.fits<NUL>x" would name the template itself.
        {"name holding a NUL character",
         [](const TempDir& dir) { return dir.file("bcd.fits") + std::string("\0x", 2); },
         2,
         1,
         {5, 6},
         1,
         "NUL"},
    };
    for (const RefusedWriteCase& c : cases) expect_refused_and_nothing_changed(c, false);
}

// A write that fails half-way (a full disk) says why: CFITSIO's own message ends at
// "Error writing data buffer to file:". The file-size limit stands in for the full disk
// here: its failed write gives EFBIG where a full disk gives ENOSPC, by the same path.
TEST(FitsWriter, AFailedWriteNamesTheSystemsReason) {
    TempDir dir;
    const std::string bcd = dir.file("bcd.fits");
    write_fits_image(bcd, 200, 200, std::vector<float>(40000, 3.0f), bcd_keywords());
    testing::write_text(dir.file("fixed.fits"), "earlier product");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*saved_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4 * 2880;  // the header and a little of the 160000 bytes of data
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        writeimage(200, 200, std::vector<float>(40000, 1.0f), bcd, dir.file("fixed.fits"), 1);
    } catch (const OutputError& error) {
        message = error.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);
    EXPECT_EQ(message.rfind(dir.file("fixed.fits") + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
    EXPECT_EQ(testing::read_text(dir.file("fixed.fits")), "earlier product");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(FitsWriter, ValuesTheTemplatesTypeCannotHoldAreAnOutputErrorAndChangeNothing) {
    // The write fails after the temporary file was created and filled with the
    // header: the earlier product stays and no temporary file is left.
    const auto earlier_product = [](const TempDir& dir) {
        testing::write_text(dir.file("fixed.fits"), "earlier product");
        return dir.file("fixed.fits");
    };
    const float inf = std::numeric_limits<float>::infinity();
    const RefusedWriteCase cases[] = {
        {"blank pixel, integer template without BLANK",
         earlier_product,
         2,
         1,
         {-inf, 7},
         1,
         "BLANK"},
        // CFITSIO's overflow is reported, never clipped.
        {"value beyond 16 bits", earlier_product, 2, 1, {1.0e6f, 7}, 1, "do not fit"},
    };
    for (const RefusedWriteCase& c : cases) expect_refused_and_nothing_changed(c, true);
}

TEST(FitsWriter, SizeThatDoesNotFitIsAnOutputErrorAndChangesNothing) {
    const auto target = [](const TempDir& dir) { return dir.file("fixed.fits"); };
    const RefusedWriteCase cases[] = {
        // Only a cut-out (image kind 0) may differ from the template's 2 x 1.
        {"repaired image of another size", target, 1, 1, {5}, 1, "only a cut-out"},
        {"uncertainty image of another size", target, 2, 2, {5, 6, 7, 8}, 2, "only a cut-out"},
        {"fewer values than pixels", target, 2, 1, {5}, 1, "only 1 values given"},
        {"no columns", target, 0, 1, {5, 6}, 0, "0 x 1 pixels"},
        {"no rows", target, 2, 0, {5, 6}, 0, "2 x 0 pixels"},
    };
    for (const RefusedWriteCase& c : cases) expect_refused_and_nothing_changed(c, false);
}

// ---- deletefile and faccess ------------------------------------------------------

struct DeleteCase {
    const char* name;
    const char* what;    ///< "file", "directory" or "" (nothing) at the name
    std::string suffix;  ///< appended to the name passed
    int status_in;
    bool removed;
    int status_out;
};

TEST(FitsHousekeeping, DeletefileRemovesAFileUnlessAnErrorCameBefore) {
    const DeleteCase cases[] = {
        {"a file, trailing blanks ignored", "file", "   ", 0, true, 0},
        {"no file: not an error", "", "", 0, false, 0},
        // A negative status does not stop the removal and is cleared.
        {"a file after a negative status", "file", "", -3, true, 0},
        {"a file after an error", "file", "", 105, false, 105},
        {"a directory is never removed", "directory", "", 0, false, 0},
        // Read only up to the NUL, the name would be that of the file.
        {"a name holding a NUL names no file", "file", std::string("\0x", 2), 0, false, 0},
    };
    for (const DeleteCase& c : cases) {
        TempDir dir;
        const fs::path path = dir.path() / "old.fits";
        if (std::string(c.what) == "file") testing::write_text(path.string(), "x");
        if (std::string(c.what) == "directory") fs::create_directory(path);
        int status = c.status_in;
        deletefile(path.string() + c.suffix, status);
        EXPECT_EQ(status, c.status_out) << c.name;
        EXPECT_EQ(fs::exists(path), !c.removed && std::string(c.what) != "") << c.name;
    }
}

TEST(FitsHousekeeping, FaccessTellsAndRemovesOnRequest) {
    struct Case {
        const char* name;
        bool exists;
        std::string suffix;
        bool remove_flag;
        bool answer;
        bool exists_after;
    };
    const Case cases[] = {
        {"no file", false, "", false, false, false},
        {"no file, removal asked", false, "", true, false, false},
        {"a file", true, "", false, true, true},
        {"a file, removal asked, trailing blanks ignored", true, "  ", true, true, false},
        {"a name holding a NUL names no file", true, std::string("\0x", 2), true, false, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("product.fits");
        if (c.exists) testing::write_text(path, "x");
        EXPECT_EQ(faccess(path + c.suffix, c.remove_flag), c.answer) << c.name;
        EXPECT_EQ(fs::exists(path), c.exists_after) << c.name;
    }
}

}  // namespace
}  // namespace pixelsalvager
