#include "catalog/star_catalog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "astrometry/coord_pos.h"
#include "base/errors.h"
#include "support/run_program.h"
#include "support/star_table_forms.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

using testing::TempDir;

constexpr const char* kHeaderErrorLine = "ERROR -- problem with stars file header\n";

/// Reference point (150, 30) at pixel (50, 50) of a 100 x 100 image, 1.22 arcsec
/// pixels, north up, east left. A star at the reference point lands on the reference
/// pixel exactly (the rotation leaves offsets of order 1e-12 pixel).
PlateSolution test_plate(float crpix1 = 50.0f, float crpix2 = 50.0f) {
    PlateSolution plate;
    plate.crval1 = 150.0f;
    plate.crval2 = 30.0f;
    plate.crpix1 = crpix1;
    plate.crpix2 = crpix2;
    plate.cdelt1 = 0.00034f;
    plate.cdelt2 = 0.00034f;
    return plate;
}

std::string lines(const std::vector<std::string>& text) {
    std::string out;
    for (const std::string& line : text) out += line + "\n";
    return out;
}

/// The header of the small tables: ra, dec, j_m, k_m between bars.
const std::string kHeader = "|    ra     |    dec    |  j_m  |  k_m  |";

/// One data row at the reference point, with J and K as written.
std::string row(const std::string& j, const std::string& k, const std::string& ra = "150.0",
                const std::string& dec = "30.0") {
    return "  " + ra + "  " + dec + "  " + j + "  " + k;
}

struct LoadSetup {
    int nx = 100;
    int ny = 100;
    float kmag_limit = 99.0f;
    float color_ref = 0.0f;
    bool verbose = false;
    bool user_table = false;  ///< read as the user table of line 2, not the 2MASS list
    PlateSolution plate = test_plate();
};

struct Loaded {
    StarList stars;
    std::string console;
    std::string path;
};

/// Writes `text` as stars.tbl in a fresh directory and loads it as the 2MASS list (or
/// as the user table). The console holds the cautions too (no error stream).
Loaded load_text(const std::string& text, const LoadSetup& s = {}) {
    TempDir dir;
    Loaded out;
    out.path = dir.file("stars.tbl");
    testing::write_text(out.path, text);
    std::ostringstream console;
    Messages messages(console);
    out.stars =
        load2mass(s.nx, s.ny, s.kmag_limit, s.plate, s.user_table, s.user_table ? out.path : "null",
                  s.user_table ? "absent.tbl" : out.path, s.color_ref, s.verbose, messages);
    out.console = console.str();
    return out;
}

// ---------------------------------------------------------------- header_parse

struct ColumnCase {
    const char* name;
    const char* header;  // bars already blanked
    const char* column;
    int expected;
};

void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }

class HeaderParse : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(HeaderParse, FindsTheColumnByExactName) {
    const ColumnCase& c = GetParam();
    EXPECT_EQ(header_parse(c.header, c.column), c.expected);
}

constexpr const char* kFourColumns = "    ra        dec        j_m     k_m    ";
constexpr const char* kSixColumns = " designation  ra  dec  j_m  h_m  k_m ";

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderParse,
    ::testing::Values(
        ColumnCase{"ra_first", kFourColumns, "ra", 1},
        ColumnCase{"dec_second", kFourColumns, "dec", 2},
        ColumnCase{"j_third", kFourColumns, "j_m", 3},
        ColumnCase{"k_fourth", kFourColumns, "k_m", 4},
        ColumnCase{"ra_after_designation", kSixColumns, "ra", 2},
        ColumnCase{"dec_after_designation", kSixColumns, "dec", 3},
        ColumnCase{"j_after_designation", kSixColumns, "j_m", 4},
        ColumnCase{"k_after_h", kSixColumns, "k_m", 6},
        ColumnCase{"upper_case_is_another_name", " RA DEC ", "ra", 0},
        ColumnCase{"longer_word_is_another_name", " ra_deg dec ", "ra", 0},
        ColumnCase{"shorter_word_is_another_name", " r dec ", "ra", 0},
        ColumnCase{"absent", kFourColumns, "h_m", 0},
        ColumnCase{"trailing_blanks_of_the_name_are_padding", kFourColumns, "dec   ", 2},
        ColumnCase{"null_name_never_found", " ra null k_m ", "null", 0},
        ColumnCase{"name_starting_with_null_never_found", " ra nullity ", "nullity", 0},
        ColumnCase{"empty_header", "", "ra", 0},
        // Words are compared on 25 characters: a 26-character header word matches its
        // first 25 characters.
        ColumnCase{"compared_on_25_characters", " ra abcdefghijklmnopqrstuvwxyz ",
                   "abcdefghijklmnopqrstuvwxy", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the header search

TEST(Load2mass, HeaderOnLine99IsAccepted) {
    std::vector<std::string> text(98, "\\ keyword line");
    text.push_back(kHeader);
    text.push_back(row("8.0", "5.0"));
    const Loaded out = load_text(lines(text));
    EXPECT_EQ(out.stars.nstars(), 1);
    EXPECT_EQ(out.console, "");
}

TEST(Load2mass, HeaderOnLine100IsRefused) {
    std::vector<std::string> text(99, "\\ keyword line");
    text.push_back(kHeader);
    text.push_back(row("8.0", "5.0"));
    TempDir dir;
    const std::string path = dir.file("stars.tbl");
    testing::write_text(path, lines(text));
    std::ostringstream console;
    Messages messages(console);
    try {
        load2mass(100, 100, 99.0f, test_plate(), false, "null", path, 0.0f, false, messages);
        FAIL() << "no InputError";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()),
                  path +
                      ": no header line (a line starting with '|') within the first 99 lines (a "
                      "downloaded table with more lines before its header: give it with --stars)");
    }
    EXPECT_EQ(console.str(), kHeaderErrorLine);
}

