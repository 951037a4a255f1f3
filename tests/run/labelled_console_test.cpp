// The labelled console: column headers that match their rows, labels before bare
// numbers, a quiet run's one-line summary; and, with it off, the console as it always
// was. The uncertainty caution names the file it looked for.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run/run_driver.h"
#include "sim/frame_set.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

using testing::lines_of;

// A run of the repair in this process, in `dir`, with the labelled console on or off.
struct InProcessRun {
    // Stays -1 unless run_pixelsalvager returns; console and errors hold what the run wrote to its
    // two streams.
    int status = -1;
    std::string console, errors;
};

// Switches the process's working directory to dir, so relative names in the parameter file resolve
// there. It restores the previous directory before collecting the captured streams, so later
// tests' relative paths are unaffected.
InProcessRun run_in(const testing::TempDir& dir, const std::string& param, bool labelled) {
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::ostringstream console, errors;
    RunOptions options;
    options.labelled_console = labelled;
    InProcessRun run;
    run.status = run_pixelsalvager(param, true, console, errors, options);
    std::filesystem::current_path(here);
    run.console = console.str();
    run.errors = errors.str();
    return run;
}

// Writes a simulated frame set into dir with seed fixed at 3, so repeated calls give the same
// frame. quiet sets the simulation's quiet_repair option, and the returned summary gives the file
// names to use.
sim::FrameSetSummary frame_in(const testing::TempDir& dir, bool quiet) {
    sim::SimOptions options;
    options.seed = 3;
    options.quiet_repair = quiet;
    return sim::write_frame_set(options, dir.path());
}

// Matches whole lines only. Otherwise a header or label that is merely part of a longer line would
// count as present.
bool has_line(const std::string& text, const std::string& line) {
    for (const std::string& l : lines_of(text))
        if (l == line) return true;
    return false;
}

// Two directories written with the same options give both runs the same input. The external
// program works in a and the in-process run in b, so neither sees the other's products.
TEST(LabelledConsole, OffIsTheProgramsConsoleByteForByte) {
    testing::TempDir a, b;
    const sim::FrameSetSummary truth = frame_in(a, false);
    frame_in(b, false);
    const testing::ProgramResult program =
        testing::run_program(PIXELSALVAGER_BIN, {truth.names.param}, a.path().string());
    // Passes false, so the labelled console is off and the output must equal the program's
    // standard output exactly.
    const InProcessRun run = run_in(b, truth.names.param, false);
    ASSERT_EQ(program.status, 0) << program.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, program.out);
}

TEST(LabelledConsole, VerboseRunNamesTheCandidatesColumnsAndTheResidualStatistics) {
    testing::TempDir dir;
    const sim::FrameSetSummary truth = frame_in(dir, false);
    const InProcessRun run = run_in(dir, truth.names.param, true);
    ASSERT_EQ(run.status, 0) << run.errors;
    // Six values a row, six names: the log's header.
    EXPECT_TRUE(has_line(run.console, "|  x  |   y  | Kmag  | dcolor| npass|ncrater|"))
        << run.console;
    // This five-name header lacks dcolor and so would not match six-value rows. It must be absent
    // when labels are on.
    EXPECT_FALSE(has_line(run.console, "|  x  |   y  | Kmag  | npass|ncrater|"));
    // The label must share its line with the numbers, as the two find checks below require, not
    // stand alone on a line.
    EXPECT_FALSE(has_line(run.console, "residual image stats"));
    EXPECT_NE(run.console.find("residual image stats: n = "), std::string::npos);
    EXPECT_NE(run.console.find(", mean, rms, median = "), std::string::npos);
}

TEST(LabelledConsole, QuietRunEndsWithItsSummary) {
    testing::TempDir dir;
    const sim::FrameSetSummary truth = frame_in(dir, true);
    const InProcessRun run = run_in(dir, truth.names.param, true);
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::vector<std::string> lines = lines_of(run.console);
    ASSERT_FALSE(lines.empty());
    // Drops the last five characters, ".fits", from the frame name. For example, "r1_bcd.fits"
    // becomes "r1_bcd", the stem of the product names.
    const std::string base = truth.names.bcd.substr(0, truth.names.bcd.size() - 5);
    // The simulated frame's three saturated stars are repaired.
    EXPECT_EQ(lines.back().rfind("3 stars repaired, ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find(" pixels modified; products: " + base + "_SatFixed.fits, "),
              std::string::npos)
        << lines.back();
    EXPECT_NE(lines.back().find(base + ".modpix.tbl"), std::string::npos) << lines.back();
}

TEST(QuietSummary, CountsInWordsAndTheProductsWritten) {
    ProductNames names;
    names.fixed_base = "r1_bcd_SatFixed";
    names.unc_fixed_file = "r1_bunc_SatFixed.fits";
    names.modpix_file = "r1_bcd.modpix.tbl";
    // Each case holds whether an uncertainty product was written, the two counts, the record path
    // and the expected line. An empty record path adds no record to the products. Counts of 1 take
    // "star" and "pixel", while 0 and 2 take the plural.
    struct Case {
        bool unc;
        int repaired, modified;
        const char* record;
        const char* expected;
    };
    const Case cases[] = {
        {true, 2, 57, "",
         "2 stars repaired, 57 pixels modified; products: r1_bcd_SatFixed.fits, "
         "r1_bunc_SatFixed.fits, r1_bcd.modpix.tbl"},
        {false, 1, 1, "stars.ecsv",
         "1 star repaired, 1 pixel modified; products: r1_bcd_SatFixed.fits, "
         "r1_bcd.modpix.tbl, stars.ecsv"},
        {false, 0, 0, "",
         "0 stars repaired, 0 pixels modified; products: r1_bcd_SatFixed.fits, "
         "r1_bcd.modpix.tbl"},
    };
    // Only record_path is set per case; every other option keeps its default.
    for (const Case& c : cases) {
        RunOptions options;
        options.record_path = c.record;
        EXPECT_EQ(quiet_summary(names, c.unc, RunCounters{c.repaired, c.modified}, options),
                  c.expected);
    }
}

// A parameter-file run keeps its console line, which scripts read; the named form's
// labelled console names the file looked for, as a caution on standard error.
TEST(UncertaintyCaution, ConsoleLineForAParameterFileNamedFileOnStandardErrorOtherwise) {
    testing::TempDir dir;
    const sim::FrameSetSummary truth = frame_in(dir, false);
    // Removing the uncertainty image triggers the caution in both the parameter-file and the named
    // forms below.
    std::filesystem::remove(dir.file(truth.names.uncertainty));
    const testing::ProgramResult positional =
        testing::run_program(PIXELSALVAGER_BIN, {truth.names.param}, dir.path().string());
    ASSERT_EQ(positional.status, 0) << positional.err;
    EXPECT_TRUE(has_line(positional.out, "** caution: uncertainty image does not exist"))
        << positional.out;
    EXPECT_EQ(positional.err, "");

    const testing::ProgramResult named = testing::run_program(
        PIXELSALVAGER_BIN,
        {truth.names.bcd, "--stars", truth.names.star_list, "--psf-dir", ".", "--out", "named"},
        dir.path().string());
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_TRUE(has_line(
        named.err, "** caution: uncertainty image " + truth.names.uncertainty + " does not exist"))
        << named.err;
    // In the named form the caution must reach standard error only, never the console output.
    EXPECT_EQ(named.out.find("caution"), std::string::npos) << named.out;
}

}  // namespace
}  // namespace pixelsalvager
