#include "run/star_recorder.h"

#include <cmath>
#include <limits>

#include "base/file_names.h"
#include "base/text_fields.h"
#include "fits/header_text.h"
#include "products/product_names.h"
#include "repair/pixel_markers.h"
#include "run/calibration_record.h"
#include "run/final_products.h"

namespace pixelsalvager {
namespace {

constexpr float kNoData = std::numeric_limits<float>::quiet_NaN();
// Pixels below this in the final images are blanks (see final_products.h); in the
// thumbnails they are shown as "no data".
constexpr float kBlankLimit = -500.0f;
// A magnitude error dm is a fractional flux error dm ln(10) / 2.5.
constexpr float kMagnitudesPerLnFlux = 1.0857362f;

std::optional<float> known(float value) {
    return std::isnan(value) ? std::nullopt : std::optional<float>(value);
}

// How far a star got: a repaired star all the way, a rejected one as far as its
// reason let it.
StarStage stage_of(const StarPass& star) {
    if (!star.rejected && star.repaired) return StarStage::accepted;
    return rejection_text(star.rejection).reached;
}

// The error of an aperture flux from its magnitude error; none for a sum <= 0, whose
// magnitude error is a cap, not a measurement.
std::optional<float> flux_error(float flux_mjy, float mag_err) {
    if (!(flux_mjy > 0.0f)) return std::nullopt;
    return flux_mjy * mag_err / kMagnitudesPerLnFlux;
}

}  // namespace

// The rectified flux is the measured light outside the repaired pixels plus the model
// inside them:
//     F = D + s Q,
// D the aperture sum of the measured pixels kept, Q the aperture sum of the PSF over
// the pixels the model fills (the replaced core and the masked pixels), s the fitted
// scale. The photometric error (elphot's) covers the noise of the aperture's pixels;
// it says nothing about s Q, which for a saturated star is most of F. With ds the
// error of the scale where the core is, dF_model = Q ds = (s Q) (ds / s), and the two
// errors, independent, add in quadrature:
//     dF_total = sqrt(dF_phot^2 + (model_fill_mjy x ds / fit_scale)^2).
//
// The scale is the robust centre of the ratios r = d / p over the fitted wing, which
// scatter by sigma about it (scale_error). Two things make the core's true ratio
// differ from s:
//  - the wing's noise: the mean of N_eff ratios is known to sigma / sqrt(N_eff - 1),
//    N_eff = (sum w)^2 / sum w^2 for the fit's weights w;
//  - a PSF that does not describe the star (broader or narrower, light moved between
//    core and wings): the ratio then drifts with radius. Ring by ring, each ring's mean
//    lies off s by the drift and by its own noise (its error of the mean); the rings'
//    mean square offset less their noise is the drift's square over the wing. The
//    core lies inside the wing, beyond the range the ratios were taken over, and a
//    straight line through the rings' means read at the wing's inner edge gives how
//    far the ratio has moved on its way in; its offset from s adds in quadrature.
// So ds^2 = sigma^2 / (N_eff - 1) + drift^2 + (trend at the inner edge - s)^2. Light
// moved within the core itself leaves the wing unchanged and no fit of the wing can
// see it; there the error stays too small.
std::optional<float> total_flux_error(std::optional<float> photometric_err, float model_fill_mjy,
                                      float scale_error, float fit_scale) {
    if (!photometric_err || !(fit_scale > 0.0f)) return std::nullopt;
    const double model_term = static_cast<double>(model_fill_mjy) *
                              static_cast<double>(scale_error) / static_cast<double>(fit_scale);
    const double phot = *photometric_err;
    return static_cast<float>(std::sqrt(phot * phot + model_term * model_term));
}

namespace {

FloatImage cut_image(int nx, int ny) {
    FloatImage image;
    image.nx = nx;
    image.ny = ny;
    image.values.assign(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny), kNoData);
    return image;
}

std::size_t index(const FloatImage& image, int i, int j) {  // 1-based pixel
    return static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(image.nx) +
           static_cast<std::size_t>(i - 1);
}

}  // namespace

Rejection record_reason(const StarPass& star) {
    return star.rejected ? star.rejection : Rejection::none;
}

