#pragma once
// Calibrating the PSF model on the frame's own unsaturated stars.
//
// The repair scales the PSF model on a saturated star's unsaturated wings and writes
// the model's core into the crater. That is exact only when the model holds the same
// share of a star's light in its core and in its wings as the stars of the frame do.
// A PSF model made by an instrument team (from optics models, or from stars observed
// at other times) does not: with the real stars' wings heavier than the model's, the
// scale found on the wings is too large, and the core written back too bright, by the
// share of light the model misplaces.
//
// The frame's unsaturated stars show what the model misses. For each calibration star
// the PSF is resampled as the repair resamples it and placed where it best matches the
// star's core (as accurately as a saturated star's bright wings place it in the
// repair), and the star's light is compared with the model's, ring by ring, core
// included. The ratio, a radial curve c(r), is combined over the stars by
// a weighted median per ring (DAOPHOT's way of refining an analytic PSF with a table
// of residuals measured on the frame's stars, reduced to its radial part), each star
// on its own level (its light over the model's near the centre). Calibration stars are
// too faint to show the far wings, where a saturated star's fit finds much of its
// scale; the saturated stars' own wings, clear of their craters, extend the curve
// there, put on its level where both measure. Whether the model is to be corrected at
// all is decided where the repair feels it: the stars' light within the craters' reach
// against that of the wing band the fit scales on. The PSF image the repair uses is
// multiplied by the curve. The repair then runs unchanged: the same
// fit, now on wings the model describes, the same acceptance tests, and a core in the
// proportion the stars of this frame have.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/image_plane.h"
#include "catalog/star_list.h"
#include "repair/psf_resample.h"

