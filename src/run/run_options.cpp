/*
 * Turns argv into a RunOptions by registering every option on a CLI11 app, letting parse_arguments
 * fill the bound strings, vectors and flags, then interpreting the raw values afterwards. Blank
 * value, thread count and the combine list are checked and converted only when their options were
 * actually given. Named parameters, --verbose and --set entries are then gathered into one
 * settings list, with duplicates refused. Conflicting combinations are rejected last, once every
 * field is known. parse_run_options is the only entry point and adds the program name to
 * command-line errors.
 */
#include "run/run_options.h"

#include <deque>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

#include "base/command_line.h"
#include "base/errors.h"

namespace pixelsalvager {
namespace {

// The table names of a list file: one a line, a trailing CR dropped, blank lines skipped.
void read_table_list(const std::string& list, std::vector<std::string>& tables) {
    // An unreadable list file is an input error naming the list, not an empty list.
    std::ifstream in(list);
    if (!in) throw InputError(list + ": cannot read the list of calibration star tables");
    for (std::string line; std::getline(in, line);) {
        // Dropping the CR lets list files with CRLF endings name the same tables. A line of only
        // spaces or tabs is skipped, but other lines are kept whole, surrounding blanks included.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) tables.push_back(line);
    }
}

// The value after --blank-value: "nan" (the FITS mark of an undefined float pixel) or
// "-inf" (the earlier convention).
void read_blank_value(const std::string& text, RunOptions& options) {
    if (text == "nan")
        options.blank_value = std::numeric_limits<float>::quiet_NaN();
    else if (text == "-inf")
        options.blank_value = -std::numeric_limits<float>::infinity();
    else
        throw InputError("pixelsalvager: --blank-value takes nan or -inf" +
                         (text.empty() ? std::string() : ", not '" + text + "'"));
    options.blank_value_given = true;
}

// The value after --threads: a whole number from 1 to kMaxThreads, in decimal digits.
void read_threads(const std::string& text, RunOptions& options) {
    int threads = 0;
    // The four-digit cap keeps the sum far from int overflow. For example, "0300" gives 300, which
    // the range check then refuses.
    bool digits = !text.empty() && text.size() <= 4;
    for (const char c : text) {
        // Once a non-digit is seen, digits stays false and the sum stops growing. An empty text
        // never sets it true, so it is refused too.
        digits = digits && c >= '0' && c <= '9';
        if (digits) threads = 10 * threads + (c - '0');
    }
    if (!digits || threads < 1 || threads > kMaxThreads)
        throw InputError("pixelsalvager: --threads takes a whole number from 1 to " +
                         std::to_string(kMaxThreads) + ", not '" + text + "'");
    options.threads = threads;
}

// Maps a parameter name to its dashed option spelling, for example "aperture_radius" to
// "aperture-radius".
std::string dashed(const char* name) {
    std::string text = name;
    for (char& c : text)
        if (c == '_') c = '-';
    return text;
}

RunOptions read_run_options(int argc, const char* const* argv) {
    RunOptions options;
    CLI::App app("pixelsalvager");
    set_up_app(app);
    app.add_flag("-h,--help", options.help);
    app.add_flag("--version", options.version);
    // The value is optional, so a bare --psf-calibration is seen only through the option's count,
    // not through the file name.
    CLI::Option* calibrate =
        app.add_option("--psf-calibration", options.psf_calibration_file)->expected(0, 1);
    app.add_option("--record", options.record_path)->type_name("FILE");
    app.add_option("--report", options.report_path)->type_name("FILE");
    app.add_option("--psf-calibration-stars", options.calibration_stars_path)->type_name("FILE");
    std::vector<std::string> combine;
    // The first value is the curve's file and every later value is a table or an @LIST.
    app.add_option("--psf-calibration-combine", combine)->expected(1, -1)->type_name("FILE");
    std::string blank_value;
    CLI::Option* blank = app.add_option("--blank-value", blank_value)->type_name("nan|-inf");
    std::string threads;
    CLI::Option* threads_option = app.add_option("--threads", threads)->type_name("N");
    app.add_option("--out", options.out_dir)->type_name("DIR");
    app.add_option("--stars", options.stars_path)->type_name("FILE");
    app.add_option("--columns", options.column_map)->type_name("MAP");
    app.add_option("--config", options.config_file)->type_name("FILE");
    app.add_option("--write-config", options.write_config_file)->type_name("FILE");
    app.add_option("--unc", options.unc_file)->type_name("FILE");
    std::vector<std::string> sets;
    app.add_option("--set", sets)->type_name("NAME=VALUE");
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose);
    // Every entry by name, "--aperture-radius 6" (or "--aperture_radius 6"); --stars,
    // --psf-dir and --frame among them.
    std::deque<std::pair<const char*, std::string>> named;  // stable places for CLI11
    // Indexed in step with named: entry k of each belongs to the same parameter.
    std::vector<CLI::Option*> named_options;
    for (const NamedParameter& p : named_parameters()) {
        // verbose is a flag; stars is the star list as downloaded (--stars above).
        if (std::string_view(p.name) == "verbose" || std::string_view(p.name) == "stars") continue;
        named.emplace_back(p.name, std::string());
        const std::string dash = dashed(p.name);
        // A name without underscores is registered once, since its dashed and plain spellings are
        // the same.
        const std::string names = dash == p.name ? "--" + dash : "--" + dash + ",--" + p.name;
        named_options.push_back(app.add_option(names, named.back().second));
    }
    app.add_option("arguments", options.arguments);
    // Skips argv[0]; std::min keeps argc == 0 from forming a reversed range.
    parse_arguments(app, std::vector<std::string>(argv + std::min(argc, 1), argv + argc));

