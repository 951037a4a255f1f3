#include "run/run_options.h"

#include <fstream>
#include <optional>
#include <string_view>
#include <utility>

#include "base/errors.h"

namespace pixelsalvager {
namespace {

bool is_option(const char* arg) { return arg[0] == '-' && arg[1] == '-'; }

// The table names of a list file: one a line, a trailing CR dropped, blank lines skipped.
void read_table_list(const std::string& list, std::vector<std::string>& tables) {
    std::ifstream in(list);
    if (!in) throw InputError(list + ": cannot read the list of calibration star tables");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) tables.push_back(line);
    }
}

/// An option of the named form and where its value goes.
struct NamedValue {
    std::string_view name;
    std::string* target = nullptr;
    std::optional<std::string> inline_value;  ///< the VALUE of "--opt=VALUE"
};

std::optional<NamedValue> named_option(std::string_view arg, RunOptions& options) {
    const std::pair<std::string_view, std::string*> known[] = {
        {"--out", &options.out_dir},
        {"--stars", &options.stars_path},
        {"--columns", &options.column_map},
    };
    for (const auto& [name, target] : known) {
        if (arg == name) return NamedValue{name, target, std::nullopt};
        if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=')
            return NamedValue{name, target, std::string(arg.substr(name.size() + 1))};
    }
    return std::nullopt;
}

}  // namespace

RunOptions parse_run_options(int argc, const char* const* argv) {
    RunOptions options;
    bool others = false;  // an option beside the calibration-only modes
    for (int k = 2; k < argc; ++k) {
        const std::string_view arg(argv[k]);
        if (arg == "--psf-calibration") {
            options.psf_calibration = true;
            others = true;
            if (k + 1 < argc && argv[k + 1][0] != '-' && argv[k + 1][0] != '\0')
                options.psf_calibration_file = argv[++k];
            continue;
        }
        // The options of the named form take "--opt VALUE" and "--opt=VALUE".
        if (const auto value = named_option(arg, options)) {
            std::string* target = value->target;
            if (!target->empty())
                throw InputError("pixelsalvager: " + std::string(value->name) + " given twice");
            if (value->inline_value) {
                *target = *value->inline_value;
            } else {
                if (k + 1 >= argc)
                    throw InputError("pixelsalvager: " + std::string(value->name) +
                                     " needs a value");
                *target = argv[++k];
            }
            if (target->empty())
                throw InputError("pixelsalvager: " + std::string(value->name) + " needs a value");
            if (target == &options.out_dir) others = true;
            continue;
        }
        std::string* path = nullptr;
        if (arg == "--record") path = &options.record_path;
        if (arg == "--report") path = &options.report_path;
        if (arg == "--psf-calibration-stars") path = &options.calibration_stars_path;
        if (arg == "--psf-calibration-combine") path = &options.combined_curve_path;
        if (!path) continue;
        if (k + 1 >= argc || argv[k + 1][0] == '\0')
            throw InputError("pixelsalvager: " + std::string(arg) + " needs a file name");
        if (!path->empty()) throw InputError("pixelsalvager: " + std::string(arg) + " given twice");
        *path = argv[++k];
        if (path == &options.record_path || path == &options.report_path) others = true;
        if (path != &options.combined_curve_path) continue;
        for (; k + 1 < argc && !is_option(argv[k + 1]); ++k) {
            const std::string table(argv[k + 1]);
            if (table.size() > 1 && table[0] == '@')
                read_table_list(table.substr(1), options.calibration_tables);
            else if (!table.empty())
                options.calibration_tables.push_back(table);
        }
        if (options.calibration_tables.empty())
            throw InputError(
                "pixelsalvager: --psf-calibration-combine needs the curve's file and the "
                "calibration star tables to pool");
    }
    if (!options.calibration_stars_path.empty() && !options.combined_curve_path.empty())
        throw InputError(
            "pixelsalvager: --psf-calibration-stars and --psf-calibration-combine are separate "
            "runs");
    if (options.calibration_only() && others)
        throw InputError(
            "pixelsalvager: --psf-calibration-stars and --psf-calibration-combine write no "
            "other product: not with --psf-calibration, --record, --report or --out");
    if (!options.column_map.empty() && options.stars_path.empty())
        throw InputError(
            "pixelsalvager: --columns names the columns of the --stars table: "
            "give --stars FILE too");
    return options;
}

}  // namespace pixelsalvager
