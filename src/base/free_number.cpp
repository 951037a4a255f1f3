#include "base/free_number.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace pixelsalvager {
namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; }

}  // namespace

bool read_free_number(const std::string& text, float& value, std::string* rest) {
    std::size_t pos = text.find_first_not_of(" \t");
    if (pos == std::string::npos) return false;
    std::size_t end = pos;
    while (end < text.size() && !is_separator(text[end])) ++end;
    std::string token = text.substr(pos, end - pos);
    // Fortran writes double-precision exponents with D (1.5D0); read them as E.
    for (char& c : token)
        if (c == 'd' || c == 'D') c = 'E';
    if (token.empty()) return false;
    const char* begin = token.c_str();
    char* stop = nullptr;
    errno = 0;
    // strtof rounds the decimal text straight to the nearest 32-bit value.
    const float parsed = std::strtof(begin, &stop);
    if (stop == begin || *stop != '\0') return false;
    // Only decimal numbers: no hexadecimal floats, infinities or NaN from a typo.
    for (char c : token)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-' ||
              c == 'E' || c == 'e'))
            return false;
    if (errno == ERANGE && (parsed == HUGE_VALF || parsed == -HUGE_VALF)) return false;
    value = parsed;
    if (rest) {
        // One separator ends the number: blanks, optionally around a single comma.
        std::size_t next = text.find_first_not_of(" \t", end);
        if (next != std::string::npos && text[next] == ',') ++next;
        *rest = next == std::string::npos ? std::string() : text.substr(next);
    }
    return true;
}

bool read_number_word(std::string_view word, float& value) {
    // A separator inside the word would end the number early and leave the rest as a
    // remark; in a table cell it means the cell is not a number.
    if (word.empty() || word.find_first_of(" \t,/") != std::string_view::npos) return false;
    return read_free_number(std::string(word), value);
}

}  // namespace pixelsalvager
