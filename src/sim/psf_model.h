#pragma once
// The point-spread function of the simulated camera, built from diffraction alone.
//
// Optics. Spitzer's 85 cm primary with a secondary mirror blocking 0.32 of its
// diameter gives the obscured Airy pattern, the diffraction pattern of an annulus,
//     I(x) = [2 J1(x)/x - eps^2 2 J1(eps x)/(eps x)]^2 / (1 - eps^2)^2,  x = pi D theta / lambda,
// normalised here to 1 at the centre. The three legs that hold the secondary each
// diffract a little light into a streak at right angles to the leg: six faint spikes,
// 60 degrees apart, one pair along the rows. A leg of width w and length L (from the
// central obscuration to the rim) adds, in the same units (peak of the clear pupil = 1),
//     (w L / A)^2 sinc^2(pi L s_par / lambda) sinc^2(pi w s_perp / lambda),
// A the pupil area, s_par and s_perp the angle along the leg and along the streak
// (the cross terms with the main pattern are left out: they only shift light within
// the core). The pattern is cut off smoothly between 50 and 60 pixels (61 and 73
// arcsec) so that every star's light lies inside the PSF image; the wing beyond holds
// less than one per cent of the light of a real Airy pattern, and the simulator defines a
// star's flux as the light inside this model. There the wing of even a star 250 times
// too bright for the full well lies below the noise of one pixel.
//
// Pixels. A pixel collects the light falling on its 1.22 arcsec square, so what the
// frame shows is the optical PSF convolved with the pixel: the "pixel PSF" P(dx, dy),
// the fraction of a point source's flux that lands in a pixel whose centre lies
// (dx, dy) pixels from the source. It is computed once per channel on a grid 25 times
// finer than the pixels, by averaging the optical pattern over 25 x 25 points of each
// pixel (midpoint rule). Because the pixels tile the plane, P summed over the pixels of
// an image is 1 for any position of the star; bilinear interpolation between grid
// points keeps that sum exact, so a star drawn from P carries exactly its flux.

#include <memory>
#include <vector>

