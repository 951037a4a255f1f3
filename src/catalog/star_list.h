#pragma once
// The catalogue stars placed on the image: what the star-list reader loads, what the
// saturated-source finder flags and what the star loop walks.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace pixelsalvager {

/// Most stars one image's list holds; reading stops once it is full.
inline constexpr int kMaxStars = 9999;

/// What the star table said of a star, kept for the per-star record: its sky position
/// and magnitudes as read, NaN where the table gives none (a null or absent j_m, an
/// absent k_m column).
struct CatalogueValues {
    float ra = std::numeric_limits<float>::quiet_NaN();
    float dec = std::numeric_limits<float>::quiet_NaN();
    float jmag = std::numeric_limits<float>::quiet_NaN();
    float kmag = std::numeric_limits<float>::quiet_NaN();
};

/// Parallel arrays, one entry per loaded star, in table order. The vectors are
/// 0-based: star number k (1-based, as the log and the candidate list count stars)
/// is element k - 1.
struct StarList {
    std::vector<float> star_x;                    ///< column on the image, pixels (1-based)
    std::vector<float> star_y;                    ///< row on the image, pixels (1-based)
    std::vector<float> star_kmag;                 ///< K magnitude (k_m)
    std::vector<float> star_dcolor;               ///< red-colour allowance, magnitudes, >= 0
    std::vector<std::int16_t> star_flag;          ///< 0 when loaded; 1 marks a repair candidate
    std::vector<CatalogueValues> star_catalogue;  ///< the table's values, for the record

    int nstars() const { return static_cast<int>(star_x.size()); }

    void append(float x, float y, float kmag, float dcolor, const CatalogueValues& catalogue = {}) {
        star_x.push_back(x);
        star_y.push_back(y);
        star_kmag.push_back(kmag);
        star_dcolor.push_back(dcolor);
        star_flag.push_back(0);
        star_catalogue.push_back(catalogue);
    }
};

}  // namespace pixelsalvager
