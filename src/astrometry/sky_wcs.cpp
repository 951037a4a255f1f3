// wcslib kept behind SkyWcs: wcspih parses the header's WCS keywords (SIP polynomials
// included, which wcslib carries as a prior distortion of the "dis" module), wcsset
// prepares the transform, and wcsp2s takes pixels to the sky.

#include "astrometry/sky_wcs.h"

#include <wcslib/wcs.h>
#include <wcslib/wcshdr.h>

#include <utility>
#include <vector>

namespace pixelsalvager {

/// wcslib's array of coordinate systems of one header, freed with it.
struct SkyWcs::Holder {
    wcsprm* systems = nullptr;
    int count = 0;
    wcsprm* primary = nullptr;  ///< the one used: the primary (unlettered) celestial WCS

    Holder() = default;
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() {
        if (systems) wcsvfree(&count, &systems);
    }
};

std::optional<SkyWcs> SkyWcs::from_header(const std::string& header, std::string& problem) {
    constexpr std::size_t kCardLength = 80;
    const int ncards = static_cast<int>(header.size() / kCardLength);
    // wcspih takes a writable buffer, though it only reads it.
    std::vector<char> cards(header.begin(), header.end());
    cards.push_back('\0');

    auto holder = std::make_shared<Holder>();
    int rejected = 0;
    // Every informal form wcslib knows (CROTAn beside CDELTn, the -SIP suffix...); the
    // headers come from instruments and pipelines, not from the standard's examples.
    const int status =
        wcspih(cards.data(), ncards, WCSHDR_all, 0, &rejected, &holder->count, &holder->systems);
    if (status != 0) {
        problem = std::string("wcslib cannot parse the header (") + wcshdr_errmsg[status] + ")";
        return std::nullopt;
    }
    for (int k = 0; k < holder->count; ++k) {
        wcsprm* w = holder->systems + k;
        if (w->alt[0] == ' ' || w->alt[0] == '\0') {
            holder->primary = w;
            break;
        }
    }
    if (!holder->primary) {
        problem = "the header holds no primary world coordinate system";
        return std::nullopt;
    }
    if (const int set = wcsset(holder->primary); set != 0) {
        problem = std::string("wcslib cannot set up the header's WCS (") + wcs_errmsg[set] + ")";
        return std::nullopt;
    }
    if (holder->primary->naxis != 2 || holder->primary->lng < 0 || holder->primary->lat < 0) {
        problem = "the header's WCS is not a celestial one of two axes";
        return std::nullopt;
    }
    return SkyWcs(std::move(holder));
}

std::optional<SkyPosition> SkyWcs::sky_of(double x, double y) const {
    wcsprm* w = holder_->primary;
    double pixel[2] = {x, y};
    double intermediate[2] = {0, 0};
    double phi = 0, theta = 0;
    double world[2] = {0, 0};
    int stat[1] = {0};
    if (wcsp2s(w, 1, 2, pixel, intermediate, &phi, &theta, world, stat) != 0) return std::nullopt;
    SkyPosition sky;
    sky.ra_deg = world[w->lng];
    sky.dec_deg = world[w->lat];
    // wcslib gives the longitude in [0, 360) for the usual reference points; keep it so.
    if (sky.ra_deg < 0) sky.ra_deg += 360.0;
    if (sky.ra_deg >= 360.0) sky.ra_deg -= 360.0;
    return sky;
}

}  // namespace pixelsalvager