namespace pixelsalvager::sim {

/// A Gaussian component of the blur kernel: `fraction` of the light spread as a
/// circular Gaussian of `sigma_px` (rms per axis, image pixels).
struct BlurTerm {
    double fraction = 0.0;
    double sigma_px = 0.0;
};

/// Light moved between the core and a ring of the wings (the radial PSF mismatch):
/// `fraction` of the star's light taken from within `core_arcsec` of its centre and
/// spread over `wing_inner_arcsec` to `wing_outer_arcsec` in proportion to the light
/// already there (negative: from the wings to the core).
struct RadialShift {
    double fraction = 0.0;
    double core_arcsec = 1.0;
    double wing_inner_arcsec = 3.0;
    double wing_outer_arcsec = 15.0;
    /// When set, `fraction` is a share of the ring's own light rather than of the star's.
    bool of_wing_light = false;
};

/// The optics and the detector response of one channel.
struct Optics {
    double wavelength_um = 3.6;
    double diameter_m = 0.85;   ///< primary mirror diameter
    double obscuration = 0.32;  ///< diameter of the central obscuration / diameter
    int legs = 3;               ///< secondary-mirror support legs
    /// Width of each support leg. 6 mm is a plausible size for the legs of an 85 cm
    /// telescope; it puts about 1 per cent of the light into faint spikes.
    double leg_width_m = 0.006;
    /// Scales the angular size of the pattern (1 = diffraction limit). A value above 1
    /// stands for the extra blur of real optics and pointing that no model catches.
    double broadening = 1.0;
    /// Pixel size of the channel's array, arcsec.
    double pixel_scale_arcsec = 1.22;
    /// Pointing jitter and the optics' wavefront errors, as one circular Gaussian that
    /// blurs the whole pattern (rms per axis, image pixels).
    double blur_sigma_px = 0.0;
    /// Charge diffusion and scattering in the array: these fractions of the light are
    /// spread further by Gaussians of their own (on top of the blur above); the rest
    /// stays where the optics put it.
    BlurTerm diffusion[2];
    /// The radial mismatch applied to this PSF (none by default).
    RadialShift shift;
};

/// The optics of IRAC channel `band` (1 to 4) at its central wavelength, with the
/// blur and array diffusion that match the channel's measured PSF.
Optics irac_optics(int band, double broadening = 1.0);

/// The radial mismatch of channel `band` at `amount` (0: none, 1: the difference found
/// between an instrument team's PSF model and stacked real stars). In channels 1 and 2
/// the light at 3-15 arcsec grows by 11.5 per cent of what the model holds there, taken
/// from within 1 arcsec (the real stars have the heavier wings); in channel 4 the real
/// stars hold half the model's light at 6-15 arcsec, the difference moved into the core;
/// channel 3 lies between the two arrays' cases and takes half the shift of channels 1
/// and 2.
RadialShift irac_radial_shift(int band, double amount);

/// The structured PSF mismatch: how the shape of the stars drawn departs from the
/// symmetric model the PSF files hold. Real IRAC stars show a triangular core (the
/// three support legs and the mirror's mounting distort it three-fold), lumps in the
/// ring at 8-12 arcsec, and, in the InSb arrays of channels 1 and 2, a response that
/// depends on where the star falls within its pixel.
///
/// The core and the lumps modulate the optical pattern azimuthally: the intensity
/// I(r) becomes I(r) (1 + s(r, theta)) with s of zero mean round every circle, so each
/// ring keeps its light and the star its flux.
/// - core: s = `core_triangle` T(r) cos 3 theta, T(r) = (r / c)^2 exp(1 - (r / c)^2)
///   rising from 0 at the centre to 1 at c = lambda / D and fading beyond 2 c;
/// - lumps: six lumps at irregular azimuths in 8-12 arcsec (smooth 1 arcsec edges),
///   `lump_contrast` scaling them so that their peak is (1 + lump_contrast) times the
///   ring's mean brightness.
/// The pixel-phase response is the detector's and multiplies a whole star:
///     1 + `phase_slope` (pbar - p),
/// p the distance of the star from its pixel's centre (pixels) and pbar = 0.3826 its
/// mean over the pixel, so that the response averages 1: highest at the centre.
struct PsfStructure {
    double core_triangle = 0.0;
    double lump_contrast = 0.0;
    double phase_slope = 0.0;
    bool shapes() const { return core_triangle != 0.0 || lump_contrast != 0.0; }
};

/// The structure of channel `band` at `amount` (0: none; 1: as real stars show it).
/// At amount 1 the core's brightness at 1 lambda/D varies by +-25 per cent round the
/// circle, the lumps reach twice the ring's mean, and the response of channels 1 and 2
/// falls by 4.2 and 3.4 per cent of a star's flux from the pixel's centre to its
/// corner (+2.3 / -1.9 and +1.8 / -1.6 per cent about the mean); channels 3 and 4
/// (Si:As) have no pixel-phase response.
PsfStructure irac_psf_structure(int band, double amount);

/// Mean distance of a point of a pixel from the pixel's centre, pixels:
/// (sqrt 2 + ln(1 + sqrt 2)) / 6.
inline constexpr double kMeanPixelCentreDistance = 0.38259785823210635;

/// The pixel-phase response to a star at 1-based position (x, y) (pixel centres at
/// whole numbers): the factor its summed pixels carry.
double pixel_phase_response(const PsfStructure& structure, double x, double y);

/// The figures by which a PSF is compared with the real camera's, all for a star
/// centred on a pixel (pixels of the image, not of an oversampled file).
struct PsfFigures {
    double peak_fraction = 0;  ///< light in the central pixel
    double ee2 = 0;            ///< light within 2 pixels of the centre
    double ee3 = 0;            ///< light within 3 pixels of the centre
    double noise_pixels = 0;   ///< (sum P)^2 / sum P^2
};

/// The obscured Airy intensity at x = pi D theta / lambda, 1 at x = 0.
double obscured_airy(double x, double obscuration);

/// The pixel PSF of one set of optics: the fraction of a point source's flux in a
/// pixel at offset (dx, dy) from it, tabulated every 1/25 pixel over +-64 pixels.
class PixelPsf {
public:
    /// Table points per image pixel.
    static constexpr int kStepsPerPixel = 25;
    /// Half-width of the table, image pixels; the light reaches 60.5 pixels at most.
    static constexpr int kHalfWidthPx = 64;
    /// Radius at which the optical pattern has been cut off to zero, pixels.
    static constexpr double kCutoffRadiusPx = 60.0;
    /// Radius at which the smooth cut-off begins, pixels.
    static constexpr double kTaperStartPx = 50.0;

    explicit PixelPsf(const Optics& optics);

    /// `symmetric` with the core and lumps of `structure` drawn in: the pixel PSF of
    /// the stars when they are drawn with a structured mismatch. The pixels of a star
    /// still hold exactly its light wherever it falls.
    PixelPsf(const PixelPsf& symmetric, const PsfStructure& structure);

