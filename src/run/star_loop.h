#pragma once
// The star loop: one pass per repair candidate, brightest first. Each pass takes the
// star's position, tests it, finds its peak and background, cuts it out, prepares the
// planes of the fit and masks what does not belong to it; every pass ends by marking a
// disc round the star in the mask plane, so that later stars treat it as masked.
//
// A star that passes every test is measured, written back into the image and
// reported: its rows in the tables, and a row for every pixel its repair changed.
//
// Each step is a function of the star's state (StarPass) and of what the loop works
// with (StarLoop). A test that fails rejects the star and sends it straight to the
// end-of-star step; a rejected star never stops the run, and neither does a per-star
// product that cannot be written (it is told and counted in the run's failures).
//
// What the loop finds beside the image (the modified pixels, a repaired star's rows and
// residual image) goes to a StarSink: the command line's writes its products (see
// run/star_files.h), the library's keeps them in memory.

#include <optional>
#include <string>
#include <vector>

#include "base/image_plane.h"
#include "base/messages.h"
#include "base/temporary_file.h"
#include "catalog/star_list.h"
#include "photometry/aperture_photometry.h"
#include "products/source_table.h"
#include "repair/core_repair.h"
#include "repair/cutout.h"
#include "repair/fit_acceptance.h"
#include "repair/psf_fit.h"
#include "repair/psf_resample.h"
#include "repair/scale_error.h"
#include "run/image_setup.h"
#include "run/product_failures.h"
#include "run/run_counters.h"
#include "run/star_selection.h"
#include "run/work_planes.h"
#include "stats/clipped_stats.h"

namespace pixelsalvager {

// kRejectMaskRadius, the radius of the disc masked round a rejected star, comes from
// repair/fit_acceptance.h.
/// Stars closer than this to an image edge (by their nearest pixel) are not repaired:
/// the peak search, the masked-core box and the cut-out need room round them.
inline constexpr int kEdgeMargin = 10;
/// Sky annulus values gathered at most in the fixed-size design. The list here grows
/// beyond it when an annulus is larger, so no annulus pixel is dropped.
inline constexpr std::size_t kSkyListCapacity = 99'999;

/// Why a star was rejected.
enum class Rejection {
    none,
    near_edge,      ///< its nearest pixel is less than 10 pixels from an edge
    masked_core,    ///< a finished star's disc reaches its 7 x 7 core box
    no_peak,        ///< no pixel above 0 in the whole image
    masked_centre,  ///< its cut-out's check pixel lies on a finished star's disc
    fit_rejected,   ///< the fit's acceptance tests turned it down (StarPass::acceptance.reason)
    flux_ratio,     ///< its peak or its flux exceeds the model's by more than the ratio limit
};

/// What is measured and recorded of a star that passed the fit's tests. Fluxes are
/// measured in a circle of the aperture radius round the fitted centre.
struct StarRecord {
    float radius_arcsec = 0;  ///< aperture radius, arcsec
    float rectify_mjy = 0;    ///< flux density of the repaired cut-out, mJy
    float model_mjy = 0;      ///< of the scaled PSF model, mJy
    float raw_mjy = 0;        ///< of the measured cut-out (masked pixels left out), mJy
    /// Magnitude errors of the three measurements (elphot's; 9.9 for a sum <= 0).
    float rectify_mag_err = 0, model_mag_err = 0, raw_mag_err = 0;
    /// The part of rectify_mjy that the model supplies: the scaled PSF summed, with the
    /// aperture's weights, over the replaced core and the masked pixels it fills, mJy.
    float model_fill_mjy = 0;
    ScaleError scale_error;  ///< how well the fitted scale is known in the core
    float Pratio = 0;        ///< brightest fitted pixel / model peak
    float Fratio = 0;        ///< raw_mjy / rectify_mjy
    float fit_image_x = 0;   ///< the fitted centre on the image, pixels
    float fit_image_y = 0;
    bool peak_found = false;  ///< a pixel above 0 lies near the fitted centre
    float peak_x = 0;         ///< the brightest repaired pixel there (the fitted centre
    float peak_y = 0;         ///< when none is above 0)
    float peak_value = 0;     ///< its value, MJy/sr
    float src_ra = 0;         ///< sky position of (peak_x, peak_y), degrees
    float src_dec = 0;
    std::string source_name;  ///< file-name-safe name made of the sky position and band
    int pixels_modified = 0;  ///< image pixels this star's repair changed
};

/// The state of one star's pass. Positions are image pixels (1-based); sub_xc, sub_yc
/// and the cut-out planes use cut-out pixels.
struct StarPass {
    int star = 0;              ///< number in the star list, 1-based
    float xpos = 0, ypos = 0;  ///< the star's position (moved to its peak when not saturated)
    int ix = 0, iy = 0;        ///< the nearest pixel to the catalogue position
    float star_xref = 0, star_yref = 0;  ///< centre of the disc masked at the end

