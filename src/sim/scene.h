#pragma once
// The sky of one simulated frame: where it points and which stars it holds.
//
// Star counts. Stars are drawn with K from the saturation limit down to 15.5, the
// depth of the 2MASS point-source catalogue, with the number per magnitude rising as
// 10^(0.3 K), the slope of the infrared star counts away from the Galactic plane. J - K
// colours follow the mix of a field population: most stars between 0.3 and 1.0 (dwarfs
// and giants), a few per cent of red giants and dusty stars redder than 1.2.
//
// The frame's channel sees a star with the flux density its zero point gives K (the
// Rayleigh-Jeans tail: K minus an IRAC magnitude is near 0 for stars), except that red
// stars (J - K above 1) are brighter in IRAC than in K, as the warm dust around
// evolved and young stars makes them: K - [IRAC] = c (J - K - 1) with c = 0.25, 0.35,
// 0.5 and 0.7 in channels 1 to 4.
//
// Kinds of star:
// - saturated: bright enough to saturate; K spread over 1.5 to 6 magnitudes above the
//   saturation limit, kept at least 25 pixels from the edges and 60 from each other;
// - marginal: stars at the edge of saturation, from 1.5 magnitudes brighter to 0.4
//   fainter than the limit of a centred star, so that where the star falls on the
//   pixel grid decides whether it saturates, as in real frames;
// - edge: one saturated star 11 to 16 pixels from an edge (its cut-out runs off the frame);
// - neighbour: in a crowded field, bright unsaturated stars 4 to 14 pixels from a
//   saturated star;
// - field: unsaturated stars anywhere in the frame (at least 0.4 magnitudes fainter
//   than the saturation limit, so that they stay unsaturated wherever they fall);
// - outside: the catalogue is a cone search around the frame's centre, so it also lists
//   stars beyond the frame, at the same density; their light still reaches the frame's
//   edge.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_options.h"
#include "sim/sky_plate.h"

namespace pixelsalvager::sim {

enum class StarRole { saturated, edge, neighbour, field, outside, marginal };

/// The name of a role in the truth table.
const char* role_name(StarRole role);

/// One star as the sky holds it.
struct SimStar {
    int id = 0;  ///< 1-based, in the order the stars were made
    StarRole role = StarRole::field;
    double x = 0, y = 0;  ///< pixel position, 1-based, pixel centres at whole numbers
    double ra_deg = 0, dec_deg = 0;
    double k_mag = 0, h_mag = 0, j_mag = 0;  ///< true magnitudes, rounded to 0.001 as catalogued
    /// Whether the star list shows the magnitude; a faint star may be missing in a band
    /// (null in the table) although the sky holds its light.
    bool k_listed = true, h_listed = true, j_listed = true;
    double flux_mjy = 0;    ///< flux density in the frame's channel
    double irac_mag = 0;    ///< magnitude in the frame's channel (K less any red excess)
    bool in_frame = false;  ///< position inside the frame's pixels

    // Filled once the frame has been drawn.
    bool saturated = false;      ///< some pixel of its core passed the full well
    double peak_mjysr = 0;       ///< brightest pixel of the star alone, noise-free, MJy/sr
    double aperture_mjy = 0;     ///< its own light inside the repair's photometry aperture
    double calibration_mjy = 0;  ///< its light in the calibration aperture, sky annulus removed
};

/// A simulated sky.
struct Scene {
    SkyPlate plate;
    int size = 0;  ///< frame columns and rows
    std::vector<SimStar> stars;
    double catalog_ra_deg = 0;  ///< centre of the catalogue's cone (the frame's centre)
    double catalog_dec_deg = 0;
    double catalog_radius_arcsec = 0;  ///< radius of the catalogue's cone
    double sat_kmag_frame = 0;         ///< K that saturates a centred star in this exposure
};

/// Makes the sky for the options. `peak_fraction` is the fraction of a centred star's
/// light in its pixel (of the PSF the stars are drawn with); it sets the saturation
/// limit that the magnitudes are chosen around.
Scene make_scene(const SimOptions& options, double peak_fraction);

/// K - [IRAC] of a star of colour J - K in channel `band`: the red excess above.
double red_excess_mag(int band, double j_minus_k);

}  // namespace pixelsalvager::sim