StarEntry star_entry(const StarPass& star, const StarList& stars) {
    StarEntry e;
    e.star = star.star;
    const int k = star.star - 1;
    e.x = stars.star_x[k];
    e.y = stars.star_y[k];
    if (static_cast<std::size_t>(k) < stars.star_catalogue.size()) {
        const CatalogueValues& c = stars.star_catalogue[k];
        e.ra = known(c.ra);
        e.dec = known(c.dec);
        e.jmag = known(c.jmag);
        e.kmag = known(c.kmag);
    }
    e.repaired = star.repaired;
    e.reason = record_reason(star);

    const StarStage stage = stage_of(star);
    if (stage == StarStage::before_peak) return e;
    e.saturated = star.saturated;
    e.peak_before = star.max_value;
    if (stage == StarStage::cut_out || stage == StarStage::fit_failed) return e;

    // The fitted centre on the image: the start centre is the star's reference
    // position, so the offset of the fit carries over.
    const FitResult& fit = star.fit;
    const AcceptanceResult& acc = star.acceptance;
    e.fit_x = acc.offset_x + star.star_xref;
    e.fit_y = acc.offset_y + star.star_yref;
    e.fit_scale = fit.fit_scale;
    e.fsig = acc.fsig;
    e.hsig = acc.hsig;
    e.core_radius = fit.core_radius;
    e.profile_radius = fit.profile_radius;
    if (stage != StarStage::accepted) return e;

    const StarRecord& rec = star.record;
    e.replace_radius = acc.replace_radius_px;
    e.raw_flux = rec.raw_mjy;
    e.raw_flux_err = flux_error(rec.raw_mjy, rec.raw_mag_err);
    e.model_flux = rec.model_mjy;
    e.model_flux_err = flux_error(rec.model_mjy, rec.model_mag_err);
    e.rectified_flux = rec.rectify_mjy;
    e.rectified_flux_err = flux_error(rec.rectify_mjy, rec.rectify_mag_err);
    e.rectified_flux_err_total = total_flux_error(e.rectified_flux_err, rec.model_fill_mjy,
                                                  rec.scale_error.total(), fit.fit_scale);
    e.Pratio = rec.Pratio;
    e.Fratio = rec.Fratio;
    if (!star.repaired) return e;

    e.fit_x = rec.fit_image_x;
    e.fit_y = rec.fit_image_y;
    e.pixels_modified = rec.pixels_modified;
    if (rec.peak_found) e.peak_after = rec.peak_value;
    e.source_name = rec.source_name;
    return e;
}

StarPictures star_pictures(const StarPass& star, const WorkPlanes& p) {
    StarPictures pictures;
    const StarStage stage = stage_of(star);
    if (stage == StarStage::before_peak) return pictures;
    const int nx = star.sub_nx, ny = star.sub_ny;

    // The cut-out as the fit received it: the sky subtracted, masked and bad pixels
    // (markers below -99) shown as "no data".
    pictures.before = cut_image(nx, ny);
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i)
            if (const float v = p.cutout(i, j); v > kBadPixelLimit)
                pictures.before.values[index(pictures.before, i, j)] = v;
    if (stage == StarStage::cut_out || stage == StarStage::fit_failed) return pictures;

    // The model: an accepted star's model cut-out; for a star the acceptance tests
    // turned down, the PSF at the best position times the fitted scale (the same
    // product, which the acceptance step builds only for stars it keeps).
    pictures.model = cut_image(nx, ny);
    const bool accepted = stage == StarStage::accepted;
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i)
            pictures.model.values[index(pictures.model, i, j)] =
                accepted ? p.model_cut(i, j) : p.psf_grid(i, j) * star.fit.fit_scale;
    if (accepted) {
        // The replaced core holds the model. Outside it, the pixels the fit did not
        // measure (a neighbour's masked disc, bad pixels, pixels off the image) are
        // "no data", as the residual shows them: the model's faint wing the repair
        // puts there for the photometry would draw a neighbour as a black hole, erased.
        const float replace_radius = star.acceptance.replace_radius_px;
        pictures.repaired = cut_image(nx, ny);
        for (int j = 1; j <= ny; ++j)
            for (int i = 1; i <= nx; ++i)
                if (p.fit_mask(i, j) >= 1 || in_replaced_core(star.fit, replace_radius, i, j))
                    pictures.repaired.values[index(pictures.repaired, i, j)] = p.rectify_cut(i, j);
        pictures.profile =
            ProfileMarks{star.fit.fit_x,        star.fit.fit_y,       star.fit.rim_radius,
                         star.fit.outer_radius, star.fit.core_radius, replace_radius};
    }
    // Data minus model over the pixels the fit measured (its ratio image holds a value
    // there); every other pixel has no residual.
    pictures.residual = cut_image(nx, ny);
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i)
            if (p.ratio_image(i, j) != kRatioNotMeasured && p.fit_data(i, j) > kBadPixelLimit)
                pictures.residual.values[index(pictures.residual, i, j)] =
                    p.fit_data(i, j) - pictures.model.values[index(pictures.model, i, j)];
    return pictures;
}