// ---------------------------------------------------------------- the stars kept

TEST(Load2mass, PlacesAStarWithCoordPosAndKeepsItsMagnitude) {
    // 0.01 degrees north of the reference point is 29.41 pixels up.
    const Loaded out = load_text(lines({kHeader, row("8.5", "5.25", "150.0", "30.01")}));
    ASSERT_EQ(out.stars.nstars(), 1);
    float x = 0, y = 0, ra = 150.0f, dec = 30.01f;
    coord_pos(x, y, test_plate(), 100, 100, ra, dec);
    EXPECT_EQ(out.stars.star_x[0], x);
    EXPECT_EQ(out.stars.star_y[0], y);
    EXPECT_NEAR(out.stars.star_y[0], 79.41f, 0.005f);  // quoted to two decimals
    EXPECT_EQ(out.stars.star_kmag[0], 5.25f);
    EXPECT_EQ(out.stars.star_dcolor[0], (8.5f - 5.25f) / 10.0f);
    EXPECT_EQ(out.stars.star_flag[0], 0);
}

TEST(Load2mass, ColumnsAreMatchedByPositionNotByAlignment) {
    // The columns in another order, values not under their names.
    const Loaded out = load_text(lines(
        {"|k_m|   designation   |dec|ra|  j_m  |", "5.0 10000000+3000000 30.0     150.0 8.0"}));
    ASSERT_EQ(out.stars.nstars(), 1);
    EXPECT_EQ(out.stars.star_kmag[0], 5.0f);
    EXPECT_FLOAT_EQ(out.stars.star_dcolor[0], 0.3f);
    EXPECT_EQ(out.stars.star_x[0], 50.0f);
    EXPECT_EQ(out.stars.star_y[0], 50.0f);
}

TEST(Load2mass, RedStarAllowance) {
    // kmag_limit 6, color_ref 0.5: J 8, K 6.2 gives dcolor 0.13 and 6.2 > 6.13 drops
    // the star; J 9, K 6.2 gives 0.23 and 6.2 <= 6.23 keeps it.
    LoadSetup s;
    s.kmag_limit = 6.0f;
    s.color_ref = 0.5f;
    const Loaded out = load_text(lines({kHeader, row("8.0", "6.2"), row("9.0", "6.2")}), s);
    ASSERT_EQ(out.stars.nstars(), 1);
    EXPECT_FLOAT_EQ(out.stars.star_dcolor[0], 0.23f);
    EXPECT_EQ(out.stars.star_kmag[0], 6.2f);
}

TEST(Load2mass, ColourAllowanceOnlyForPlausibleMagnitudes) {
    struct Case {
        const char* j;
        const char* k;
        float dcolor;
    };
    // color_ref 0: dcolor = (J - K) / 10 when J > -5, K > -5 and J < 30.
    const Case cases[] = {
        {"8.0", "5.0", 0.3f},   {"5.0", "8.0", 0.0f},  // blue: no allowance
        {"29.9", "5.0", 2.49f}, {"30.0", "5.0", 0.0f},
        {"-5.0", "-9.0", 0.0f}, {"null", "5.0", 0.0f},  // null J is 99: no allowance
    };
    for (const Case& c : cases) {
        const Loaded out = load_text(lines({kHeader, row(c.j, c.k)}));
        ASSERT_EQ(out.stars.nstars(), 1) << c.j << " " << c.k;
        EXPECT_FLOAT_EQ(out.stars.star_dcolor[0], c.dcolor) << c.j << " " << c.k;
    }
}

