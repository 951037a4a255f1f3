/*
 * Runs the whole PSF fit as one function in fixed stages. It clears the ratio image and looks for
 * a rim pixel above ten noise near the start. It grows the wing annulus ring by ring until
 * coverage falls. It then tries every shifted PSF grid position with iterated clipping of weighted
 * ratios. Finally it resamples the PSF at the best shift, fills the ratio image and reads the core
 * and profile radii from annulus medians. R, D and W are reused across stages, SR doubles as
 * median scratch, and psf_grid is only rewritten once the wing annulus is accepted.
 */
#pragma once
// Plain, step-by-step versions of the PSF resampling, the weighted histogram median and
// the PSF fit, for the tests and the benchmark. They do everything the obvious way:
// the PSF is resampled over the whole cut-out at every trial position, every pixel is
// scanned, the 9000 histogram bins are cleared and walked from bin 1, and every
// clipping pass is computed. The product's versions must give the same results bit for
// bit.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

#include "base/image_plane.h"
#include "base/messages.h"
#include "base/rounding.h"
#include "repair/fit_result.h"
#include "repair/plain_rescalepsf.h"
#include "repair/psf_fit.h"
#include "repair/psf_resample.h"
#include "stats/clipped_stats.h"
#include "stats/plain_bin_stats.h"
#include "stats/weighted_stats.h"

namespace pixelsalvager::testing {

/// The PSF fit, step by step.
inline FitResult plain_findcenterw(int nx, int ny, const FitControl& control,
                                   const ImagePlane& image, const ImagePlane& psf_plane,
                                   const PsfModel& psf, ImagePlane& psf_grid,
                                   ImagePlane& ratio_image, float start_xc, float start_yc,
                                   Messages& messages) {
    const int max_samples = control.max_samples;
    const float noise = control.noise;
    const float min_snr = control.min_snr;
    const float psf_scale = psf.psf_scale;
    // Distance in double from the 1-based pixel (i, j), rounded once to float.
    auto dist = [](int i, int j, float x, float y) {
        const double dx = i - static_cast<double>(x);
        const double dy = j - static_cast<double>(y);
        return static_cast<float>(std::sqrt(dx * dx + dy * dy));
    };
    // Division in double, inclusive: with noise 1 and min_snr 3 a pixel of 3 passes; a NaN value
    // fails.
    auto snr_ok = [&](float v) {
        return static_cast<double>(v) / static_cast<double>(noise) >= static_cast<double>(min_snr);
    };
    // The six lists, obtained on entry.
    std::vector<float> R(static_cast<std::size_t>(max_samples));
    std::vector<float> D(static_cast<std::size_t>(max_samples));
    std::vector<float> W(static_cast<std::size_t>(max_samples));
    std::vector<float> SR(static_cast<std::size_t>(max_samples));
    std::vector<float> SW(static_cast<std::size_t>(max_samples));
    std::vector<float> P(static_cast<std::size_t>(max_samples));

    // A.
    FitResult res;
    res.rim_at_centre = false;
    res.fit_spread = 99999.0f;
    res.star_band = control.band;
    res.start_x = start_xc;
    res.start_y = start_yc;
    float xc = start_xc;
    float yc = start_yc;
    res.fit_x = start_xc;
    res.fit_y = start_yc;
    res.fsig = 0.0f;
    // Cleared first so that every early return leaves -999 over the cut-out instead of an earlier
    // star's ratios.
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) ratio_image(i, j) = -999.0f;
    const int x0 = round_nearest(xc);
    const int y0 = round_nearest(yc);

    // B.
    int bx1 = std::max(x0 - 5, 1), bx2 = std::min(x0 + 5, nx);
    int by1 = std::max(y0 - 5, 1), by2 = std::min(y0 + 5, ny);
    int rim_x = 0, rim_y = 0;
    float best = 0.0f;
    // Starts with the box of ±5 about the rounded start, clipped to the cut-out, and grows one
    // pixel per side per retry, so the eleventh scan reaches ±15. The threshold is strict, and
    // ties keep the first pixel in row-then-column order.
    for (int retry = 0; retry <= 10; ++retry) {
        // Reset each retry; if every scan fails best stays at the threshold, 10 noise.
        best = 10.0f * noise;
        rim_x = 0;
        rim_y = 0;
        for (int j = by1; j <= by2; ++j)
            for (int i = bx1; i <= bx2; ++i)
                if (image(i, j) > best) {
                    rim_x = i;
                    rim_y = j;
                    best = image(i, j);
                }
        if (rim_x > 0) break;
        bx2 = std::min(bx2 + 1, nx);
        by2 = std::min(by2 + 1, ny);
        bx1 = std::max(bx1 - 1, 1);
        by1 = std::max(by1 - 1, 1);
    }