    options.psf_calibration = calibrate->count() > 0;
    if (blank->count() > 0) read_blank_value(blank_value, options);
    if (threads_option->count() > 0) read_threads(threads, options);
    if (!combine.empty()) {
        options.combined_curve_path = combine.front();
        for (std::size_t k = 1; k < combine.size(); ++k) {
            const std::string& table = combine[k];
            // A bare "@" is taken as a table name, and empty arguments are dropped.
            if (table.size() > 1 && table[0] == '@')
                read_table_list(table.substr(1), options.calibration_tables);
            else if (!table.empty())
                options.calibration_tables.push_back(table);
        }
        // The curve alone, or lists that hold no names, leave nothing to pool.
        if (options.calibration_tables.empty())
            throw InputError(
                "pixelsalvager: --psf-calibration-combine needs the curve's file and the "
                "calibration star tables to pool");
    }
    // Named entries follow the order of named_parameters(). --verbose comes next and --set entries
    // come last.
    for (std::size_t k = 0; k < named.size(); ++k)
        if (named_options[k]->count() > 0)
            options.settings.push_back(
                {named[k].first, named[k].second, "--" + dashed(named[k].first)});
    if (verbose) options.settings.push_back({"verbose", "yes", "--verbose"});
    for (const std::string& text : sets) {
        NamedSetting setting = parse_set_option(text);
        // A --set naming an entry already given, by --NAME, --verbose or an earlier --set, is
        // refused with both origins in the message.
        for (const NamedSetting& earlier : options.settings)
            if (earlier.name == setting.name)
                throw CommandLineError(setting.name + " given twice (" + earlier.origin + ", " +
                                       setting.origin + ")");
        options.settings.push_back(std::move(setting));
    }

    // Options that ask for the repair's own products, which the calibration-only modes cannot
    // give.
    const bool others = options.psf_calibration || !options.record_path.empty() ||
                        !options.report_path.empty() || !options.out_dir.empty();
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

}  // namespace

// Command-line errors come back with the program name in front; any other exception passes through
// unchanged.
RunOptions parse_run_options(int argc, const char* const* argv) {
    try {
        return read_run_options(argc, argv);
    } catch (const CommandLineError& e) {
        throw CommandLineError("pixelsalvager: " + std::string(e.what()));
    }
}

}  // namespace pixelsalvager
