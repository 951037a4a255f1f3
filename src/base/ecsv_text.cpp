/*
 * Quotes one body field of a blank-delimited ECSV row and splits a row back into its fields by the
 * same rule: a field that starts with a quote runs to its closing quote, and a doubled quote
 * inside stands for one.
 */
#include "base/ecsv_text.h"

namespace pixelsalvager {

std::string ecsv_field(std::string_view text) {
    if (!text.empty() && text.front() != '#' &&
        text.find_first_of(" \t\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

bool split_ecsv_line(std::string_view line, std::vector<std::string>& fields, char delimiter) {
    fields.clear();
    std::size_t k = 0;
    // A line ending in a delimiter gives a trailing empty field.
    while (k <= line.size()) {
        std::string field;
        if (k < line.size() && line[k] == '"') {
            ++k;
            for (;;) {
                // The line ended inside an open quote: false tells the caller to join the next
                // line and split again.
                if (k >= line.size()) return false;
                if (line[k] == '"') {
                    if (k + 1 < line.size() && line[k + 1] == '"') {
                        field += '"';
                        k += 2;
                        continue;
                    }
                    ++k;
                    break;
                }
                field += line[k++];
            }
        } else {
            while (k < line.size() && line[k] != delimiter) field += line[k++];
        }
        fields.push_back(field);
        if (k >= line.size()) break;
        ++k;  // the delimiter between fields
    }
    return true;
}

}  // namespace pixelsalvager
