#include "sim/irac_bands.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace pixelsalvager::sim {
namespace {

// Per channel:
// - FLUXCONV and GAIN are the values the BCD headers of the four channels carry.
// - Full wells: about 44,000 DN in the InSb arrays of channels 1 and 2 and 55,000 DN in
//   the Si:As arrays of channels 3 and 4.
// - Zero-magnitude flux densities: the IRAC calibration of Vega-like stars.
// - Backgrounds: zodiacal light of a field well away from the ecliptic, rising steeply
//   from 3.6 to 8 micron as the zodiacal dust's thermal emission takes over.
// - Read noise: representative Fowler-sampled values, higher in the InSb channels 1
//   and 2 for the short frames, with a floor of 6-8 electrons in long frames.
// - The bandwidth echo is an artefact of the Si:As channels 3 and 4 only.
// - Pixel scales: the mean pixel sizes of the four arrays in the pipeline's headers.
const BandConstants kBands[4] = {
    {1, 3.6, 0.1069, 3.30, 44000.0, 280.9, 0.08, 22.0, 8.0, false, 1.221},
    {2, 4.5, 0.1382, 3.71, 44000.0, 179.7, 0.30, 22.0, 8.0, false, 1.213},
    {3, 5.8, 0.5858, 3.80, 55000.0, 115.0, 1.60, 16.0, 7.0, true, 1.222},
    {4, 8.0, 0.2026, 3.80, 55000.0, 64.13, 4.50, 12.0, 6.0, true, 1.220},
};

}  // namespace

const BandConstants& band_constants(int band) {
    if (band < 1 || band > 4)
        throw std::out_of_range("IRAC channel " + std::to_string(band) + " (1 to 4)");
    return kBands[band - 1];
}

double pixel_solid_angle_sr(const BandConstants& bc) {
    const double side = bc.pixel_scale_arcsec / kArcsecPerRadian;
    return side * side;
}

double mjysr_per_mjy_in_pixel(const BandConstants& bc) { return 1.0e-9 / pixel_solid_angle_sr(bc); }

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

int fowler_number(double exptime_s) {
    // The 2, 12, 30 and 100 s frames take 4, 8, 16 and 32 Fowler pairs; other exposure
    // times take those of the nearest of them (boundaries halfway in log time).
    if (exptime_s < 3.5) return 4;
    if (exptime_s < 17.0) return 8;
    if (exptime_s < 50.0) return 16;
    return 32;
}

double pedestal_fraction(double exptime_s) {
    return std::min(0.5, 0.1 * fowler_number(exptime_s) / exptime_s);
}

double flux_mjy_from_mag(const BandConstants& bc, double mag) {
    return bc.zero_mag_jy * 1000.0 * std::pow(10.0, -0.4 * mag);
}

double mag_from_flux_mjy(const BandConstants& bc, double flux_mjy) {
    return -2.5 * std::log10(flux_mjy / (bc.zero_mag_jy * 1000.0));
}

double saturation_kmag(const BandConstants& bc, double exptime_s, double peak_fraction) {
    const double dn_at_full_well = bc.full_well_dn / (1.0 + pedestal_fraction(exptime_s));
    const double peak_mjysr = dn_at_full_well * bc.fluxconv / exptime_s;
    const double flux_mjy = peak_mjysr / (mjysr_per_mjy_in_pixel(bc) * peak_fraction);
    return mag_from_flux_mjy(bc, flux_mjy);
}

}  // namespace pixelsalvager::sim