namespace pixelsalvager {

/// Fewest calibration stars from which a correction is made: the weighted median of
/// fewer stars is too easily decided by one blended or mis-centred star.
inline constexpr int kMinCalibrationStars = 8;
/// Fewest stars that must measure a ring for its value to count; thinner rings take
/// their value from their neighbours.
inline constexpr int kMinStarsPerRing = 5;
/// Largest relative error of a ring's combined value that counts as measured.
inline constexpr float kMaxRingError = 0.1f;
/// A measured ring is marked significant where its value differs from 1 by more than
/// this many times its error (shown with the curve; the decision to correct is the
/// contrast's, below).
inline constexpr float kRingSignificance = 2.0f;
/// The whole curve is consistent with 1 when its chi-square lies below the value
/// exceeded by chance once in a hundred (the normal deviate of that probability).
/// Shown with the curve; the decision to correct is the contrast's.
inline constexpr double kCurveSignificanceZ = 2.3263;
/// The frame's stars differ from the PSF file, for the repair, when the contrast
/// between their light within kInnerRadius and their wing band (PsfCalibration) lies
/// further from 1 than this many times its error: the normal deviate that noise alone
/// passes once in a hundred, either way.
inline constexpr double kContrastSignificanceZ = 2.5758;
/// Radius, image pixels, of the inner zone: the craters the repair fills lie within it,
/// and beyond it starts the wing band on which the repair's fit takes its scale.
inline constexpr float kInnerRadius = 3.0f;
/// Radius, in image pixels, of the core hidden from the centring fit: the crater of a
/// star saturated in a few pixels. The core factor compares the light inside it.
inline constexpr float kSpoiledCoreRadius = 1.5f;
/// A calibration star's peak lies below this fraction of the saturation level (DN):
/// well within the detector's linear range, clear of the Fowler sampling's losses.
inline constexpr float kSafeSaturationFraction = 0.5f;
/// A calibration star's peak stands at least this many noise above the background:
/// its wings must be measured to several pixels.
inline constexpr float kMinPeakSnr = 300.0f;
/// Largest inner radius of the wing annulus the centring fit may use on a calibration
/// star: 1.2 times the distance of a rim pixel next to the hidden core.
inline constexpr float kMaxRimRadius = 1.2f * (kSpoiledCoreRadius + 1.5f);
/// Least outer radius of the wing annulus, pixels: the fit must see the wings.
inline constexpr float kMinWingRadius = 6.0f;
/// A PSF pixel speaks for the stars only where it holds at least this share of the PSF
/// image's peak pixel. The IRAC PSFs fall to about 1e-4 to 1e-5 of their peak at the
/// cut-out's edge (22 pixels), whatever their oversampling or normalisation (a total of
/// 1 or a peak of 1); a file cut to a box holds nothing beyond it but rounding
/// leftovers (1e-21 of its light), where a ratio of star light to model light is
/// meaningless and, divided out, moves the whole PSF's light into that ring.
inline constexpr double kModelFloor = 1e-6;
/// A ring is measured only where at least this share of its pixels (the PSF image's,
/// counted on an unbounded grid) lie inside the image and above kModelFloor; the curve
/// ends at the first ring beyond kInnerRadius that falls short (the PSF file's support).
inline constexpr double kMinSupportedShare = 0.9;
/// Largest factor, either way, between a ring's correction (or the core factor) and 1:
/// real PSF files differ from the stars of a frame by tens of per cent, a factor 2 in
/// the far wings of channel 4 at most; more is a measurement gone wrong.
inline constexpr float kMaxCorrection = 4.0f;
/// Largest number of rings a curve file may hold (the edges above make 19).
inline constexpr int kMaxCurveRings = 200;

/// What the calibration needs to know of the frame and the run.
struct CalibrationSettings {
    int band = 0;
    int nx = 0, ny = 0;          ///< image size
    float cutout_radius_px = 0;  ///< the repair's cut-out radius
    float fit_min_snr = 0;       ///< the repair's least signal-to-noise of a wing pixel
    float noise = 0;             ///< noise per pixel (sky_rms)
    float sky_inner_px = 0;      ///< background annulus round each star, pixels
    float sky_outer_px = 0;
    float dn_per_unit = 0;    ///< DN per image unit (EXPTIME / FLUXCONV)
    float saturation_dn = 0;  ///< the band's saturation level; 0 when unknown
};

/// One ring of the correction curve (radii in image pixels).
struct CalibrationRing {
    float r_inner = 0, r_outer = 0;
    float r_mean = 0;       ///< model-weighted mean radius of the pixels measured
    float c = 1;            ///< data / model, normalised (see PsfCalibration)
    float c_error = 0;      ///< its error, from the scatter over the stars
    int n_stars = 0;        ///< stars that measured the ring
    bool measured = false;  ///< false: the value was filled in from neighbouring rings
    /// The stars' combined value on the same level as c, before any fill or the
    /// encircled-light constraints of the inner zone.
    float c_measured = 1;
    /// A measured ring whose value differs from 1 (on the stars' own level) by more
    /// than kRingSignificance times its error.
    bool significant = false;
};

/// The correction curve. Its level is set so that the corrected PSF image holds the
/// same total as the uncorrected one (the repair's scale absorbs any constant).
struct PsfCalibration {
    int band = 0;
    int n_stars = 0;        ///< calibration stars combined
    int n_wing_stars = 0;   ///< saturated stars whose wings extend the curve
    float core_factor = 1;  ///< star / model light within kSpoiledCoreRadius, same level
    float core_error = 0;
    /// The whole curve against 1 (the PSF file as it is): the sum over the measured
    /// rings of ((c - 1) / error)^2, on the stars' own level, and the rings counted.
    double chi_square = 0;
    int chi_square_rings = 0;
    /// The stars' light within kInnerRadius over the model's, on their own level (the
    /// weighted median over the stars of each one's ratio, its error), and the same for
    /// the wing band beyond it (the rings' values, each weighted as the repair's fit
    /// weights the pixels there, by the square root of their signal).
    double inner = 1, inner_error = 0;
    double wing = 1, wing_error = 0;
    /// inner / wing: 1 when the PSF file splits the stars' light between the craters
    /// and the wings as the stars do. Its error is the larger of the two ratios' errors
    /// carried over and its spread over a bootstrap of the calibration stars.
    double contrast = 1, contrast_error = 0;
    /// The contrast lies within kContrastSignificanceZ errors of 1: for the repair the
    /// stars are consistent with the PSF file and no correction is made (every c is 1).
    bool consistent = false;
    /// The check on the stars the curve was measured from: the weighted sum of squares
    /// of their ring ratios about the PSF file as it is and about the corrected one,
    /// each star on its own best scale (see combine_profiles); 0 when not checked.
    double residual_uncorrected = 0, residual_corrected = 0;
    /// Why the curve is not to be applied although it was made (a correction outside
    /// kMaxCorrection, a model no better than the file); empty when it is sound.
    std::string refusal;
    std::vector<CalibrationRing> rings;
    bool usable() const { return n_stars >= kMinCalibrationStars && !rings.empty(); }
    /// c at radius r (image pixels): linear between ring mean radii, flat beyond.
    float at(float r) const;
};

/// One calibration star's measurement.
struct StarProfile {
    int star = 0;                     ///< number in the star list, 1-based
    bool wings_only = false;          ///< a saturated star: its wings only
    float x = 0, y = 0;               ///< its peak pixel on the image
    float fit_scale = 0;              ///< the centring fit's scale on its wings
    std::vector<double> data;         ///< per ring: summed background-subtracted star light
    std::vector<double> model;        ///< summed PSF model (unscaled)
    std::vector<double> noise;        ///< error of the data sum
    std::vector<double> radius_sum;   ///< model-weighted radius sum
    std::vector<double> ratio;        ///< per ring: data / model
    std::vector<double> ratio_error;  ///< its error
    double core_data = 0, core_model = 0, core_noise = 0;
};

/// Light-weighted centre of the PSF image (PSF pixels, 1-based).
struct PsfCentre {
    double x = 0, y = 0;
};
PsfCentre psf_centre(const ImagePlane& psf_plane, const PsfModel& psf);

/// Ring edges, image pixels, out to the cut-out radius.
std::vector<float> ring_edges(float cutout_radius_px);

/// How many of the rings between `edges`, from the first, the PSF image can speak for:
/// each has at least kMinSupportedShare of its PSF pixels inside the image and above
/// kModelFloor times the peak. The count stops at the first ring that falls short.
std::size_t supported_rings(const std::vector<float>& edges, const ImagePlane& psf_plane,
                            const PsfModel& psf, const PsfCentre& centre);

/// Sets `calibration.residual_uncorrected` and `residual_corrected` from `profiles` (the
/// measure combine_profiles states) and, when the corrected model is not the better,
/// `calibration.refusal`.
void check_curve_on_stars(PsfCalibration& calibration, const std::vector<StarProfile>& profiles);

/// Why the curve cannot be applied as it stands: a ring's correction or the core
/// factor beyond kMaxCorrection either way (naming the ring and value); empty when
/// every value is within it.
std::string correction_out_of_range(const PsfCalibration& calibration);

/// The catalogue stars fit to calibrate on, 1-based star numbers in list order: not
/// repair candidates, the whole cut-out inside the image with no blank or bad pixel,
/// a peak (brightest pixel within 3 of the catalogue position) between kMinPeakSnr
/// noise above the background and kSafeSaturationFraction of saturation, and no
/// brighter catalogue star within the cut-out.
std::vector<int> choose_calibration_stars(const ImagePlane& image, const StarList& stars,
                                          const CalibrationSettings& settings);

/// The saturated catalogue stars (repair candidates) whose wings may extend the curve:
/// the whole cut-out round them inside the image and no brighter catalogue star within
/// it, 1-based star numbers in list order.
std::vector<int> choose_wing_stars(const StarList& stars, const CalibrationSettings& settings);

/// Working planes of the measurement (obtained once, lazily committed).
struct CalibrationPlanes {
    ImagePlane empty_mask;  ///< nothing masked: no star is finished before the loop
    ImagePlane cutout, fit_data, psf_grid, ratio_image;
    FlagPlane fit_mask;
};

/// Measures star `star` against the PSF resampled as the repair resamples it; none
/// when it could not be placed. The centring fit runs on its wings with the core
/// hidden (its scale checks the star's level; a star whose wings it cannot find is
/// scaled on its core), and the PSF is then placed at the shift that best matches the
/// star's light within kInnerRadius.
/// With `wings_only` the star is a saturated one: its core is not hidden (the fit
/// finds its crater's rim and places it), and only rings clear of the crater are measured; the
/// profile then extends the curve into the far wings that calibration stars are too
/// faint to measure.
std::optional<StarProfile> measure_star(int star, const ImagePlane& image, const StarList& stars,
                                        const ImagePlane& psf_plane, const PsfModel& psf,
                                        const PsfCentre& centre,
                                        const CalibrationSettings& settings,
                                        CalibrationPlanes& planes, bool wings_only = false);

/// Combines the stars into the curve. Each calibration star's level is its light over
/// the model's within 5 pixels (a star whose level and wing scale differ by more than
/// a factor 1.5 is left out); each ring's value is the weighted median of the stars'
/// ratios over their levels, its error the weighted scatter over the square root of
/// the stars' effective number. Saturated stars (`wings_only`) are then put on the
/// curve's level by their rings that the calibration stars measured well, and join
/// every ring's median. Each ring's error is then at least the spread of its value
/// over a bootstrap of the calibration stars (the whole combination repeated). Rings
/// measured by kMinStarsPerRing stars or more to within kMaxRingError keep their
/// value; the others are filled: inside kInnerRadius with the stars' encircled light,
/// beyond it from their neighbours (linearly between measured rings, flat beyond the
/// last). Inside kInnerRadius the curve is then held to the stars' light within
/// kSpoiledCoreRadius (the core factor) and within kInnerRadius, which pixel phase does
/// not move between rings. A curve whose contrast (inner over wing) lies within
/// kContrastSignificanceZ errors of 1 is `consistent` and every c is 1. With fewer than
/// kMinCalibrationStars calibration stars the curve is empty (no correction).
/// Only the rings the PSF image supports (supported_rings) are measured, and the curve
/// ends with them; it is empty when they do not reach beyond kInnerRadius. A curve
/// made is then checked: every correction within kMaxCorrection, and the stars better
/// described by the corrected model than by the file as it is (the sum over the stars
/// and the measured rings of ((ratio - a c) / error)^2, each star's scale `a` the best
/// for it, against the same sum with c = 1); `refusal` says why when it fails.
PsfCalibration combine_profiles(const std::vector<StarProfile>& profiles,
                                const std::vector<float>& edges, int band,
                                const ImagePlane& psf_plane, const PsfModel& psf,
                                const PsfCentre& centre);

/// The chi-square exceeded by chance with probability given by kCurveSignificanceZ,
/// for `rings` degrees of freedom (Wilson and Hilferty's cube-root approximation,
/// within 1 % of the exact value from 3 degrees of freedom up).
double chi_square_limit(int rings);

/// Multiplies every PSF pixel by c at its distance from the PSF's centre, then
/// rescales so that the PSF image's total is unchanged.
void apply_calibration(const PsfCalibration& calibration, ImagePlane& psf_plane,
                       const PsfModel& psf, const PsfCentre& centre);

/// The curve as an ECSV table (text lines).
std::vector<std::string> calibration_ecsv(const PsfCalibration& calibration);
/// Reads a curve written by calibration_ecsv; throws InputError naming the file (and
/// line) when it is not such a table.
PsfCalibration read_calibration_ecsv(const std::string& path);

}  // namespace pixelsalvager
