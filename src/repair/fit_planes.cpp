/*
 * Prepares a star's fit planes. `copy_to_fit_planes` must run first, since `mask_fit_planes` only
 * lowers flags and never sets a 1. Also builds the fit's control block.
 */
#include "repair/fit_planes.h"

#include "repair/irac_array.h"
#include "repair/pixel_markers.h"
#include "repair/star_masks.h"

namespace pixelsalvager {

void copy_to_fit_planes(int nx, int ny, const ImagePlane& cutout, ImagePlane& fit_data,
                        FlagPlane& fit_mask) {
    for (int j = 1; j <= ny; ++j) {
        for (int i = 1; i <= nx; ++i) {
            fit_data(i, j) = cutout(i, j);
            fit_mask(i, j) = cutout(i, j) <= kBadPixelLimit ? 0 : 1;
        }
    }
}

void mask_fit_planes(int nx, int ny, const StarList& stars, float xpos, float ypos, float sub_xc,
                     float sub_yc, int band, ImagePlane& fit_data, FlagPlane& fit_mask) {
    maskstars(nx, ny, fit_data, stars, xpos, ypos, sub_xc, sub_yc);
    // Flags the pixels that `maskstars` pushed below the limit. This runs before `maskbandy`, so
    // the band-disc flags of -1 are not overwritten with 0.
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i)
            if (fit_data(i, j) < kBadPixelLimit) fit_mask(i, j) = 0;
    if (has_band_discs(band)) maskbandy(nx, ny, fit_data, sub_xc, sub_yc, fit_mask);
}

FitControl wing_fit_control(float cutout_radius_px, float min_snr, float noise, int band,
                            bool saturated) {
    FitControl control;
    control.max_samples = kFitMaxSamples;
    control.min_snr = min_snr;
    control.noise = noise;
    control.band = band;
    // For a cut-out radius of 20, the annulus reaches 18 pixels.
    control.max_radius = fit_max_radius(cutout_radius_px);
    control.saturated = saturated;
    return control;
}

}  // namespace pixelsalvager
