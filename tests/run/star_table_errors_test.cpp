// A bad star table, seen as a user sees it: the run stops with status 1 and one line on
// standard error naming the table, and the products of an earlier run are kept.

#include <gtest/gtest.h>

#include <string>

#include "support/irac_frame.h"
#include "support/param_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

struct BadStarTable {
    const char* name;
    const char* table;         ///< contents of stars.tbl; nullptr: no such file
    bool header_error;         ///< the console carries the header error line
    const char* err_contains;  ///< what the one line on standard error says
};

class ProgramWithBadStarTable : public ::testing::TestWithParam<BadStarTable> {};

TEST_P(ProgramWithBadStarTable, StopsWithStatusOneAndKeepsEarlierProducts) {
    const BadStarTable& c = GetParam();
    testing::TempDir dir;
    testing::IracFrame frame;
    testing::write_fits_image(dir.file("r123_bcd.fits"), frame.nx, frame.ny,
                              testing::flat_values(frame), testing::irac_keywords(frame));
    testing::write_text(dir.file("run.param"), testing::param_file_text({}));
    if (c.table) testing::write_text(dir.file("stars.tbl"), c.table);
    testing::write_text(dir.file("r123_bcd.modpix.tbl"), "an earlier run's table\n");
    testing::write_text(dir.file("r123_bcd_SatFixed.fits"), "an earlier run's image\n");

    const testing::ProgramResult r =
        testing::run_program(PIXELSALVAGER_BIN, {"run.param"}, dir.path().string());

    EXPECT_EQ(r.status, 1);
    // One line, naming the table.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.rfind("stars.tbl", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("ERROR -- problem with stars file header\n") != std::string::npos,
              c.header_error)
        << r.out;
    EXPECT_EQ(testing::read_text(dir.file("r123_bcd.modpix.tbl")), "an earlier run's table\n");
    EXPECT_EQ(testing::read_text(dir.file("r123_bcd_SatFixed.fits")), "an earlier run's image\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramWithBadStarTable,
    ::testing::Values(
        // A table that is not there has no header to blame.
        BadStarTable{"missing", nullptr, false,
                     ": no such star table (the star list of parameter line 15)"},
        BadStarTable{"no_k_m_column", "| ra | dec | j_m | h_m |\n 150.0 30.0 8.0 5.0\n", false,
                     "stars.tbl line 1: the header line names no k_m column (the star list of "
                     "parameter line 15 needs ra, dec, j_m and k_m; found ra, dec, j_m, h_m)"},
        BadStarTable{"empty", "", true, "empty"},
        BadStarTable{"no_header", "\\fixlen = T\n  150.0 30.0 8.0 5.0\n", true, "header"},
        BadStarTable{"no_ra_column", "| dec | j_m | k_m |\n", true, "ra"},
        BadStarTable{"not_a_number", "| ra | dec | j_m | k_m |\n 150.0 30.0 8.0 12,3\n", false,
                     "line 2"},
        BadStarTable{"short_line", "| ra | dec | j_m | k_m |\n 150.0 30.0 8.0\n", false, "line 2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pixelsalvager
