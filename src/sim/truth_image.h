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

/// The truth image: the background `sky_mjysr` plus every star of `scene` drawn with
/// `psf`. Fills each star's peak_mjysr and aperture_mjy (`aperture_radius_px`).
std::vector<double> render_truth(Scene& scene, const PixelPsf& psf, double sky_mjysr,
                                 double aperture_radius_px);

}  // namespace pixelsalvager::sim
