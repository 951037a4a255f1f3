#pragma once
// The simulator's truth table read back: one record per star, its fields found by the
// column names of the table's first header line.

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace pixelsalvager::testing {

/// The rows of a truth table's text, each a map from column name to field.
inline std::vector<std::map<std::string, std::string>> truth_rows(const std::string& text) {
    std::vector<std::map<std::string, std::string>> rows;
    std::vector<std::string> names;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '\\') continue;
        if (line[0] == '|') {
            if (!names.empty()) continue;  // the type, unit and null lines
            std::istringstream header(line);
            for (std::string name; std::getline(header, name, '|');) {
                std::erase(name, ' ');
                if (!name.empty()) names.push_back(name);
            }
            continue;
        }
        std::istringstream fields(line);
        std::map<std::string, std::string> row;
        std::size_t k = 0;
        for (std::string value; fields >> value && k < names.size(); ++k) row[names[k]] = value;
        rows.push_back(row);
    }
    return rows;
}

}  // namespace pixelsalvager::testing
