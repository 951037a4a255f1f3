// The two options on the command line of a real run: written where asked, told and
// counted like any product when they cannot be written, refused without a file name.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_program.h"
#include "support/simulated_run.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

class RecordOptions : public ::testing::Test {
protected:
    testing::ProgramResult run(const std::vector<std::string>& options) {
        return frame_.run(options);
    }
    testing::SimulatedFrame frame_{testing::sim_options(3, 3)};
    const testing::TempDir& dir_ = frame_.dir;
};

TEST_F(RecordOptions, WriteBothProductsWhereAsked) {
    std::filesystem::create_directory(dir_.path() / "out");
    const testing::ProgramResult r = run({"--report", "out/page.html", "--record", "out/s.ecsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing::read_text(dir_.file("out/s.ecsv")).rfind("# %ECSV 1.0\n", 0), 0u);
    EXPECT_EQ(testing::read_text(dir_.file("out/page.html")).rfind("<!DOCTYPE html>", 0), 0u);
    // Nothing left under a temporary name.
    EXPECT_EQ(testing::files_in(dir_.path() / "out"),
              (std::set<std::string>{"page.html", "s.ecsv"}));
}

TEST_F(RecordOptions, AProductThatCannotBeWrittenIsToldAndTheRunEndsWithStatus2) {
    const testing::ProgramResult r = run({"--record", "no/such/dir/stars.ecsv"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("no/such/dir/stars.ecsv: cannot create", 0), 0u) << r.err;
    // The run's own products are all there.
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "SIM_0000_bcd_SatFixed.fits"));
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "SIM_0000_bcd.modpix.tbl"));
}

TEST_F(RecordOptions, AnOptionWithoutItsFileOrGivenTwiceStopsTheRun) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--record"}, "pixelsalvager: --record needs a file name\n"},
        {{"--report", ""}, "pixelsalvager: --report needs a file name\n"},
        {{"--record", "a.ecsv", "--record", "b.ecsv"}, "pixelsalvager: --record given twice\n"},
    };
    for (const auto& c : cases) {
        const testing::ProgramResult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / "SIM_0000_bcd_SatFixed.fits"));
    }
}

}  // namespace
}  // namespace pixelsalvager
