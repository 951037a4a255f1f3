#include "sim/irac_bands.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace pixelsalvager::sim {
namespace {

// Per channel:
// - FLUXCONV and GAIN are the values the BCD headers of the four channels carry.
// - The full-well DN levels are those at which the repair judges a pixel saturated.
// - Zero-magnitude flux densities: the IRAC calibration of Vega-like stars.
// - Backgrounds: zodiacal light of a field well away from the ecliptic, rising steeply
//   from 3.6 to 8 micron as the zodiacal dust's thermal emission takes over.
// - Read noise: representative Fowler-sampled values, higher in the InSb channels 1
//   and 2 for the short frames, with a floor of 6-8 electrons in long frames.
// - The bandwidth echo is an artefact of the Si:As channels 3 and 4 only.
const BandConstants kBands[4] = {
    {1, 3.6, 0.1069, 3.30, 43000.0, 280.9, 0.08, 22.0, 8.0, false},
    {2, 4.5, 0.1382, 3.71, 42400.0, 179.7, 0.30, 22.0, 8.0, false},
    {3, 5.8, 0.5858, 3.80, 52000.0, 115.0, 1.60, 16.0, 7.0, true},
    {4, 8.0, 0.2026, 3.80, 47000.0, 64.13, 4.50, 12.0, 6.0, true},
};

}  // namespace

const BandConstants& band_constants(int band) {
    if (band < 1 || band > 4)
        throw std::out_of_range("IRAC channel " + std::to_string(band) + " (1 to 4)");
    return kBands[band - 1];
}

double frame_time_s(double exptime_s) {
    struct Frame {
        double exptime, frame;
    };
    static constexpr Frame kFrames[] = {{1.2, 2.0}, {10.4, 12.0}, {26.8, 30.0}, {93.6, 100.0}};
    for (const Frame& f : kFrames)
        if (std::fabs(exptime_s - f.exptime) < 1e-6) return f.frame;
    return exptime_s;
}

double read_noise_e(const BandConstants& bc, double exptime_s) {
    // Interpolate in 1/sqrt(t): the number of Fowler pairs grows roughly with the
    // frame time and averaging N reads lowers their noise as 1/sqrt(N).
    const double w = std::min(1.0, std::sqrt(kReferenceExptimeS / exptime_s));
    return bc.read_noise_long_e + (bc.read_noise_short_e - bc.read_noise_long_e) * w;
}

double pedestal_fraction(double exptime_s) { return (0.2 + 0.1 * exptime_s) / exptime_s; }

double flux_mjy_from_mag(const BandConstants& bc, double mag) {
    return bc.zero_mag_jy * 1000.0 * std::pow(10.0, -0.4 * mag);
}

double mag_from_flux_mjy(const BandConstants& bc, double flux_mjy) {
    return -2.5 * std::log10(flux_mjy / (bc.zero_mag_jy * 1000.0));
}

double saturation_kmag(const BandConstants& bc, double exptime_s, double peak_fraction) {
    const double dn_at_full_well = bc.full_well_dn / (1.0 + pedestal_fraction(exptime_s));
    const double peak_mjysr = dn_at_full_well * bc.fluxconv / exptime_s;
    const double flux_mjy = peak_mjysr / (kMjysrPerMjyInPixel * peak_fraction);
    return mag_from_flux_mjy(bc, flux_mjy);
}

}  // namespace pixelsalvager::sim
