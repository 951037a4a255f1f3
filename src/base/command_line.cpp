#include "base/command_line.h"

#include <algorithm>
#include <numeric>

namespace pixelsalvager {
namespace {

// Optimal string alignment distance: Levenshtein's insert, delete and replace, plus
// the swap of two neighbouring letters, the commonest slip of typing ("--reprot").
std::size_t edit_distance(std::string_view a, std::string_view b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

// Every long name of the app's options, with its dashes: "--record".
std::vector<std::string> long_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options())
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    return names;
}

std::string unknown_option_message(const std::string& argument, const CLI::App& app) {
    const std::string option = argument.substr(0, argument.find('='));
    const std::string near = nearest_name(option, long_names(app));
    return "unknown option '" + option + "'" +
           (near.empty() ? std::string() : " (did you mean '" + near + "'?)");
}

// The option's first long name, "--record", or its positional name.
std::string shown_name(const CLI::Option& option) {
    const auto& names = option.get_lnames();
    return names.empty() ? option.get_name() : "--" + names.front();
}

std::string missing_value_message(const CLI::Option& option) {
    return shown_name(option) +
           (option.get_type_name() == "FILE" ? " needs a file name" : " needs a value");
}

}  // namespace

std::string nearest_name(std::string_view word, const std::vector<std::string>& names) {
    // Up to a third of the letters may differ, at least 2 (a swap, or one letter each
    // way): enough for slips of typing, not so many that every word finds a partner.
    const std::size_t allowed = std::max<std::size_t>(2, word.size() / 3);
    std::string best;
    std::size_t best_distance = allowed + 1;
    for (const std::string& name : names) {
        const std::size_t distance = edit_distance(word, name);
        if (distance < best_distance) {
            best = name;
            best_distance = distance;
        }
    }
    return best;
}

void set_up_app(CLI::App& app) {
    app.set_help_flag();
    app.allow_extras();
    // Repeats are kept so that parse_arguments can name the option given twice.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void parse_arguments(CLI::App& app, const std::vector<std::string>& arguments) {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ArgumentMismatch& e) {
        // "--record: 1 required TEXT missing": said in the user's words.
        const std::string what = e.what();
        const std::string name = what.substr(0, what.find(':'));
        const CLI::Option* option = nullptr;
        for (const CLI::Option* o : app.get_options())
            if (o->check_name(name)) option = o;
        throw CommandLineError(option ? missing_value_message(*option) : name + " needs a value");
    } catch (const CLI::ParseError& e) {
        throw CommandLineError(e.what());
    }
    for (const std::string& extra : app.remaining()) {
        if (extra == "--") continue;
        if (extra.size() > 1 && extra[0] == '-')
            throw CommandLineError(unknown_option_message(extra, app));
        throw CommandLineError("unexpected argument '" + extra + "'");
    }
    for (const CLI::Option* option : app.get_options()) {
        // An empty value ("--record ''") names no file: as good as none.
        if (option->get_expected_min() >= 1 && option->get_type_size_max() >= 1 &&
            !option->get_lnames().empty())
            for (const std::string& value : option->results())
                if (value.empty()) throw CommandLineError(missing_value_message(*option));
    }
    for (const CLI::Option* option : app.get_options())
        if (option->get_expected_max() == 1 && option->get_type_size_max() == 1 &&
            option->count() > 1)
            throw CommandLineError(shown_name(*option) + " given twice");
}

}  // namespace pixelsalvager
