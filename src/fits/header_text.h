#pragma once
// The primary header of a FITS file as one text: its cards, 80 characters each, one
// after another, as a world-coordinate library parses them.

#include <string>

namespace pixelsalvager {

/// The header cards of the primary HDU of `file_name`, comments and history included,
/// END left out. Throws InputError naming the file when it cannot be read.
std::string read_header_text(const std::string& file_name);

}  // namespace pixelsalvager
