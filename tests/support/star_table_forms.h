#pragma once
// One pipe-delimited star list (the 2MASS service's form) written again in the forms
// tables are downloaded in: IPAC with a long preamble, CSV and ECSV, with the columns
// renamed as another catalogue names them. The values are the same words, so a reader
// of any form must give the same stars.

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/pipe_table.h"

namespace pixelsalvager::testing {

/// Another catalogue's names for some columns ({"ra", "RAJ2000"}).
using Renames = std::map<std::string, std::string>;

inline std::string renamed(const std::string& name, const Renames& renames) {
    const auto found = renames.find(name);
    return found == renames.end() ? name : found->second;
}

/// A CSV (delimiter ',') or ECSV body line: null as an empty value, quoted in ECSV.
inline std::string delimited_line(const std::vector<std::string>& words, char delimiter,
                                  bool quote_empty) {
    std::string line;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (k) line += delimiter;
        const bool null = words[k].rfind("null", 0) == 0;
        line += null ? (quote_empty ? "\"\"" : "") : words[k];
    }
    return line + "\n";
}

inline std::string csv_table(const PipeTableContent& t, const Renames& renames = {}) {
    std::vector<std::string> names;
    for (const std::string& name : t.names) names.push_back(renamed(name, renames));
    std::string text = delimited_line(names, ',', false);
    for (const auto& row : t.rows) text += delimited_line(row, ',', false);
    return text;
}

/// An ECSV table as astropy writes one: the YAML header on "# " lines, the names row,
/// the body; `delimiter` ' ' (the default) or ','.
inline std::string ecsv_table(const PipeTableContent& t, char delimiter,
                              const Renames& renames = {}) {
    std::string text = "# %ECSV 1.0\n# ---\n";
    if (delimiter != ' ') text += std::string("# delimiter: '") + delimiter + "'\n";
    text += "# datatype:\n";
    std::vector<std::string> names;
    for (const std::string& name : t.names) {
        names.push_back(renamed(name, renames));
        text += "# - {name: " + names.back() + ", datatype: string, description: 'a, b: {c}'}\n";
    }
    text += "# meta: !!omap\n# - {comment: [downloaded from a service]}\n# schema: astropy-2.0\n";
    text += delimited_line(names, delimiter, true);
    for (const auto& row : t.rows) text += delimited_line(row, delimiter, true);
    return text;
}

/// The pipe-delimited table itself after `n` more keyword lines, with columns renamed.
inline std::string ipac_after_preamble(const std::string& pipe_text, int n,
                                       const Renames& renames = {}) {
    std::string text;
    for (int k = 1; k <= n; ++k) text += "\\ keyword line " + std::to_string(k) + "\n";
    std::istringstream in(pipe_text);
    bool names_done = false;
    for (std::string line; std::getline(in, line);) {
        if (!names_done && !line.empty() && line[0] == '|') {
            names_done = true;
            std::string out = "|";
            for (const std::string& name : header_names(line))
                out += " " + renamed(name, renames) + " |";
            line = out;
        }
        text += line + "\n";
    }
    return text;
}

}  // namespace pixelsalvager::testing
