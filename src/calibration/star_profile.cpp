#include "calibration/star_profile.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "base/messages.h"
#include "base/rounding.h"
#include "repair/cutout.h"
#include "repair/fit_planes.h"
#include "repair/peak_search.h"
#include "repair/psf_fit.h"
#include "repair/sky_annulus.h"
#include "repair/star_masks.h"

namespace pixelsalvager {
namespace {

double plain_median(std::vector<double> v) {
    if (v.empty()) return std::nan("");
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The trial shift, short of the grid's edge (`reach`), at which the PSF best matches a
// calibration star's light within kInnerRadius of its peak pixel `rc1` (least squares
// with a free scale; the first best in raster order). The repair centres a saturated
// star on bright wings to a small part of a pixel; a calibration star's wings are
// faint, and centred on them alone it may land a pixel off, which moves its light
// between the model's inner rings (a core ratio of 0.1 beside rings of 3 and more).
// Its core, which an unsaturated star has, places it as well as a saturated star's
// wings place that one.
struct CorePlacement {
    PsfShift shift;
    double scale = 0;  ///< the least-squares scale there
};
CorePlacement centre_on_core(const ImagePlane& cutout, int nx, int ny, int rc1,
                             const ImagePlane& psf_plane, const PsfModel& psf, int reach) {
    const PsfGridMap map(nx, ny, psf);
    struct Pixel {
        int px, py;
        double v;
    };
    std::vector<Pixel> pixels;
    const int box = static_cast<int>(std::ceil(kInnerRadius));
    for (int j = std::max(1, rc1 - box); j <= std::min(ny, rc1 + box); ++j)
        for (int i = std::max(1, rc1 - box); i <= std::min(nx, rc1 + box); ++i) {
            const float v = cutout(i, j);
            if (!usable_pixel(v) ||
                std::hypot(static_cast<float>(i - rc1), static_cast<float>(j - rc1)) > kInnerRadius)
                continue;
            pixels.push_back({map.column_start(i), map.row_start(j), v});
        }
    CorePlacement best;
    double best_residual = std::numeric_limits<double>::infinity();
    for (int sy = -(reach - 1); sy <= reach - 1; ++sy)
        for (int sx = -(reach - 1); sx <= reach - 1; ++sx) {
            double dd = 0, dm = 0, mm = 0;
            for (const Pixel& q : pixels) {
                const double m = psf_block_mean(psf_plane, psf, q.px + sx, q.py + sy);
                if (!(m > 0)) continue;
                dd += q.v * q.v;
                dm += q.v * m;
                mm += m * m;
            }
            if (!(mm > 0)) continue;
            const double residual = dd - dm * dm / mm;
            if (residual < best_residual) {
                best_residual = residual;
                best = {{sx, sy}, dm / mm};
            }
        }
    return best;
}

}  // namespace

StarPeak calibration_peak(const ImagePlane& image, int nx, int ny, int ix, int iy) {
    const PlanePeak p = brightest_in(image, first_peak_box(ix, iy, nx, ny), kNoFloor);
    return {static_cast<int>(p.x), static_cast<int>(p.y), p.value};
}

std::vector<float> ring_edges(float cutout_radius_px) {
    // Fine rings where the core's light changes fast, wider ones in the faint wings.
    static constexpr float kEdges[] = {0.0f,  1.0f,  1.5f,  2.0f,  2.5f,  3.0f,  3.5f,
                                       4.0f,  5.0f,  6.0f,  7.0f,  8.0f,  10.0f, 12.0f,
                                       14.0f, 16.0f, 19.0f, 22.0f, 26.0f, 30.0f};
    std::vector<float> edges;
    for (float e : kEdges)
        if (e <= cutout_radius_px) edges.push_back(e);
    return edges;
}

PsfCentre psf_centre(const ImagePlane& psf_plane, const PsfModel& psf) {
    double s = 0, sx = 0, sy = 0;
    for (int j = 1; j <= psf.psf_ny; ++j)
        for (int i = 1; i <= psf.psf_nx; ++i) {
            const double v = psf_plane(i, j);
            if (!(v > 0)) continue;
            s += v;
            sx += v * i;
            sy += v * j;
        }
    if (!(s > 0)) return {psf.psf_xc, psf.psf_yc};
    return {sx / s, sy / s};
}

std::optional<StarProfile> measure_star(int star, const ImagePlane& image, const StarList& stars,
                                        const ImagePlane& psf_plane, const PsfModel& psf,
                                        const PsfCentre& centre, const CalibrationSettings& st,
                                        CalibrationPlanes& p, bool wings_only) {
    const int k = star - 1;
    StarPeak peak = calibration_peak(image, st.nx, st.ny, round_nearest(stars.star_x[k]),
                                     round_nearest(stars.star_y[k]));
    if (wings_only) {
        // A saturated star's brightest pixel lies on the rim of its crater: its centre is
        // the light-weighted middle of the bright ring round the peak, which the
        // crater does not move.
        if (peak.x == 0) return std::nullopt;
        double s = 0, sx = 0, sy = 0;
        for (int j = std::max(1, peak.y - kRingHalfBox);
             j <= std::min(st.ny, peak.y + kRingHalfBox); ++j)
            for (int i = std::max(1, peak.x - kRingHalfBox);
                 i <= std::min(st.nx, peak.x + kRingHalfBox); ++i) {
                const float v = image(i, j);
                if (!usable_pixel(v) || v < kRingLevel * peak.value) continue;
                s += v;
                sx += v * i;
                sy += v * j;
            }
        if (!(s > 0)) return std::nullopt;
        peak.x = round_nearest(static_cast<float>(sx / s));
        peak.y = round_nearest(static_cast<float>(sy / s));
    }
    // As the star loop works on an unsaturated star: at its brightest pixel.
    const float xpos = static_cast<float>(peak.x), ypos = static_cast<float>(peak.y);
    const std::optional<float> sky =
        annulus_median(image, st.nx, st.ny, xpos, ypos, st.sky_inner_px, st.sky_outer_px);
    if (!sky) return std::nullopt;
    const Cutout cut =
        extract(st.nx, st.ny, image, p.empty_mask, xpos, ypos, st.cutout_radius_px, *sky, p.cutout);
    const int nx = cut.sub_nx, ny = cut.sub_ny;
    const float sub_xc = 0.5f * static_cast<float>(nx), sub_yc = 0.5f * static_cast<float>(ny);

    // The fit planes as the star loop prepares them: bad pixels, neighbours and (channels
    // 3 and 4) the band discs masked.
    copy_to_fit_planes(nx, ny, p.cutout, p.fit_data, p.fit_mask);
    mask_fit_planes(nx, ny, stars, xpos, ypos, sub_xc, sub_yc, st.band, p.fit_data, p.fit_mask);
    // The measured light keeps the core; the fit sees it hidden, as a crater.
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) p.cutout(i, j) = p.fit_data(i, j);
    const int rc1 = cut.sub_nx / 2 + 1;  // the star's own pixel
    if (!wings_only)
        mask_radial(nx, ny, p.fit_data, static_cast<float>(rc1), static_cast<float>(rc1),
                    kSpoiledCoreRadius);

