#pragma once
// Runs one of the project's programs as a user would: in a given working directory,
// with arguments, capturing standard output, standard error and the exit status.

#include <string>
#include <vector>

namespace pixelsalvager::testing {

struct ProgramResult {
    int status = -1;  ///< exit status, or -1 when the program did not exit normally
    std::string out;  ///< standard output
    std::string err;  ///< standard error
};

/// The SOURCE_DATE_EPOCH of the programs the tests run, unless the test sets its own:
/// 2027-01-15T08:00:00Z.
inline constexpr const char* kPinnedSourceDateEpoch = "1800000000";

/// Runs `program` with `args` in `working_dir` (no shell involved), its date pinned
/// (kPinnedSourceDateEpoch). With a nonzero
/// `timeout_seconds` a program still running then is killed (SIGALRM) and the result's
/// status is -1, so that a test of a hang fails instead of hanging.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& working_dir, unsigned timeout_seconds = 0);

}  // namespace pixelsalvager::testing
