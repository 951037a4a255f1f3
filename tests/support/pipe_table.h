#pragma once
// Reading a pipe-delimited (IPAC) table back in the tests: the keyword lines, the
// header lines, the column names of the first header line and the blank-separated
// words of every data line, the way a reader of these tables matches them (by
// position). The simulator's tables, the star lists and the run's own tables (the
// modified-pixel, photometry and run summary tables) are all read with it.

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pixelsalvager::testing {

struct PipeTableContent {
    std::vector<std::string> keyword_lines;  ///< lines starting with a backslash
    std::vector<std::string> header_lines;   ///< lines starting with a bar, in order
    std::vector<std::string> names;          ///< column names of the first header line
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row_lines;  ///< the data lines as written

    /// 0-based position of a column; throws when it is missing.
    std::size_t column(const std::string& name) const {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        throw std::runtime_error("no column " + name);
    }
    const std::string& value(std::size_t row, const std::string& name) const {
        return rows.at(row).at(column(name));
    }
    double number(std::size_t row, const std::string& name) const {
        return std::stod(value(row, name));
    }
    /// Each data row as a map from column name to word (a row's words past the last
    /// name are left out).
    std::vector<std::map<std::string, std::string>> named_rows() const {
        std::vector<std::map<std::string, std::string>> named;
        for (const std::vector<std::string>& row : rows) {
            std::map<std::string, std::string> fields;
            for (std::size_t k = 0; k < row.size() && k < names.size(); ++k)
                fields[names[k]] = row[k];
            named.push_back(fields);
        }
        return named;
    }
};

inline std::vector<std::string> split_words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

/// The column names between the bars of a header line, without their padding.
inline std::vector<std::string> header_names(std::string line) {
    for (char& c : line)
        if (c == '|') c = ' ';
    return split_words(line);
}

/// The table in `text`. A line of blanks only is no row.
inline PipeTableContent pipe_table_of(const std::string& text) {
    PipeTableContent t;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '\\') {
            t.keyword_lines.push_back(line);
        } else if (!line.empty() && line[0] == '|') {
            if (t.header_lines.empty()) t.names = header_names(line);
            t.header_lines.push_back(line);
        } else if (line.find_first_not_of(' ') != std::string::npos) {
            t.rows.push_back(split_words(line));
            t.row_lines.push_back(line);
        }
    }
    return t;
}

/// The table in the file `path`; throws when it cannot be opened.
inline PipeTableContent read_pipe_table(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return pipe_table_of(text.str());
}

/// The data lines of the table in `text`, as written.
inline std::vector<std::string> pipe_table_rows(const std::string& text) {
    return pipe_table_of(text).row_lines;
}

/// The value of a keyword line "\name = value" (quotes kept), or "".
inline std::string keyword_value(const PipeTableContent& t, const std::string& name) {
    for (const std::string& line : t.keyword_lines) {
        const std::string prefix = "\\" + name;
        if (line.rfind(prefix, 0) != 0) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos ||
            line.substr(prefix.size(), eq - prefix.size()).find_first_not_of(' ') !=
                std::string::npos)
            continue;
        const auto start = line.find_first_not_of(' ', eq + 1);
        return start == std::string::npos ? "" : line.substr(start);
    }
    return "";
}

}  // namespace pixelsalvager::testing