    rescalepsf(nx, ny, p.psf_grid, psf_plane, psf);
    const FitControl control =
        wing_fit_control(st.cutout_radius_px, st.fit_min_snr, st.noise, st.band, true);
    std::ostringstream silent;
    Messages quiet(silent);
    const FitResult fit = findcenterw(nx, ny, control, p.fit_data, psf_plane, psf, p.psf_grid,
                                      p.ratio_image, sub_xc, sub_yc, quiet);
    // A calibration star whose wings are too faint for the fit to find (no ring beyond
    // the hidden core with most of its pixels 3 noise up: the fainter half of the
    // stars chosen) is still measured: its core places it and gives its scale, and its
    // faint rings weigh by their noise in the combination.
    const bool faint_wings = !wings_only && fit.outcome == FitOutcome::no_wing;
    const int reach = grid_half_width(psf.psf_scale);
    if (!faint_wings) {
        if (fit.rejected || fit.outcome != FitOutcome::fitted || !(fit.fit_scale > 0))
            return std::nullopt;
        // The fit must have worked on this star's own wings: the rim next to the hidden
        // core (not a neighbour found by the widening rim search) and a wing annulus
        // that reaches beyond the inner rings.
        if ((!wings_only && fit.rim_radius > kMaxRimRadius) || fit.outer_radius < kMinWingRadius)
            return std::nullopt;
        // A best position at the edge of the grid of trial shifts found no place where
        // the model follows the star (a neighbour or a cosmic ray in its wings).
        if (std::abs(fit.best_shift.x) >= reach || std::abs(fit.best_shift.y) >= reach)
            return std::nullopt;
    }
    PsfShift shift = fit.best_shift;
    float scale = fit.fit_scale;
    if (!wings_only) {
        const CorePlacement core = centre_on_core(p.cutout, nx, ny, rc1, psf_plane, psf, reach);
        // At the edge of the shifts searched, no place matched the core.
        if (!(core.scale > 0) || std::abs(core.shift.x) >= reach - 1 ||
            std::abs(core.shift.y) >= reach - 1)
            return std::nullopt;
        shift = core.shift;
        if (faint_wings) scale = static_cast<float>(core.scale);
        rescalepsf(nx, ny, p.psf_grid, psf_plane, psf, shift);
    }

