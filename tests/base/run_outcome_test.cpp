// The small file in which a run tells the batch how it ended.

#include "base/run_outcome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(RunOutcome, WrittenFileReadsBackAsWritten) {
    TempDir dir;
    const fs::path path = dir.path() / "outcome";
    write_outcome(path, {3, "r1.param: line 4: not a number", "PSF calibration pooled: 12"});
    EXPECT_EQ(testing::read_text(path.string()),
              "# pixelsalvager run outcome\nstatus 3\nmessage r1.param: line 4: not a number\n"
              "console PSF calibration pooled: 12\n");
    const std::optional<RunOutcome> back = read_outcome(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, 3);
    EXPECT_EQ(back->message, "r1.param: line 4: not a number");
    EXPECT_EQ(back->console, "PSF calibration pooled: 12");
    // Only the outcome itself is left: no temporary file beside it.
    EXPECT_EQ(testing::files_in(dir.path()), std::set<std::string>{"outcome"});
}

TEST(RunOutcome, LineBreakInAValueStartsNoFalseEntry) {
    TempDir dir;
    const fs::path path = dir.path() / "outcome";
    write_outcome(path, {0, "two\nstatus 9", ""});
    const std::optional<RunOutcome> back = read_outcome(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, 0);
    EXPECT_EQ(back->message, "two status 9");
    EXPECT_EQ(back->console, "");
}

// Files that are no outcome of a run: the batch then reads the console files.
struct NotAnOutcome {
    const char* what;
    const char* text;  ///< nullptr: no file at all
};

class RunOutcomeRefused : public ::testing::TestWithParam<NotAnOutcome> {};

TEST_P(RunOutcomeRefused, GivesNothing) {
    TempDir dir;
    const fs::path path = dir.path() / "outcome";
    if (GetParam().text) testing::write_text(path.string(), GetParam().text);
    EXPECT_FALSE(read_outcome(path)) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunOutcomeRefused,
    ::testing::Values(NotAnOutcome{"missing", nullptr}, NotAnOutcome{"empty", ""},
                      NotAnOutcome{"no status", "message only a message\n"},
                      NotAnOutcome{"status not a number", "status one\nmessage m\n"},
                      NotAnOutcome{"status with a tail", "status 1x\n"},
                      NotAnOutcome{"status empty", "status \n"}));

}  // namespace
}  // namespace pixelsalvager