    // C.
    const double rdx = rim_x - x0;
    const double rdy = rim_y - y0;
    // 1.2 times the distance from the rounded start, e.g. rim (24, 21) from (21, 21) gives 1.2 × 3
    // = 3.6. With no rim, rim_x and rim_y stay 0, so the distance is taken from (0, 0).
    const float rim_radius =
        static_cast<float>(static_cast<double>(1.2f) * std::sqrt(rdx * rdx + rdy * rdy));
    res.rim_x = rim_x;
    res.rim_y = rim_y;
    res.rim_radius = rim_radius;
    // A rim on the centre pixel later caps the core radius at 2.
    if (rim_radius <= 0.0f) res.rim_at_centre = true;
    if (control.verbose) {
        std::ostringstream line;
        line << "crater rim at " << rim_x << ' ' << rim_y << ' ' << best << ' ' << rim_radius;
        messages.log(line.str());
    }

    // D.
    if (rim_x < 1 || rim_y < 1) {
        // No rim is not marked rejected: scale 1, spread 999999 and the start centre are returned,
        // and psf_grid is not touched.
        res.outcome = FitOutcome::no_rim;
        res.fit_scale = 1.0f;
        res.fit_spread = 999999.0f;
        res.xc = xc;
        res.yc = yc;
        return res;
    }

    // E.
    const int N = round_nearest(static_cast<double>(control.max_radius) - rim_radius);
    // Whole rings between rim and max_radius, rounded: 18 − 3.6 = 14.4 gives 14, while 4.09 − 3.6
    // = 0.49 gives 0 and rejects before any scan.
    if (N <= 0) {
        res.outcome = FitOutcome::annulus_too_thin;
        res.rejected = true;
        res.xc = xc;
        res.yc = yc;
        return res;
    }
    float r = rim_radius;
    float outer_radius = control.max_radius;
    bool flag = false;
    bool ended = false;
    for (int m = 1; m <= N && !ended; ++m) {
        // Ring m spans rim + m to rim + m + 1 about the unrounded start centre.
        r = r + 1.0f;
        const float r2 = r + 1.0f;
        int count = 0;
        for (int j = 1; j <= ny; ++j)
            for (int i = 1; i <= nx; ++i) {
                const float d = dist(i, j, xc, yc);
                if (r <= d && d <= r2 && snr_ok(image(i, j))) ++count;
            }
        // Usable pixels over the ring's area π(r2² − r²); for rim 2, ring 1 spans 3 to 4, area 7π.
        const float f = static_cast<float>(
            count / ((static_cast<double>(r2) * r2 - static_cast<double>(r) * r) * 3.1415927f));
        // The flag turns on strictly above 0.7 for ring 1, 0.5 for ring 2 and 0.2 later. Once it
        // is on, the first ring strictly below 0.2 sets the outer radius to 1.1 times its outer
        // edge.
        if ((f > 0.7f && m == 1) || (f > 0.5f && m == 2) || (f > 0.2f && m >= 3)) flag = true;
        if (f < 0.2f && flag) {
            outer_radius = 1.1f * r2;
            ended = true;
        }
    }
    // A flag that was on but never ended keeps max_radius as the outer radius; only a never-set
    // flag rejects.
    if (!ended && !flag) {
        res.outcome = FitOutcome::no_wing;
        res.rejected = true;
        res.xc = xc;
        res.yc = yc;
        return res;
    }
    res.outer_radius = outer_radius;

