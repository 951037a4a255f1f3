#pragma once
// The detector: turns the light falling on each pixel into the BCD value the pipeline
// would deliver, with the noise, the saturation and the blemishes of a real frame.
//
// Reading. The array is read non-destructively: after the reset, pedestal reads at a
// time r t (r = pedestal_fraction(t)), signal reads one exposure time t later, and the
// frame holds their difference. A pixel collecting mu electrons per exposure time
// holds mu r at the pedestal and mu (1 + r) at the signal reads.
//
// Saturation. A well holds W electrons (the channel's full-well DN level times the
// gain). While mu (1 + r) <= W the difference is mu, with Poisson noise and read noise.
// Once the signal reads find the well full, the difference is W - mu r: the brighter
// the pixel, the more charge the pedestal already held and the lower the reading. So a
// saturated star reads far too low in its core and highest where its light just fills
// the well: a crater ringed by bright pixels. Where even the pedestal finds the well
// full (mu r >= W) the difference is about nothing: the reading is floored at zero and
// carries the read noise, a dark hole with finite values as the pipeline delivers it.
// Optionally (nan_cores) those pixels are blanked (NaN) instead.
//
// Readout artefacts beside bright pixels (each behind a switch):
// - muxbleed (channels 1 and 2): the multiplexer of the InSb arrays leaves a trail
//   along the row, in the pixels read by the same output (every fourth column) after
//   a bright pixel: 0.03 per cent of the source pixel's charge in the first (13 DN
//   beside a full pixel), falling by e each 10 readout steps;
// - column pull-down (channels 1 and 2): a column holding a pixel above 35 per cent
//   of the full well reads low over its whole length, by up to 0.02 per cent of the
//   full well (9 DN in channel 1), the deeper the brighter its brightest pixel; a
//   brighter star has more
//   such columns, so its pull-down reaches further;
// - banding (channels 3 and 4): the rows and columns of a bright pixel read slightly
//   high, by 0.02 per cent of its charge, fading with distance over 64 pixels.
//
// Blemishes. Hot pixels (one in a thousand, with dark currents of 5 to 300 DN/s),
// cosmic-ray hits (1.5e-5 per pixel per second, short tracks of 800 to 40,000
// electrons), and in channels 3 and 4 the bandwidth echo: the readout electronics of
// the Si:As arrays repeat a bright pixel's signal 4, 8 and 12 columns further along its
// row at 1, 0.4 and 0.15 per cent. Optionally, blank patches and a blank column segment
// as the pipeline leaves where its masks reject the data.
//
// Uncertainty. The pipeline's per-pixel uncertainty from the reading itself: read noise
// and the Poisson noise of the electrons read, sqrt(RN^2 + max(reading, 0)), in MJy/sr.

#include <cstdint>
#include <vector>

#include "sim/irac_bands.h"

namespace pixelsalvager::sim {

/// The frame as the pipeline delivers it.
struct DetectorFrame {
    std::vector<float> bcd;          ///< MJy/sr, row after row; NaN where blanked
    std::vector<float> uncertainty;  ///< MJy/sr; NaN where the frame is blank
    long long saturated_pixels = 0;  ///< pixels whose well was full at the signal reads
    long long blank_pixels = 0;      ///< NaN pixels (masked, or saturated with nan_cores)
    long long hole_pixels = 0;       ///< saturated pixels whose pedestal found the well full
    int hot_pixels = 0;
    int cosmic_rays = 0;
};

/// Electrons a pixel of BCD value `mjysr` collects in the exposure.
double electrons_from_mjysr(double mjysr, const BandConstants& bc, double exptime_s);

/// MJy/sr of a reading of `electrons`.
double mjysr_from_electrons(double electrons, const BandConstants& bc, double exptime_s);

/// True when a pixel of noise-free BCD value `mjysr` fills its well by the signal reads.
bool fills_well(double mjysr, const BandConstants& bc, double exptime_s);

/// The noise-free reading, in electrons, of a pixel collecting `mu_e` electrons; NaN
/// when even the pedestal found the well full (the reading with nan_cores).
double noiseless_reading_e(double mu_e, double full_well_e, double pedestal_fraction);

/// What the detector adds besides the noise and the saturation.
struct DetectorSwitches {
    bool nan_patches = false;  ///< blank patches and a blank column segment
    bool nan_cores = false;    ///< blank the pixels whose pedestal found the well full
    bool muxbleed = false;     ///< channels 1 and 2 only
    bool pulldown = false;     ///< column pull-down, channels 1 and 2 only
    bool banding = false;      ///< channels 3 and 4 only
};

/// The switches of a channel by default: every artefact of its array on.
DetectorSwitches default_switches(int band);

/// The noise-free reading, in electrons, of a saturated pixel collecting `mu_e`:
/// W - mu r floored at zero.
double saturated_reading_e(double mu_e, double full_well_e, double pedestal_fraction);

/// Exposes the noise-free BCD signal `signal_mjysr` (nx x ny values, row after row):
/// adds the blemishes, draws the noise, applies the saturation and the readout
/// artefacts. Deterministic for a given seed.
DetectorFrame expose(const std::vector<double>& signal_mjysr, int nx, int ny,
                     const BandConstants& bc, double exptime_s, std::uint64_t seed,
                     const DetectorSwitches& switches);

}  // namespace pixelsalvager::sim
