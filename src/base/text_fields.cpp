#include "base/text_fields.h"

namespace pixelsalvager {

namespace {

/// Blank and NUL both count as padding at the end of a field: buffers filled by C
/// libraries (CFITSIO header strings, for one) end in NULs rather than blanks.
constexpr bool is_padding(char c) { return c == ' ' || c == '\0'; }

/// Lines are split into at most this many words: more than any star table has columns
/// (the 2MASS point-source table has 60). A column past it is not found, which a star
/// table's reader reports (a missing column, a value missing from a line).
constexpr int max_words = 500;

}  // namespace

int numchar(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && is_padding(text[n - 1])) --n;
    return static_cast<int>(n);
}

std::string sfields(std::string_view line, int field_number, std::size_t word_width) {
    if (field_number < 1 || field_number > max_words) return {};
    // Words live in positions 1 .. numchar(line); trailing padding never holds one.
    // Only the blank separates: a tab, a comma or a NUL inside the line is part of a
    // word. A field number past the recorded words gives an empty word, which is how
    // a caller scanning a header line learns that it has run out of columns.
    const std::string_view used = line.substr(0, static_cast<std::size_t>(numchar(line)));
    int words_seen = 0;
    std::size_t pos = 0;
    while (pos < used.size()) {
        while (pos < used.size() && used[pos] == ' ') ++pos;
        if (pos == used.size()) break;
        const std::size_t first = pos;
        while (pos < used.size() && used[pos] != ' ') ++pos;
        if (++words_seen == field_number) {
            const std::size_t length = pos - first;
            return std::string(used.substr(first, length < word_width ? length : word_width));
        }
    }
    return {};
}

std::string fixed_field(std::string_view text, std::size_t width) {
    std::string field(text.substr(0, width));
    field.resize(width, ' ');
    return field;
}

std::string trimmed(std::string_view text) {
    return std::string(text.substr(0, static_cast<std::size_t>(numchar(text))));
}

}  // namespace pixelsalvager
