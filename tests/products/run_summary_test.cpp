// The run summary table's header and row and the "display" hints, character for character.

#include "products/run_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "products/product_names.h"

namespace pixelsalvager {
namespace {

// The fixed base has no ".fits" ending, and summary_row appends it, as the last name in kNamesText
// shows.
const SummaryRowNames kNames{"a_bcd.fits", "a_bcd.phot.log", "a_bcd.phot.tbl", "a_bcd_SatFixed"};
// This is the expected text after the ten count characters, with one blank before each name.
const std::string kNamesText = " a_bcd.fits a_bcd.phot.log a_bcd.phot.tbl a_bcd_SatFixed.fits";

TEST(SummaryTableHeader, FourLinesTheLastAsWideAsARowOfFourLongNames) {
    const std::string header = summary_table_header();
    const std::string version_line = "\\ version = " + std::string(kVersionText);
    // rfind starting at position 0 can only match at the start, so this checks that the header
    // begins with the title line followed by the version line.
    EXPECT_EQ(header.rfind("\\ Pixelsalvager summary file\n" + version_line, 0), 0u);
    EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 4);
    // Searching back from the character before the final newline finds the newline that ends the
    // third line, so last is the fourth line with its own newline.
    const std::string last = header.substr(header.rfind('\n', header.size() - 2) + 1);
    EXPECT_EQ(last.rfind("| n |npix |", 0), 0u);
    EXPECT_EQ(last.size(), 234u) << "57 characters of names, 175 blanks, the closing bar, newline";
}

TEST(SummaryRow, CountsFillFourAndSixCharactersThenTheNamesAfterOneBlankEach) {
    struct Case {
        int n_repaired;
        int n_modified;
        const char* counts;  // the first ten characters
    };
    // Counts are right-justified in four and six characters, and a count too wide for its field
    // fills that field with asterisks.
    const Case cases[] = {
        {0, 0, "   0     0"},            // a run that repaired nothing
        {3, 12, "   3    12"},           // three blanks, 3, four blanks, 12
        {9999, 999999, "9999999999"},    // both fields full to their last character
        {10000, 1000000, "**********"},  // too wide for integer 4 and integer 6
    };
    for (const Case& c : cases)
        EXPECT_EQ(summary_row(c.n_repaired, c.n_modified, kNames), c.counts + kNamesText)
            << c.n_repaired << " " << c.n_modified;
}

TEST(SummaryRow, NamesAreTrimmedOfTrailingBlanks) {
    const SummaryRowNames padded{"dir/r1_bcd.fits   ", "dir/r1_bcd.phot.log ",
                                 "dir/r1_bcd.phot.tbl  ", "dir/r1_bcd_SatFixed    "};
    // Trailing blanks are removed but the single separating blank stays, and the fixed base still
    // gets ".fits".
    EXPECT_EQ(summary_row(1, 7, padded),
              "   1     7 dir/r1_bcd.fits dir/r1_bcd.phot.log dir/r1_bcd.phot.tbl "
              "dir/r1_bcd_SatFixed.fits");
}

TEST(DisplayLine, NameThenTwoBlanksThenTheFrame) {
    EXPECT_EQ(display_line("a_bcd", 1), "display a_bcd  1");
    EXPECT_EQ(display_line("a_bcd_SatFixed", 2), "display a_bcd_SatFixed  2");
    // The name's trailing blanks are dropped before the two separating blanks, so the spacing does
    // not depend on padding.
    EXPECT_EQ(display_line("dir/r1_bcd_SatFixed   ", 2), "display dir/r1_bcd_SatFixed  2");
}

}  // namespace
}  // namespace pixelsalvager