    // F.
    res.fit_spread = 99999.0f;
    // Shifts run −n..n PSF pixels, n = round(2 psf_scale). Each moves the trial centre by −shift /
    // psf_scale, e.g. shift −10 at scale 5 gives start + 2.
    const int n = round_nearest(2.0 * static_cast<double>(psf_scale));
    res.fsig = 0.0f;
    float best_spread = 9999.0f;
    PsfShift best_shift{0, 0};
    const float X0 = xc;
    const float Y0 = yc;
    bool any = false;
    for (int sy = -n; sy <= n; ++sy)
        for (int sx = -n; sx <= n; ++sx) {
            yc = static_cast<float>(Y0 - static_cast<double>(sy) / psf_scale);
            xc = static_cast<float>(X0 - static_cast<double>(sx) / psf_scale);
            plain_rescalepsf(nx, ny, psf_grid, psf_plane, psf, PsfShift{sx, sy});
            int count = 0;
            float mn = 9999999.0f;
            float mx = 0.0f;
            float wsum = 0.0f;
            res.max_fit_pixel = 0.0f;
            for (int j = 1; j <= ny; ++j)
                for (int i = 1; i <= nx; ++i) {
                    const float d = dist(i, j, xc, yc);
                    if (!(rim_radius <= d && d <= outer_radius)) continue;
                    const float v = image(i, j);
                    if (!snr_ok(v)) continue;
                    const float p = psf_grid(i, j);
                    // PSF values below 1e-8, the -999 of an empty block, and NaN all drop the
                    // pixel.
                    if (!(p >= 1.0E-8f)) continue;
                    const float ratio = static_cast<float>(static_cast<double>(v) / p);
                    // Once the lists are full, further samples are lost but still raise
                    // max_fit_pixel.
                    if (count < max_samples) {
                        R[count] = ratio;
                        D[count] = d;
                        const double q = static_cast<double>(v) / noise;
                        // Weight sqrt(min(value / noise, 200)), e.g. 9 over noise 1 gives 3.
                        W[count] = std::pow(static_cast<float>(std::min(q, 200.0)), 0.5f);
                        wsum += W[count];
                        ++count;
                        // mn ignores non-positive ratios; mx starts at 0, so all-negative ratios
                        // leave it there.
                        if (ratio > 0.0f && ratio < mn) mn = ratio;
                        if (ratio > mx) mx = ratio;
                    }
                    res.max_fit_pixel = std::max(res.max_fit_pixel, v);
                }
            // Fewer than 3 samples: the position is skipped and cannot win.
            if (count <= 2) continue;

            // lo..hi spread over 9000 bins with a floor of 0.0001, so equal ratios still get a
            // nonzero width.
            auto width_of = [](float lo, float hi) {
                return std::max(static_cast<float>((static_cast<double>(hi) - lo) / 9000.0),
                                0.0001f);
            };
            float s = plain_bin_stats(mn, mx, width_of(mn, mx), R.data(), W.data(), count);
            float sigma =
                wmoment(std::span<const float>(R.data(), static_cast<std::size_t>(count)),
                        std::span<const float>(W.data(), static_cast<std::size_t>(count)), wsum)
                    ->sdev;
            // Narrowed by every clipping pass and never restored when a position loses, so the
            // values kept come from the last qualifying position, not the best.
            res.core_radius = 9999.0f;
            res.profile_radius = 0.0f;
            for (int k = 1; k <= 10; ++k) {
                // Ten passes: nine clip at ±2σ about the scale, the tenth at ±3σ; the lower bound
                // never drops below 0.
                const float h = (k <= 9 ? 2.0f : 3.0f) * sigma;
                const float lower = std::max(s - h, 0.0f);
                const float upper = s + h;
                int m = 0;
                float ws = 0.0f;
                float smin = 9999999.0f;
                float smax = 0.0f;
                for (int i = 0; i < count; ++i)
                    if (lower <= R[i] && R[i] <= upper) {
                        SR[m] = R[i];
                        SW[m] = W[i];
                        ++m;
                        ws += W[i];
                        if (R[i] > 0.0f && R[i] < smin) smin = R[i];
                        if (R[i] > smax) smax = R[i];
                        res.core_radius = std::min(res.core_radius, D[i]);
                        res.profile_radius = std::max(res.profile_radius, D[i]);
                    }
                s = plain_bin_stats(smin, smax, width_of(smin, smax), SR.data(), SW.data(), m);
                const auto wm =
                    wmoment(std::span<const float>(SR.data(), static_cast<std::size_t>(m)),
                            std::span<const float>(SW.data(), static_cast<std::size_t>(m)), ws);
                // A pass that selects nothing gives no moment: the message is written and sigma
                // keeps its previous value.
                if (wm)
                    sigma = wm->sdev;
                else
                    messages.console("error N < 1");
            }
            any = true;
            // Strict: equal spreads keep the earliest position, row shift then column shift, so on
            // a flat scene (−10, −10) wins.
            if (sigma < best_spread) {
                best_spread = sigma;
                res.fit_spread = sigma;
                res.fit_scale = s;
                best_shift = PsfShift{sx, sy};
                res.fit_x = xc;
                res.fit_y = yc;
                res.fsig = sigma / s;
            }
        }
    // No position qualified: the grid is reset to the zero shift so it shows the start position's
    // PSF, not the last trial's.
    if (!any) {
        res.outcome = FitOutcome::no_position;
        res.rejected = true;
        res.xc = X0;
        res.yc = Y0;
        plain_rescalepsf(nx, ny, psf_grid, psf_plane, psf, PsfShift{0, 0});
        return res;
    }
    res.best_shift = best_shift;

