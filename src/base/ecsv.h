#pragma once
// ECSV tables, written and read: a CSV body (blank-delimited in the tables the programs
// write) under a commented YAML header, as astropy writes and reads them. The body's
// fields, the header's scalars (numbers and quoted texts) and the reading of a header's
// columns all live here, so every table the programs write quotes alike and every reader
// takes what astropy and the archives' services write.

#include <string>
#include <string_view>
#include <vector>

namespace pixelsalvager {

// ---------------------------------------------------------------- writing

/// One text field of a body row, quoted when a CSV reader with a blank delimiter would
/// otherwise misread it: when it is empty, holds a blank, a tab, a quote, a carriage
/// return or a line feed, or starts with '#' (a row starting with it would be taken for
/// a comment). A quote inside is doubled; a line end stays inside the quotes, as
/// astropy writes one. Any other text is written as it is.
std::string ecsv_field(std::string_view text);

/// Splits a body line into its fields (the inverse of joining ecsv_field's with one
/// blank). Returns false for an unterminated quote: a quoted field that goes on on the
/// next line (join the two with '\n' and split again). `delimiter` is the blank of the
/// tables the programs write, or the comma of a comma-delimited ECSV or CSV table (whose
/// quoting follows the same rule).
bool split_ecsv_line(std::string_view line, std::vector<std::string>& fields, char delimiter = ' ');

/// The shortest text that reads back as exactly `value` (to_chars' round trip), with
/// "nan", "inf" and "-inf" for the values that are not finite: a body field.
std::string shortest_float(float value);

/// A float as YAML reads it as a float in the header: PyYAML wants a decimal point
/// ("1.0", "1.0e-05"), and reads .nan, .inf and -.inf.
std::string yaml_float(float value);

/// What a double-quoted YAML text does with a control character (below 0x20, and 0x7f).
enum class ControlCharacters {
    escaped,   ///< "\xNN", as YAML reads it back: the per-star record's texts
    replaced,  ///< '?' (0x7f kept): the calibration star table's frame name, as it always was
};

/// `text` as a double-quoted YAML scalar: quotes and backslashes escaped, control
/// characters as `control` says.
std::string yaml_quoted(const std::string& text,
                        ControlCharacters control = ControlCharacters::escaped);

// ---------------------------------------------------------------- reading

/// What a star-list reader needs of an ECSV header.
struct EcsvLayout {
    std::vector<std::string> names;  ///< the columns, in the body's order
    char delimiter = ' ';            ///< between the values of a body line
};

/// Reads the YAML text of the header (the "# " lines with their "# " taken off, one per
/// line). `path` and `first_line` (the file's line number of the YAML text's first line)
/// place the messages. Throws InputError "PATH line N: ..." for text that is not YAML
/// (yaml-cpp's reason), a header without a `datatype` list of named columns, and a
/// delimiter other than a blank or a comma.
EcsvLayout read_ecsv_header(const std::string& yaml_text, const std::string& path, long first_line);

}  // namespace pixelsalvager
