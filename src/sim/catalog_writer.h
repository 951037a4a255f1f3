#pragma once
// The simulator's tables, in the pipe-delimited text format of the infrared archives:
// keyword lines starting with a backslash, then four header lines between bars (column
// names, types, units, null markers), then one row per star with the values aligned
// under the bars.
//
// The star list imitates what the 2MASS point-source catalogue service returns for a
// cone search: its keyword lines, its column set (position, uncertainty ellipse,
// designation, J, H and K magnitudes with their errors and signal-to-noise ratios,
// quality and processing flags, distance and angle from the search centre), rows sorted
// by distance, and "null" where a star has no valid magnitude in a band. The columns
// ra, dec, j_m and k_m all end within the first 200 characters of every line, well
// inside the 272 characters a reader of these tables keeps.

#include <string>

#include "sim/scene.h"
#include "sim/sim_options.h"

namespace pixelsalvager::sim {

/// The star list of `scene` as the 2MASS catalogue service would write it.
std::string two_mass_table(const Scene& scene);

/// The truth table: every star with its true position, magnitudes, flux density in
/// the frame's channel, its light inside the photometry aperture and whether it
/// saturated, with the frame's key figures as keyword lines.
struct TruthFigures {
    double sky_mjysr = 0;
    double sat_kmag_reference = 0;  ///< K saturating a centred star in 1.2 s
    double aperture_radius_arcsec = 0;
    double read_noise_e = 0;
};
std::string truth_table(const Scene& scene, const SimOptions& options, const TruthFigures& figures);

/// Sexagesimal forms of the 2MASS service: right ascension "10h00m02.96s",
/// declination "30d00m44.44s" / "-05d23m27.71s".
std::string sexagesimal_ra(double ra_deg);
std::string sexagesimal_dec(double dec_deg);

/// The 2MASS designation of a position, "hhmmssss+ddmmsss": right ascension to
/// hundredths of a second and declination to tenths of an arcsecond, both truncated.
std::string two_mass_designation(double ra_deg, double dec_deg);

}  // namespace pixelsalvager::sim
