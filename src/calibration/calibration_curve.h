#pragma once
// The correction curve: the calibration stars' ring ratios combined into one radial
// curve c(r), the checks it must pass before it is applied, and the PSF image
// multiplied by it.

#include <string>
#include <vector>

#include "base/image_plane.h"
#include "calibration/star_profile.h"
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

}  // namespace pixelsalvager
