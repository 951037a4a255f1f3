#include "repair/psf_fit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <span>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "base/ieee_quotient.h"
#include "base/rounding.h"
#include "repair/robust_ratio.h"
#include "stats/clipped_stats.h"

namespace pixelsalvager {
namespace {

// Crater rim search: a box of +-5 pixels about the rounded start centre holds the
// crater of all but the brightest stars; it grows by a pixel per side at most 10 times.
constexpr int kRimBoxHalf = 5;
constexpr int kRimBoxRetries = 10;
// The rim must stand 10 noise above the background: a noise peak never does.
constexpr float kRimThresholdNoise = 10.0f;
// The annulus starts a fifth beyond the rim, past the pixels the crater still affects.
constexpr float kRimFactor = 1.2f;
// Ring covering fractions: ring 1 must be well covered (the wing is dense near the
// rim), ring 2 half, later rings a fifth; below a fifth the wing has ended.
constexpr float kRingOneFraction = 0.7f;
constexpr float kRingTwoFraction = 0.5f;
constexpr float kRingFraction = 0.2f;
// The annulus reaches a tenth beyond the first thin ring's outer edge.
constexpr float kOuterFactor = 1.1f;
constexpr float kPi = 3.1415927f;
// The smallest PSF values that take part: in the grid, and in the final pass.
constexpr float kGridPsfFloor = 1.0E-8f;
constexpr float kFinalPsfFloor = 1.0E-9f;
// A sample's weight is the square root of its signal-to-noise, capped at 200 so that
// the brightest pixels, nearest the crater and most exposed to its non-linearity, do
// not outvote the wing.
constexpr double kWeightSnrCap = 200.0;
// The best spread starts here; the first trial with a smaller spread wins.
constexpr float kBestSpreadStart = 9999.0f;
constexpr float kSpreadNoPosition = 99999.0f;
constexpr float kSpreadNoRim = 999999.0f;
// An unsaturated star has no crater: its core starts at 1.5 pixels.
constexpr float kUnsaturatedCoreRadius = 1.5f;

// Distance of pixel (i, j) from (xc, yc), formed in double and stored as a 32-bit value.
float distance(int i, int j, float xc, float yc) {
    const double dx = static_cast<double>(i) - static_cast<double>(xc);
    const double dy = static_cast<double>(j) - static_cast<double>(yc);
    return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

// value / noise >= min_snr, the quotient in double. A zero noise makes every positive
// pixel usable (+inf) and 0 / 0 none (NaN compares false).
bool usable(float value, float noise, float min_snr) {
    return ieee_quotient(static_cast<double>(value), static_cast<double>(noise)) >=
           static_cast<double>(min_snr);
}

// The weight of a sample: (min(value / noise, 200))^0.5 as a single-precision power.
float sample_weight(float value, float noise) {
    const double snr = static_cast<double>(value) / static_cast<double>(noise);
    return std::pow(static_cast<float>(std::min(snr, kWeightSnrCap)), 0.5f);
}

// Trial centre coordinate for shift s: start - s / psf_scale, stored as a 32-bit value.
float trial_coordinate(float start, int shift, float psf_scale) {
    return static_cast<float>(static_cast<double>(start) -
                              static_cast<double>(shift) / static_cast<double>(psf_scale));
}

// The samples of the trial position (xc, yc), whose block means lie `shift` places from
// the candidates' own in the table: every candidate pixel with
// rim_radius <= d <= outer_radius and a PSF value of at least 1e-8, in raster order, into
// the first max_samples places of the lists; max_fit_pixel takes the largest value of
// all of them, kept or dropped by full lists.
//
// The loop is kept free of branches on the annulus and the lists, whose outcomes follow
// the pixels' pattern: every candidate is written to the lists' next free place (one
// place beyond the last is there for it) and the count advances only for a kept sample;
// a left-out sample adds +0 to the weight sum (which starts at +0, and weights are +0 at
// the least or not numbers, so it is never -0) and leaves the other values as they are.
[[gnu::noinline]] RatioSamples gather_samples(const FitWorkspace& work, RatioWorkspace& lists,
                                              float xc, float yc, int shift, float rim_radius,
                                              float outer_radius, int max_samples,
                                              float& max_fit_pixel) {
    RatioSamples samples;
    float* ratio_list = lists.ratio.data();
    float* radius_list = lists.radius.data();
    float* weight_list = lists.weight.data();
    const float* blocks = work.psf_blocks.data();
    float max_pixel = max_fit_pixel;
    for (const FitWorkspace::Candidate& c : work.candidates) {
        const float d = distance(c.i, c.j, xc, yc);
        const float p = blocks[c.block + shift];
        const bool sample = rim_radius <= d && d <= outer_radius && p >= kGridPsfFloor;
        const bool kept = sample && samples.count < max_samples;
        const float ratio =
            static_cast<float>(static_cast<double>(c.value) / static_cast<double>(p));
        const auto k = static_cast<std::size_t>(samples.count);
        ratio_list[k] = ratio;
        radius_list[k] = d;
        weight_list[k] = c.weight;
        samples.count += kept ? 1 : 0;
        const std::uint32_t keep = 0u - static_cast<std::uint32_t>(kept);
        samples.weight_sum += std::bit_cast<float>(std::bit_cast<std::uint32_t>(c.weight) & keep);
        samples.min = (kept && ratio > 0.0f && ratio < samples.min) ? ratio : samples.min;
        samples.max = (kept && ratio > samples.max) ? ratio : samples.max;
        // std::max(max_pixel, value), for every sample
        max_pixel = (sample && max_pixel < c.value) ? c.value : max_pixel;
    }
    max_fit_pixel = max_pixel;
    return samples;
}

// What the grid needs to know of every trial position.
struct GridSetup {
    int n = 0;  // half-width: shifts -n .. n
    float x_start = 0.0f;
    float y_start = 0.0f;
    float psf_scale = 0.0f;
    int table_nx = 0;  // a row shift moves the block means this many places
    float rim_radius = 0.0f;
    float outer_radius = 0.0f;
    int max_samples = 0;
};

// The trial positions of row shift sy, kSumLanes at a time: each position's samples
// into a list of its own, then the clipping of those with 3 samples or more together.
// Writes the row's outcomes, column shift -n first.
void fit_grid_row(const FitWorkspace& work, const GridSetup& grid, int sy,
                  FitWorkspace::GridWorker& worker, std::span<FitWorkspace::Position> row) {
    const float yc = trial_coordinate(grid.y_start, sy, grid.psf_scale);
    for (int first = -grid.n; first <= grid.n; first += static_cast<int>(kSumLanes)) {
        const auto lanes =
            static_cast<std::size_t>(std::min(grid.n - first + 1, static_cast<int>(kSumLanes)));
        std::array<RatioSamples, kSumLanes> samples;
        std::array<RatioWorkspace*, kSumLanes> lists{};
        std::array<std::size_t, kSumLanes> place{};
        std::size_t clipped = 0;
        for (std::size_t k = 0; k < lanes; ++k) {
            const int sx = first + static_cast<int>(k);
            FitWorkspace::Position& position = row[static_cast<std::size_t>(sx + grid.n)];
            position.xc = trial_coordinate(grid.x_start, sx, grid.psf_scale);
            position.yc = yc;
            position.max_fit_pixel = 0.0f;
            const RatioSamples gathered = gather_samples(
                work, worker.positions[clipped], position.xc, yc, sy * grid.table_nx + sx,
                grid.rim_radius, grid.outer_radius, grid.max_samples, position.max_fit_pixel);
            position.qualified = gathered.count > 2;
            if (!position.qualified) continue;
            samples[clipped] = gathered;
            lists[clipped] = &worker.positions[clipped];
            place[clipped] = static_cast<std::size_t>(sx + grid.n);
            ++clipped;
        }
        std::array<RobustRatio, kSumLanes> fits;
        clipped_ratios(std::span<const RatioSamples>(samples.data(), clipped),
                       std::span<RatioWorkspace* const>(lists.data(), clipped), worker.lanes,
                       std::span<RobustRatio>(fits.data(), clipped));
        for (std::size_t k = 0; k < clipped; ++k) row[place[k]].fit = fits[k];
    }
}

// Every trial position of the grid into work.positions (row shift -n first, then column
// shift), the rows shared among `threads` threads. Each position is computed alone, so
// the outcomes do not depend on the number of threads.
void fit_grid(FitWorkspace& work, const GridSetup& grid, int threads) {
    const auto width = static_cast<std::size_t>(2 * grid.n + 1);
    const std::span<FitWorkspace::Position> positions(work.positions.data(), width * width);
    std::atomic<int> next_row{-grid.n};
    auto run = [&](FitWorkspace::GridWorker& worker) {
        for (int sy = next_row++; sy <= grid.n; sy = next_row++)
            fit_grid_row(work, grid, sy, worker,
                         positions.subspan(static_cast<std::size_t>(sy + grid.n) * width, width));
    };
    std::vector<std::jthread> helpers;
    helpers.reserve(static_cast<std::size_t>(threads));
    for (int t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(run, std::ref(work.workers[static_cast<std::size_t>(t)]));
        } catch (const std::system_error&) {
            // The system has no thread to spare: the threads started, this one among
            // them, take every row (rows are taken one at a time), with the same results.
            break;
        }
    }
    run(work.workers[0]);
}

}  // namespace

void FitWorkspace::reserve(std::size_t samples, std::size_t pixels) {
    // One place beyond the last sample: the grid writes every candidate there before it
    // knows whether it is kept.
    ratios.reserve(samples + 1);
    if (profile.size() < samples) profile.resize(samples);
    candidates.reserve(pixels);
}

void FitWorkspace::reserve_grid(std::size_t trial_positions, std::size_t threads,
                                std::size_t samples) {
    if (positions.size() < trial_positions) positions.resize(trial_positions);
    if (workers.size() < threads) workers.resize(threads);
    for (std::size_t t = 0; t < threads; ++t) {
        // One place beyond the last sample, as for the lists of the final pass.
        for (RatioWorkspace& lists : workers[t].positions) lists.reserve(samples + 1);
        workers[t].lanes.reserve(samples + 1);
    }
}

CraterRim find_crater_rim(int nx, int ny, const ImagePlane& image, int x0, int y0, float noise) {
    // The first box is held within the cut-out as the grown ones are, so that a small
    // cut-out is never searched outside its valid area.
    int x_lo = std::max(x0 - kRimBoxHalf, 1);
    int x_hi = std::min(x0 + kRimBoxHalf, nx);
    int y_lo = std::max(y0 - kRimBoxHalf, 1);
    int y_hi = std::min(y0 + kRimBoxHalf, ny);
    CraterRim rim;
    for (int retry = 0;; ++retry) {
        rim = CraterRim{0, 0, kRimThresholdNoise * noise};
        for (int j = y_lo; j <= y_hi; ++j)
            for (int i = x_lo; i <= x_hi; ++i)
                if (image(i, j) > rim.best) rim = CraterRim{i, j, image(i, j)};
        if (rim.found() || retry == kRimBoxRetries) return rim;
        x_hi = std::min(x_hi + 1, nx);
        y_hi = std::min(y_hi + 1, ny);
        x_lo = std::max(x_lo - 1, 1);
        y_lo = std::max(y_lo - 1, 1);
    }
}

float rim_radius_of(const CraterRim& rim, int x0, int y0) {
    const double dx = rim.x - x0;
    const double dy = rim.y - y0;
    return static_cast<float>(static_cast<double>(kRimFactor) * std::sqrt(dx * dx + dy * dy));
}

float ring_fraction(int nx, int ny, const ImagePlane& image, float xc, float yc, float r, float r2,
                    float noise, float min_snr) {
    int count = 0;
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            const float d = distance(i, j, xc, yc);
            if (r <= d && d <= r2 && usable(image(i, j), noise, min_snr)) ++count;
        }
    const double area = (static_cast<double>(r2) * r2 - static_cast<double>(r) * r) * kPi;
    return static_cast<float>(count / area);
}