TEST(Load2mass, NullKDropsTheStarButCountsTheLine) {
    LoadSetup s;
    s.verbose = true;
    s.kmag_limit = 6.0f;
    const Loaded out =
        load_text(lines({kHeader, row("8.0", "null"), row("null", "5.0"), row("7", "5.5")}), s);
    ASSERT_EQ(out.stars.nstars(), 2);
    EXPECT_EQ(out.stars.star_kmag[0], 5.0f);
    EXPECT_EQ(out.stars.star_dcolor[0], 0.0f);
    EXPECT_EQ(out.console,
              " Kmag limit =    6.000\n"
              "       3  stars read\n"
              "       2  stars loaded\n");
}

TEST(Load2mass, StarsInsideTheImageOnly) {
    // The star at the reference point lands on the reference pixel exactly; the image
    // is 100 x 100, so stars are kept for 3 <= x, y <= 97.
    struct Case {
        float crpix1, crpix2;
        bool kept;
    };
    const Case cases[] = {
        {2.9f, 50.0f, false},  {3.0f, 50.0f, true},   {97.0f, 50.0f, true},
        {97.1f, 50.0f, false}, {50.0f, 2.9f, false},  {50.0f, 3.0f, true},
        {50.0f, 97.0f, true},  {50.0f, 97.1f, false}, {-40.0f, 50.0f, false},
    };
    for (const Case& c : cases) {
        LoadSetup s;
        s.plate = test_plate(c.crpix1, c.crpix2);
        const Loaded out = load_text(lines({kHeader, row("8.0", "5.0")}), s);
        ASSERT_EQ(out.stars.nstars(), c.kept ? 1 : 0) << c.crpix1 << ", " << c.crpix2;
        if (c.kept) {
            EXPECT_EQ(out.stars.star_x[0], c.crpix1);
            EXPECT_EQ(out.stars.star_y[0], c.crpix2);
        }
    }
}

TEST(Load2mass, StarAtRaDecZeroIsNotPlaced) {
    // coord_pos takes ra = dec = 0 as a request for the sky position of the pixel
    // (0, 0), so that star stays at (0, 0), outside the image; its neighbour 0.001
    // degrees north is placed.
    LoadSetup s;
    s.plate.crval1 = 0.0f;
    s.plate.crval2 = 0.0f;
    const Loaded out = load_text(
        lines({kHeader, row("8.0", "5.0", "0", "0"), row("8.0", "5.0", "0.0", "0.001")}), s);
    ASSERT_EQ(out.stars.nstars(), 1);
    EXPECT_NEAR(out.stars.star_y[0], 52.94f, 0.005f);  // 0.001 / 0.00034 pixels up
}

TEST(Load2mass, ShortLinesAndHeaderLinesAreNotStars) {
    LoadSetup s;
    s.verbose = true;
    const Loaded out = load_text(lines({
                                     "\\fixlen = T",
                                     kHeader,
                                     "|  double   |  double   | double| double|",
                                     "",
                                     "  12",  // four characters: ignored, not counted
                                     "    ",
                                     row("8.0", "5.0"),
                                     "\\ a comment among the rows",
                                     "|  null     |  null     |  null |  null |",
                                 }),
                                 s);
    EXPECT_EQ(out.stars.nstars(), 1);
    EXPECT_EQ(out.console,
              " Kmag limit =   99.000\n"
              "       1  stars read\n"
              "       1  stars loaded\n");
}

// A user's own list of stars to repair needs no magnitudes: every star is taken as
// bright (K = 0), and a caution says so.
TEST(Load2mass, UserTableWithoutMagnitudesLoadsEveryStarWithKZeroAndSaysSo) {
    const std::string table = lines(
        {"|    ra    |   dec   |", row("", "", "150.0", "30.0"), row("", "", "150.0", "30.01")});
    LoadSetup s;
    s.user_table = true;
    s.kmag_limit = 0.0f;
    const Loaded out = load_text(table, s);
    ASSERT_EQ(out.stars.nstars(), 2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(out.stars.star_kmag[k], 0.0f);
        EXPECT_EQ(out.stars.star_dcolor[k], 0.0f);
    }
    EXPECT_EQ(out.console, "** caution: " + out.path +
                               ": no k_m column; every star of the user table is taken as bright "
                               "(K = 0)\n");
    s.kmag_limit = -0.5f;  // K = 0 is then too faint
    EXPECT_EQ(load_text(table, s).stars.nstars(), 0);
}

