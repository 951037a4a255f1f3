#pragma once
// The catalogue stars placed on the image: what the star-list reader loads, what the
// saturated-source finder flags and what the star loop walks.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixelsalvager {

/// Most stars one image's list holds; reading stops once it is full.
inline constexpr int kMaxStars = 9999;

/// Parallel arrays, one entry per loaded star, in table order. The vectors are
/// 0-based: star number k (1-based, as the log and the candidate list count stars)
/// is element k - 1.
struct StarList {
    std::vector<float> star_x;            ///< column on the image, pixels (1-based)
    std::vector<float> star_y;            ///< row on the image, pixels (1-based)
    std::vector<float> star_kmag;         ///< K magnitude (k_m)
    std::vector<float> star_dcolor;       ///< red-colour allowance, magnitudes, >= 0
    std::vector<std::int16_t> star_flag;  ///< 0 when loaded; 1 marks a repair candidate

    int nstars() const { return static_cast<int>(star_x.size()); }

    void append(float x, float y, float kmag, float dcolor) {
        star_x.push_back(x);
        star_y.push_back(y);
        star_kmag.push_back(kmag);
        star_dcolor.push_back(dcolor);
        star_flag.push_back(0);
    }
};

}  // namespace pixelsalvager
