#pragma once
// Text fields of the body of an ECSV table (the records the programs write): a
// space-delimited CSV body under a commented YAML header, as astropy reads it.

#include <string>
#include <string_view>
#include <vector>

namespace pixelsalvager {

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

}  // namespace pixelsalvager
