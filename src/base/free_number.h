#pragma once
// Numbers written in free format, as people and Fortran programs write them in
// parameter files and text tables: integer, fixed or exponent form, with E or D
// (Fortran's double-precision letter) before the exponent.

#include <string>
#include <string_view>

namespace pixelsalvager {

/// Reads the first number of `text` in free format (leading blanks and tabs skipped);
/// anything after the number and its separator (blanks, a comma or a slash) is a
/// remark. Returns false when the text does not start with a number; only decimal
/// numbers count (no hexadecimal, infinity or NaN, no value beyond the float range).
/// The value is rounded once from the decimal text to the nearest 32-bit float.
/// `rest` receives the text after the number's separator.
bool read_free_number(const std::string& text, float& value, std::string* rest = nullptr);

/// Reads `word`, one blank-free word of a text table, as a number in the same free
/// format; the whole word must be the number. Returns false otherwise: "12,3" or
/// "12/" is not a number here, where a parameter line would read 12 and a remark.
bool read_number_word(std::string_view word, float& value);

}  // namespace pixelsalvager
