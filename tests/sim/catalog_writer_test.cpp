#include "sim/catalog_writer.h"

#include <gtest/gtest.h>

#include <set>

#include "sim/frame_set.h"
#include "support/pipe_table.h"
#include "support/temp_dir.h"

namespace pixelsalvager::sim {
namespace {

using pixelsalvager::testing::read_pipe_table;
using pixelsalvager::testing::TempDir;

struct SexagesimalCase {
    double ra, dec;
    const char* clon;
    const char* clat;
    const char* designation;
};

void PrintTo(const SexagesimalCase& c, std::ostream* os) { *os << c.designation; }

class SimCatalogSexagesimal : public ::testing::TestWithParam<SexagesimalCase> {};

// Positions written by hand: 150.012345 deg = 10h00m02.9628s; 30.012345 deg =
// 30d00m44.442s. The designation truncates (10000296+3000444), the sexagesimal
// columns round to hundredths.
TEST_P(SimCatalogSexagesimal, FormsOfAPosition) {
    const SexagesimalCase c = GetParam();
    EXPECT_EQ(sexagesimal_ra(c.ra), c.clon);
    EXPECT_EQ(sexagesimal_dec(c.dec), c.clat);
    EXPECT_EQ(two_mass_designation(c.ra, c.dec), c.designation);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, SimCatalogSexagesimal,
    ::testing::Values(
        SexagesimalCase{150.012345, 30.012345, "10h00m02.96s", "30d00m44.44s", "10000296+3000444"},
        SexagesimalCase{10.5, -5.3911972, "00h42m00.00s", "-05d23m28.31s", "00420000-0523283"},
        // 59.999 s rounds up into the next minute in the sexagesimal form
        SexagesimalCase{0.249999, -0.00001, "00h01m00.00s", "-00d00m00.04s", "00005999-0000000"}));

class SimCatalogTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        SimOptions o;
        o.seed = 2;
        o.crowded = true;  // many faint stars: some of them miss a band
        summary_ = new FrameSetSummary(write_frame_set(o, dir_->path()));
    }
    static void TearDownTestSuite() {
        delete summary_;
        delete dir_;
    }
    static std::string path() { return dir_->file(summary_->names.star_list); }

    static TempDir* dir_;
    static FrameSetSummary* summary_;
};
TempDir* SimCatalogTable::dir_ = nullptr;
FrameSetSummary* SimCatalogTable::summary_ = nullptr;

TEST_F(SimCatalogTable, LooksLikeTheCatalogueServicesOutput) {
    const auto t = read_pipe_table(path());
    ASSERT_FALSE(t.keyword_lines.empty());
    EXPECT_EQ(t.keyword_lines.front(), "\\fixlen = T");
    EXPECT_EQ(pixelsalvager::testing::keyword_value(t, "RowsRetrieved"),
              std::to_string(t.rows.size()));
    // Four header lines: names, types, units, null markers.
    ASSERT_EQ(t.header_lines.size(), 4u);
    EXPECT_NE(t.header_lines[1].find("double"), std::string::npos);
    EXPECT_NE(t.header_lines[2].find("deg"), std::string::npos);
    EXPECT_NE(t.header_lines[3].find("null"), std::string::npos);
    for (const char* name :
         {"ra", "dec", "designation", "j_m", "h_m", "k_m", "j_cmsig", "k_msigcom", "ph_qual"})
        EXPECT_NO_THROW(t.column(name)) << name;
    // More columns than the reader needs, the way the service writes them.
    EXPECT_GT(t.names.size(), 20u);
    for (std::size_t r = 0; r < t.rows.size(); ++r)
        ASSERT_EQ(t.rows[r].size(), t.names.size()) << "row " << r;
}

// A reader of these tables finds its header within the first 99 lines and keeps the
// first 272 characters of each line: ra, dec, j_m and k_m must end before that.
TEST_F(SimCatalogTable, ReaderColumnsFitItsLimits) {
    const auto t = read_pipe_table(path());
    EXPECT_LT(t.keyword_lines.size(), 98u);
    const std::string& header = t.header_lines[0];
    for (const char* name : {"ra", "dec", "j_m", "k_m"}) {
        const std::string field = std::string("|") + name + "|";
        std::size_t pos = header.find(" " + std::string(name) + "|");
        if (pos == std::string::npos) pos = header.find(field);
        ASSERT_NE(pos, std::string::npos) << name;
        EXPECT_LT(header.find('|', pos + 1), 272u) << name << " ends too far right";
    }
}

// A band the survey did not detect holds an upper limit: quality U, read flag 0, a
// magnitude but no errors. Blended stars without a valid J keep a null magnitude with
// quality X.
TEST_F(SimCatalogTable, NonDetectionsAreUpperLimitsWithoutErrors) {
    const auto t = read_pipe_table(path());
    int limits_j = 0, limits_k = 0;
    std::set<char> qualities;
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const std::string q = t.value(r, "ph_qual"), rd = t.value(r, "rd_flg");
        for (char c : q) qualities.insert(c);
        const char* bands[3][2] = {{"j_m", "j_cmsig"}, {"h_m", "h_cmsig"}, {"k_m", "k_cmsig"}};
        for (int b = 0; b < 3; ++b) {
            if (q[b] != 'U') continue;
            EXPECT_NE(t.value(r, bands[b][0]), "null");
            EXPECT_EQ(t.value(r, bands[b][1]), "null");
            EXPECT_EQ(rd[b], '0');
            if (b == 0) ++limits_j;
            if (b == 2) ++limits_k;
        }
        if (q[0] == 'X') {
            EXPECT_EQ(t.value(r, "j_m"), "null");
        }
    }
    EXPECT_GT(limits_j, 0);
    EXPECT_GT(limits_k, 0);
    EXPECT_TRUE(qualities.count('A'));
}

TEST_F(SimCatalogTable, RowsAreSortedByDistanceFromTheSearchCentre) {
    const auto t = read_pipe_table(path());
    for (std::size_t r = 1; r < t.rows.size(); ++r)
        EXPECT_LE(t.number(r - 1, "dist"), t.number(r, "dist"));
}

}  // namespace
}  // namespace pixelsalvager::sim
