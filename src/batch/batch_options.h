#pragma once
// The batch's command line.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/frame_list.h"

namespace pixelsalvager::batch {

/// A command line the batch cannot follow; main prints it with the usage hint.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

enum class Command { Run, Merge, Failed, Help, Version };

struct BatchOptions {
    Command command = Command::Run;
    std::string template_file;               ///< TEMPLATE.param (empty with --config)
    std::string config_file;                 ///< --config FILE: named entries for every frame
    std::vector<std::string> frames;         ///< FRAME arguments
    std::optional<std::string> list_file;    ///< --list FILE ("-": standard input)
    std::optional<std::string> out_dir;      ///< --out DIR
    std::optional<std::size_t> jobs;         ///< --jobs N
    std::optional<Shard> shard;              ///< --shard K/N
    bool force = false;                      ///< --force
    bool reports = false;                    ///< --report: per-star record and report
    bool psf_calibration = false;            ///< --psf-calibration: pooled per channel
    std::optional<std::string> record;       ///< --record FILE
    std::optional<std::string> program;      ///< --program PATH
    std::optional<std::string> stars;        ///< --stars FILE: every frame's star list
    std::optional<std::string> columns;      ///< --columns MAP, given to every run
    std::optional<std::string> blank_value;  ///< --blank-value nan|-inf, given to every run
    std::vector<std::string> records;        ///< --failed RECORD...
};

/// Reads the arguments after the program name. Throws UsageError.
BatchOptions parse_batch_options(const std::vector<std::string>& arguments);

/// The text of --help.
std::string batch_usage_text();

}  // namespace pixelsalvager::batch
