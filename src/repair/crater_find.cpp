#include "repair/crater_find.h"

#include <string>

#include "base/number_format.h"
#include "base/rounding.h"
#include "repair/pixel_markers.h"
#include "stats/heapsort.h"

namespace pixelsalvager {
namespace {

/// Half-size of the charge box: 25 x 25 pixels, wide enough to hold the bright wings
/// of a saturated star at IRAC's sampling.
constexpr int kBoxHalf = 12;
/// Half-size of the core box searched for the crater's floor: 11 x 11 pixels.
constexpr int kCoreHalf = 5;
/// Length of a rim arm beyond the core minimum: the arm holds the minimum and the five
/// pixels next to it in one direction.
constexpr int kArmLength = 5;
/// Start of the core-minimum search: above any value of a calibrated image.
constexpr float kNoMinimum = 999999.0f;

/// Box pixels of at least this many electrons that make a star a candidate alone.
constexpr int kManyBright = 10;
/// Fewer bright pixels need a crater: 6 to 9 need two rim directions, 5 or fewer three.
constexpr int kSomeBright = 6;
constexpr int kRimsForSome = 2;
constexpr int kRimsForFew = 3;

/// Stars examined lie at least this far (pixels) from the first and last rows and
/// columns.
constexpr float kEdgeLow = 3.0f;
constexpr int kEdgeHigh = 2;

const std::string kShortHeader = "|  x  |   y  | Kmag  | npass|ncrater|";
const std::string kLongHeader = "|  x  |   y  | Kmag  | dcolor| npass|ncrater|";

bool inside(int i, int j, int nx, int ny) {
    return i >= 1 && i <= nx && j >= 1 && j <= ny && ImagePlane::in_capacity(i, j);
}

/// The candidate's line: xc 7.1, yc 7.1, K 8.3, dcolor 8.3, npass I6, ncrater I6.
std::string candidate_line(float xc, float yc, float kmag, float dcolor, int npass, int ncrater) {
    return format_fixed(xc, 7, 1) + format_fixed(yc, 7, 1) + format_fixed(kmag, 8, 3) +
           format_fixed(dcolor, 8, 3) + format_int(npass, 6) + format_int(ncrater, 6);
}

}  // namespace

CraterMeasure findmaxvals(int nx, int ny, const ImagePlane& image, float xc, float yc,
                          float fluxconv, float exptime, float gain) {
    const int ix = round_nearest(xc);
    const int iy = round_nearest(yc);
    const auto charge = [&](int i, int j) {
        return pixel_charge(image(i, j), fluxconv, exptime, gain);
    };
    CraterMeasure m;

    // The box is not clipped by the caller: near an edge part of it lies outside the
    // image, and those pixels hold no charge of the star (and may lie outside the
    // plane), so they are left out rather than read.
    m.values.reserve((2 * kBoxHalf + 1) * (2 * kBoxHalf + 1));
    for (int j = iy - kBoxHalf; j <= iy + kBoxHalf; ++j)
        for (int i = ix - kBoxHalf; i <= ix + kBoxHalf; ++i)
            if (inside(i, j, nx, ny)) m.values.push_back(charge(i, j));
    sort(m.values);

    // The crater's floor: the darkest core pixel, in image units; only a strictly
    // lower pixel replaces the current one, so among equal ones the first in scan
    // order (lower row, then lower column) is the core.
    float minimum = kNoMinimum;
    for (int j = iy - kCoreHalf; j <= iy + kCoreHalf; ++j)
        for (int i = ix - kCoreHalf; i <= ix + kCoreHalf; ++i)
            if (inside(i, j, nx, ny) && image(i, j) < minimum) {
                minimum = image(i, j);
                m.mx = i;
                m.my = j;
            }
    // No core pixel below 999,999 (no calibrated image holds such values): there is
    // no floor to look for a rim around, so the star shows no crater.
    m.core_found = m.mx != 0;
    if (!m.core_found) return m;

    // A rim in a direction: some pixel of the arm brighter than the floor and than
    // 5,000 electrons (both strict). The minimum itself, equal to the floor, never is.
    const float floor_charge = pixel_charge(minimum, fluxconv, exptime, gain);
    const auto arm_has_rim = [&](int di, int dj) {
        for (int step = 0; step <= kArmLength; ++step) {
            const int i = m.mx + step * di;
            const int j = m.my + step * dj;
            if (!inside(i, j, nx, ny)) continue;
            const float d = charge(i, j);
            if (d > floor_charge && d > kRimCharge) return true;
        }
        return false;
    };
    m.ncrater = static_cast<int>(arm_has_rim(-1, 0)) + static_cast<int>(arm_has_rim(1, 0)) +
                static_cast<int>(arm_has_rim(0, 1)) + static_cast<int>(arm_has_rim(0, -1));
    // A bad pixel at the core is what a saturated core turns into after flagging: it
    // counts as a crater whatever its surroundings.
    if (minimum <= kBadPixelLimit) m.ncrater = kBadCore;
    return m;
}

int crater_find(int nx, int ny, const ImagePlane& image, float exptime, float fluxconv, float gain,
                StarList& stars, float sat_kmag, bool use_user_table, bool verbose,
                Messages& messages) {
    messages.console("");
    if (verbose) {
        const std::string limit =
            " working on stars brighter than K = " + format_fixed(sat_kmag, 8, 3);
        if (use_user_table) {
            messages.console("checking source brightness ");
        } else {
            messages.console(" running **crater finder** ");
            messages.console(limit);
        }
        messages.log(limit);
        messages.both("************************* ");
        messages.both(" Candidates: ");
        // The console's rows hold the same six values as the log's.
        messages.console(messages.labelled() ? kLongHeader : kShortHeader);
        messages.log(kLongHeader);
    }

    int ncand = 0;
    const float x_high = static_cast<float>(nx - kEdgeHigh);
    const float y_high = static_cast<float>(ny - kEdgeHigh);
    for (int k = 0; k < stars.nstars(); ++k) {
        const float kmag = stars.star_kmag[k];
        const float dcolor = stars.star_dcolor[k];
        // Red stars are brighter in the IRAC bands than K says, by their allowance.
        if (kmag - dcolor > sat_kmag) continue;
        const float x = stars.star_x[k];
        const float y = stars.star_y[k];
        if (!(x >= kEdgeLow && x <= x_high && y >= kEdgeLow && y <= y_high)) continue;

        int npass = 0;
        int ncrater = 0;
        const float xc = static_cast<float>(round_nearest(x));
        const float yc = static_cast<float>(round_nearest(y));
        // K <= 0 is far beyond saturation in any exposure: no need to look.
        if (kmag > 0.0f) {
            const CraterMeasure m = findmaxvals(nx, ny, image, xc, yc, fluxconv, exptime, gain);
            for (const float v : m.values)
                if (v >= kBrightCharge) ++npass;
            ncrater = m.ncrater;
            const bool candidate = npass >= kManyBright ||
                                   (npass >= kSomeBright && ncrater >= kRimsForSome) ||
                                   (npass < kSomeBright && ncrater >= kRimsForFew);
            if (!candidate) continue;
        }

        if (verbose) messages.both(candidate_line(xc, yc, kmag, dcolor, npass, ncrater));
        stars.star_flag[k] = 1;
        ++ncand;
    }
    return ncand;
}

}  // namespace pixelsalvager
