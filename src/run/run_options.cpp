#include "run/run_options.h"

#include <fstream>
#include <limits>
#include <string_view>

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

// The value after --blank-value: "nan" (the FITS mark of an undefined float pixel) or
// "-inf" (the earlier convention).
void read_blank_value(const char* value, RunOptions& options) {
    if (options.blank_value_given) throw InputError("pixelsalvager: --blank-value given twice");
    const std::string_view text = value ? value : "";
    if (text == "nan")
        options.blank_value = std::numeric_limits<float>::quiet_NaN();
    else if (text == "-inf")
        options.blank_value = -std::numeric_limits<float>::infinity();
    else
        throw InputError("pixelsalvager: --blank-value takes nan or -inf" +
                         (value ? ", not '" + std::string(text) + "'" : std::string()));
    options.blank_value_given = true;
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
        if (arg == "--blank-value") {
            read_blank_value(k + 1 < argc ? argv[k + 1] : nullptr, options);
            ++k;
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
            "other product: not with --psf-calibration, --record or --report");
    return options;
}

}  // namespace pixelsalvager
