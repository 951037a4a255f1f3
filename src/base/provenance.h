#pragma once
// Provenance: what a product says about the run that made it (program and version,
// date, every parameter by name, stars repaired and pixels modified), as lines of
// text that the FITS images carry as HISTORY cards and the per-star record in its
// header. The same parameters give the same lines, whichever form (the positional
// parameter file or the named entries) gave them.

#include <string>
#include <utility>
#include <vector>

#include "base/parameters.h"

namespace pixelsalvager {

/// The longest text of one HISTORY card: columns 9 to 80 of its 80.
inline constexpr std::size_t kHistoryCardText = 72;

/// The run's date as ISO 8601 UTC ("2026-12-17T08:13:36Z"): now, or, when the
/// environment sets SOURCE_DATE_EPOCH (the reproducible-builds convention: seconds
/// since 1970-01-01 UTC), that moment, so that two runs of the same input give the
/// same bytes. Throws InputError for a SOURCE_DATE_EPOCH that is not such a number.
std::string run_date();

/// What the provenance lines tell.
struct Provenance {
    std::string program;  ///< "pixelsalvager"
    std::string version;  ///< "1.4.0 (June 12, 2008)"
    std::string date;     ///< ISO 8601 UTC
    /// Every entry by name, in the order of the named parameters' table, then the
    /// run's options that change its products (blank_value).
    std::vector<std::pair<std::string, std::string>> settings;
    int stars_repaired = 0;
    int pixels_modified = 0;
};

/// The entries of `p` by the named parameters' names, in their table's order (verbose
/// as yes or no, numbers in their shortest text), followed by `extra` settings.
std::vector<std::pair<std::string, std::string>> named_settings(
    const ParameterSet& p, const std::vector<std::pair<std::string, std::string>>& extra = {});

/// The provenance as lines of text, one fact a line: the program and version, then
/// "date = ...", "NAME = VALUE" for each setting, "stars_repaired = N" and
/// "pixels_modified = N". A line may be longer than one card; history_cards wraps it.
std::vector<std::string> provenance_lines(const Provenance& provenance);

/// The lines as HISTORY card texts: printable ASCII only (any other byte written as
/// \xNN, a backslash as \\, so that every viewer shows the text and it reads back
/// exactly), at most kHistoryCardText characters each. A longer line is cut over
/// several cards, each but the last ending in a single "\" that says the next card
/// continues it: nothing is truncated.
std::vector<std::string> history_cards(const std::vector<std::string>& lines);

}  // namespace pixelsalvager