// Lines are read whole: a k_m column beyond character 272 (a wide IRSA download) is
// read like any other. The star of K 12 is too faint for the limit of 8 and is dropped;
// cut at 272 characters, the table would have had no k_m and both stars K = 0.
TEST(Load2mass, ColumnsBeyondCharacter272AreRead) {
    const std::string pad(280, ' ');
    const std::string header = "|    ra     |    dec    |  j_m  |" + pad + "|  k_m  |";
    LoadSetup s;
    s.kmag_limit = 8.0f;
    const Loaded out = load_text(
        lines({header, row("8.0", pad + "12.0"), row("8.0", pad + "7.5", "150.0", "30.01")}), s);
    ASSERT_EQ(out.stars.nstars(), 1);
    EXPECT_EQ(out.stars.star_kmag[0], 7.5f);
    EXPECT_NEAR(out.stars.star_y[0], 79.41f, 0.01f);  // 0.01 / 0.00034 pixels up
}

TEST(Load2mass, LinesEndingInCarriageReturnLoad) {
    const Loaded out = load_text(kHeader + "\r\n" + row("8.0", "5.0") + "\r\n");
    ASSERT_EQ(out.stars.nstars(), 1);
    EXPECT_EQ(out.stars.star_kmag[0], 5.0f);
}

TEST(Load2mass, ReadsTheUserTableWhenAsked) {
    TempDir dir;
    const std::string user = dir.file("mine.tbl");
    testing::write_text(user, lines({kHeader, row("8.0", "4.0")}));
    std::ostringstream console;
    Messages messages(console);
    const StarList stars = load2mass(100, 100, 99.0f, test_plate(), true, user + "   ",
                                     dir.file("absent.tbl"), 0.0f, false, messages);
    ASSERT_EQ(stars.nstars(), 1);
    EXPECT_EQ(stars.star_kmag[0], 4.0f);
}

// ---------------------------------------------------------------- bad tables

struct BadTableCase {
    const char* name;
    const char* text;  // nullptr: no file at all
    bool header_error;
    const char* message;  // after "<path>"
};

void PrintTo(const BadTableCase& c, std::ostream* os) { *os << c.name; }

class Load2massBadTable : public ::testing::TestWithParam<BadTableCase> {};

TEST_P(Load2massBadTable, StopsWithOneLineNamingTheFile) {
    const BadTableCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("stars.tbl");
    if (c.text) testing::write_text(path, c.text);
    std::ostringstream console;
    Messages messages(console);
    try {
        load2mass(100, 100, 99.0f, test_plate(), false, "null", path, 0.0f, false, messages);
        FAIL() << "no InputError";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()), path + c.message);
    }
    EXPECT_EQ(console.str(), c.header_error ? kHeaderErrorLine : "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Load2massBadTable,
    ::testing::Values(
        // A table that cannot be opened has no header to blame.
        BadTableCase{"missing_file", nullptr, false,
                     ": no such star table (the star list of parameter line 15)"},
        BadTableCase{"no_k_m_column", "| ra | dec | j_m |\n 150.0 30.0 8.0\n", false,
                     " line 1: the header line names no k_m column (the star list of parameter "
                     "line 15 needs ra, dec, j_m and k_m; found ra, dec, j_m)"},
        BadTableCase{"empty_file", "", true, ": the star table is empty"},
        BadTableCase{"no_header_line", "\\fixlen = T\n  150.0 30.0 8.0 5.0\n", true,
                     ": the star table ends after 2 lines without a header line (a line "
                     "starting with '|')"},
        BadTableCase{"one_keyword_line", "\\fixlen = T\n", true,
                     ": the star table ends after 1 line without a header line (a line "
                     "starting with '|')"},
        BadTableCase{"header_without_ra", "\\ x\n| dec | j_m | k_m |\n", true,
                     " line 2: the header line names no ra column"},
        BadTableCase{"header_without_dec", "| ra | declination | k_m |\n", true,
                     " line 1: the header line names no dec column"},
        BadTableCase{"header_without_either", "| RA | DEC |\n", true,
                     " line 1: the header line names neither an ra nor a dec column"},
        BadTableCase{"comma_in_k", "| ra | dec | j_m | k_m |\n 150.0 30.0 8.0 12,3\n", false,
                     " line 2: k_m value '12,3' is not a number"},
        BadTableCase{"text_for_ra", "| ra | dec | j_m | k_m |\n 10h00m 30.0 8.0 5.0\n", false,
                     " line 2: ra value '10h00m' is not a number"},
        BadTableCase{"null_dec", "| ra | dec | j_m | k_m |\n 150.0 null 8.0 5.0\n", false,
                     " line 2: dec value 'null' is not a number"},
        BadTableCase{"misspelt_null_j", "| ra | dec | j_m | k_m |\n 150.0 30.0 nul 5.0\n", false,
                     " line 2: j_m value 'nul' is not a number"},
        BadTableCase{"short_line", "| ra | dec | j_m | k_m |\n|x|\n 150.0 30.0 8.0\n", false,
                     " line 3: no k_m value: the line has 3 words and k_m is column 4"},
        BadTableCase{"one_word_line", "| ra | dec | j_m | k_m |\n  150.0\n", false,
                     " line 2: no dec value: the line has 1 word and dec is column 2"},
        BadTableCase{"bad_value_on_a_later_line",
                     "| ra | dec | j_m | k_m |\n 150.0 30.0 8.0 5.0\n 150.0 30.0 8.0 5.0x\n", false,
                     " line 3: k_m value '5.0x' is not a number"}),
    [](const auto& info) { return std::string(info.param.name); });

