#pragma once
// The command line of every program, read by one parser (CLI11): options given as
// "--opt value" or "--opt=value", before or after the positional arguments, "--" ending
// the options. Each program declares its options on a CLI::App; this reads the
// arguments with it and words every mistake as one line naming the option.

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace pixelsalvager {

/// A command line that cannot be followed: an unknown option, an option without its
/// value or given twice, a value of the wrong kind. The message is one line without the
/// program's name.
class CommandLineError : public InputError {
public:
    explicit CommandLineError(const std::string& message) : InputError(message) {}
};

/// The name among `names` nearest to `word` by edit distance (letters inserted,
/// deleted, replaced or two neighbours swapped), or "" when none is near enough to be
/// what was meant: at most a third of the word's letters (and at least two) differ.
std::string nearest_name(std::string_view word, const std::vector<std::string>& names);

/// Sets up `app` as the programs want it, before their options are added: no help
/// option of CLI11's own (each program prints its own text, which help2man renders), a
/// repeated option kept for the check of parse_arguments, arguments it does not know
/// left for that check.
void set_up_app(CLI::App& app);

/// Reads `arguments` (without the program's name) with `app`. Throws CommandLineError
/// for an option `app` does not know ("unknown option '--reprot' (did you mean
/// '--report'?)"), an argument beyond the positional ones, an option without its
/// value ("--record needs a file name" when the option's type name is FILE), an
/// option of one value given twice, or a value that is not of the option's kind.
void parse_arguments(CLI::App& app, const std::vector<std::string>& arguments);

}  // namespace pixelsalvager
