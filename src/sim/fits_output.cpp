/*
 * Writes the simulator's FITS images and text files. Each writer opens a TemporaryFile for the
 * target, then writes and closes the file inside an inner scope before committing it. write_card
 * turns a HeaderCard into the CFITSIO call that its kind and value type select, passing COMMENT
 * and HISTORY text through wrap_words.
 */
#include "sim/fits_output.h"

#include <fitsio.h>

#include <fstream>
#include <system_error>

#include "base/errors.h"
#include "base/temporary_file.h"
#include "fits/fits_file.h"

namespace pixelsalvager::sim {
namespace {

// COMMENT and HISTORY text, broken between words into cards of at most 70 characters
// (CFITSIO would break it anywhere).
std::vector<std::string> wrap_words(const std::string& text) {
    constexpr std::size_t kWidth = 70;
    std::vector<std::string> lines;
    std::string line;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Words are split at single spaces. A word longer than 70 characters stays whole, on a
        // line of its own, and empty text gives no lines and so no card.
        std::size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(pos, end - pos);
        // A 66-character line and a 5-letter word would make 72, so the line is closed first.
        if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        // After the last word this steps past the end, which ends the loop.
        pos = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

void write_card(fitsfile* fptr, const HeaderCard& card, int& status) {
    char* comment = card.comment.empty() ? nullptr : const_cast<char*>(card.comment.c_str());
    char* key = const_cast<char*>(card.key.c_str());
    // COMMENT and HISTORY cards write one card per wrapped line, with no key or comment; only
    // value cards go on to the variant.
    switch (card.kind) {
        case HeaderCard::Kind::comment:
            for (const std::string& line : wrap_words(std::get<std::string>(card.value)))
                fits_write_comment(fptr, line.c_str(), &status);
            return;
        case HeaderCard::Kind::history:
            for (const std::string& line : wrap_words(std::get<std::string>(card.value)))
                fits_write_history(fptr, line.c_str(), &status);
            return;
        case HeaderCard::Kind::value:
            break;
    }
    // The variant's alternative picks the CFITSIO writer: string, integer, floating or logical.
    if (const auto* s = std::get_if<std::string>(&card.value)) {
        fits_write_key_str(fptr, key, s->c_str(), comment, &status);
    } else if (const auto* i = std::get_if<long long>(&card.value)) {
        LONGLONG v = *i;
        fits_write_key_lng(fptr, key, v, comment, &status);
    } else if (const auto* d = std::get_if<double>(&card.value)) {
        // A negative decimals count asks CFITSIO for that many significant digits.
        fits_write_key_dbl(fptr, key, *d, -card.digits, comment, &status);
    } else if (const auto* b = std::get_if<bool>(&card.value)) {
        fits_write_key_log(fptr, key, *b ? 1 : 0, comment, &status);
    }
}

}  // namespace

HeaderCard HeaderCard::comment_card(std::string text) {
    HeaderCard card("COMMENT", std::move(text));
    card.kind = Kind::comment;
    return card;
}

HeaderCard HeaderCard::history_card(std::string text) {
    HeaderCard card("HISTORY", std::move(text));
    card.kind = Kind::history;
    return card;
}

void write_float_image(const std::filesystem::path& path, int nx, int ny,
                       const std::vector<float>& pixels, const std::vector<HeaderCard>& cards) {
    TemporaryFile part(path);
    {
        FitsFile file = FitsFile::create(part.path().string(), path.string());
        // status runs through every call and is checked once after the pixels are written. By the
        // CFITSIO convention a call does nothing once status is nonzero, so the first error is the
        // one reported.
        int status = 0;
        // NAXIS1 is nx, the length of a row, matching pixels stored row after row.
        long naxes[2] = {nx, ny};
        fits_create_img(file.get(), FLOAT_IMG, 2, naxes, &status);
        for (const HeaderCard& card : cards) write_card(file.get(), card, status);
        fits_write_img_flt(file.get(), 1, 1, static_cast<LONGLONG>(nx) * ny,
                           const_cast<float*>(pixels.data()), &status);
        file.check(status, "cannot write the image");
        // The file is closed inside the scope, before commit puts it in place; any throw skips the
        // commit.
        file.close();
    }
    part.commit();
}

void write_text_file(const std::filesystem::path& path, const std::string& text) {
    TemporaryFile part(path);
    {
        // Binary mode writes the text byte for byte, with no newline translation.
        std::ofstream out(part.path(), std::ios::binary | std::ios::trunc);
        if (!out) throw OutputError(path.string() + ": cannot create the file");
        out << text;
        // Flushing first makes a failed write show in the stream state before the check.
        out.flush();
        if (!out) throw OutputError(path.string() + ": cannot write the file");
    }
    part.commit();
}

}  // namespace pixelsalvager::sim