// A line is read up to kMaxTableLine characters, its line end not counted; one more
// stops the run naming the line (before the header line, the console carries the
// header error too), so that a file without line ends is never read whole.
TEST(Load2mass, LinesUpToTheBoundAreReadALongerOneIsRefusedNamingIt) {
    struct Case {
        const char* name;
        bool before_header;  // the long line is a keyword line before the header
        std::size_t length;
    };
    const Case cases[] = {
        {"data line at the bound", false, kMaxTableLine},
        {"data line one past the bound", false, kMaxTableLine + 1},
        {"keyword line at the bound", true, kMaxTableLine},
        {"keyword line one past the bound", true, kMaxTableLine + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Trailing blanks make the line long without changing its words.
        auto padded = [&](std::string line) {
            line.resize(c.length, ' ');
            return line;
        };
        const std::string text = c.before_header
                                     ? lines({padded("\\ fixlen = T"), kHeader, row("8.0", "5.0")})
                                     : lines({kHeader, padded(row("8.0", "5.0"))});
        TempDir dir;
        const std::string path = dir.file("stars.tbl");
        testing::write_text(path, text);
        std::ostringstream console;
        Messages messages(console);
        const bool refused = c.length > kMaxTableLine;
        try {
            const StarList stars = load2mass(100, 100, 99.0f, test_plate(), false, "null", path,
                                             0.0f, false, messages);
            EXPECT_FALSE(refused) << "no InputError";
            EXPECT_EQ(stars.nstars(), 1);
        } catch (const InputError& e) {
            EXPECT_TRUE(refused) << e.what();
            EXPECT_EQ(std::string(e.what()),
                      path + " line " + (c.before_header ? "1" : "2") +
                          ": the line is longer than 4096 characters (not a star table?)");
        }
        EXPECT_EQ(console.str(), refused && c.before_header ? kHeaderErrorLine : "");
    }
}

TEST(Load2mass, DirectoryIsNotATable) {
    TempDir dir;
    std::ostringstream console;
    Messages messages(console);
    try {
        load2mass(100, 100, 99.0f, test_plate(), false, "null", dir.path().string(), 0.0f, false,
                  messages);
        FAIL() << "no InputError";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()), dir.path().string() +
                                             ": is a directory, not a star table (the star "
                                             "list of parameter line 15)");
    }
    EXPECT_EQ(console.str(), "");
}

// ---------------------------------------------------------------- capacity

std::string many_stars(int n) {
    std::string text = kHeader + "\n";
    text.reserve(static_cast<std::size_t>(n) * 32);
    for (int k = 0; k < n; ++k) text += row("8.0", "5.000") + "\n";
    return text;
}

TEST(Load2mass, ListHoldsAtMost9999StarsAndSaysSo) {
    LoadSetup s;
    s.verbose = true;
    const Loaded out = load_text(many_stars(kMaxStars + 2), s);
    EXPECT_EQ(out.stars.nstars(), kMaxStars);
    // Reading stops at the 9,999th star: 9,999 data lines read, the last on line 10,000.
    EXPECT_EQ(
        out.console,
        " Kmag limit =   99.000\n star list full (9999 stars): the stars after line 10000 of " +
            out.path + " were not loaded\n    9999  stars read\n    9999  stars loaded\n");
}

TEST(Load2mass, ExactlyFullListLosesNothingAndSaysNothing) {
    // Keyword lines and short lines after the last star are not stars.
    const Loaded out = load_text(many_stars(kMaxStars) + "\\ end\n   \n");
    EXPECT_EQ(out.stars.nstars(), kMaxStars);
    EXPECT_EQ(out.console, "");
}

