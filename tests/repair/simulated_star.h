#pragma once
// A saturated star's cut-out as the fit receives it, built from the simulator's camera:
// the pixel PSF of an IRAC channel drawn at a known sub-pixel position with a known
// flux, read through the detector's saturation (a crater ringed by bright pixels,
// blank where even the pedestal read found the well full), the background already
// subtracted, optionally with sky noise, neighbours and masked discs. Beside it, the
// PSF image the run would load for that channel: the same pixel PSF sampled 5 times
// finer, times 1e5.

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "base/image_plane.h"
#include "repair/psf_resample.h"
#include "sim/detector.h"
#include "sim/irac_bands.h"
#include "sim/psf_model.h"

namespace pixelsalvager::testing {

/// What to draw.
struct StarSetup {
    int band = 1;
    int cutout_radius = 24;  ///< the cut-out is 2 r + 1 pixels square
    double dx = 0.0;         ///< star position relative to the middle pixel (r + 1, r + 1)
    double dy = 0.0;
    double flux_mjysr = 4.0e4;  ///< the star's light summed over all pixels, MJy/sr
    double exptime_s = 10.4;    ///< the 12 s frame
    double noise_mjysr = 0.0;   ///< Gaussian sky noise per pixel; 0 for a noiseless star
    int neighbours = 0;         ///< fainter unsaturated stars scattered over the cut-out
    int masked_discs = 0;       ///< discs of radius 3 masked (-947), as the star masks leave them
    int cosmic_rays = 0;        ///< single pixels hit by 50 to 500 MJy/sr
    std::uint64_t seed = 1;
};

/// The PSF image of a channel, loaded as the run loads it (times 1e5 for up to 5 times
/// oversampling, 1e6 beyond), and its model.
struct PsfImagePlane {
    std::unique_ptr<ImagePlane> plane = std::make_unique<ImagePlane>();
    PsfModel model;
};

/// `oversampling` 1, 5 or 25 PSF pixels per image pixel.
inline PsfImagePlane simulated_psf_plane(int band, int oversampling = 5) {
    const sim::PsfImage image = sim::oversampled_psf_image(*sim::pixel_psf(band), oversampling);
    const float factor = oversampling > 5 ? 1.0e6f : 1.0e5f;
    PsfImagePlane out;
    for (int j = 1; j <= image.size; ++j)
        for (int i = 1; i <= image.size; ++i)
            (*out.plane)(i, j) =
                image.values[static_cast<std::size_t>(j - 1) * image.size + (i - 1)] * factor;
    const float half = 0.5f * static_cast<float>(image.size);
    out.model = PsfModel{image.size, image.size, half, half, static_cast<float>(oversampling)};
    return out;
}

/// The star's cut-out.
struct SimulatedStar {
    int nx = 0;
    int ny = 0;
    float start_x = 0;  ///< sub_xc: 0.5 nx
    float start_y = 0;
    double true_x = 0;  ///< the star's position in cut-out pixel coordinates
    double true_y = 0;
    std::unique_ptr<ImagePlane> cutout = std::make_unique<ImagePlane>();
    /// The noiseless, unsaturated star alone (no neighbours): what the repair should
    /// reproduce.
    std::unique_ptr<ImagePlane> truth = std::make_unique<ImagePlane>();
};

inline SimulatedStar simulated_saturated_star(const StarSetup& setup) {
    const auto psf = sim::pixel_psf(setup.band);
    const sim::BandConstants& bc = sim::band_constants(setup.band);
    const double full_well_e = bc.full_well_dn * bc.gain;
    const double pedestal = sim::pedestal_fraction(setup.exptime_s);
    std::mt19937_64 rng(setup.seed);

    SimulatedStar star;
    const int r = setup.cutout_radius;
    star.nx = star.ny = 2 * r + 1;
    star.start_x = 0.5f * static_cast<float>(star.nx);
    star.start_y = 0.5f * static_cast<float>(star.ny);
    star.true_x = r + 1 + setup.dx;
    star.true_y = r + 1 + setup.dy;

    std::vector<double> signal(static_cast<std::size_t>(star.nx) * star.ny);
    for (int j = 1; j <= star.ny; ++j)
        for (int i = 1; i <= star.nx; ++i) {
            const double v = setup.flux_mjysr * psf->fraction(i - star.true_x, j - star.true_y);
            (*star.truth)(i, j) = static_cast<float>(v);
            signal[static_cast<std::size_t>(j - 1) * star.nx + (i - 1)] = v;
        }
    std::uniform_real_distribution<double> position(1.0, star.nx);
    for (int k = 0; k < setup.neighbours; ++k) {
        const double x = position(rng);
        const double y = position(rng);
        const double flux = std::uniform_real_distribution<double>(200.0, 2000.0)(rng);
        for (int j = 1; j <= star.ny; ++j)
            for (int i = 1; i <= star.nx; ++i)
                signal[static_cast<std::size_t>(j - 1) * star.nx + (i - 1)] +=
                    flux * psf->fraction(i - x, j - y);
    }

    std::normal_distribution<double> noise(0.0, setup.noise_mjysr > 0.0 ? setup.noise_mjysr : 1.0);
    for (int j = 1; j <= star.ny; ++j)
        for (int i = 1; i <= star.nx; ++i) {
            const double mu = sim::electrons_from_mjysr(
                signal[static_cast<std::size_t>(j - 1) * star.nx + (i - 1)], bc, setup.exptime_s);
            const double reading = sim::noiseless_reading_e(mu, full_well_e, pedestal);
            // A blank pixel reaches the cut-out as -947, like any pixel without data.
            float v = -947.0f;
            if (!std::isnan(reading)) {
                double mjysr = sim::mjysr_from_electrons(reading, bc, setup.exptime_s);
                if (setup.noise_mjysr > 0.0) mjysr += noise(rng);
                v = static_cast<float>(mjysr);
            }
            (*star.cutout)(i, j) = v;
        }
    std::uniform_int_distribution<int> pixel(1, star.nx);
    for (int k = 0; k < setup.cosmic_rays; ++k) {
        const int i = pixel(rng);
        const int j = pixel(rng);
        const auto hit =
            static_cast<float>(std::uniform_real_distribution<double>(50.0, 500.0)(rng));
        if ((*star.cutout)(i, j) > -99.0f) (*star.cutout)(i, j) += hit;
    }
    for (int k = 0; k < setup.masked_discs; ++k) {
        const double x = position(rng);
        const double y = position(rng);
        for (int j = 1; j <= star.ny; ++j)
            for (int i = 1; i <= star.nx; ++i)
                if ((i - x) * (i - x) + (j - y) * (j - y) <= 9.0) (*star.cutout)(i, j) = -947.0f;
    }
    return star;
}

}  // namespace pixelsalvager::testing
