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

/// Pixel size of the IRAC arrays, arcsec (the BCD plate scale, all four channels).
inline constexpr double kPixelScaleArcsec = 1.22;
/// Arcseconds per radian.
inline constexpr double kArcsecPerRadian = 206264.80624709636;
/// Solid angle of one pixel, steradians: (1.22 / 206264.8)^2 = 3.4985e-11 sr.
inline constexpr double kPixelSolidAngleSr =
    (kPixelScaleArcsec / kArcsecPerRadian) * (kPixelScaleArcsec / kArcsecPerRadian);
/// Surface brightness (MJy/sr) of 1 mJy falling entirely in one pixel.
inline constexpr double kMjysrPerMjyInPixel = 1.0e-9 / kPixelSolidAngleSr;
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
};

/// The constants of channel `band` (1 to 4). Throws std::out_of_range otherwise.
const BandConstants& band_constants(int band);

/// Frame time (FRAMTIME) of an exposure time: the IRAC full-array frames 2, 12, 30 and
/// 100 s expose for 1.2, 10.4, 26.8 and 93.6 s; other exposure times are taken as
/// their own frame time.
double frame_time_s(double exptime_s);

/// Read noise of an exposure, electrons: longer frames average more Fowler samples,
/// so the noise falls from the 1.2 s value towards the long-frame floor.
double read_noise_e(const BandConstants& bc, double exptime_s);

/// Time from the reset to the pedestal reads, as a fraction of the exposure time. The
/// detector is read non-destructively: pedestal reads after the reset, signal reads
/// one exposure time later, and the BCD holds their difference. The pedestal comes
/// after a settling delay of 0.2 s and a tenth of the exposure (the pedestal reads
/// themselves take time), so the fraction is (0.2 s + 0.1 t) / t.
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
