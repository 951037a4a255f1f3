// The library's edges: the repair's inputs read from files, by the command line's own
// readers.

#include "pixelsalvager/files.h"

#include <cmath>
#include <iostream>

#include "base/errors.h"
#include "base/messages.h"
#include "base/named_parameters.h"
#include "base/parameters.h"
#include "catalog/star_catalog.h"
#include "fits/header_text.h"
#include "fits/image_reader.h"

namespace pixelsalvager::api {
namespace {

// The cards of a header text (80 characters each), END left out.
std::vector<std::string> cards_of(const std::string& text) {
    constexpr std::size_t kCard = 80;
    std::vector<std::string> cards;
    // The loop keeps only whole cards, so a trailing piece shorter than 80 characters is dropped:
    // a text of 170 characters gives two cards and loses its last 10.
    for (std::size_t at = 0; at + kCard <= text.size(); at += kCard) {
        std::string card = text.substr(at, kCard);
        // The key is compared with END padded by five spaces, so a keyword that merely begins with
        // END is kept; nothing after the END card is returned.
        if (card.compare(0, 8, "END     ") == 0) break;
        cards.push_back(std::move(card));
    }
    return cards;
}

// The pixels of `path` as the command line reads them; its size in `nx`, `ny`.
std::vector<float> read_pixels(const std::string& path, int& nx, int& ny) {
    std::vector<float> pixels;
    // readimage's own line about a file without NAXISn goes nowhere: the error says it.
    std::ostream quiet(nullptr);
    const auto info = readimage(path, pixels, quiet);
    if (!info)
        throw InputError(path +
                         ": cannot read the image (not a FITS image with NAXIS1 and "
                         "NAXIS2)");
    nx = info->nx;
    ny = info->ny;
    return pixels;
}

}  // namespace

Frame read_frame(const std::string& path) {
    Frame frame;
    frame.pixels = read_pixels(path, frame.nx, frame.ny);
    // The header text is read from the file on its own, apart from the pixel read above.
    frame.header = cards_of(read_header_text(path));
    frame.name = path;
    return frame;
}

void read_uncertainty(const std::string& path, Frame& frame) {
    int nx = 0, ny = 0;
    std::vector<float> pixels = read_pixels(path, nx, ny);
    // The sizes are checked before anything is stored, so on a mismatch the frame keeps its
    // previous uncertainty array untouched.
    if (nx != frame.nx || ny != frame.ny)
        throw InputError(path + ": uncertainty image of " + std::to_string(nx) + " x " +
                         std::to_string(ny) + " pixels does not match the BCD image's " +
                         std::to_string(frame.nx) + " x " + std::to_string(frame.ny));
    frame.uncertainty = std::move(pixels);
}

Psf read_psf(const std::string& path, std::optional<float> oversampling) {
    Psf psf;
    psf.pixels = read_pixels(path, psf.nx, psf.ny);
    psf.header = cards_of(read_header_text(path));
    // An empty oversampling is kept as empty; repair's configuration then leaves the parameter
    // set's own PSF scales in place.
    psf.oversampling = oversampling;
    psf.name = path;
    return psf;
}

std::vector<Star> read_stars(const std::string& path, const std::string& column_map) {
    const ColumnMapping columns =
        column_map.empty() ? ColumnMapping{} : parse_column_mapping(column_map);
    std::ostream quiet(nullptr);
    Messages messages(quiet);
    std::vector<Star> stars;
    for (const CatalogueRow& row : read_star_table_rows(path, columns, messages)) {
        Star star;
        star.ra_deg = row.ra;
        star.dec_deg = row.dec;
        // A NaN J magnitude leaves j_mag unset, and place_stars then passes kNullJ in its place.
        if (!std::isnan(row.catalogue.jmag)) star.j_mag = row.catalogue.jmag;
        star.k_mag = row.k;
        stars.push_back(star);
    }
    return stars;
}

Settings settings_from_config(const std::string& path) {
    Settings settings;
    // Each entry goes through set_from in file order, so a later entry for the same name replaces
    // an earlier one, and any value the parameter cannot take throws here.
    for (const NamedSetting& s : read_config_file(path))
        settings.set_from(s.name, s.value, s.origin);
    return settings;
}

Settings settings_from_parameter_file(const std::string& path) {
    Settings settings;
    for (const NamedSetting& s : settings_of(read_parameter_file(path), path))
        settings.set_from(s.name, s.value, s.origin);
    return settings;
}

}  // namespace pixelsalvager::api