FloatImage frame_image(const ImagePlane& plane, int nx, int ny) {
    FloatImage image = cut_image(nx, ny);
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i)
            if (const float v = plane(i, j); !(v < kBlankLimit))
                image.values[index(image, i, j)] = std::isfinite(v) ? v : kNoData;
    return image;
}

void StarRecorder::compare_cores_with(const ImagePlane& uncorrected_psf) {
    uncorrected_psf_ = &uncorrected_psf;
    if (!uncorrected_grid_) uncorrected_grid_ = std::make_unique<ImagePlane>();
}

void StarRecorder::star_done(const StarPass& star, const StarLoop& loop) {
    entries_.push_back(star_entry(star, loop.stars));
    StarEntry& entry = entries_.back();
    // The fitted centre is an image position, 1-based with pixel centres at whole
    // numbers: the FITS convention the WCS is written in.
    if (sky_ && entry.fit_x && entry.fit_y)
        if (const auto at = sky_->sky_of(*entry.fit_x, *entry.fit_y)) {
            entry.fit_ra = at->ra_deg;
            entry.fit_dec = at->dec_deg;
        }
    if (uncorrected_psf_ && star.repaired) {
        // The loop's psf_grid holds the corrected PSF at the fit's best shift; the
        // uncorrected one is resampled at the same shift and scaled alike.
        rescalepsf(star.sub_nx, star.sub_ny, *uncorrected_grid_, *uncorrected_psf_, loop.psf,
                   star.fit.best_shift);
        const CoreFluxes core =
            core_fluxes(star.sub_nx, star.sub_ny, star.fit.fit_x, star.fit.fit_y,
                        star.acceptance.replace_radius_px, star.fit.fit_scale, loop.planes.psf_grid,
                        *uncorrected_grid_, loop.image.pixel_sr);
        entries_.back().core_flux_corrected = core.corrected;
        entries_.back().core_flux_uncorrected = core.uncorrected;
    }
    if (keep_pictures_) pictures_.push_back(star_pictures(star, loop.planes));
}

std::optional<SkyWcs> frame_sky_wcs(const StartupResult& run) {
    // The image was read whole by the image set-up: its header reads again.
    const std::string bcd_name = with_fits_suffix(trimmed(run.params.bcd_file));
    std::string problem;
    return SkyWcs::from_header(read_header_text(bcd_name), problem);
}

RunDescription run_description(const StartupResult& run, const ImageSetup& image,
                               const std::string& date) {
    RunDescription d;
    const ParameterSet& p = run.params;
    d.frame = p.bcd_file;
    d.parameter_file = run.param_path;
    d.exptime_s = image.header.exptime;
    d.band = image.header.band;
    d.date = date;
    d.version = program_version();
    const auto text = [&](const char* name, const std::string& value) {
        d.parameters.push_back({name, value, std::nullopt});
    };
    const auto num = [&](const char* name, float value) {
        d.parameters.push_back({name, "", value});
    };
    text("bcd_file", p.bcd_file);
    text("user_table", p.user_table);
    text("verbose_switch", p.verbose_switch);
    num("irac_aperture_radius", p.irac_aperture_radius);
    num("irac_sky_inner_radius", p.irac_sky_inner_radius);
    num("irac_sky_width", p.irac_sky_width);
    num("other_aperture_radius", p.other_aperture_radius);
    num("other_sky_inner_radius", p.other_sky_inner_radius);
    num("other_sky_width", p.other_sky_width);
    num("cutout_radius", p.cutout_radius);
    num("fit_min_snr", p.fit_min_snr);
    num("fit_spare", p.fit_spare);
    num("replace_radius_factor", p.replace_radius_factor);
    num("ratio_limit", p.ratio_limit);
    num("spare_value", p.spare_value);
    text("star_file", p.star_file);
    num("kmag_limit", p.kmag_limit);
    num("sat_kmag", p.sat_kmag);
    num("color_ref", p.color_ref);
    text("psf_dir", p.psf_dir);
    text("colorcorr_dir", p.colorcorr_dir);
    num("irac_psf_scale", p.irac_psf_scale);
    for (int b = 0; b < 4; ++b)
        text(("irac_psf_file_" + std::to_string(b + 1)).c_str(), p.irac_psf_file[b]);
    num("other_psf_scale", p.other_psf_scale);
    text("other_psf_file", p.other_psf_file);
    num("fit_sig_threshold", p.fit_sig_threshold);
    return d;
}

}  // namespace pixelsalvager
