#pragma once
// Names as messages quote them: a file name may hold any byte but '/' and NUL, and a
// list or a command line any byte at all, so a name is shown with every byte that is
// not printable ASCII written as \xNN. A newline, an escape sequence or a NUL in a
// hostile name then neither splits the message nor reaches the terminal as control.

#include <string>
#include <string_view>

namespace pixelsalvager {

/// `text` with every byte outside 0x20-0x7e written as \xNN (and a backslash as "\\",
/// so that the escape cannot be forged by the name itself).
std::string printable(std::string_view text);

/// True when `text` holds a control character (below 0x20, or 0x7f): no name of a
/// file the programs read or write is meant to hold one (a name's UTF-8 bytes are not).
bool has_control_bytes(std::string_view text);

}  // namespace pixelsalvager
