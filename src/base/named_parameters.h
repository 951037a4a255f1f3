#pragma once
// The parameters by name: one table gives every entry of the parameter file a name, a
// default for IRAC frames, a unit and a meaning. The keyword reader, --write-config,
// --help and the README all follow it. The named form builds the same ParameterSet the
// positional file gives, so the run downstream is one.

#include <string>
#include <string_view>
#include <vector>

#include "base/parameters.h"

namespace pixelsalvager {

/// One entry of the parameter file by name.
struct NamedParameter {
    const char* name;           ///< its name: "aperture_radius" (also "--aperture-radius")
    int line;                   ///< its line of the positional file (12 holds two)
    const char* default_value;  ///< its value for IRAC frames; "" for none (must be given)
    const char* unit;           ///< its unit, or ""
    const char* meaning;        ///< one line saying what it is
};

/// Every entry, in the order of the positional file.
const std::vector<NamedParameter>& named_parameters();

/// The default of sat_kmag for IRAC channel `channel` (1-4): the K magnitude that
/// fills a centred star's peak pixel in a 1.2 s frame of that channel; nullptr for any
/// other channel, which keeps the table's default.
const char* channel_sat_kmag(double channel);

/// The entry called `name` (dashes read as underscores), or nullptr.
const NamedParameter* find_named_parameter(std::string_view name);

/// "unknown parameter 'NAME'", with the nearest known name when one is near
/// ("(did you mean 'cutout_radius'?)").
std::string unknown_name_message(const std::string& name);

/// An entry given by name: its value as text and where it was given, for messages
/// ("run.cfg line 4", "--set aperture_radius", "--stars").
struct NamedSetting {
    std::string name;
    std::string value;
    std::string origin;
};

/// Reads a keyword file: "name = value" a line, "#" starting a comment (at the start of
/// a line or after a blank), blank lines skipped. Throws InputError naming the file and
/// line for a line without "=", an unknown name (with the nearest known one), or a name
/// given twice.
std::vector<NamedSetting> read_config_file(const std::string& path);

/// Reads "NAME=VALUE" of --set. Throws InputError for text without "=" or an unknown name.
NamedSetting parse_set_option(const std::string& text);

/// The entries of a positional parameter set as settings (for --write-config of a
/// positional file), each with `origin`.
std::vector<NamedSetting> settings_of(const ParameterSet& p, const std::string& origin);

/// The entries as text, in file order: the defaults, with each setting applied in turn
/// (a later one replaces an earlier one) and folders given a final "/". Throws
/// InputError for a verbose value that is not yes or no.
struct NamedValues {
    std::vector<std::string> values;   ///< by entry, in the order of named_parameters()
    std::vector<std::string> origins;  ///< where each was given ("the default")
};
NamedValues named_values(const std::vector<NamedSetting>& settings);

/// The ParameterSet of named values, read and checked as the positional file's lines
/// are. Throws InputError naming where the faulty entry was given.
ParameterSet parameter_set_of(const NamedValues& values);

/// The 28 lines of the positional parameter file of the named values (for the batch's
/// template), each ending in "\n".
std::string positional_text(const NamedValues& values);

/// A keyword file holding every entry with its meaning, unit and default, commented.
/// An entry without a value is written commented out.
std::string config_file_text(const NamedValues& values);

/// The table of entries for --help: "  name  default  unit  meaning" a line.
std::string named_parameters_help();

}  // namespace pixelsalvager