WingAnnulus wing_outer_radius(float rim_radius, float max_radius, const RingFractionFn& fraction) {
    WingAnnulus wing;
    const int rings =
        round_nearest(static_cast<double>(max_radius) - static_cast<double>(rim_radius));
    if (rings <= 0) {
        wing.outcome = FitOutcome::annulus_too_thin;
        return wing;
    }
    float r = rim_radius;
    bool wing_seen = false;
    for (int m = 1; m <= rings; ++m) {
        r = r + 1.0f;
        const float r2 = r + 1.0f;
        const float f = fraction(m, r, r2);
        wing.rings = m;
        if ((f > kRingOneFraction && m == 1) || (f > kRingTwoFraction && m == 2) ||
            (f > kRingFraction && m >= 3))
            wing_seen = true;
        if (f < kRingFraction && wing_seen) {
            wing.outer_radius = kOuterFactor * r2;
            return wing;
        }
    }
    if (wing_seen)
        wing.outer_radius = max_radius;
    else
        wing.outcome = FitOutcome::no_wing;
    return wing;
}

int grid_half_width(float psf_scale) { return round_nearest(2.0 * static_cast<double>(psf_scale)); }

ProfileRadii radial_profile(std::span<const float> ratios, std::span<const float> radii,
                            float fit_scale, float fit_spread, float core_radius,
                            bool rim_at_centre, std::span<float> profile, std::span<float> work) {
    assert(radii.size() >= ratios.size() && profile.size() >= ratios.size() &&
           work.size() >= ratios.size());
    const double s = fit_scale;
    const double sigma = fit_spread;
    // The band is at least 10 % wide on either side, wider when the wing's own spread is.
    const float lower_band = std::min(static_cast<float>((s - sigma) / s), 0.9f);
    const float upper_band = std::max(static_cast<float>((s + sigma) / s), 1.1f);
    // Beyond 5 times the scale a ratio no longer follows the PSF.
    constexpr float kProfileLimit = 5.0f;

    bool found = false;
    float candidate = core_radius;
    float last = 0.0f;
    for (int r = 2; r <= 98; ++r) {
        std::size_t m = 0;
        for (std::size_t i = 0; i < ratios.size(); ++i)
            if (static_cast<float>(r) <= radii[i] && radii[i] < static_cast<float>(r + 1))
                profile[m++] = ratios[i];
        float lo = -99.0f;
        float hi = 99999.0f;
        const VecStats annulus = vecstats(profile.first(m), work, 5, lo, hi);
        if (annulus.median >= -999.0f) {
            const float q = static_cast<float>(static_cast<double>(annulus.median) / s);
            const float mid = static_cast<float>(r) + 0.5f;
            if (!found && lower_band < q && q < upper_band) {
                candidate = mid;
                found = true;
            }
            if (q < kProfileLimit) last = mid;
        }
    }
    ProfileRadii out;
    out.profile_radius = last + 1.0f;
    out.core_radius = std::max(candidate, core_radius);
    // A rim on the centre pixel means no crater: the core is the centre alone.
    if (rim_at_centre) out.core_radius = std::min(out.core_radius, 2.0f);
    return out;
}

