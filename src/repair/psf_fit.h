#pragma once
// The PSF centring and scaling fit (`findcenterw`): where the PSF sits on a saturated
// star's cut-out and how much of it the star holds, judged on the star's unsaturated
// wings.
//
// A saturated star reads too low in its core: the detector's well is full before the
// signal reads, so the brighter the pixel the less it shows, down to blank pixels at the
// centre. What remains is a crater ringed by the brightest usable pixels (the rim). The
// fit
//   1. finds the rim, the brightest pixel above 10 noise near the start centre; the
//      wing annulus starts 1.2 times the rim's distance out, clear of the crater;
//   2. walks outward in one-pixel rings until the rings stop being covered by usable
//      pixels: there the star no longer stands above the noise, or a neighbour's mask
//      takes over; that is the annulus' outer radius;
//   3. moves the PSF over a grid of whole-PSF-pixel shifts, +-2 image pixels in steps of
//      1/psf_scale, and at each position forms the star-to-PSF ratio of every annulus
//      pixel. Where the PSF sits right, the ratio is the same everywhere (the star's
//      scale); the position whose ratios spread least wins. The ratio's centre and spread
//      are a weighted histogram median and a weighted standard deviation, clipped about
//      that median in ten passes so that cosmic rays, neighbours and the crater's edge
//      do not decide;
//   4. measures the ratio once more at the winning position over the whole disc out to
//      the outer radius, crater included, and keeps it as the ratio image;
//   5. reads the ratio's radial profile: the core radius is where, from the inside, the
//      star first follows the PSF; the profile radius where it stops following it
//      within a factor 5.
//
// Every quantity is held as a 32-bit float; distances, quotients and sums are formed in
// double and rounded where they are stored.
//
// Speed. The grid tries (2n + 1)^2 positions (441 for psf_scale 5), each with eleven
// medians and spreads over some hundreds of samples. The PSF's block means are tabulated
// once per star over every block start the grid reaches (a shift only moves the place
// read in the table), only the usable pixels within reach of the annulus are visited,
// and each position's samples are sorted once so that every clipping pass takes its
// median and spread from a few binary searches and running sums (robust_ratio.h). The
// positions of a row are clipped eight at a time, their list-order weight sums side by
// side in one vector register (fit_kernels.h), and the rows may be shared among threads
// (FitControl::threads): every position is computed alone and the best is chosen
// afterwards in the loops' order. The results are those of the plain procedure, bit for
// bit: the tests keep the plain procedure and compare the two.

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "base/image_plane.h"
#include "base/messages.h"
#include "repair/fit_result.h"
#include "repair/psf_resample.h"
#include "repair/robust_ratio.h"

namespace pixelsalvager {

/// Capacity of the fit's sample lists.
inline constexpr int kFitMaxSamples = 99999;
/// Marker of a ratio image pixel that the final pass did not measure.
inline constexpr float kRatioNotMeasured = -999.0f;

/// What the fit needs to know besides the images.
struct FitControl {
    int max_samples = kFitMaxSamples;  ///< capacity of the sample lists
    float min_snr = 0;                 ///< smallest value / noise of a usable pixel (fit_min_snr)
    float noise = 0;                   ///< noise per pixel (sky_rms)
    int band = 0;                      ///< the image's band, copied into the result
    float max_radius = 0;              ///< largest outer radius, pixels (0.9 cutout_radius)
    bool saturated = true;             ///< false when the peak search judged saturation unlikely
    bool verbose = false;              ///< log the crater rim
    /// Threads that share the trial positions (at least 1). The positions are computed
    /// independently and judged in the loops' order, so the results do not depend on it.
    int threads = 1;
};

/// Scratch storage of the fit, obtained once and reused for every star (and every
/// trial position) so that the grid obtains no memory. Its contents mean nothing
/// between calls.
struct FitWorkspace {
    /// Makes room for lists of `samples` values and a cut-out of `pixels` pixels.
    void reserve(std::size_t samples, std::size_t pixels);
    /// Makes room for the outcomes of `trial_positions` positions and for `threads`
    /// threads' lists of `samples` values.
    void reserve_grid(std::size_t trial_positions, std::size_t threads, std::size_t samples);

