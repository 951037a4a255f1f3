#pragma once
// The camera as the simulator models it: the constants of the four IRAC channels and
// the few formulas that turn a flux density into pixel values, electrons and a
// saturation magnitude.
//
// Units along the way: a star's flux density F in mJy spread over pixels of solid
// angle Omega gives a surface brightness F * 1e-9 / Omega MJy/sr times the fraction of
// its light in the pixel (1 mJy = 1e-9 MJy). The BCD holds MJy/sr; the detector counts
// DN = (MJy/sr) / FLUXCONV * EXPTIME and electrons = DN * GAIN.

namespace pixelsalvager::sim {

/// Arcseconds per radian.
inline constexpr double kArcsecPerRadian = 206264.80624709636;
/// Exposure time to which the saturation magnitude of the parameter file refers: the
/// 1.2 s exposure of the 2 s frame, the shortest full-array frame.
inline constexpr double kReferenceExptimeS = 1.2;

/// What the simulator needs to know about one IRAC channel.
struct BandConstants {
    int band = 0;                   ///< channel number, 1 to 4
    double wavelength_um = 0;       ///< central wavelength, micron
    double fluxconv = 0;            ///< calibration, MJy/sr per DN/s (FLUXCONV)
    double gain = 0;                ///< electrons per DN (GAIN)
    double full_well_dn = 0;        ///< signal at which the pixel saturates, DN
    double zero_mag_jy = 0;         ///< flux density of a zero-magnitude star, Jy
    double sky_mjysr = 0;           ///< zodiacal background of a low-background field
    double read_noise_short_e = 0;  ///< read noise of the 1.2 s exposure, electrons
    double read_noise_long_e = 0;   ///< read noise of long (100 s) frames, electrons
    bool bandwidth_echo = false;    ///< the Si:As channels echo bright pixels along the row
    double pixel_scale_arcsec = 0;  ///< pixel size of the channel's array, arcsec
};

/// Solid angle of one pixel of the channel, steradians.
double pixel_solid_angle_sr(const BandConstants& bc);
/// Surface brightness (MJy/sr) of 1 mJy falling entirely in one pixel of the channel.
double mjysr_per_mjy_in_pixel(const BandConstants& bc);

/// The constants of channel `band` (1 to 4). Throws std::out_of_range otherwise.
const BandConstants& band_constants(int band);

/// Frame time (FRAMTIME) of an exposure time: the IRAC full-array frames 2, 12, 30 and
/// 100 s expose for 1.2, 10.4, 26.8 and 93.6 s; other exposure times are taken as
/// their own frame time.
double frame_time_s(double exptime_s);

/// Read noise of an exposure, electrons: longer frames average more Fowler samples,
/// so the noise falls from the 1.2 s value towards the long-frame floor.
double read_noise_e(const BandConstants& bc, double exptime_s);

/// Fowler number of an exposure: the pairs of non-destructive reads averaged at the
/// start (pedestal) and at the end (signal) of the ramp: 4, 8, 16 and 32 for the 2,
/// 12, 30 and 100 s frames.
int fowler_number(double exptime_s);

/// Charge collected by the time of the pedestal reads, as a fraction of the exposure's
/// signal. Fowler sampling reads N pedestal samples after the reset, about 0.2 s apart
/// (IRAC reads the array every 0.2 s), so the pedestal's mean lies about 0.1 N seconds
/// into the ramp: r = 0.1 N / EXPTIME (0.33, 0.077, 0.060, 0.034 for the four
/// frames), capped at 0.5 for odd short exposures.
double pedestal_fraction(double exptime_s);

/// Flux density in mJy of a star of magnitude `mag` in the channel (zero point of
/// the channel; the simulator gives stars the same magnitude in every channel as in
/// K, the Rayleigh-Jeans tail of a stellar spectrum).
double flux_mjy_from_mag(const BandConstants& bc, double mag);

/// The magnitude of a flux density in mJy.
double mag_from_flux_mjy(const BandConstants& bc, double flux_mjy);

/// K magnitude at which a star centred on a pixel fills that pixel's well by the signal
/// reads of an exposure of `exptime_s`: the peak pixel then holds
///     DN (1 + pedestal_fraction) = full well,  DN = F 1e-9 / Omega * f_peak / FLUXCONV * t,
/// where f_peak is the fraction of the star's light in the central pixel. Stars off a
/// pixel centre put less light in their brightest pixel and saturate slightly later,
/// so this is the faintest magnitude that can saturate. The background is left out:
/// it is far below the full well in every channel.
double saturation_kmag(const BandConstants& bc, double exptime_s, double peak_fraction);

}  // namespace pixelsalvager::sim