    float max_value = 0;  ///< brightest pixel near the star, MJy/sr
    float max_x = 0, max_y = 0;
    float max_dn = 0;         ///< max_value in DN
    float max_e = 0;          ///< max_value in electrons
    float sat_threshold = 0;  ///< 2 % of the band's saturation level, DN
    bool saturated = false;

    float star_ra = 0, star_dec = 0;     ///< sky position of (xpos, ypos), degrees
    float local_sky = 0, local_rms = 0;  ///< local annulus: clipped median and rms
    float large_sky = 0, large_rms = 0;  ///< large annulus
    float sky_offset = 0;                ///< local_sky - large_sky
    float star_sky = 0;                  ///< the background subtracted in the cut-out

    int sub_nx = 0, sub_ny = 0;    ///< cut-out size
    float sub_xc = 0, sub_yc = 0;  ///< 0.5 sub_nx, 0.5 sub_ny: the fit's start centre
    CutoutBounds cutout_bounds;

    FitResult fit;                ///< the PSF fit's results (cut-out coordinates)
    AcceptanceResult acceptance;  ///< the acceptance tests' figures (hsig, fsig, offsets ...)
    StarRecord record;            ///< photometry and record (stars past the fit's tests)
    bool repaired = false;        ///< written back into the image and reported

    bool rejected = false;
    Rejection rejection = Rejection::none;
    float mask_radius = 0;  ///< radius of the disc masked at the end, pixels
};

struct StarLoop;

/// Where the star loop puts what it finds beside the repaired image: the rows of the
/// modified-pixel table and, in verbose mode, each repaired star's row of the source
/// tables and its residual image. The command line writes them into its products as
/// the loop goes (StarFiles); the library keeps them in its result. The loop itself
/// opens no file.
class StarSink {
public:
    virtual ~StarSink() = default;
    /// A pixel (1-based) the star's repair changed, in the order of the modified-pixel
    /// table: rows ascending, then columns ascending.
    virtual void modified_pixel(int i, int j, float before, float after) = 0;
    /// Verbose mode: a repaired star's row of its own table and of the photometry table.
    virtual void star_row(const StarPass& star, const SourceRow& row) = 0;
    /// Verbose mode: a repaired star's residual image, the first sub_nx x sub_ny of
    /// `values` packed row after row, blanks already the run's blank value.
    virtual void residual_image(const StarPass& star, const std::vector<float>& values) = 0;
};

/// Watches the star loop: told of each star once its pass has ended, while the work
/// planes still hold its cut-out, fit and repair (the next star overwrites them).
class StarObserver {
public:
    virtual ~StarObserver() = default;
    virtual void star_done(const StarPass& star, const StarLoop& loop) = 0;
};

/// What the star loop works with: the run's planes, set-up and products, the star
/// list, the PSF and the working size. The working size is the image's, except while
/// a star's cut-out is worked on; the end-of-star step restores it.
struct StarLoop {
    WorkPlanes& planes;
    StartupResult& run;  ///< parameters, flags, product names and the open tables
    const ParameterSet& params;
    const ImageSetup& image;
    const StarList& stars;
    const PsfModel& psf;
    bool verbose = false;
    Messages& messages;
    RunCounters& counters;        ///< stars repaired and pixels modified in the run
    ProductFailures& failures;    ///< per-star products that could not be written
    int nx = 0, ny = 0;           ///< the working size
    std::vector<float> sky_list;  ///< annulus values of the current star
    std::vector<float> sky_work;  ///< work space of vecstats
    /// Scratch storage of the PSF fit. It grows to the largest star's needs on the
    /// first stars and is reused after that, so the fit obtains no memory per star.
    FitWorkspace fit_work;
    /// Told of every star at the end of its pass (the per-star record and report);
    /// none in a plain run.
    StarObserver* observer = nullptr;
    /// Takes the modified pixels and, in verbose mode, the stars' rows and residual images.
    StarSink& sink;

