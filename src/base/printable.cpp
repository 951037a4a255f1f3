/*
 * Escapes bytes for display: printable ASCII passes unchanged, a backslash is doubled, and any
 * other byte becomes lowercase \xNN; a second check reports control bytes.
 */
#include "base/printable.h"

namespace pixelsalvager {
namespace {

bool is_printable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

}  // namespace

std::string printable(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\') {
            shown += "\\\\";
        } else if (is_printable(u)) {
            shown += c;
        } else {
            shown += "\\x";
            // The high nibble comes first, then the low one: byte 0x1b gives kHex[1] and kHex[11],
            // so \x1b.
            shown += kHex[u >> 4];
            shown += kHex[u & 0xf];
        }
    }
    return shown;
}

bool has_control_bytes(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace pixelsalvager
