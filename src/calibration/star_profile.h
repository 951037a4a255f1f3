#pragma once
// One calibration star measured against the PSF model, ring by ring.
//
// The star is worked on as the star loop works on an unsaturated star: at its peak
// pixel, its background from an annulus at the edge of its cut-out, the same fit
// planes (neighbours and band discs masked) and the same centring fit on its wings,
// its core hidden as a crater hides a saturated star's. The PSF, resampled as the
// repair resamples it, is then placed where it best matches the star's core, and the
// star's light and the model's are summed in rings round the PSF's centre: the ratio
// of the two, ring by ring, is what the curve (calibration_curve.h) combines over the
// stars. A saturated star is measured on its wings only, clear of its crater.

#include <cmath>
#include <optional>
#include <vector>

#include "base/image_plane.h"
#include "catalog/star_list.h"
#include "repair/pixel_markers.h"
#include "repair/psf_resample.h"

namespace pixelsalvager {

/// Radius, image pixels, of the inner zone: the craters the repair fills lie within it,
/// and beyond it starts the wing band on which the repair's fit takes its scale.
inline constexpr float kInnerRadius = 3.0f;
/// Radius, in image pixels, of the core hidden from the centring fit: the crater of a
/// star saturated in a few pixels. The core factor compares the light inside it.
inline constexpr float kSpoiledCoreRadius = 1.5f;
/// Largest inner radius of the wing annulus the centring fit may use on a calibration
/// star: 1.2 times the distance of a rim pixel next to the hidden core.
inline constexpr float kMaxRimRadius = 1.2f * (kSpoiledCoreRadius + 1.5f);
/// Least outer radius of the wing annulus, pixels: the fit must see the wings.
inline constexpr float kMinWingRadius = 6.0f;
/// A saturated star's centre: the pixels within kRingHalfBox of its brightest pixel
/// that reach kRingLevel of it (the bright ring round the crater and the inner wings).
inline constexpr int kRingHalfBox = 4;
inline constexpr float kRingLevel = 0.2f;
/// Radius within which a star's level is measured, image pixels; within it each ring's
/// ratio is the star's light over the model's, beyond it the median of its pixels'.
inline constexpr float kLevelRadius = 5.0f;
/// The error of a median over that of a mean, for normal errors (sqrt(pi / 2)).
inline constexpr double kMedianEfficiency = 1.2533;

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

/// A pixel the calibration measures: a number above the bad-pixel limit.
inline bool usable_pixel(float v) { return std::isfinite(v) && v > kBadPixelLimit; }

/// A star's peak pixel as the calibration finds it.
struct StarPeak {
    int x = 0, y = 0;  ///< 0 when the box holds no number
    float value = 0;
};
/// The brightest pixel, whatever its value, of the first peak box (kPeakHalfBox) round
/// the pixel (ix, iy) nearest the star's catalogue position.
StarPeak calibration_peak(const ImagePlane& image, int nx, int ny, int ix, int iy);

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

}  // namespace pixelsalvager
