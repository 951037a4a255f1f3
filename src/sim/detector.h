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
// full (mu r >= W) nothing of the signal is left and the pipeline blanks the pixel
// (NaN): the very centre of the brightest stars.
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
    long long blank_pixels = 0;      ///< NaN pixels (saturated beyond recovery or masked)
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
/// when even the pedestal found the well full.
double noiseless_reading_e(double mu_e, double full_well_e, double pedestal_fraction);

/// Exposes the noise-free BCD signal `signal_mjysr` (nx x ny values, row after row):
/// adds the blemishes, draws the noise and applies the saturation. Deterministic for a
/// given seed.
DetectorFrame expose(const std::vector<double>& signal_mjysr, int nx, int ny,
                     const BandConstants& bc, double exptime_s, std::uint64_t seed,
                     bool nan_patches);

}  // namespace pixelsalvager::sim