    StarLoop(WorkPlanes& planes, StartupResult& run, const ImageSetup& image, const StarList& stars,
             const PsfModel& psf, RunCounters& counters, ProductFailures& failures,
             Messages& messages, StarSink& sink);
};

/// Throws InputError, naming the parameter file and line 10, when the cut-out radius
/// in pixels does not give a cut-out of 3 to 4095 pixels (rc of 1 to 2047).
void check_cutout_radius(float cutout_radius_px, const StartupResult& run);

/// One pass of the star loop for the candidate with star number `cand_star`.
void repair_star(float cand_star, StarLoop& loop);

// The steps of a pass, in order. A step that returns bool is a test: false means the
// star was rejected and goes to end_of_star.

/// Loop head: the star's position, and its position line.
StarPass start_star(float cand_star, StarLoop& loop);
bool passes_edge_test(StarPass& star, StarLoop& loop);
bool passes_masked_core_test(StarPass& star, StarLoop& loop);
/// Peak search; false (rejected) only when no pixel of the whole image is above 0.
bool find_peak(StarPass& star, StarLoop& loop);
void test_saturation(StarPass& star, StarLoop& loop);
void find_sky_position(StarPass& star, StarLoop& loop);
void measure_local_sky(StarPass& star, StarLoop& loop);
void measure_large_sky(StarPass& star, StarLoop& loop);
/// Cuts the star out with the large-annulus sky subtracted; the working size becomes
/// the cut-out's.
void cut_out_star(StarPass& star, StarLoop& loop);
bool passes_centre_mask_test(StarPass& star, StarLoop& loop);
void prepare_fit_planes(StarPass& star, StarLoop& loop);
void resample_psf(StarPass& star, StarLoop& loop);
/// Masks the neighbouring stars and, in channels 3 and 4, the band discs.
void mask_neighbours(StarPass& star, StarLoop& loop);
/// The PSF centring and scaling fit of the masked cut-out, from the start centre
/// (sub_xc, sub_yc); fills psf_grid, ratio_image and star.fit. Clears the star's fit
/// figures (fsig, hsig) and its rejection flag first.
void fit_psf(StarPass& star, StarLoop& loop);
/// The fit's acceptance tests. A rejected star gets mask_radius 12; an accepted one has
/// its model and rectified cut-outs (model_cut, rectify_cut) built, the image unchanged.
bool judge_psf_fit(StarPass& star, StarLoop& loop);
/// The star's three aperture measurements (repaired cut-out, model, measured cut-out),
/// their flux ratios and the flux test: false (rejected) when the peak or the flux
/// ratio exceeds the ratio limit.
bool passes_flux_test(StarPass& star, StarLoop& loop);

/// The aperture in which an accepted star is measured: a circle of the image's
/// aperture radius round its fitted centre on the cut-out, the sky left in the cut-out
/// subtracted, the image noise as the noise per pixel.
ApertureOptions star_aperture(const StarPass& star, const ImageSetup& image);
/// Writes the repaired core back into the image and finds the star's fitted position
/// and peak pixel on the repaired image.
void repair_core(StarPass& star, StarLoop& loop);
/// The star's sky position and name; in verbose mode its rows in the log and its row
/// of the source tables (to the sink); then every pixel its repair changed (to the
/// sink, the change carried into the uncertainty image) and its masking radius.
void report_star(StarPass& star, StarLoop& loop);
/// Restores the working size and marks the star's disc in the mask plane; in verbose
/// mode a repaired star's residual image (ratio image over the fitted scale) goes to
/// the sink.
void end_of_star(StarPass& star, StarLoop& loop);

// Pieces of the steps, exposed for their tests.

/// The brightest pixel of a box: the first in scan order (rows ascending, then
/// columns) among equal values; found only when above 0.
struct PeakPixel {
    bool found = false;
    float max_value = 0;
    float max_x = 0, max_y = 0;
    PixelRect box;  ///< the box searched last
};

/// Searches the 7 x 7 box round (ix, iy), widening it (lower bounds x 0.8, upper
/// bounds x 1.2, truncated, clipped to the image) until a pixel above 0 is found or the
/// box can grow no more.
PeakPixel find_peak_pixel(const ImagePlane& image, int nx, int ny, int ix, int iy);
/// One widening of the peak box.
PixelRect widen_peak_box(const PixelRect& box, int nx, int ny);

/// Saturation level of IRAC channel `band` in DN; none for other bands.
std::optional<float> saturation_level_dn(int band);

/// The brightest pixel of the repaired image within 2 pixels of the fitted centre
/// (fit_image_x, fit_image_y), held within the image. Without a pixel above 0 the peak
/// is the fitted centre itself.
PlanePeak repaired_peak(const ImagePlane& image, int image_nx, int image_ny, float fit_image_x,
                        float fit_image_y);

/// The box of the local annulus (outer radius r_out round (xpos, ypos)), each bound
/// truncated toward zero: it may reach outside the image.
PixelRect local_annulus_box(float xpos, float ypos, float r_out);
/// The box of the large annulus, clipped to the image before truncation.
PixelRect large_annulus_box(float xpos, float ypos, float r_out, int nx, int ny);
/// Appends to `values`, rows outer and columns inner, every pixel of `box` inside the
/// image whose distance from (xpos, ypos) lies within [r_in, r_out], both inclusive.
void gather_annulus(const ImagePlane& image, int nx, int ny, const PixelRect& box, float xpos,
                    float ypos, float r_in, float r_out, std::vector<float>& values);

}  // namespace pixelsalvager
