// pixelsalvager tells how it ended in the outcome file its environment names (the batch
// names one for each run), and writes none when no file is named.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/run_outcome.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

/// The last line of `text` holding more than blanks, as a reader of the console file
/// takes it.
std::string last_line(const std::string& text) {
    std::string last;
    for (const std::string& line : testing::lines_of(text))
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    return last;
}

struct OutcomeCase {
    const char* what;
    std::vector<std::string> arguments;
    int status;
};

class OutcomeFile : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(OutcomeFile, HoldsTheStatusAndTheLastLinesOfTheConsole) {
    TempDir dir;
    std::vector<std::string> arguments{
        std::string(kOutcomeVariable) + "=" + (dir.path() / "run.outcome").string(),
        PIXELSALVAGER_BIN};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const testing::ProgramResult run =
        testing::run_program("/usr/bin/env", arguments, dir.path().string(), 60);
    ASSERT_EQ(run.status, GetParam().status) << GetParam().what << run.err;
    const std::optional<RunOutcome> outcome = read_outcome(dir.path() / "run.outcome");
    ASSERT_TRUE(outcome) << GetParam().what;
    EXPECT_EQ(outcome->status, run.status);
    EXPECT_EQ(outcome->message, last_line(run.err)) << GetParam().what;
    EXPECT_EQ(outcome->console, last_line(run.out)) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutcomeFile,
    ::testing::Values(OutcomeCase{"missing parameter file", {"no-such.param"}, 1},
                      OutcomeCase{"unknown option", {"--no-such-option"}, 1},
                      OutcomeCase{"version", {"--version"}, 0}));

TEST(OutcomeFile, NoneWithoutTheVariable) {
    TempDir dir;
    const testing::ProgramResult run =
        testing::run_program(PIXELSALVAGER_BIN, {"no-such.param"}, dir.path().string(), 60);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(testing::files_in(dir.path()), std::set<std::string>{});
}

}  // namespace
}  // namespace pixelsalvager