// ---------------------------------------------------------------- tables as downloaded
// The reader of star tables as they are downloaded (--stars): every form of one table
// gives the stars the plain 2MASS reader gives, value for value; tables it cannot use
// are refused with the file, the line and what was expected.

/// A small 2MASS-style list: a designation column before the positions, an H column
/// between J and K, a null J (no colour allowance), a null K (dropped), a red star
/// (allowance), a star off the image, one too faint, and values with many digits so
/// that any other number reading would show.
const std::string kPlainTable =
    "\\fixlen = T\n"
    "\\ SERVICE = 'a cone search'\n"
    "|   designation    |     ra      |     dec     |  j_m   |  h_m   |  k_m   |\n"
    "|      char        |   double    |   double    | double | double | double |\n"
    "|                  |     deg     |     deg     |  mag   |  mag   |  mag   |\n"
    "|      null        |    null     |    null     |  null  |  null  |  null  |\n"
    "  10000000+3000000   150.000000    30.000000    8.125    7.001    6.2500\n"
    "  09595980+3000100   150.0083333   30.0027778   null     8.2      7.1234567\n"
    "  10000100+2959500   149.9958333   29.9972222   9.0      8.0      null\n"
    "  10000200+3000200   150.00555555  30.00555555  11.875   9.9      6.50001\n"
    "  10010000+3100000   151.0         31.0         5.0      5.0      5.0\n"
    "  10000000+3000300   150.0         30.00833     9.5      9.3      11.0\n";

StarSelection test_selection() {
    StarSelection s;
    s.nx = 100;
    s.ny = 100;
    s.kmag_limit = 10.0f;
    s.plate = test_plate();
    s.color_ref = 0.5f;
    return s;
}

StarList plain_stars() {
    TempDir dir;
    const std::string path = dir.file("stars.tbl");
    testing::write_text(path, kPlainTable);
    std::ostringstream console;
    Messages messages(console);
    const StarSelection s = test_selection();
    return load2mass(s.nx, s.ny, s.kmag_limit, s.plate, false, "null", path, s.color_ref, false,
                     messages);
}

/// What the reader makes of `text` (written as `name`) with the column names `columns`.
StarList downloaded_stars(const std::string& text, const std::string& columns = "",
                          const std::string& name = "stars.tbl") {
    TempDir dir;
    const std::string path = dir.file(name);
    testing::write_text(path, text);
    std::ostringstream console;
    Messages messages(console);
    return read_downloaded_star_table(
        path, columns.empty() ? ColumnMapping{} : parse_column_mapping(columns), test_selection(),
        messages);
}

/// The message of the InputError that reading `text` (as stars.tbl) throws, with the
/// file's path written as PATH.
std::string refusal(const std::string& text, const std::string& columns = "") {
    TempDir dir;
    const std::string path = dir.file("stars.tbl");
    testing::write_text(path, text);
    std::ostringstream console;
    Messages messages(console);
    try {
        read_downloaded_star_table(
            path, columns.empty() ? ColumnMapping{} : parse_column_mapping(columns),
            test_selection(), messages);
    } catch (const InputError& e) {
        std::string message = e.what();
        if (message.starts_with(path)) message.replace(0, path.size(), "PATH");
        return message;
    }
    return "(no error)";
}

const testing::Renames kVizierNames = {
    {"ra", "RAJ2000"}, {"dec", "DEJ2000"}, {"j_m", "Jmag"}, {"k_m", "Kmag"}};
constexpr const char* kVizierColumns = "ra=RAJ2000,dec=DEJ2000,j_m=Jmag,k_m=Kmag";

