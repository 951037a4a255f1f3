#pragma once
// The saturated-source finder: which catalogue stars saturated in this image.
//
// An infrared array pixel that collects more charge than its well holds does not just
// stop at a ceiling: after the reset-and-read sampling of the BCD pipeline a badly
// saturated core can read low, or be flagged, while its neighbours still read high.
// A saturated star therefore shows either many pixels of very high charge, or a
// "crater": a dark or bad core ringed by bright pixels (the rim) a few pixels away on
// several sides. A bright enough catalogue star showing either is a repair candidate.

#include <vector>

#include "base/image_plane.h"
#include "base/messages.h"
#include "catalog/star_list.h"

namespace pixelsalvager {

/// Charge (electrons) from which a pixel counts as very bright in the 25 x 25 box.
inline constexpr float kBrightCharge = 15000.0f;
/// A rim pixel must hold more charge than this (electrons) and than the core.
inline constexpr float kRimCharge = 5000.0f;
/// `ncrater` of a star whose darkest core pixel is a bad pixel (-99 or less).
inline constexpr int kBadCore = 99;

/// A pixel value (image unit) as collected charge in electrons: v / fluxconv (DN/s),
/// times exptime (DN), times gain (electrons), evaluated in that order in 32-bit floats.
inline float pixel_charge(float v, float fluxconv, float exptime, float gain) {
    return v / fluxconv * exptime * gain;
}

/// The measurement of one star's neighbourhood.
struct CraterMeasure {
    /// Charges (electrons) of the 25 x 25 box round the star, ascending. Only pixels
    /// inside the image count: 625 values away from the edges, fewer near them.
    std::vector<float> values;
    /// Directions (left, right, up, down) with a rim pixel, 0 to 4; kBadCore when the
    /// core minimum is a bad pixel; 0 when the core box holds no usable minimum.
    int ncrater = 0;
    /// Whether a core minimum was found (some core pixel inside the image below
    /// 999,999), and where (1-based; 0 when not found).
    bool core_found = false;
    int mx = 0;
    int my = 0;
};

/// Measures the star at the whole-pixel position (`xc`, `yc`): the charges of the
/// 25 x 25 box centred on it, and the crater count: from the darkest pixel of the
/// 11 x 11 core box (the first in scan order, rows then columns, among equal ones),
/// the number of the four directions in which one of the six pixels of the arm (the
/// minimum itself included) holds more than 5,000 electrons and more than the
/// minimum. Pixels outside the image (outside 1..nx, 1..ny) are never read: they add
/// no charge, are no rim and are never the minimum.
CraterMeasure findmaxvals(int nx, int ny, const ImagePlane& image, float xc, float yc,
                          float fluxconv, float exptime, float gain);

/// Flags the repair candidates (star_flag = 1) and returns their number, ncand.
///
/// A star is examined when star_kmag - star_dcolor <= sat_kmag and 3 <= star_x <= nx - 2,
/// 3 <= star_y <= ny - 2. It is a candidate when star_kmag <= 0, or when npass, the
/// number of box pixels of at least 15,000 electrons, and ncrater satisfy npass >= 10,
/// or 6 <= npass <= 9 with ncrater >= 2, or npass <= 5 with ncrater >= 3. Verbose mode
/// lists the candidates on the console and in the log.
int crater_find(int nx, int ny, const ImagePlane& image, float exptime, float fluxconv, float gain,
                StarList& stars, float sat_kmag, bool use_user_table, bool verbose,
                Messages& messages);

}  // namespace pixelsalvager
