#pragma once
// One frame's calibration stars as a table, so that the stars of many frames can be
// pooled into one correction curve.
//
// A frame of a few hundred stars holds only a handful fit to calibrate on (unsaturated,
// bright, isolated, away from the edges); a programme of many frames of the same
// channel and exposure time holds hundreds. Each frame's stars are measured where the
// frame is (with its own background, noise and star list) and written down; the curve
// is then combined once over all of them, exactly as over the stars of one frame.
//
// The table is ECSV: one row per star and ring, the star's own figures (position,
// wing scale, core sums) repeated on each of its rows. Every number is written with
// the fewest digits that read back as the same value, so a pooled curve made from one
// frame's table is the curve that frame would make itself. The header carries what
// pooling must agree on: the band, the exposure time and the ring edges.

#include <string>
#include <vector>

#include "calibration/calibration_curve.h"
#include "calibration/star_profile.h"

namespace pixelsalvager {

/// One frame's measured calibration stars.
struct StarProfileTable {
    std::string frame;         ///< the BCD image's file name
    int band = 0;              ///< IRAC channel
    float exptime_s = 0;       ///< exposure time, seconds
    std::vector<float> edges;  ///< ring edges, image pixels (ring_edges of the frame)
    int chosen = 0;            ///< stars chosen to calibrate on (some may not measure)
    std::vector<StarProfile> profiles;
};

/// The table's lines: the ECSV header and a row per star and ring. Every profile must
/// hold edges.size() - 1 rings.
std::vector<std::string> star_profiles_ecsv(const StarProfileTable& table);

/// The calibration stars among `profiles`: the saturated stars measured on their wings
/// only extend the curve and are not counted.
inline int calibration_star_count(const std::vector<StarProfile>& profiles) {
    int n = 0;
    for (const StarProfile& p : profiles) n += p.wings_only ? 0 : 1;
    return n;
}

/// How a pooled combination ends its console line when the pooled stars are consistent
/// with the PSF file and no curve is written; the batch repairs that group's frames with
/// the PSF file as it is.
inline constexpr const char* kPooledConsistent = "consistent with the PSF file: no curve written";
/// How a pooled combination names a curve it made but refused (a correction beyond
/// kMaxCorrection, a model no better than the PSF file); the reason follows in
/// parentheses. The batch repairs that group's frames with the PSF file as it is.
inline constexpr const char* kPooledRefused = "curve refused";

/// Reads a table written by star_profiles_ecsv. Throws InputError naming the file (and
/// the line) when it is not such a table: a missing header value, a row that does not
/// read, a star whose rings are not the header's, in order.
StarProfileTable read_star_profiles(const std::string& path);

/// The exposure time as the tables and the pooled curves' names write it ("10.4").
std::string exptime_text(float exptime_s);

}  // namespace pixelsalvager