    // G.
    xc = res.fit_x;
    yc = res.fit_y;
    res.xc = xc;
    res.yc = yc;
    // An unsaturated star's core starts at 1.5 instead of the clipping radius.
    if (!control.saturated) res.core_radius = 1.5f;

    // H.
    plain_rescalepsf(nx, ny, psf_grid, psf_plane, psf, best_shift);
    int count = 0;
    res.max_fit_pixel = 0.0f;
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            const float d = dist(i, j, xc, yc);
            ratio_image(i, j) = -999.0f;
            const float v = image(i, j);
            const float p = psf_grid(i, j);
            // The final disc starts at 1 pixel rather than the rim radius and takes PSF values
            // down to 1e-9. The ratio image is written for each such pixel even after the lists
            // fill.
            if (1.0f <= d && d <= outer_radius && snr_ok(v) && p >= 1.0E-9f) {
                ratio_image(i, j) = static_cast<float>(static_cast<double>(v) / p);
                if (count < max_samples) {
                    R[count] = ratio_image(i, j);
                    D[count] = d;
                    ++count;
                }
                res.max_fit_pixel = std::max(res.max_fit_pixel, v);
            }
        }

    // I.
    const float s = res.fit_scale;
    const float sigma = res.fit_spread;
    // Band about 1 in units of the scale, at least 0.9..1.1, widened by σ / s: s 10, σ 3 gives
    // 0.7..1.3.
    const float lower_band =
        std::min(static_cast<float>((static_cast<double>(s) - sigma) / s), 0.9f);
    const float upper_band =
        std::max(static_cast<float>((static_cast<double>(s) + sigma) / s), 1.1f);
    bool found = false;
    float core = res.core_radius;
    float last = 0.0f;
    // Annuli [ring, ring + 1) for rings 2 to 98; distances of 99 or more fall in none.
    for (int ring = 2; ring <= 98; ++ring) {
        int m = 0;
        for (int i = 0; i < count; ++i)
            if (ring <= D[i] && D[i] < ring + 1) P[m++] = R[i];
        float lo = -99.0f;
        float hi = 99999.0f;
        const VecStats st = vecstats(std::span<const float>(P.data(), static_cast<std::size_t>(m)),
                                     std::span<float>(SR.data(), SR.size()), 5, lo, hi);
        // Only medians of at least −999 count.
        if (st.median >= -999.0f) {
            const float q = static_cast<float>(static_cast<double>(st.median) / s);
            const float mid = ring + 0.5f;
            // The first annulus from inside whose median / scale lies strictly inside the band
            // sets the core candidate at its middle, e.g. ring 3 gives 3.5.
            if (!found && lower_band < q && q < upper_band) {
                core = mid;
                found = true;
            }
            // Every annulus below 5 times the scale moves the profile end out, even after a
            // brighter one.
            if (q < 5.0f) last = mid;
        }
    }
    // With no counted annulus last stays 0, so the profile radius is 1.
    res.profile_radius = last + 1.0f;
    // The core never falls below the starting core radius (clipping radius, or 1.5 when
    // unsaturated), and a rim on the centre then caps it at 2.
    res.core_radius = std::max(core, res.core_radius);
    if (res.rim_at_centre) res.core_radius = std::min(res.core_radius, 2.0f);
    return res;
}

}  // namespace pixelsalvager::testing
