#include "run/star_loop.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "astrometry/coord_pos.h"
#include "base/errors.h"
#include "base/ieee_quotient.h"
#include "base/number_format.h"
#include "base/rounding.h"
#include "photometry/aperture_photometry.h"
#include "products/source_table.h"
#include "repair/pixel_markers.h"
#include "repair/star_masks.h"

namespace pixelsalvager {
namespace {

// Half-size of the first peak-search box: 7 x 7 pixels round the catalogue position
// hold the core of a star placed within a couple of pixels by its catalogue position.
constexpr int kPeakHalfBox = 3;
// The peak box grows by a fifth of its bounds' values each widening.
constexpr float kPeakWidenLow = 0.8f;
constexpr float kPeakWidenHigh = 1.2f;
// Half-size of the core box whose mask values the masked-core test examines.
constexpr int kCoreHalfBox = 3;
// A star whose peak reaches 2 % of the saturation level (in DN) may have saturated:
// the BCD pipeline's corrections and the reset-and-read sampling let a saturated core
// read far below the full well, so the threshold is set low.
constexpr float kSaturationFraction = 0.02f;
// Clipped sky statistics of the annuli: the first pass keeps -99 ... 9999 MJy/sr
// (drops bad and masked pixels and saturated cores), then median -/+ 2 and 3 rms.
constexpr float kSkyLow = -99.0f;
constexpr float kSkyHigh = 9999.0f;
constexpr int kLocalSkyPasses = 7;
constexpr int kLargeSkyPasses = 8;
// The large annulus lies ten times further out than the local one and is three local
// widths wide: a background that the star's wings no longer reach.
constexpr float kLargeInnerFactor = 10.0f;
constexpr float kLargeWidthFactor = 3.0f;

// Saturation levels of the IRAC arrays in DN, channels 1 to 4.
constexpr float kSaturationDn[4] = {43000.0f, 42400.0f, 52000.0f, 47000.0f};

// The star's photometry: a circle round the fitted centre, with the sky left in the
// cut-out (local minus large annulus) subtracted; magnitudes are not used, so the
// zero point and gain factor are the measurement's neutral ones.
constexpr float kPhotAxisRatio = 1.0f;
constexpr float kPhotPositionAngle = 0.0f;
constexpr float kPhotZeroPoint = 20.0f;
constexpr int kPhotGainFactor = 1;
// MJy to mJy.
constexpr float kMjyPerMegaJansky = 1.0e9f;
// Half-width of the box searched for the repaired star's peak pixel.
constexpr float kImagePeakHalfBox = 2.0f;
// A modified pixel's uncertainty becomes a tenth of its repaired value: the repaired
// core is a model, good to about 10 %, not a measurement.
constexpr float kRepairedUncertainty = 0.1f;
// An accepted star is masked out to one and a half times the extent of its PSF-like
// profile, so later stars' fits see none of its wings.
constexpr float kAcceptedMaskFactor = 1.5f;

const std::string kFluxRejectConsole = "** REJECT (Pratio,Fratio) = ";
const std::string kFluxRejectLog = " **reject  (Pratio,Fratio) = ";

void reject(StarPass& star, Rejection why) {
    star.rejected = true;
    star.rejection = why;
    star.mask_radius = kRejectMaskRadius;
}

// A bound truncated toward zero, held within [lo, hi] first so that no radius, however
// large, overflows the integer (the bounds only ever meet the image's 1 .. n). `v` is
// a number (see box_defined).
int truncated_bound(float v, int lo, int hi) {
    const float held = std::clamp(v, static_cast<float>(lo), static_cast<float>(hi));
    return static_cast<int>(held);
}

// True when a box round (xpos, ypos) reaching `r_out` has bounds that are numbers.
bool box_defined(float xpos, float ypos, float r_out) {
    return !std::isnan(xpos - r_out) && !std::isnan(xpos + r_out) && !std::isnan(ypos - r_out) &&
           !std::isnan(ypos + r_out);
}

// Bounds of annulus boxes reach at most a plane beyond the image on either side.
constexpr int kBoundLimit = 2 * kPlaneDim;

// Clipped statistics of the current sky list.
VecStats sky_statistics(StarLoop& loop, int passes) {
    loop.sky_work.resize(loop.sky_list.size());
    float lo = kSkyLow, hi = kSkyHigh;
    return vecstats(loop.sky_list, loop.sky_work, passes, lo, hi);
}

std::string annulus_line(const char* title, float r_in, float r_out, int n, float sky, float rms) {
    return std::string(" ") + title + format_fixed(r_in, 8, 3) + format_fixed(r_out, 8, 3) +
           format_int(n, 7) + format_fixed(sky, 10, 4) + " +-" + format_fixed(rms, 10, 4);
}

// The steps of one star in order; the first failed test ends the star's work.
void work_on_star(StarPass& star, StarLoop& loop) {
    if (!passes_edge_test(star, loop)) return;
    if (!passes_masked_core_test(star, loop)) return;
    if (!find_peak(star, loop)) return;
    test_saturation(star, loop);
    find_sky_position(star, loop);
    measure_local_sky(star, loop);
    measure_large_sky(star, loop);
    cut_out_star(star, loop);
    if (!passes_centre_mask_test(star, loop)) return;
    prepare_fit_planes(star, loop);
    resample_psf(star, loop);
    mask_neighbours(star, loop);
    fit_psf(star, loop);
    if (!judge_psf_fit(star, loop)) return;
    if (!passes_flux_test(star, loop)) return;
    repair_core(star, loop);
    report_star(star, loop);
}

// What the acceptance step and the write-back need to know of the star.
AcceptanceInput acceptance_input(const StarPass& star, const StarLoop& loop) {
    AcceptanceInput input;
    input.fit_sig_threshold = loop.params.fit_sig_threshold;
    input.replace_radius_factor = loop.params.replace_radius_factor;
    input.cutout_bounds = star.cutout_bounds;
    input.star_sky = star.star_sky;
    input.band = loop.image.header.band;
    input.sub_nx = star.sub_nx;
    input.sub_ny = star.sub_ny;
    input.verbose = loop.verbose;
    return input;
}

// The part of the image a star's write-back can reach: its cut-out's place on the
// image, held within the image.
PixelRect write_back_reach(const CutoutBounds& b, int image_nx, int image_ny) {
    return {std::max<int>(b.first_col, 1), std::min<int>(b.last_col, image_nx),
            std::max<int>(b.first_row, 1), std::min<int>(b.last_row, image_ny)};
}

// The star's row of the source tables.
SourceRow source_row_of(const StarPass& star, const StarLoop& loop) {
    const StarRecord& rec = star.record;
    SourceRow row;
    row.fit_image_x = rec.fit_image_x;
    row.fit_image_y = rec.fit_image_y;
    row.src_ra = rec.src_ra;
    row.src_dec = rec.src_dec;
    row.replace_radius_px = star.acceptance.replace_radius_px;
    row.Pratio = rec.Pratio;
    row.Fratio = rec.Fratio;
    row.fsig = star.acceptance.fsig;
    row.hsig = star.acceptance.hsig;
    row.local_sky = star.local_sky;
    row.sky_rms = loop.image.sky_rms;
    row.aperture_radius_px = loop.image.aperture_radius_px;
    row.pscale = loop.image.pscale;
    row.raw_mjy = rec.raw_mjy;
    row.model_mjy = rec.model_mjy;
    row.rectify_mjy = rec.rectify_mjy;
    return row;
}

// Verbose mode: the star's rows in the log, then its own table and its photometry row.
void write_star_tables(const StarPass& star, StarLoop& loop) {
    const SourceRow row = source_row_of(star, loop);
    const std::array<std::string, 4> lines =
        source_table_lines(loop.run.names.bcd_base, loop.image.header.band, row);
    loop.messages.log(lines[1]);
    loop.messages.log(lines[2]);
    loop.messages.log(lines[3]);
    loop.sink.star_row(star, row);
}

// A modified-pixel row for every pixel of the image that the star's repair changed,
// the change carried into the uncertainty image; the copy of the image then takes the
// repaired values, so the next star's rows show only its own changes. The write-back
// reaches only the star's cut-out, and the image equalled its copy everywhere before
// it (every earlier change was taken into the copy here, and rejected stars change
// nothing), so only the cut-out's place is compared: the rows come out in the same
// order, rows ascending and columns ascending, as a scan of the whole image gives.
int record_modified_pixels(const StarPass& star, StarLoop& loop) {
    WorkPlanes& p = loop.planes;
    const bool unc_present = loop.run.flags.unc_present;
    const PixelRect reach =
        write_back_reach(star.cutout_bounds, loop.image.image_nx, loop.image.image_ny);
    int changed = 0;
    for (int j = reach.y1; j <= reach.y2; ++j) {
        for (int i = reach.x1; i <= reach.x2; ++i) {
            const float before = p.image_copy(i, j);
            const float after = p.image(i, j);
            if (pixel_modified(before, after)) {
                loop.sink.modified_pixel(i, j, before, after);
                if (unc_present) p.unc_image(i, j) = kRepairedUncertainty * after;
                ++changed;
            }
            p.image_copy(i, j) = after;
        }
    }
    return changed;
}

// Verbose mode: the star's residual image, the ratio of the star to the fitted PSF
// over the cut-out, divided by the scale: 1 where the star follows the PSF, the run's
// blank value (NaN unless asked otherwise) where the fit did not measure it.
void write_residual_image(const StarPass& star, StarLoop& loop) {
    WorkPlanes& p = loop.planes;
    const float blank = loop.run.blank_value;
    const std::size_t npixels =
        static_cast<std::size_t>(star.sub_nx) * static_cast<std::size_t>(star.sub_ny);
    if (p.scratch.size() < npixels) p.scratch.resize(npixels);
    std::size_t k = 0;
    for (int j = 1; j <= star.sub_ny; ++j)
        for (int i = 1; i <= star.sub_nx; ++i) {
            const float ratio = p.ratio_image(i, j);
            p.scratch[k++] = ratio == kRatioNotMeasured ? blank : ratio / star.fit.fit_scale;
        }
    loop.sink.residual_image(star, p.scratch);
}

}  // namespace

StarLoop::StarLoop(WorkPlanes& planes_, StartupResult& run_, const ImageSetup& image_,
                   const StarList& stars_, const PsfModel& psf_, RunCounters& counters_,
                   ProductFailures& failures_, Messages& messages_, StarSink& sink_)
    : planes(planes_),
      run(run_),
      params(run_.params),
      image(image_),
      stars(stars_),
      psf(psf_),
      verbose(run_.flags.verbose),
      messages(messages_),
      counters(counters_),
      failures(failures_),
      nx(image_.image_nx),
      ny(image_.image_ny),
      sink(sink_) {
    sky_list.reserve(kSkyListCapacity);
    sky_work.reserve(kSkyListCapacity);
}

void check_cutout_radius(float cutout_radius_px, const StartupResult& run) {
    // rc = round(radius) must lie in 1 .. 2047: the cut-out's check pixel (rc, rc) must
    // exist and 2 rc + 1 pixels must fit a plane.
    const float lo = 0.5f;
    const float hi = static_cast<float>(kMaxCutoutHalfSize) + 0.5f;
    if (cutout_radius_px >= lo && cutout_radius_px < hi) return;
    throw InputError(run.param_path + " line 10: the cut-out radius of " +
                     format_fixed(run.params.cutout_radius, 12, 3) + " arcsec is " +
                     format_fixed(cutout_radius_px, 12, 3) +
                     " pixels on this image; 0.5 to 2047.5 pixels fit the planes");
}

void repair_star(float cand_star, StarLoop& loop) {
    StarPass star = start_star(cand_star, loop);
    work_on_star(star, loop);
    end_of_star(star, loop);
    // The planes still hold this star's cut-out, model and repair until the next star.
    if (loop.observer) loop.observer->star_done(star, loop);
}

StarPass start_star(float cand_star, StarLoop& loop) {
    StarPass star;
    star.star = round_nearest(cand_star);
    const int k = star.star - 1;
    star.xpos = loop.stars.star_x[k];
    star.ypos = loop.stars.star_y[k];
    star.ix = round_nearest(star.xpos);
    star.iy = round_nearest(star.ypos);
    star.star_xref = star.xpos;
    star.star_yref = star.ypos;
    if (loop.verbose) {
        const std::string line = " X,Y location: " + format_fixed(star.xpos, 6, 1) +
                                 format_fixed(star.ypos, 6, 1) +
                                 "  Kmag = " + format_fixed(loop.stars.star_kmag[k], 7, 3);
        loop.messages.both("");
        loop.messages.both(line);
    }
    return star;
}

bool passes_edge_test(StarPass& star, StarLoop& loop) {
    const bool inside = star.ix >= kEdgeMargin && star.ix <= loop.nx - kEdgeMargin &&
                        star.iy >= kEdgeMargin && star.iy <= loop.ny - kEdgeMargin;
    if (inside) return true;
    loop.messages.log(" **reject, near image edge");
    reject(star, Rejection::near_edge);
    return false;
}

bool passes_masked_core_test(StarPass& star, StarLoop& loop) {
    // The box lies inside the image: the edge test keeps the star 10 pixels from it.
    float lowest = 0.0f;
    for (int j = star.iy - kCoreHalfBox; j <= star.iy + kCoreHalfBox; ++j)
        for (int i = star.ix - kCoreHalfBox; i <= star.ix + kCoreHalfBox; ++i)
            lowest = std::min(lowest, loop.planes.mask_plane(i, j));
    if (!(lowest < kBadPixelLimit)) return true;
    if (loop.verbose) loop.messages.console(" **reject -- bad/masked pixels near core");
    loop.messages.log(" **reject -- bad/masked pixels near core");
    reject(star, Rejection::masked_core);
    return false;
}

PixelRect widen_peak_box(const PixelRect& box, int nx, int ny) {
    const auto lower = [](int v) { return std::max(static_cast<int>(v * kPeakWidenLow), 1); };
    const auto upper = [](int v, int n) {
        return std::min(static_cast<int>(v * kPeakWidenHigh), n);
    };
    return {lower(box.x1), upper(box.x2, nx), lower(box.y1), upper(box.y2, ny)};
}

PeakPixel find_peak_pixel(const ImagePlane& image, int nx, int ny, int ix, int iy) {
    // The first box is clipped to the image too; for a star that passed the edge test
    // it lies inside it anyway.
    PeakPixel peak;
    peak.box = {std::max(ix - kPeakHalfBox, 1), std::min(ix + kPeakHalfBox, nx),
                std::max(iy - kPeakHalfBox, 1), std::min(iy + kPeakHalfBox, ny)};
    while (true) {
        const PixelRect& b = peak.box;
        for (int j = b.y1; j <= b.y2; ++j) {
            for (int i = b.x1; i <= b.x2; ++i) {
                if (image(i, j) > peak.max_value) {
                    peak.max_value = image(i, j);
                    peak.max_x = static_cast<float>(i);
                    peak.max_y = static_cast<float>(j);
                    peak.found = true;
                }
            }
        }
        if (peak.found) return peak;
        // Nothing above 0: search a wider box, until it covers the image (or can grow
        // no more), where a star without light is given up.
        const PixelRect wider = widen_peak_box(b, nx, ny);
        if (wider.x1 == b.x1 && wider.x2 == b.x2 && wider.y1 == b.y1 && wider.y2 == b.y2)
            return peak;
        peak.box = wider;
    }
}

bool find_peak(StarPass& star, StarLoop& loop) {
    const PeakPixel peak = find_peak_pixel(loop.planes.image, loop.nx, loop.ny, star.ix, star.iy);
    if (!peak.found) {
        // No pixel of the image holds any light: there is no star to repair.
        const std::string line = " **reject, no pixel above 0 in the image";
        if (loop.verbose) loop.messages.console(line);
        loop.messages.log(line);
        reject(star, Rejection::no_peak);
        return false;
    }
    const HeaderValues& h = loop.image.header;
    star.max_value = peak.max_value;
    star.max_x = peak.max_x;
    star.max_y = peak.max_y;
    star.max_dn = star.max_value / h.fluxconv * h.exptime;
    star.max_e = star.max_dn * h.gain;
    loop.messages.log("  max pixel value (x,y,value) = " + format_fixed(star.max_x, 5, 0) +
                      format_fixed(star.max_y, 5, 0) + format_fixed(star.max_value, 8, 1) +
                      " MJy/sr  " + format_fixed(star.max_dn, 9, 1) + " dn" +
                      format_fixed(star.max_e, 9, 1) + "  e-");
    return true;
}

std::optional<float> saturation_level_dn(int band) {
    if (band < 1 || band > 4) return std::nullopt;
    return kSaturationDn[band - 1];
}

void test_saturation(StarPass& star, StarLoop& loop) {
    const int band = loop.image.header.band;
    const std::optional<float> level = saturation_level_dn(band);
    if (!level) {
        // Other instruments have no known full well here: the finder's choice stands
        // and the star is treated as saturated, at its catalogue position.
        loop.messages.log("2% Saturation threshold(dn) : none for band " + std::to_string(band) +
                          "; the star is taken as saturated");
        star.sat_threshold = 0.0f;
        star.saturated = true;
    } else {
        star.sat_threshold = kSaturationFraction * *level;
        loop.messages.log("2% Saturation threshold(dn) : " +
                          format_fixed(star.sat_threshold, 9, 1));
        if (star.sat_threshold > star.max_dn) {
            if (loop.verbose)
                loop.messages.console(" ***warning: saturation unlikely for this source");
            star.saturated = false;
            // An unsaturated star is worked on at its brightest pixel.
            star.xpos = star.max_x;
            star.ypos = star.max_y;
        } else {
            star.saturated = true;
        }
    }
    star.star_xref = star.xpos;
    star.star_yref = star.ypos;
}

void find_sky_position(StarPass& star, StarLoop& loop) {
    float x = star.xpos, y = star.ypos;
    float ra = 0.0f, dec = 0.0f;  // zero asks coord_pos for the sky position of (x, y)
    coord_pos(x, y, loop.image.header.plate, loop.nx, loop.ny, ra, dec);
    star.star_ra = ra;
    star.star_dec = dec;
    if (loop.verbose)
        loop.messages.console(" ra,dec = " + format_fixed(star.star_ra, 10, 5) +
                              format_fixed(star.star_dec, 10, 5));
}

PixelRect local_annulus_box(float xpos, float ypos, float r_out) {
    if (!box_defined(xpos, ypos, r_out)) return {};  // empty
    return {truncated_bound(xpos - r_out, -kBoundLimit, kBoundLimit),
            truncated_bound(xpos + r_out, -kBoundLimit, kBoundLimit),
            truncated_bound(ypos - r_out, -kBoundLimit, kBoundLimit),
            truncated_bound(ypos + r_out, -kBoundLimit, kBoundLimit)};
}

PixelRect large_annulus_box(float xpos, float ypos, float r_out, int nx, int ny) {
    if (!box_defined(xpos, ypos, r_out)) return {};  // empty
    return {truncated_bound(std::max(xpos - r_out, 1.0f), 1, kBoundLimit),
            truncated_bound(std::min(xpos + r_out, static_cast<float>(nx)), -kBoundLimit, nx),
            truncated_bound(std::max(ypos - r_out, 1.0f), 1, kBoundLimit),
            truncated_bound(std::min(ypos + r_out, static_cast<float>(ny)), -kBoundLimit, ny)};
}

void gather_annulus(const ImagePlane& image, int nx, int ny, const PixelRect& box, float xpos,
                    float ypos, float r_in, float r_out, std::vector<float>& values) {
    // Only pixels inside the image are gathered; bad pixels are gathered as they are
    // (the clipped statistics drop them).
    const int col_lo = std::max(box.x1, 1), col_hi = std::min(box.x2, nx);
    const int row_lo = std::max(box.y1, 1), row_hi = std::min(box.y2, ny);
    for (int k = row_lo; k <= row_hi; ++k) {
        const float dy = static_cast<float>(k) - ypos;
        for (int l = col_lo; l <= col_hi; ++l) {
            const float dx = static_cast<float>(l) - xpos;
            const float r = std::sqrt(dx * dx + dy * dy);
            if (r >= r_in && r <= r_out) values.push_back(image(l, k));
        }
    }
}

void measure_local_sky(StarPass& star, StarLoop& loop) {
    const float r_in = loop.image.sky_inner_px;
    const float r_out = loop.image.sky_inner_px + loop.image.sky_width_px;
    loop.sky_list.clear();
    gather_annulus(loop.planes.image, loop.nx, loop.ny,
                   local_annulus_box(star.xpos, star.ypos, r_out), star.xpos, star.ypos, r_in,
                   r_out, loop.sky_list);
    const VecStats sky = sky_statistics(loop, kLocalSkyPasses);
    star.local_sky = sky.median;
    star.local_rms = sky.rms;
    if (loop.verbose)
        loop.messages.console(annulus_line("local annular sky (R-,R+,N,sky,rms): ", r_in, r_out,
                                           sky.nused, star.local_sky, star.local_rms));
}

void measure_large_sky(StarPass& star, StarLoop& loop) {
    const float r_in = kLargeInnerFactor * loop.image.sky_inner_px;
    const float r_out =
        kLargeInnerFactor * loop.image.sky_inner_px + kLargeWidthFactor * loop.image.sky_width_px;
    loop.sky_list.clear();
    gather_annulus(loop.planes.image, loop.nx, loop.ny,
                   large_annulus_box(star.xpos, star.ypos, r_out, loop.nx, loop.ny), star.xpos,
                   star.ypos, r_in, r_out, loop.sky_list);
    const VecStats sky = sky_statistics(loop, kLargeSkyPasses);
    star.large_sky = sky.median;
    star.large_rms = sky.rms;
    if (loop.verbose)
        loop.messages.console(annulus_line("large annular sky (R-,R+,N,sky,rms): ", r_in, r_out,
                                           static_cast<int>(loop.sky_list.size()), star.large_sky,
                                           star.large_rms));
    star.sky_offset = star.local_sky - star.large_sky;
    star.star_sky = star.large_sky;
}

void cut_out_star(StarPass& star, StarLoop& loop) {
    const Cutout cut =
        extract(loop.nx, loop.ny, loop.planes.image, loop.planes.mask_plane, star.xpos, star.ypos,
                loop.image.cutout_radius_px, star.star_sky, loop.planes.cutout);
    star.sub_nx = cut.sub_nx;
    star.sub_ny = cut.sub_ny;
    star.cutout_bounds = cut.cutout_bounds;
    // For the odd cut-out sizes these are the pixel corner half a pixel before the
    // middle pixel: the fit's start centre.
    star.sub_xc = 0.5f * static_cast<float>(star.sub_nx);
    star.sub_yc = 0.5f * static_cast<float>(star.sub_ny);
    loop.nx = star.sub_nx;
    loop.ny = star.sub_ny;
}

bool passes_centre_mask_test(StarPass& star, StarLoop& loop) {
    // (sub_nx / 2, sub_ny / 2) in integer division is the check pixel (rc, rc).
    if (loop.planes.cutout(star.sub_nx / 2, star.sub_ny / 2) != kMaskedCheckPixel) return true;
    if (loop.verbose) loop.messages.console("** REJECT due to masked pixels near star center***");
    loop.messages.log(" **reject due to masked pixels near star center ***");
    reject(star, Rejection::masked_centre);
    return false;
}

void prepare_fit_planes(StarPass& star, StarLoop& loop) {
    WorkPlanes& p = loop.planes;
    for (int j = 1; j <= star.sub_ny; ++j) {
        for (int i = 1; i <= star.sub_nx; ++i) {
            p.fit_data(i, j) = p.cutout(i, j);
            p.fit_mask(i, j) = p.cutout(i, j) <= kBadPixelLimit ? 0 : 1;
        }
    }
}

void resample_psf(StarPass& star, StarLoop& loop) {
    rescalepsf(star.sub_nx, star.sub_ny, loop.planes.psf_grid, loop.planes.psf_plane, loop.psf);
}

void mask_neighbours(StarPass& star, StarLoop& loop) {
    WorkPlanes& p = loop.planes;
    maskstars(star.sub_nx, star.sub_ny, p.fit_data, loop.stars, star.xpos, star.ypos, star.sub_xc,
              star.sub_yc);
    for (int j = 1; j <= star.sub_ny; ++j)
        for (int i = 1; i <= star.sub_nx; ++i)
            if (p.fit_data(i, j) < kBadPixelLimit) p.fit_mask(i, j) = 0;
    // Channels 3 and 4 only; bands 1 and 2, and images of other instruments, have no
    // band discs.
    if (loop.image.header.band >= 3)
        maskbandy(star.sub_nx, star.sub_ny, p.fit_data, star.sub_xc, star.sub_yc, p.fit_mask);
}

void fit_psf(StarPass& star, StarLoop& loop) {
    // Nothing of an earlier star may stand for this one: its fit figures (fsig, and
    // hsig of the acceptance step) and its rejection flag start cleared.
    star.fit = FitResult{};
    star.acceptance = AcceptanceResult{};
    star.rejected = false;
    WorkPlanes& p = loop.planes;
    FitControl control;
    control.max_samples = kFitMaxSamples;
    control.min_snr = loop.params.fit_min_snr;
    control.noise = loop.image.sky_rms;
    control.band = loop.image.header.band;
    // The wing annulus ends inside the cut-out, short of its edge.
    control.max_radius = 0.9f * loop.image.cutout_radius_px;
    control.saturated = star.saturated;
    control.verbose = loop.verbose;
    star.fit = findcenterw(star.sub_nx, star.sub_ny, control, p.fit_data, p.psf_plane, loop.psf,
                           p.psf_grid, p.ratio_image, star.sub_xc, star.sub_yc, loop.fit_work,
                           loop.messages);
    star.rejected = star.fit.rejected;
}

bool judge_psf_fit(StarPass& star, StarLoop& loop) {
    WorkPlanes& p = loop.planes;
    const AcceptancePlanes planes{p.fit_data,    p.fit_mask,  p.psf_grid,
                                  p.ratio_image, p.model_cut, p.rectify_cut};
    star.acceptance = accept_fit(acceptance_input(star, loop), star.fit, planes, loop.messages);
    if (!star.acceptance.rejected) return true;
    reject(star, Rejection::fit_rejected);
    return false;
}

ApertureOptions star_aperture(const StarPass& star, const ImageSetup& image) {
    ApertureOptions aperture;
    aperture.xc = star.fit.fit_x;
    aperture.yc = star.fit.fit_y;
    aperture.radius = image.aperture_radius_px;
    aperture.axis_ratio = kPhotAxisRatio;
    aperture.position_angle = kPhotPositionAngle;
    aperture.sky = star.sky_offset;
    aperture.sigma = image.sky_rms;
    aperture.zero_point = kPhotZeroPoint;
    aperture.gain_factor = kPhotGainFactor;
    return aperture;
}

bool passes_flux_test(StarPass& star, StarLoop& loop) {
    const WorkPlanes& p = loop.planes;
    const ImageSetup& im = loop.image;
    StarRecord& rec = star.record;
    rec.radius_arcsec = radius_in_arcsec(im.aperture_radius_px, im.pscale);

    const ApertureOptions aperture = star_aperture(star, im);
    // The planes hold the current star's cut-out only within sub_nx x sub_ny; beyond
    // it they keep an earlier star's pixels, which an aperture reaching past the
    // cut-out's edge must not count. The values are surface brightness (MJy/sr): the
    // sum times the pixel's solid angle is MJy.
    const auto flux_mjy = [&](const ImagePlane& plane, float& mag_err) {
        const ApertureResult result = elphot(plane, star.sub_nx, star.sub_ny, aperture);
        mag_err = result.mag_err;
        return im.pixel_sr * result.flux * kMjyPerMegaJansky;
    };
    rec.rectify_mjy = flux_mjy(p.rectify_cut, rec.rectify_mag_err);
    rec.model_mjy = flux_mjy(p.model_cut, rec.model_mag_err);
    // The measured cut-out: its masked pixels (-947) drop out of the sum, so this is
    // the light of the unmasked part of the star only.
    rec.raw_mjy = flux_mjy(p.fit_data, rec.raw_mag_err);
    // The model's share of the rectified flux, in double: it only feeds the error.
    double model_fill = 0;
    visit_aperture(star.sub_nx, star.sub_ny, aperture, [&](int i, int j, float weight) {
        if (taken_from_model(star.fit, star.acceptance.replace_radius_px, p.fit_mask, i, j))
            model_fill += static_cast<double>(p.model_cut(i, j)) * weight;
    });
    rec.model_fill_mjy =
        static_cast<float>(model_fill * static_cast<double>(im.pixel_sr) * kMjyPerMegaJansky);
    rec.scale_error =
        scale_error(star.fit, p.ratio_image, p.fit_data, star.sub_nx, star.sub_ny, im.sky_rms);

    // A star brighter than its model, in its brightest used pixel or in its flux, is
    // not what the model describes (a blend, a cosmic ray, a wrong fit). A ratio that
    // is not a number compares false and passes; infinity fails.
    rec.Pratio = ieee_quotient(star.fit.max_fit_pixel, star.acceptance.model_peak);
    rec.Fratio = ieee_quotient(rec.raw_mjy, rec.rectify_mjy);
    const float limit = loop.params.ratio_limit;
    if (!(rec.Pratio > limit) && !(rec.Fratio > limit)) return true;
    if (loop.verbose) {
        loop.messages.console(free_line(kFluxRejectConsole, {rec.Pratio, rec.Fratio}));
        loop.messages.log(free_line(kFluxRejectLog, {rec.Pratio, rec.Fratio}));
    }
    reject(star, Rejection::flux_ratio);
    return false;
}

PlanePeak repaired_peak(const ImagePlane& image, int image_nx, int image_ny, float fit_image_x,
                        float fit_image_y) {
    PlanePeak peak =
        brightest_near(image, image_nx, image_ny, fit_image_x, fit_image_y, kImagePeakHalfBox);
    if (!peak.found) {
        // Nothing above 0 round a repaired star (which its written-back core makes
        // unlikely): its fitted centre stands for its peak.
        peak.x = fit_image_x;
        peak.y = fit_image_y;
    }
    return peak;
}

void repair_core(StarPass& star, StarLoop& loop) {
    WorkPlanes& p = loop.planes;
    const ImageSetup& im = loop.image;
    const WriteBackRegion region = write_back_region(acceptance_input(star, loop), star.acceptance);
    write_back(region, p.rectify_cut, p.image_copy, im.image_nx, im.image_ny, p.image);

    StarRecord& rec = star.record;
    rec.fit_image_x = star.acceptance.offset_x + star.star_xref;
    rec.fit_image_y = star.acceptance.offset_y + star.star_yref;
    const PlanePeak peak =
        repaired_peak(p.image, im.image_nx, im.image_ny, rec.fit_image_x, rec.fit_image_y);
    rec.peak_found = peak.found;
    rec.peak_x = peak.x;
    rec.peak_y = peak.y;
    rec.peak_value = peak.value;
}

void report_star(StarPass& star, StarLoop& loop) {
    StarRecord& rec = star.record;
    const ImageSetup& im = loop.image;

    // The star's name is its sky position (of the peak pixel) and band.
    float x = rec.peak_x, y = rec.peak_y;
    float ra = 0.0f, dec = 0.0f;  // zero asks coord_pos for the sky position of (x, y)
    coord_pos(x, y, im.header.plate, im.image_nx, im.image_ny, ra, dec);
    rec.src_ra = ra;
    rec.src_dec = dec;
    rec.source_name = source_name(rec.src_ra, rec.src_dec, im.header.band);

    if (loop.verbose) write_star_tables(star, loop);
    ++loop.counters.n_repaired;
    if (loop.verbose) {
        const std::array<std::string, 4> lines =
            source_table_lines(loop.run.names.bcd_base, im.header.band, source_row_of(star, loop));
        for (const std::string& line : lines) loop.messages.console(line);
        loop.messages.log(table_results_line(rec.source_name));
    }

    rec.pixels_modified = record_modified_pixels(star, loop);
    loop.counters.n_modified += rec.pixels_modified;
    if (loop.verbose) {
        loop.messages.log("");
        loop.messages.log(pixels_modified_line(loop.counters.n_modified));
        loop.messages.log("");
    }

    star.repaired = true;
    star.mask_radius = kAcceptedMaskFactor * star.fit.profile_radius;
}

void end_of_star(StarPass& star, StarLoop& loop) {
    loop.nx = loop.image.image_nx;
    loop.ny = loop.image.image_ny;
    if (loop.verbose)
        loop.messages.console("** masking source w/radius = " +
                              format_fixed(star.mask_radius, 8, 2));
    mask_radial(loop.nx, loop.ny, loop.planes.mask_plane, star.star_xref, star.star_yref,
                star.mask_radius);
    if (star.repaired && loop.verbose) write_residual_image(star, loop);
}

}  // namespace pixelsalvager