struct FormCase {
    const char* name;
    std::string text;
    std::string columns;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

std::vector<FormCase> form_cases() {
    const testing::PipeTableContent t = testing::pipe_table_of(kPlainTable);
    return {
        {"plain", kPlainTable, ""},
        {"ipac_header_after_150_keyword_lines", testing::ipac_after_preamble(kPlainTable, 150), ""},
        {"csv", testing::csv_table(t), ""},
        {"csv_after_comment_lines", "# from a service\n\n" + testing::csv_table(t), ""},
        {"csv_with_byte_order_mark", "\xEF\xBB\xBF" + testing::csv_table(t), ""},
        {"csv_after_blank_lines", "\n \n" + testing::csv_table(t), ""},
        {"ipac_after_blank_lines", "\n\n" + std::string(kPlainTable), ""},
        {"ecsv_blank_delimited", testing::ecsv_table(t, ' '), ""},
        {"ecsv_comma_delimited", testing::ecsv_table(t, ','), ""},
        {"ipac_renamed", testing::ipac_after_preamble(kPlainTable, 150, kVizierNames),
         kVizierColumns},
        {"csv_renamed", testing::csv_table(t, kVizierNames), kVizierColumns},
        {"ecsv_renamed", testing::ecsv_table(t, ' ', kVizierNames), kVizierColumns},
        {"csv_with_crlf_and_padding",
         [&] {
             std::string text;
             for (const std::string& line : testing::lines_of(testing::csv_table(t))) {
                 std::string padded;
                 for (const char c : line)
                     padded += c == ',' ? std::string(" , ") : std::string(1, c);
                 text += padded + "\r\n";
             }
             return text;
         }(),
         ""},
    };
}

class DownloadedTableForms : public ::testing::TestWithParam<FormCase> {};

/// The stars `got` are exactly `expected`, catalogue values bit for bit.
void expect_same_stars(const StarList& got, const StarList& expected) {
    EXPECT_EQ(got.star_x, expected.star_x);
    EXPECT_EQ(got.star_y, expected.star_y);
    EXPECT_EQ(got.star_kmag, expected.star_kmag);
    EXPECT_EQ(got.star_dcolor, expected.star_dcolor);
    ASSERT_EQ(got.star_catalogue.size(), expected.star_catalogue.size());
    for (std::size_t k = 0; k < got.star_catalogue.size(); ++k) {
        const CatalogueValues& a = got.star_catalogue[k];
        const CatalogueValues& b = expected.star_catalogue[k];
        // Bitwise: a null J is NaN in both.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "star " << k + 1;
    }
}

TEST_P(DownloadedTableForms, GiveTheStarsOfThePlainTableExactly) {
    const StarList expected = plain_stars();
    // The fixture: 3 stars kept (the null K, the far and the faint star dropped).
    ASSERT_EQ(expected.nstars(), 3);
    expect_same_stars(downloaded_stars(GetParam().text, GetParam().columns), expected);
}

// An ECSV table as astropy writes it (its own header layout, masked values as "",
// the schema line): Debian's python3-astropy, which scripts/setup installs, writes the
// plain table's stars, and the reader gives the same stars.
TEST(DownloadedTable, AstropyWrittenEcsvGivesThePlainTablesStars) {
    TempDir dir;
    testing::write_text(dir.file("stars.csv"),
                        testing::csv_table(testing::pipe_table_of(kPlainTable)));
    const testing::ProgramResult python =
        testing::run_program("/usr/bin/python3",
                             {"-c",
                              "from astropy.table import Table\n"
                              "t = Table.read('stars.csv', format='ascii.csv')\n"
                              "t.write('stars.ecsv', format='ascii.ecsv')\n"},
                             dir.path().string(), 120);
    ASSERT_EQ(python.status, 0) << "astropy could not write the table (is python3-astropy "
                                   "installed?)\n"
                                << python.err;
    const std::string ecsv = testing::read_text(dir.file("stars.ecsv"));
    ASSERT_EQ(ecsv.rfind("# %ECSV", 0), 0u) << ecsv;
    EXPECT_NE(ecsv.find("\"\""), std::string::npos) << "the null J is a masked value:\n" << ecsv;
    expect_same_stars(downloaded_stars(ecsv, "", "stars.ecsv"), plain_stars());
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadedTableForms, ::testing::ValuesIn(form_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadedTable, NamesMatchingNothingAreRefusedWithTheNamesExpectedAndFound) {
    const testing::PipeTableContent t = testing::pipe_table_of(kPlainTable);
    const std::string tail =
        "; names are case-sensitive; --columns ra=NAME,dec=NAME,j_m=NAME,k_m=NAME gives other "
        "names)";
    EXPECT_EQ(refusal(testing::csv_table(t, kVizierNames)),
              "PATH: no column named ra, dec, k_m (expected ra, dec, k_m and, if present, j_m; "
              "found designation, RAJ2000, DEJ2000, Jmag, h_m, Kmag" +
                  tail);
    // Upper case is another name.
    EXPECT_EQ(refusal(testing::ipac_after_preamble(kPlainTable, 0, {{"k_m", "K_M"}})),
              "PATH: no column named k_m (expected ra, dec, k_m and, if present, j_m; found "
              "designation, ra, dec, j_m, h_m, K_M" +
                  tail);
    EXPECT_EQ(refusal(testing::ecsv_table(t, ' '), "ra=RAJ2000"),
              "PATH: no column named RAJ2000 (expected RAJ2000, dec, k_m and, if present, j_m; "
              "found designation, ra, dec, j_m, h_m, k_m" +
                  tail);
}

TEST(DownloadedTable, BadRowsNameTheFileAndLine) {
    const std::string csv_header = "ra,dec,j_m,k_m\n";
    const std::string ecsv_header =
        "# %ECSV 1.0\n# ---\n# datatype:\n# - {name: ra}\n# - {name: dec}\n# - {name: j_m}\n"
        "# - {name: k_m}\nra dec j_m k_m\n";
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {"not_a_number", csv_header + "150.0,30.0,8.0,6.0\n150.0,3O.0,8.0,6.0\n",
         "PATH line 3: dec value '3O.0' is not a number"},
        {"blank_inside_a_value", csv_header + "150 .0,30.0,8.0,6.0\n",
         "PATH line 2: ra value '150 .0' is not a number"},
        {"empty_position", csv_header + ",30.0,8.0,6.0\n", "PATH line 2: no ra value"},
        {"too_few_values", csv_header + "150.0,30.0,8.0\n", "PATH line 2: 3 values for 4 columns"},
        {"unended_quote", csv_header + "150.0,\"30.0,8.0,6.0\n",
         "PATH line 2: a quoted value does not end on its line"},
        {"ecsv_not_a_number", ecsv_header + "150.0 30.0 8.0 six\n",
         "PATH line 9: k_m value 'six' is not a number"},
        {"ecsv_header_not_yaml", "# %ECSV 1.0\n# ---\n# datatype: [\n# - {name: ra\nra\n", nullptr},
        {"ecsv_names_row_differs",
         "# %ECSV 1.0\n# ---\n# datatype:\n# - {name: ra}\n# - {name: dec}\nra k_m\n",
         "PATH line 6: the row of column names (ra, k_m) is not the header's (ra, dec)"},
        {"ecsv_without_datatype", "# %ECSV 1.0\n# ---\n# meta: {}\nra dec\n",
         "PATH line 2: the ECSV header has no datatype list of the columns"},
        {"ipac_line_too_long", "|ra|dec|k_m|\n" + std::string(5000, '1') + "\n",
         "PATH line 2: the line is longer than 4096 characters (not a star table?)"},
        {"empty", "", "PATH: the star table is empty"},
        {"only_blank_lines", "\n  \n", "PATH: the star table holds only blank lines"},
    };
    for (const Case& c : cases) {
        const std::string message = refusal(c.text);
        if (c.expected) {
            EXPECT_EQ(message, c.expected) << c.name;
        } else {
            EXPECT_TRUE(message.starts_with("PATH line ")) << c.name << ": " << message;
            EXPECT_NE(message.find("the ECSV header is not YAML"), std::string::npos)
                << c.name << ": " << message;
        }
    }
}

TEST(DownloadedTable, ColumnMappings) {
    struct Case {
        const char* text;
        ColumnMapping expected;
        const char* error;  ///< the start of the refusal, or nullptr
    };
    const Case cases[] = {
        {"ra=RAJ2000,dec=DEJ2000,j_m=Jmag,k_m=Kmag",
         {"RAJ2000", "DEJ2000", "Jmag", "Kmag"},
         nullptr},
        {"k_m=Ks", {"ra", "dec", "j_m", "Ks"}, nullptr},
        {" dec = DE_ICRS , ra=RA_ICRS", {"RA_ICRS", "DE_ICRS", "j_m", "k_m"}, nullptr},
        {"ra", {}, "--columns ra: 'ra' is not NAME=COLUMN"},
        {"Ra=x", {}, "--columns Ra=x: 'Ra' is none of ra, dec, j_m and k_m"},
        {"ra=", {}, "--columns ra=: ra is given no column name"},
        {"ra=a,ra=b", {}, "--columns ra=a,ra=b: ra is given twice"},
    };
    for (const Case& c : cases) {
        if (!c.error) {
            const ColumnMapping got = parse_column_mapping(c.text);
            EXPECT_EQ(got.ra, c.expected.ra) << c.text;
            EXPECT_EQ(got.dec, c.expected.dec) << c.text;
            EXPECT_EQ(got.j_m, c.expected.j_m) << c.text;
            EXPECT_EQ(got.k_m, c.expected.k_m) << c.text;
            continue;
        }
        try {
            parse_column_mapping(c.text);
            ADD_FAILURE() << c.text << ": no InputError";
        } catch (const InputError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.error)) << e.what();
        }
    }
}

}  // namespace
}  // namespace pixelsalvager