    /// A usable wing pixel: its value passes the signal-to-noise test.
    struct Candidate {
        int i;
        int j;
        float value;
        float weight;  ///< (min(value / noise, 200))^0.5
        int block;     ///< place of its PSF block mean at shift (0, 0) in psf_blocks
    };
    /// What one trial position of the grid gave.
    struct Position {
        float xc = 0;  ///< trial centre
        float yc = 0;
        float max_fit_pixel = 0;  ///< largest value among its samples
        bool qualified = false;   ///< it gathered 3 samples or more, and was clipped
        RobustRatio fit;          ///< when qualified
    };
    /// The storage of one thread of the grid: sample lists for kSumLanes positions.
    struct GridWorker {
        std::array<RatioWorkspace, kSumLanes> positions;
        LaneLists lanes;
    };
    RatioWorkspace ratios;              ///< the final pass' lists R, D and the profile's work list
    std::vector<float> profile;         ///< ratios of one profile annulus
    std::vector<Candidate> candidates;  ///< usable pixels within reach of the annulus
    std::vector<int> column_start;      ///< PSF column of each cut-out column, unshifted
    std::vector<int> row_start;         ///< PSF row of each cut-out row, unshifted
    std::vector<float> psf_blocks;      ///< PSF block means over the PSF pixels the grid uses
    std::vector<Position> positions;    ///< every trial position, row shift -n first
    std::vector<GridWorker> workers;    ///< one per thread
};

/// The crater rim: the brightest pixel above 10 noise near the start centre.
struct CraterRim {
    int x = 0;       ///< column, 0 when none was found
    int y = 0;       ///< row
    float best = 0;  ///< its value; 10 noise when none was found
    bool found() const { return x > 0; }
};

/// Searches the box x0 - 5 .. x0 + 5, y0 - 5 .. y0 + 5 (held within 1 .. nx, 1 .. ny)
/// rows ascending, columns ascending, for the first pixel of greatest value above
/// 10 noise (strictly). When the box holds none it grows by one pixel on every side
/// (held within the cut-out) and is searched again, at most 10 times (+-15 pixels).
CraterRim find_crater_rim(int nx, int ny, const ImagePlane& image, int x0, int y0, float noise);

/// 1.2 times the rim's distance from (x0, y0), as a 32-bit value: the wing annulus
/// starts a fifth beyond the rim, where the pixels are no longer affected by
/// saturation. Computed from (0, 0) when no rim was found.
float rim_radius_of(const CraterRim& rim, int x0, int y0);

/// Covering fraction of the ring r <= d <= r2 about (xc, yc): the number of cut-out
/// pixels in it whose value / noise reaches min_snr, over the ring's area
/// (r2^2 - r^2) 3.1415927, as a 32-bit value.
float ring_fraction(int nx, int ny, const ImagePlane& image, float xc, float yc, float r, float r2,
                    float noise, float min_snr);

/// The outer radius of the wing annulus, found from the covering fractions of
/// one-pixel rings outward of the rim.
struct WingAnnulus {
    FitOutcome outcome = FitOutcome::fitted;  ///< fitted, annulus_too_thin or no_wing
    float outer_radius = 0;                   ///< when fitted
    int rings = 0;                            ///< rings examined
};

/// Covering fraction of ring m (1-based) between radii r and r2.
using RingFractionFn = std::function<float(int m, float r, float r2)>;

/// Walks N = round(max_radius - rim_radius) rings (none when N <= 0: annulus too thin),
/// ring m spanning r = rim_radius + m .. r + 1. A well-covered ring (more than 0.7 for
/// ring 1, 0.5 for ring 2, 0.2 for later rings, all strict) shows the star's wing and
/// turns the flag on; afterwards the first ring covered less than 0.2 (strictly) ends
/// the wing at 1.1 times its outer edge. A wing that never ends reaches max_radius; no
/// well-covered ring at all means no wing.
WingAnnulus wing_outer_radius(float rim_radius, float max_radius, const RingFractionFn& fraction);

/// Half-width of the grid of trial shifts, in PSF pixels: round(2 psf_scale), so the
/// grid spans +-2 image pixels.
int grid_half_width(float psf_scale);

/// Core and profile radii from the radial profile of the final ratios.
struct ProfileRadii {
    float core_radius = 0;
    float profile_radius = 0;
};

/// Reads the clipped median ratio (vecstats, 5 passes, limits -99 and 99999) of each
/// annulus r <= D < r + 1, r = 2 .. 98. The core candidate is the middle of the first
/// annulus whose median / fit_scale lies strictly inside the band
/// (min((s - sigma) / s, 0.9), max((s + sigma) / s, 1.1)); the core radius is the larger
/// of it and `core_radius` (the candidate is `core_radius` itself when no annulus
/// agrees), at most 2 when the rim is at the centre. The profile radius is one pixel
/// beyond the middle of the last annulus whose median / fit_scale is below 5.
/// `profile` and `work` must each hold ratios.size() values.
ProfileRadii radial_profile(std::span<const float> ratios, std::span<const float> radii,
                            float fit_scale, float fit_spread, float core_radius,
                            bool rim_at_centre, std::span<float> profile, std::span<float> work);

/// Fits the PSF to the star in the first nx x ny pixels of `image` (the masked,
/// background-subtracted cut-out; masked pixels hold -947), starting from
/// (start_xc, start_yc) (sub_xc, sub_yc). `psf_grid` receives the PSF at the best
/// position and `ratio_image` the star-to-PSF ratio there (-999 where not measured).
///
/// Before anything else, `ratio_image` is set to -999 over the cut-out and the result's
/// centre, fit centre and fsig start at the start centre and 0, so that no result of an
/// earlier star can stand for this one. A grid in which no trial position gathers 3
/// samples rejects the star (outcome no_position); the centre and `psf_grid` then
/// return to the start position.
///
/// "crater rim at" goes to the log in verbose mode; "error N < 1" to the console for a
/// clipping pass that keeps no sample.
FitResult findcenterw(int nx, int ny, const FitControl& control, const ImagePlane& image,
                      const ImagePlane& psf_plane, const PsfModel& psf, ImagePlane& psf_grid,
                      ImagePlane& ratio_image, float start_xc, float start_yc, FitWorkspace& work,
                      Messages& messages);

/// `findcenterw` with scratch storage of its own for this call.
FitResult findcenterw(int nx, int ny, const FitControl& control, const ImagePlane& image,
                      const ImagePlane& psf_plane, const PsfModel& psf, ImagePlane& psf_grid,
                      ImagePlane& ratio_image, float start_xc, float start_yc, Messages& messages);

}  // namespace pixelsalvager
