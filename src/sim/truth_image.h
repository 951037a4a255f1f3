#pragma once
// Drawing the sky: the noise-free, unsaturated image of the background and the stars,
// in MJy/sr, exactly as the camera would see it with a perfect detector.

#include <vector>

#include "sim/psf_model.h"
#include "sim/scene.h"

namespace pixelsalvager::sim {

/// Adds a star of `flux_mjy` at the 1-based position (x, y) to `image` (nx x ny values,
/// row after row, MJy/sr): each pixel gets F 1e-9 / Omega times the pixel PSF at its
/// offset. Pixels beyond the frame are skipped; the rest carry their exact share.
void add_star(std::vector<double>& image, int nx, int ny, const PixelPsf& psf, double x, double y,
              double flux_mjy);

/// The star's light inside a circle of `radius_px` around its position, mJy, with the
/// weights the repair's photometry gives the pixels: the share of 9 x 9 points of each
/// pixel that lie inside the circle. Counts the light beyond the frame too.
double aperture_flux_mjy(const PixelPsf& psf, double x, double y, double flux_mjy,
                         double radius_px);

/// The star's flux as IRAC's calibration measures it, mJy: its light within 10 pixels
/// (sub-pixel weights as above) less the mean of its own light in the sky annulus of
/// 12 to 20 pixels (whole pixels whose centres lie in it) times the aperture's area.
/// The wings beyond 10 pixels and the light in the annulus are what the calibration
/// leaves out; a flux measured this way compares directly with catalogued IRAC fluxes.
double calibration_flux_mjy(const PixelPsf& psf, double x, double y, double flux_mjy);

/// Radii of the calibration aperture and its sky annulus, pixels.
inline constexpr double kCalibrationAperturePx = 10.0;
inline constexpr double kCalibrationSkyInnerPx = 12.0;
inline constexpr double kCalibrationSkyOuterPx = 20.0;

/// The truth image: the background `sky_mjysr` plus every star of `scene` drawn with
/// `psf`. Fills each star's peak_mjysr, aperture_mjy (`aperture_radius_px`) and
/// calibration_mjy.
std::vector<double> render_truth(Scene& scene, const PixelPsf& psf, double sky_mjysr,
                                 double aperture_radius_px);

/// The light the array registers from the truth image `truth` of `scene`: each star
/// scaled by the array's response to where it falls within its pixel
/// (pixel_phase_response of `structure`); the truth itself when the structure has no
/// such response. The truth image leaves the response out, as a detector effect.
std::vector<double> registered_light(const std::vector<double>& truth, const Scene& scene,
                                     const PixelPsf& psf, const PsfStructure& structure);

}  // namespace pixelsalvager::sim