    // The background came from an annulus at the cut-out's edge, which still holds a
    // little of the star's own light: for a faint star's far wings that is as much as
    // the wings themselves. The model placed and scaled by the fit says how much; it
    // goes back into every pixel (a model error there is a small share of a small
    // correction).
    float own_light = 0;
    {
        std::vector<float> in_annulus;
        for (int j = 1; j <= ny; ++j)
            for (int i = 1; i <= nx; ++i) {
                const float r =
                    std::hypot(static_cast<float>(i - rc1), static_cast<float>(j - rc1));
                if (r >= st.sky_inner_px && r <= st.sky_outer_px && p.psf_grid(i, j) > 0)
                    in_annulus.push_back(p.psf_grid(i, j));
            }
        if (!in_annulus.empty()) {
            auto mid = in_annulus.begin() + static_cast<long>(in_annulus.size() / 2);
            std::nth_element(in_annulus.begin(), mid, in_annulus.end());
            own_light = scale * *mid;
        }
    }

    // Every pixel's radius is its PSF sample's distance from the PSF's centre: the
    // block mean of grid pixel (i, j) starts at column_start(i) + shift and spans
    // half + 1 PSF pixels, so its middle lies half / 2 beyond the start.
    const std::vector<float> edges = ring_edges(st.cutout_radius_px);
    const std::size_t nrings = edges.size() - 1;
    StarProfile prof;
    prof.star = star;
    prof.wings_only = wings_only;
    prof.x = xpos;
    prof.y = ypos;
    prof.fit_scale = scale;
    prof.data.assign(nrings, 0.0);
    prof.model.assign(nrings, 0.0);
    prof.noise.assign(nrings, 0.0);
    prof.radius_sum.assign(nrings, 0.0);
    std::vector<int> npix(nrings, 0);
    std::vector<std::vector<double>> pixel_ratios(nrings);
    int core_pix = 0;
    const PsfGridMap map(nx, ny, psf);
    const double half = static_cast<int>(0.5f * psf.psf_scale);
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            const float m = p.psf_grid(i, j);
            if (!usable_pixel(p.cutout(i, j)) || !(m > 0)) continue;
            const double v = static_cast<double>(p.cutout(i, j)) + own_light;
            const double px = map.column_start(i) + shift.x + 0.5 * half;
            const double py = map.row_start(j) + shift.y + 0.5 * half;
            const double r = std::hypot(px - centre.x, py - centre.y) / psf.psf_scale;
            // A saturated star is measured only clear of its crater: a pixel beyond
            // the fit's wing annulus' inner edge and one more pixel.
            if (wings_only && r < fit.rim_radius + 1.0) continue;
            if (r < kSpoiledCoreRadius) {
                prof.core_data += v;
                prof.core_model += m;
                ++core_pix;
            }
            const auto at = std::upper_bound(edges.begin(), edges.end(), static_cast<float>(r));
            if (at == edges.begin() || at == edges.end()) continue;
            const std::size_t b = static_cast<std::size_t>(at - edges.begin()) - 1;
            prof.data[b] += v;
            prof.model[b] += m;
            prof.radius_sum[b] += m * r;
            pixel_ratios[b].push_back(v / m);
            ++npix[b];
        }
    // Within kLevelRadius each ring's ratio is the star's light in it over the model's:
    // the flux ratio the repair's aperture sees (a median of the pixels' ratios would
    // follow the pixel phase of the steep inner rings). Beyond, where the model changes
    // slowly across a ring, the median of the pixels' ratios: a faint star's far wings
    // are no brighter than the light of the faint stars round it, which a sum would
    // count and a median (as the repair's fit takes it) leaves out.
    prof.ratio.assign(nrings, std::nan(""));
    prof.ratio_error.assign(nrings, std::nan(""));
    for (std::size_t b = 0; b < nrings; ++b) {
        prof.noise[b] = st.noise * std::sqrt(static_cast<double>(npix[b]));
        if (!(prof.model[b] > 0)) continue;
        if (edges[b + 1] <= kLevelRadius) {
            prof.ratio[b] = prof.data[b] / prof.model[b];
            prof.ratio_error[b] = prof.noise[b] / prof.model[b];
        } else {
            prof.ratio[b] = plain_median(pixel_ratios[b]);
            prof.ratio_error[b] = kMedianEfficiency * prof.noise[b] / prof.model[b];
            prof.data[b] = prof.ratio[b] * prof.model[b];
        }
    }
    prof.core_noise = st.noise * std::sqrt(static_cast<double>(core_pix));
    return prof;
}

}  // namespace pixelsalvager