    /// Half-width of the structure's own table, pixels: the lumps end at 12.5 arcsec
    /// (10.3 pixels), and the pixels reaching them half a pixel further.
    static constexpr int kStructureHalfWidthPx = 12;

    /// Fraction of the flux in a pixel whose centre lies (dx, dy) pixels from the star
    /// (bilinear between the table points; 0 beyond the table).
    double fraction(double dx, double dy) const;

    /// Fraction in the central pixel of a star centred on it: the brightest a pixel
    /// of this star can get.
    double peak_fraction() const { return fraction(0.0, 0.0); }

    const Optics& optics() const { return optics_; }

    /// Whether the stars drawn with this PSF carry a structure (and lose the symmetry).
    bool structured() const { return !structure_.empty(); }

    /// Table points per axis of the quadrant it stores (the pixel PSF is symmetric
    /// about both axes), and the value at point (k, l), offset (k, l) / 25 pixels.
    static constexpr int kQuadrantSize = kStepsPerPixel * kHalfWidthPx + 1;
    double table(int k, int l) const {
        return table_[static_cast<std::size_t>(l) * kQuadrantSize + static_cast<std::size_t>(k)];
    }

private:
    // The structure's change to the symmetric pixel PSF at offset (dx, dy), bilinear
    // between its table points; 0 beyond the table.
    double structure_change(double dx, double dy) const;

    Optics optics_;
    std::vector<float> table_;  // row l (y) after row, kQuadrantSize x kQuadrantSize
    // The structure's change on the whole plane (no symmetry), every 1/25 pixel over
    // +-kStructureHalfWidthPx, row after row; empty for the symmetric PSF.
    std::vector<float> structure_;
};

/// The pixel PSF of channel `band` with the given broadening and radial mismatch
/// amount, computed on first use and shared afterwards (a table costs a few tenths of
/// a second).
std::shared_ptr<const PixelPsf> pixel_psf(int band, double broadening = 1.0,
                                          double radial_amount = 0.0);

/// The pixel PSF of the stars drawn with a structured mismatch of `structure_amount`
/// on top of the PSF of pixel_psf(band, broadening, radial_amount) (cached likewise).
std::shared_ptr<const PixelPsf> structured_pixel_psf(int band, double broadening,
                                                     double radial_amount, double structure_amount);

/// The figures of a pixel PSF. Encircled energy is the light of the pixels within the
/// radius, each pixel weighted by the share of its 9 x 9 sub-points inside the circle.
PsfFigures psf_figures(const PixelPsf& psf);

/// The PSF image the repair reads: the pixel PSF sampled `oversampling` times finer
/// than the image pixels.
struct PsfImage {
    int size = 0;          ///< columns and rows (even)
    int oversampling = 0;  ///< PSF pixels per image pixel
    /// 1-based column and row of the star's centre: size / 2 + 1. The repair maps an
    /// image pixel to the block of PSF pixels that starts at round(size / 2) and
    /// extends (oversampling / 2) pixels up, whose middle is this pixel.
    int centre = 0;
    /// Values, row after row. Each value is the pixel PSF at that point divided by
    /// oversampling^2, so that the values of the whole image add up to 1 (and the
    /// values of one image pixel's block, times oversampling^2, give the fraction of the
    /// star's flux in that pixel).
    ///
    /// The repair multiplies the values by 1e5 (5 times oversampled) and fits a star as
    /// scale x PSF: a star of F mJy (F 1e-9 / Omega = 28.6 F MJy/sr in a pixel that holds
    /// all its light) then has scale = 28.6 F 25 / 1e5 = 0.00715 F, between about 1 and
    /// 20 for the saturated stars of a 12 s frame: well above the 1e-4 resolution of the
    /// repair's ratio histogram, and its PSF values (1e-3 to 2400) far above its floor
    /// of 1e-8.
    std::vector<float> values;
};

/// Finest PSF file the simulator writes: 10 PSF pixels per image pixel (a file of
/// 1280 x 1280 values, well within the repair's 4096 limit).
inline constexpr int kMaxPsfFileOversampling = 10;

/// Samples `psf` every 1/`oversampling` pixel over its +-64 pixels. `oversampling`
/// is 1 to kMaxPsfFileOversampling; one that does not divide 25 is interpolated
/// between the table's points.
PsfImage oversampled_psf_image(const PixelPsf& psf, int oversampling = 5);

/// The peak fraction averaged over the pixel phase, as a PSF file shows it: the sum of
/// the oversampling x oversampling PSF pixels of the centre pixel's block.
double phase_averaged_peak(const PsfImage& image);

}  // namespace pixelsalvager::sim
