#pragma once
// How a run ended, told by the run itself in a small text file for the program that
// started it (the batch), so that the batch need not read the run's console to learn it.
//
// The file is written only when the environment names it (kOutcomeVariable), under a
// temporary name and renamed into place at the run's end: a killed run leaves none.
// Its layout, one entry a line, the key and one space before the value:
//
//     # pixelsalvager run outcome
//     status 0
//     message the last line the run wrote to its standard error (may be empty)
//     console the last line the run wrote to its standard output (may be empty)
//
// A value is one line; lines of other keys are skipped by a reader that does not know
// them, so later runs may add entries.

#include <filesystem>
#include <optional>
#include <string>

namespace pixelsalvager {

/// The environment variable that names the outcome file; a run without it writes none.
inline constexpr const char* kOutcomeVariable = "PIXELSALVAGER_OUTCOME";

/// What the outcome file holds.
struct RunOutcome {
    int status = 0;       ///< the run's exit status
    std::string message;  ///< its last line of more than blanks on standard error
    std::string console;  ///< its last line of more than blanks on standard output
};

/// The file's text for `outcome`.
std::string outcome_text(const RunOutcome& outcome);

/// Writes `outcome` to `path` through a temporary file renamed into place. Throws
/// OutputError when it cannot be written.
void write_outcome(const std::filesystem::path& path, const RunOutcome& outcome);

/// The outcome a run wrote to `path`; nothing when there is no such file or it holds
/// no status line (not a file of this layout).
std::optional<RunOutcome> read_outcome(const std::filesystem::path& path);

}  // namespace pixelsalvager
