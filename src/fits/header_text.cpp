/*
 * Opens the image read-only, has CFITSIO render its primary header as one string, copies that
 * string and frees CFITSIO's buffer, turning any failure into an error naming the file.
 */
#include "fits/header_text.h"

#include <fitsio.h>

#include "fits/fits_file.h"

namespace pixelsalvager {

std::string read_header_text(const std::string& file_name) {
    int status = 0;
    const FitsFile file = FitsFile::try_open_readonly(file_name, status);
    file.check(status, "cannot open the image to read its header");
    char* cards = nullptr;
    int ncards = 0;
    // 0: keep every card (COMMENT and HISTORY included), none left out.
    fits_hdr2str(file.get(), 0, nullptr, 0, &cards, &ncards, &status);
    std::string text;
    // Each card is 80 characters, so ncards cards span ncards * 80 bytes.
    if (status == 0 && cards) text.assign(cards, static_cast<std::size_t>(ncards) * 80);
    if (cards) fits_free_memory(cards, &status);
    // The check comes after the free, so the buffer is released before a failure throws.
    file.check(status, "cannot read the header");
    return text;
}

}  // namespace pixelsalvager
