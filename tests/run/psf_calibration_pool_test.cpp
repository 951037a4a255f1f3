// The two runs that pool calibration stars over frames, on a simulated frame: the
// measuring run writes its table and nothing else, and the frame's table pooled alone
// gives exactly the curve the frame's own calibrating run writes.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "sim/frame_set.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

using testing::files_in;
using testing::read_text;
using testing::run_program;

// The table with its header's line `from` changed to `to`, and its rows kept or not.
std::string edited(const std::string& table, const std::string& from, const std::string& to,
                   bool keep_rows) {
    std::string out;
    bool rows = false;
    for (std::size_t start = 0; start < table.size();) {
        const std::size_t end = table.find('\n', start);
        std::string line = table.substr(start, end - start);
        start = end + 1;
        if (line == from) line = to;
        if (!rows || keep_rows) out += line + '\n';
        rows = rows || line.rfind("star wings_only x y", 0) == 0;
    }
    return out;
}

TEST(PsfCalibrationPool, MeasuresAloneAndPoolsToTheFramesOwnCurve) {
    // A 512 x 512 channel 1 frame whose stars have heavier wings than the PSF file: it
    // holds enough calibration stars for a curve of its own.
    testing::TempDir dir;
    sim::SimOptions options;
    options.seed = 1;
    options.size = 512;
    options.stars = 1600;
    options.psf_radial = 1.0;
    const std::string param = sim::write_frame_set(options, dir.path()).names.param;
    const std::string cwd = dir.path().string();
    std::set<std::string> files = files_in(dir.path());

    // Measuring writes the table only: no repaired image, table, log or summary row.
    const auto m =
        run_program(PIXELSALVAGER_BIN, {param, "--psf-calibration-stars", "s.ecsv"}, cwd);
    ASSERT_EQ(m.status, 0) << m.err;
    files.insert("s.ecsv");
    EXPECT_EQ(files_in(dir.path()), files);
    EXPECT_NE(m.out.find(" chosen, written to s.ecsv\n"), std::string::npos) << m.out;

    // Pooling the one table writes the curve only, the same the calibrating run writes.
    const auto c = run_program(PIXELSALVAGER_BIN,
                               {param, "--psf-calibration-combine", "c.ecsv", "s.ecsv"}, cwd);
    ASSERT_EQ(c.status, 0) << c.err;
    files.insert("c.ecsv");
    EXPECT_EQ(files_in(dir.path()), files);
    const auto r = run_program(PIXELSALVAGER_BIN, {param, "--psf-calibration"}, cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find("PSF calibration written to"), std::string::npos) << r.out;
    EXPECT_EQ(read_text(dir.file("c.ecsv")), read_text(dir.file("SIM_0000_bcd.psfcal.ecsv")));

    // A table of another band is refused by name; tables whose stars are too few for a
    // curve write none and say so.
    const std::string table = read_text(dir.file("s.ecsv"));
    testing::write_text(dir.file("band2.ecsv"), edited(table, "#   band: 1", "#   band: 2", true));
    const auto b =
        run_program(PIXELSALVAGER_BIN,
                    {param, "--psf-calibration-combine", "b.ecsv", "s.ecsv", "band2.ecsv"}, cwd);
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(b.err, "band2.ecsv: calibration stars of band 2, the image is band 1\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.ecsv")));

    const std::size_t stars_at = table.find("#   stars: ");
    const std::string stars_line = table.substr(stars_at, table.find('\n', stars_at) - stars_at);
    const std::string none = edited(table, stars_line, "#   stars: 0", false);
    testing::write_text(dir.file("none.ecsv"), none);
    const auto f =
        run_program(PIXELSALVAGER_BIN,
                    {param, "--psf-calibration-combine", "f.ecsv", "none.ecsv", "none.ecsv"}, cwd);
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_NE(f.out.find("PSF calibration pooled: 0 calibration stars from 2 tables, too few "
                         "calibration stars: 0, at least 8 needed: no curve written\n"),
              std::string::npos)
        << f.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("f.ecsv")));
}

// Stars drawn with the PSF file itself: the pooled stars are consistent with it and no
// curve is written, but the curve and the contrast the verdict rests on are shown, as a
// frame's own calibration shows them, and the verdict stays the last line (the batch
// takes a group's reason from there).
TEST(PsfCalibrationPool, ConsistentStarsShowTheirContrastBeforeTheVerdict) {
    testing::TempDir dir;
    sim::SimOptions options;
    options.seed = 1;
    options.size = 512;
    options.stars = 1600;
    const std::string param = sim::write_frame_set(options, dir.path()).names.param;
    const std::string cwd = dir.path().string();
    ASSERT_EQ(
        run_program(PIXELSALVAGER_BIN, {param, "--psf-calibration-stars", "s.ecsv"}, cwd).status,
        0);
    const auto c = run_program(PIXELSALVAGER_BIN,
                               {param, "--psf-calibration-combine", "c.ecsv", "s.ecsv"}, cwd);
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.ecsv")));
    const std::size_t contrast = c.out.find(": contrast ");
    const std::size_t verdict = c.out.find(
        "calibration stars from 1 table, consistent with the PSF file: no curve written\n");
    ASSERT_NE(contrast, std::string::npos) << c.out;
    ASSERT_NE(verdict, std::string::npos) << c.out;
    EXPECT_LT(contrast, verdict);
    EXPECT_EQ(c.out.find('\n', verdict), c.out.size() - 1) << c.out;
}

}  // namespace
}  // namespace pixelsalvager
