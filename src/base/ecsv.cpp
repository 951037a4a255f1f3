/*
 * Writes and reads ECSV tables. Body fields are quoted by doubling inner quotes and split back by
 * split_ecsv_line. Floats get their shortest round-trip text for the body and a YAML-safe form for
 * the header, and texts become double-quoted YAML scalars. read_ecsv_header parses the header with
 * yaml-cpp into an EcsvLayout, and every failure, whether a parse error or a missing or malformed
 * entry, becomes an InputError placed at a line of the file.
 */
#include "base/ecsv.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/errors.h"
#include "base/printable.h"

namespace pixelsalvager {

std::string ecsv_field(std::string_view text) {
    // An empty field is quoted as "\"\"" so the row keeps its column; "a b" becomes "\"a b\"".
    if (!text.empty() && text.front() != '#' &&
        text.find_first_of(" \t\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        // Doubling keeps the field readable by split_ecsv_line: say "hi" becomes "say ""hi"""
        // inside the outer quotes.
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

bool split_ecsv_line(std::string_view line, std::vector<std::string>& fields, char delimiter) {
    fields.clear();
    std::size_t k = 0;
    // The test is <= so a line ending in a delimiter gives a trailing empty field ("a " gives "a"
    // and ""), and an empty line gives one empty field.
    while (k <= line.size()) {
        std::string field;
        if (k < line.size() && line[k] == '"') {
            ++k;
            for (;;) {
                // The line ended inside the quotes; `fields` is left partly filled and is cleared
                // by the next call.
                if (k >= line.size()) return false;
                if (line[k] == '"') {
                    // Inside a quoted field, two quotes in a row stand for one literal quote.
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

std::string shortest_float(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[32];
    // Without a precision argument, to_chars gives the shortest text that reads back as the same
    // float; 32 bytes hold the longest such text.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string yaml_float(float value) {
    if (std::isnan(value)) return ".nan";
    if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
    std::string text = shortest_float(value);
    const std::size_t e = text.find('e');
    // PyYAML needs a decimal point to read a float: 1.0f gives "1", which becomes "1.0", and
    // 1e-05f gives "1e-05", which becomes "1.0e-05", with ".0" put before the exponent.
    if (text.find('.') == std::string::npos)
        text.insert(e == std::string::npos ? text.size() : e, ".0");
    return text;
}

std::string yaml_quoted(const std::string& text, ControlCharacters control) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Quotes and backslashes are escaped in both modes, so a backslash already in the text is
        // never taken for the start of an escape.
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (control == ControlCharacters::replaced) {
            // Only bytes below 0x20 become '?'; 0x7f and bytes from 0x80 up pass through
            // unchanged.
            quoted += u < 0x20 ? '?' : c;
        } else if (u < 0x20 || u == 0x7f) {
            char escape[8];
            // A tab, 0x09, becomes "\x09", which YAML reads back as the same byte.
            std::snprintf(escape, sizeof escape, "\\x%02x", u);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

EcsvLayout read_ecsv_header(const std::string& yaml_text, const std::string& path,
                            long first_line) {
    // Errors found after parsing have no position from yaml-cpp, so they are placed at the
    // header's first line.
    const std::string where = path + " line " + std::to_string(first_line) + ": ";
    // yaml-cpp rather than reading the "# - {name: ...}" lines by hand: the services
    // write the same header in block or flow style, with quoted names, descriptions
    // holding commas and braces, and meta data of any depth; only a YAML parser reads
    // all of them alike.
    YAML::Node header;
    try {
        header = YAML::Load(yaml_text);
    } catch (const YAML::Exception& e) {
        // The parser counts lines from 0 in the YAML text.
        const long line = first_line + (e.mark.line >= 0 ? e.mark.line : 0);
        throw InputError(path + " line " + std::to_string(line) +
                         ": the ECSV header is not YAML (" + printable(e.msg) + ")");
    }
    EcsvLayout layout;
    try {
        // A header that parses to something other than a map, such as a plain scalar or nothing,
        // is reported as having no datatype list.
        const YAML::Node columns = header.IsMap() ? header["datatype"] : YAML::Node();
        if (!columns.IsSequence() || columns.size() == 0)
            throw InputError(where + "the ECSV header has no datatype list of the columns");
        for (const YAML::Node& column : columns) {
            // A column entry that is not a map counts as a column without a name.
            const YAML::Node name = column.IsMap() ? column["name"] : YAML::Node();
            if (!name.IsScalar() || name.Scalar().empty())
                throw InputError(where + "a column of the ECSV header's datatype list has no name");
            layout.names.push_back(name.Scalar());
        }
        // Without a delimiter entry, the layout keeps its default blank.
        if (const YAML::Node delimiter = header["delimiter"]) {
            const std::string text = delimiter.IsScalar() ? delimiter.Scalar() : std::string();
            // A delimiter that is not a scalar becomes "" and is refused here, so text[0] below is
            // read only from " " or ",".
            if (text != " " && text != ",")
                throw InputError(where + "the ECSV delimiter '" + printable(text) +
                                 "' is neither a blank nor a comma");
            layout.delimiter = text[0];
        }
    } catch (const YAML::Exception& e) {
        // yaml-cpp exceptions thrown while walking the nodes are reported as an unreadable header
        // rather than escaping as YAML errors.
        throw InputError(where + "the ECSV header cannot be read (" + printable(e.msg) + ")");
    }
    return layout;
}

}  // namespace pixelsalvager
