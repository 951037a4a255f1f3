/*
 * Writes and reads the key-per-line file that tells how a run ended. outcome_text lays out the
 * title, status, message and console lines, write_outcome commits that text through a TextProduct,
 * and read_outcome matches lines by key.
 */
#include "base/run_outcome.h"

#include <charconv>
#include <fstream>

#include "base/text_product.h"

namespace pixelsalvager {
namespace {

constexpr const char* kOutcomeTitle = "# pixelsalvager run outcome";

// A value is one line: a line break inside one would start a false entry.
std::string one_line(const std::string& text) {
    std::string line = text;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return line;
}

}  // namespace

std::string outcome_text(const RunOutcome& outcome) {
    return std::string(kOutcomeTitle) + "\nstatus " + std::to_string(outcome.status) +
           "\nmessage " + one_line(outcome.message) + "\nconsole " + one_line(outcome.console) +
           "\n";
}

void write_outcome(const std::filesystem::path& path, const RunOutcome& outcome) {
    TextProduct file(path.string());
    const std::string text = outcome_text(outcome);
    // The text, minus its final newline, goes in as one call; its inner line breaks still separate
    // the entries.
    file.line(text.substr(0, text.size() - 1));
    file.commit();
}

std::optional<RunOutcome> read_outcome(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    RunOutcome outcome;
    bool have_status = false;
    std::string line;
    while (std::getline(in, line)) {
        // Only the first space splits a line, so a value keeps its own spaces. The title line's
        // key is "#", which no branch matches.
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "status") {
            const char* end = value.data() + value.size();
            const auto [stop, error] = std::from_chars(value.data(), end, outcome.status);
            // A status counts only when the whole value parses as an int, so "12x" or an empty
            // value fails. The last status line decides.
            have_status = error == std::errc() && stop == end && !value.empty();
        } else if (key == "message") {
            outcome.message = value;
        } else if (key == "console") {
            outcome.console = value;
        }
    }
    if (!have_status) return std::nullopt;
    return outcome;
}

}  // namespace pixelsalvager
