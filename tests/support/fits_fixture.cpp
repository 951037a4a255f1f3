/*
 * Writes FITS image fixtures through CFITSIO, reads their pixels and header cards back, runs the
 * external fitsverify tool on a file, and compares two images byte by byte. Every CFITSIO call
 * updates one status integer, which require turns into a std::runtime_error naming the path and
 * CFITSIO's error text. A Closer closes the handle on any early exit, including a throw.
 * image_difference splits each file into non-HISTORY header cards, HISTORY cards and data through
 * image_parts, leaving out HISTORY cards for the named entries.
 */
#include "support/fits_fixture.h"

#include <fitsio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <utility>

namespace pixelsalvager::testing {

namespace {

/// Throws std::runtime_error "<path>: <what> (CFITSIO status n: text)" on failure.
void require(int status, const std::string& what, const std::string& path) {
    // A status of 0 is CFITSIO's success, so require can follow every call and does nothing until
    // one fails.
    if (status == 0) return;
    char text[FLEN_STATUS] = {0};
    fits_get_errstatus(status, text);
    // Clears CFITSIO's error message stack so this failure's messages do not carry over to later
    // calls.
    fits_clear_errmsg();
    throw std::runtime_error(path + ": " + what + " (CFITSIO status " + std::to_string(status) +
                             ": " + text + ")");
}

/// Closes a CFITSIO handle at the end of a scope unless it was closed already.
struct Closer {
    fitsfile* fptr = nullptr;
    // The close status is ignored because a destructor must not throw, and this one may run while
    // an exception is unwinding.
    ~Closer() {
        if (fptr) {
            int ignored = 0;
            fits_close_file(fptr, &ignored);
        }
    }
};

void write_keyword(fitsfile* fptr, const FitsKeyword& keyword, int& status) {
    // An empty comment is passed as null rather than as an empty string.
    const char* comment = keyword.comment.empty() ? nullptr : keyword.comment.c_str();
    if (const auto* text = std::get_if<std::string>(&keyword.value)) {
        fits_write_key_str(fptr, keyword.name.c_str(), text->c_str(), comment, &status);
    } else if (const auto* integer = std::get_if<long long>(&keyword.value)) {
        fits_write_key_lng(fptr, keyword.name.c_str(), *integer, comment, &status);
    } else {
        // -15: 15 significant digits in exponential form, enough for any double the
        // tests use to come back unchanged as a float.
        fits_write_key_dbl(fptr, keyword.name.c_str(), std::get<double>(keyword.value), -15,
                           comment, &status);
    }
}

/// `text` quoted for the POSIX shell: in single quotes, each ' written as '\''.
std::string shell_quoted(const std::string& text) {
    // Example: it's becomes 'it'\''s', which closes the quote, adds an escaped quote and reopens
    // it.
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace

void write_fits_image(const std::string& path, int nx, int ny, const std::vector<float>& values,
                      const std::vector<FitsKeyword>& keywords, int bitpix) {
    // nx and ny become a two-axis list for the general overload.
    write_fits_image(path, std::vector<long>{nx, ny}, values, keywords, bitpix);
}

void write_fits_image(const std::string& path, const std::vector<long>& axes,
                      const std::vector<float>& values, const std::vector<FitsKeyword>& keywords,
                      int bitpix) {
    // A header without axes (NAXIS = 0) has no data.
    std::size_t npixels = axes.empty() ? 0 : 1;
    // Axes {3, 2} need 6 values; an empty axis list needs none.
    for (long n : axes) npixels *= static_cast<std::size_t>(n);
    if (values.size() != npixels)
        throw std::runtime_error(path + ": fixture needs " + std::to_string(npixels) +
                                 " values, got " + std::to_string(values.size()));

    ::unlink(path.c_str());
    int status = 0;
    Closer file;
    fits_create_diskfile(&file.fptr, path.c_str(), &status);
    require(status, "cannot create fixture", path);
    // A copy, because fits_create_img takes a pointer to non-const long.
    std::vector<long> naxes = axes;
    fits_create_img(file.fptr, bitpix, static_cast<int>(naxes.size()), naxes.data(), &status);
    require(status, "cannot create the image header", path);
    for (const FitsKeyword& keyword : keywords) {
        write_keyword(file.fptr, keyword, status);
        require(status, "cannot write keyword " + keyword.name, path);
    }
    // Re-read the header so that BSCALE, BZERO and BLANK take effect for the data.
    fits_set_hdustruc(file.fptr, &status);
    require(status, "cannot parse the fixture header", path);

    // A copy, because the null substitution below changes the values.
    std::vector<float> data = values;
    if (data.empty()) {
        // nothing to write
    } else if (bitpix > 0) {
        // Integer image: non-finite values become -Inf, which CFITSIO writes as BLANK.
        const float null_value = -std::numeric_limits<float>::infinity();
        bool any_null = false;
        for (float& v : data) {
            if (!std::isfinite(v)) {
                v = null_value;
                any_null = true;
            }
        }
        // The null-aware writer is used only when a non-finite value was found; otherwise the
        // plain writer is used.
        if (any_null)
            fits_write_imgnull_flt(file.fptr, 1, 1, static_cast<LONGLONG>(data.size()), data.data(),
                                   null_value, &status);
        else
            fits_write_img_flt(file.fptr, 1, 1, static_cast<LONGLONG>(data.size()), data.data(),
                               &status);
    } else {
        fits_write_img_flt(file.fptr, 1, 1, static_cast<LONGLONG>(data.size()), data.data(),
                           &status);
    }
    require(status, "cannot write the fixture pixels", path);
    // std::exchange empties the Closer before closing, so the destructor cannot close the handle a
    // second time, even if require then throws.
    fits_close_file(std::exchange(file.fptr, nullptr), &status);
    require(status, "cannot close the fixture", path);
}

FitsImageContent read_fits_image(const std::string& path, bool mark_undefined) {
    int status = 0;
    Closer file;
    fits_open_diskfile(&file.fptr, path.c_str(), READONLY, &status);
    require(status, "cannot open", path);
    FitsImageContent image;
    int naxis = 0;
    fits_get_img_dim(file.fptr, &naxis, &status);
    require(status, "cannot read NAXIS", path);
    // The axes vector is sized to NAXIS before fits_get_img_param fills it.
    image.axes.assign(static_cast<std::size_t>(naxis), 0);
    fits_get_img_param(file.fptr, naxis, &image.bitpix, &naxis, image.axes.data(), &status);
    require(status, "cannot read the image size", path);
    // NAXIS 0 gives zero pixels, so nothing is read and values stays empty.
    std::size_t npixels = naxis > 0 ? 1 : 0;
    for (long n : image.axes) npixels *= static_cast<std::size_t>(n);
    image.values.assign(npixels, 0.0f);
    if (npixels > 0) {
        // A NaN null value makes CFITSIO look for undefined pixels and return NaN for
        // them; a null value of 0 turns the check off.
        const float null_value = mark_undefined ? std::numeric_limits<float>::quiet_NaN() : 0.0f;
        int anynul = 0;
        fits_read_img_flt(file.fptr, 1, 1, static_cast<LONGLONG>(npixels), null_value,
                          image.values.data(), &anynul, &status);
        require(status, "cannot read the pixels", path);
    }
    return image;
}

std::vector<std::string> read_header_cards(const std::string& path) {
    int status = 0;
    Closer file;
    fits_open_diskfile(&file.fptr, path.c_str(), READONLY, &status);
    require(status, "cannot open", path);
    int nkeys = 0;
    int morekeys = 0;
    fits_get_hdrspace(file.fptr, &nkeys, &morekeys, &status);
    require(status, "cannot read the header size", path);
    std::vector<std::string> cards;
    char card[FLEN_CARD] = {0};
    // CFITSIO numbers header records from 1.
    for (int k = 1; k <= nkeys; ++k) {
        fits_read_record(file.fptr, k, card, &status);
        require(status, "cannot read card " + std::to_string(k), path);
        std::string text = card;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        cards.push_back(text);
    }
    return cards;
}

std::string find_card(const std::vector<std::string>& cards, const std::string& keyword) {
    for (const std::string& card : cards) {
        // A card's keyword is in its first eight columns, padded with blanks; substr takes fewer
        // characters if the card is shorter.
        std::string name = card.substr(0, 8);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name == keyword) return card;
    }
    // An empty string means no card has that keyword.
    return "";
}

FitsVerifyResult run_fitsverify(const std::string& path) {
    FitsVerifyResult result;
    // Quoting keeps spaces or quotes in the path from splitting the command, and 2>&1 captures
    // stderr together with stdout.
    const std::string command = "fitsverify -q -e " + shell_quoted(path) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        result.output = "cannot start: " + command;
        return result;
    }
    char buffer[512];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int wait_status = ::pclose(pipe);
    // -1 when the child did not exit normally, for example when a signal killed it.
    result.exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    // A pass needs both exit status 0 and the "verification OK" text.
    result.passed =
        result.exit_status == 0 && result.output.find("verification OK") != std::string::npos;
    return result;
}

namespace {

// A FITS image's bytes in three parts: its header cards but the HISTORY ones, its
// HISTORY cards but those naming `entries`, and its data (every byte after the header).
struct ImageParts {
    std::vector<std::string> cards, history;
    std::string data;
};

ImageParts image_parts(const std::string& bytes, const std::vector<std::string>& entries) {
    constexpr std::size_t kCard = 80, kBlock = 2880;
    ImageParts parts;
    // The header is read as 80-byte cards until the END card; bytes left over after the last whole
    // card are never examined.
    for (std::size_t at = 0; at + kCard <= bytes.size(); at += kCard) {
        const std::string card = bytes.substr(at, kCard);
        if (card.rfind("END ", 0) == 0) {
            // Data starts at the next 2880-byte block boundary after END. Example: END as the 40th
            // card sits at 3120, and (3200 + 2879) / 2880 * 2880 = 5760.
            parts.data = bytes.substr((at + kCard + kBlock - 1) / kBlock * kBlock);
            break;
        }
        if (card.rfind("HISTORY ", 0) != 0) {
            parts.cards.push_back(card);
            continue;
        }
        bool named = false;
        for (const std::string& entry : entries)
            named = named || card.rfind("HISTORY " + entry + " = ", 0) == 0;
        if (!named) parts.history.push_back(card);
    }
    return parts;
}

}  // namespace

std::string image_difference(const std::string& a, const std::string& b,
                             const std::vector<std::string>& entries) {
    const ImageParts pa = image_parts(a, entries), pb = image_parts(b, entries);
    // The checks run in a fixed order, so when several parts differ, the header message wins. An
    // empty result means no difference was found.
    if (pa.cards != pb.cards) return "the header cards differ";
    if (pa.data != pb.data) return "the data differ";
    if (pa.history != pb.history) return "the HISTORY cards differ beyond the entries given";
    return "";
}

}  // namespace pixelsalvager::testing