FitResult findcenterw(int nx, int ny, const FitControl& control, const ImagePlane& image,
                      const ImagePlane& psf_plane, const PsfModel& psf, ImagePlane& psf_grid,
                      ImagePlane& ratio_image, float start_xc, float start_yc, FitWorkspace& work,
                      Messages& messages) {
    const float noise = control.noise;
    const float min_snr = control.min_snr;
    const int max_samples = std::max(control.max_samples, 0);
    // A list never holds more samples than the cut-out has pixels.
    const std::size_t pixels = static_cast<std::size_t>(std::max(nx, 0)) * std::max(ny, 0);
    work.reserve(std::min(static_cast<std::size_t>(max_samples), pixels), pixels);

    // A. Set-up. Nothing of an earlier star may stand for this one.
    FitResult result;
    result.fit_spread = kSpreadNoPosition;
    result.star_band = control.band;
    result.start_x = result.xc = result.fit_x = start_xc;
    result.start_y = result.yc = result.fit_y = start_yc;
    result.fsig = 0.0f;
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) ratio_image(i, j) = kRatioNotMeasured;
    const int x0 = round_nearest(start_xc);
    const int y0 = round_nearest(start_yc);

    // B, C. Crater rim and the annulus' inner radius.
    const CraterRim rim = find_crater_rim(nx, ny, image, x0, y0, noise);
    const float rim_radius = rim_radius_of(rim, x0, y0);
    result.rim_x = rim.x;
    result.rim_y = rim.y;
    result.rim_radius = rim_radius;
    if (rim_radius <= 0.0f) result.rim_at_centre = true;
    if (control.verbose) {
        std::ostringstream line;
        line << "crater rim at " << rim.x << ' ' << rim.y << ' ' << rim.best << ' ' << rim_radius;
        messages.log(line.str());
    }

    // D. No rim: the spread marks the star for the acceptance tests.
    if (rim.x < 1 || rim.y < 1) {
        result.outcome = FitOutcome::no_rim;
        result.fit_scale = 1.0f;
        result.fit_spread = kSpreadNoRim;
        return result;
    }

    // E. Outer radius.
    const WingAnnulus wing =
        wing_outer_radius(rim_radius, control.max_radius, [&](int, float r, float r2) {
            return ring_fraction(nx, ny, image, start_xc, start_yc, r, r2, noise, min_snr);
        });
    if (wing.outcome != FitOutcome::fitted) {
        result.outcome = wing.outcome;
        result.rejected = true;
        return result;
    }
    const float outer_radius = wing.outer_radius;
    result.outer_radius = outer_radius;

    // F. Grid of trial positions.
    const int n = grid_half_width(psf.psf_scale);
    const float x_start = start_xc;
    const float y_start = start_yc;

    // The usable pixels within reach of the annulus at some trial position, in raster
    // order: the trial centres lie within n / psf_scale of the start along each axis.
    const double reach = static_cast<double>(outer_radius) +
                         std::sqrt(2.0) * n / std::fabs(static_cast<double>(psf.psf_scale)) + 1.0;
    work.candidates.clear();
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            const float v = image(i, j);
            if (!usable(v, noise, min_snr)) continue;
            if (!(distance(i, j, x_start, y_start) <= reach)) continue;
            work.candidates.push_back({i, j, v, sample_weight(v, noise), 0});
        }

    // The PSF value of a cut-out pixel at shift (sx, sy) is the block mean starting at
    // (column_start(i) + sx, row_start(j) + sy): tabulate the block means over every
    // start the candidates reach, once for the whole grid.
    const PsfGridMap map(nx, ny, psf);
    work.column_start.resize(static_cast<std::size_t>(std::max(nx, 0)) + 1);
    work.row_start.resize(static_cast<std::size_t>(std::max(ny, 0)) + 1);
    for (int i = 1; i <= nx; ++i)
        work.column_start[static_cast<std::size_t>(i)] = map.column_start(i);
    for (int j = 1; j <= ny; ++j) work.row_start[static_cast<std::size_t>(j)] = map.row_start(j);
    int px_lo = 0, px_hi = -1, py_lo = 0, py_hi = -1;
    for (const auto& c : work.candidates) {
        const int px = work.column_start[static_cast<std::size_t>(c.i)];
        const int py = work.row_start[static_cast<std::size_t>(c.j)];
        if (px_lo > px_hi) {
            px_lo = px_hi = px;
            py_lo = py_hi = py;
        }
        px_lo = std::min(px_lo, px);
        px_hi = std::max(px_hi, px);
        py_lo = std::min(py_lo, py);
        py_hi = std::max(py_hi, py);
    }
    px_lo -= n;
    px_hi += n;
    py_lo -= n;
    py_hi += n;
    const int table_nx = std::max(px_hi - px_lo + 1, 0);
    const int table_ny = std::max(py_hi - py_lo + 1, 0);
    work.psf_blocks.resize(static_cast<std::size_t>(table_nx) * static_cast<std::size_t>(table_ny));
    for (int py = py_lo; py <= py_hi; ++py)
        for (int px = px_lo; px <= px_hi; ++px)
            work.psf_blocks[static_cast<std::size_t>(py - py_lo) * table_nx +
                            static_cast<std::size_t>(px - px_lo)] =
                psf_block_mean(psf_plane, psf, px, py);
    // Each candidate's block mean at shift (0, 0); a shift (sx, sy) moves it by
    // sy * table_nx + sx in the table.
    for (auto& c : work.candidates)
        c.block = (work.row_start[static_cast<std::size_t>(c.j)] - py_lo) * table_nx +
                  (work.column_start[static_cast<std::size_t>(c.i)] - px_lo);

    // Every trial position, then the best of them in the order of the loops.
    GridSetup grid;
    grid.n = n;
    grid.x_start = x_start;
    grid.y_start = y_start;
    grid.psf_scale = psf.psf_scale;
    grid.table_nx = table_nx;
    grid.rim_radius = rim_radius;
    grid.outer_radius = outer_radius;
    grid.max_samples = max_samples;
    const auto width = static_cast<std::size_t>(2 * n + 1);
    const int threads = std::clamp(control.threads, 1, static_cast<int>(width));
    work.reserve_grid(width * width, static_cast<std::size_t>(threads),
                      std::min(static_cast<std::size_t>(max_samples), work.candidates.size()));
    fit_grid(work, grid, threads);

    float best_spread = kBestSpreadStart;
    bool qualified = false;
    float last_max_fit_pixel = 0.0f;
    for (std::size_t k = 0; k < width * width; ++k) {
        const FitWorkspace::Position& position = work.positions[k];
        last_max_fit_pixel = position.max_fit_pixel;
        if (!position.qualified) continue;
        const RobustRatio& fit = position.fit;
        // wmoment's line for every clipping pass that kept no sample.
        for (int e = 0; e < fit.empty_passes; ++e) messages.console("error N < 1");
        // The radii describe the last qualifying position, the scale and spread the best
        // one.
        qualified = true;
        result.core_radius = fit.core_radius;
        result.profile_radius = fit.profile_radius;
        if (fit.spread < best_spread) {
            best_spread = fit.spread;
            result.fit_spread = fit.spread;
            result.fit_scale = fit.scale;
            result.best_shift =
                PsfShift{static_cast<int>(k % width) - n, static_cast<int>(k / width) - n};
            result.fit_x = position.xc;
            result.fit_y = position.yc;
            result.fsig = fit.spread / fit.scale;
        }
    }
    result.max_fit_pixel = last_max_fit_pixel;

    if (!qualified) {
        // Nothing was measured: reject the star rather than report values that were never
        // computed, and leave the model where the fit found it.
        result.outcome = FitOutcome::no_position;
        result.rejected = true;
        rescalepsf(nx, ny, psf_grid, psf_plane, psf, PsfShift{});
        return result;
    }

    // G. The best position.
    result.xc = result.fit_x;
    result.yc = result.fit_y;
    if (!control.saturated) result.core_radius = kUnsaturatedCoreRadius;

    // H. Final pass over the whole disc, crater included.
    rescalepsf(nx, ny, psf_grid, psf_plane, psf, result.best_shift);
    int count = 0;
    result.max_fit_pixel = 0.0f;
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            ratio_image(i, j) = kRatioNotMeasured;
            const float d = distance(i, j, result.xc, result.yc);
            const float v = image(i, j);
            const float p = psf_grid(i, j);
            if (1.0f <= d && d <= outer_radius && usable(v, noise, min_snr) &&
                p >= kFinalPsfFloor) {
                const float ratio = static_cast<float>(static_cast<double>(v) / p);
                ratio_image(i, j) = ratio;
                if (count < max_samples) {
                    work.ratios.ratio[static_cast<std::size_t>(count)] = ratio;
                    work.ratios.radius[static_cast<std::size_t>(count)] = d;
                    ++count;
                }
                result.max_fit_pixel = std::max(result.max_fit_pixel, v);
            }
        }

    // I. Radial profile.
    const auto final_count = static_cast<std::size_t>(count);
    const ProfileRadii radii =
        radial_profile(std::span<const float>(work.ratios.ratio.data(), final_count),
                       std::span<const float>(work.ratios.radius.data(), final_count),
                       result.fit_scale, result.fit_spread, result.core_radius,
                       result.rim_at_centre, std::span<float>(work.profile.data(), final_count),
                       std::span<float>(work.ratios.selected_ratio.data(), final_count));
    result.core_radius = radii.core_radius;
    result.profile_radius = radii.profile_radius;
    return result;
}

FitResult findcenterw(int nx, int ny, const FitControl& control, const ImagePlane& image,
                      const ImagePlane& psf_plane, const PsfModel& psf, ImagePlane& psf_grid,
                      ImagePlane& ratio_image, float start_xc, float start_yc, Messages& messages) {
    FitWorkspace work;
    return findcenterw(nx, ny, control, image, psf_plane, psf, psf_grid, ratio_image, start_xc,
                       start_yc, work, messages);
}

}  // namespace pixelsalvager
