#pragma once
// Fixed-width text fields: parameter lines, file names and table lines are held
// blank-padded to a declared width, as the parameter file and the tables define them.

#include <cstddef>
#include <string>
#include <string_view>

namespace pixelsalvager {

/// Length of `text` without its trailing blanks and NULs (0 for an all-blank field).
int numchar(std::string_view text);

/// The `field_number`-th (1-based) blank-separated word of `line`, cut to
/// `word_width` characters; empty when the line has fewer words. Only the blank
/// separates words (tabs and commas belong to words). At most 500 words are scanned.
std::string sfields(std::string_view line, int field_number, std::size_t word_width);

/// `text` assigned to a field of `width` characters: cut, or padded with blanks.
std::string fixed_field(std::string_view text, std::size_t width);

/// `text` without its trailing blanks and NULs (the field as names are used).
std::string trimmed(std::string_view text);

}  // namespace pixelsalvager
