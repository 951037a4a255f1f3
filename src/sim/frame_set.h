#pragma once
// One simulated frame set, from the options to the files: the sky (scene), the truth
// image, the frame after the colour correction's inverse, the detector, and every file
// the repair and its user need.

#include <filesystem>
#include <string>
#include <vector>

#include "sim/sim_options.h"
#include "sim/sky_plate.h"

namespace pixelsalvager::sim {

/// What a frame set holds, for the console report and for tests.
struct FrameSetSummary {
    FrameSetNames names;
    std::vector<std::string> files;  ///< every file written, in order, names only
    SkyPlate plate;
    int stars_in_frame = 0;   ///< stars whose position lies in the frame
    int stars_listed = 0;     ///< rows of the star list
    int saturated_stars = 0;  ///< stars whose core filled the well
    long long saturated_pixels = 0;
    long long blank_pixels = 0;
    int hot_pixels = 0;
    int cosmic_rays = 0;
    double sky_mjysr = 0;
    double read_noise_e = 0;
    double peak_fraction = 0;       ///< light in the central pixel of a centred star (drawn PSF)
    double sat_kmag_reference = 0;  ///< K saturating a centred star in 1.2 s (the parameter file's)
    double sat_kmag_frame = 0;      ///< the same for this exposure
};

/// Simulates the frame set of `options` and writes it into `outdir` (created when
/// missing). Throws std::invalid_argument for unusable options and OutputError when a
/// file cannot be written; files already complete stay, and no file is left half-written.
FrameSetSummary write_frame_set(const SimOptions& options, const std::filesystem::path& outdir);

/// A few lines telling the user what was written and how to repair it.
std::string summary_text(const FrameSetSummary& summary, const SimOptions& options,
                         const std::filesystem::path& outdir);

}  // namespace pixelsalvager::sim
