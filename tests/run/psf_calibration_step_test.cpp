// What a calibrating run says and does when there is nothing to calibrate or the curve
// cannot be trusted, and the console table of a curve.

#include "run/psf_calibration_step.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "sim/frame_set.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

// The columns of the curve's table stay apart whatever the values: a curve being
// refused may hold a factor of 100 or 1e38, which once ran into its neighbours.
TEST(PsfCalibrationConsole, TheCurveTablesColumnsStayApart) {
    PsfCalibration cal;
    CalibrationRing ring;
    ring.r_inner = 0, ring.r_outer = 1, ring.r_mean = 0.5f, ring.n_stars = 12;
    ring.measured = ring.significant = true;
    const float values[] = {1.0f, 100.0f, 12345.0f, 1e38f};
    for (const float v : values) {
        ring.c = ring.c_measured = ring.c_error = v;
        cal.rings.push_back(ring);
    }
    cal.core_factor = 4.6e-15f;
    std::ostringstream console;
    Messages messages(console);
    show_calibration_curve(cal, messages);
    std::istringstream lines(console.str());
    std::string line;
    std::getline(lines, line);  // the column names
    for (const float v : values) {
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream fields(line);
        int n = 0;
        for (std::string f; fields >> f;) ++n;
        // r_inner r_outer r_mean c measured error stars: seven fields apart.
        EXPECT_EQ(n, 7) << v << ": " << line;
    }
    std::getline(lines, line);
    EXPECT_NE(line.find("core factor (within 1.5 pixels) = 4.6e-15 +- "), std::string::npos)
        << line;
    // A curve of ordinary values is shown as it always was.
    std::ostringstream plain;
    Messages plain_messages(plain);
    PsfCalibration one;
    one.rings = {cal.rings.front()};
    one.core_factor = 0.9876f;
    one.core_error = 0.0038f;
    show_calibration_curve(one, plain_messages);
    EXPECT_NE(plain.str().find("     0.00    1.00    0.50  1.0000   1.0000 1.0000     12\n"),
              std::string::npos)
        << plain.str();
    EXPECT_NE(plain.str().find(") =  0.9876 +- 0.0038\n"), std::string::npos) << plain.str();
}

const char* const kProducts[] = {"SIM_0000_bcd_SatFixed.fits", "SIM_0000_bunc_SatFixed.fits",
                                 "SIM_0000_bcd.modpix.tbl", "SIM_0000_bcd.phot.tbl"};

// A curve read from a file whose correction no PSF file needs (1e38, as a damaged or
// hostile file may hold) is not applied: the console and standard error say why, the
// record gives the reason, and the products are those of the run without the option.
TEST(PsfCalibrationRefused, ACurveBeyondAFactorFourIsNotAppliedAndSaysWhy) {
    testing::TempDir faithful, refused;
    sim::SimOptions options;
    options.seed = 5;
    options.stars = 30;
    const sim::FrameSetSummary truth = sim::write_frame_set(options, faithful.path());
    sim::write_frame_set(options, refused.path());
    testing::write_text(refused.file("curve.ecsv"),
                        "# %ECSV 1.0\n# - {band: 1}\n# - {n_stars: 40}\n"
                        "r_inner r_outer r_mean c c_error n_stars measured\n"
                        "0 1 0.5 1 0.01 40 True\n1 2 1.5 1e38 0.01 40 True\n");
    const auto a =
        testing::run_program(PIXELSALVAGER_BIN, {truth.names.param}, faithful.path().string());
    const auto b = testing::run_program(
        PIXELSALVAGER_BIN,
        {truth.names.param, "--psf-calibration", "curve.ecsv", "--record", "r.ecsv"},
        refused.path().string());
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string why =
        "PSF calibration refused (the correction 1e+38 at 1-2 pixels is "
        "outside 0.25 to 4): the PSF is used uncorrected";
    EXPECT_NE(b.out.find(why + "\n"), std::string::npos) << b.out;
    EXPECT_EQ(b.err, "curve.ecsv: " + why + "\n");
    EXPECT_NE(
        testing::read_text(refused.file("r.ecsv")).find("curve refused: the correction 1e+38"),
        std::string::npos);
    for (const char* product : kProducts)
        EXPECT_EQ(testing::read_text(faithful.file(product)),
                  testing::read_text(refused.file(product)))
            << product;
}

TEST(PsfCalibrationRefused, AFrameWithoutSaturatedStarsSaysTheCurveIsNotApplied) {
    testing::TempDir dir;
    sim::SimOptions options;
    options.seed = 2;
    options.no_saturated = true;
    const sim::FrameSetSummary truth = sim::write_frame_set(options, dir.path());
    const auto run = testing::run_program(
        PIXELSALVAGER_BIN, {truth.names.param, "--psf-calibration"}, dir.path().string());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("PSF calibration: no saturated star to repair: not applied\n"),
              std::string::npos)
        << run.out;
}

}  // namespace
}  // namespace pixelsalvager
