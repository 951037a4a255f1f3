// The PSF fit of one saturated star, as the run makes it: a band-1 star of the
// simulator (its pixel PSF drawn 0.3 pixel right and 0.2 pixel below the middle of a
// 49 x 49 cut-out, flux 4e4 MJy/sr, read through the detector's saturation into a
// crater with a blank centre, sky noise 0.05 MJy/sr), the PSF image 5 times
// oversampled, so the grid tries 21 x 21 = 441 positions.
//
// The plain fit of the tests (the whole cut-out resampled and scanned at every trial
// position, the 9000 histogram bins cleared and walked from bin 1) and the product's
// fit run side by side on the same star; each checks that its results are bit-identical
// to the other's and reports an error otherwise. Time per iteration is time per star.
// BM_FitSideBySide runs the two in turn in every iteration and gives their ratio, which
// a change in the machine's load between the separate runs would distort.
//
// The weighted median alone is measured too, on samples like those of one trial position:
// the plain histogram walk and the median of the sorted samples.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "base/messages.h"
#include "repair/plain_psf_fit.h"
#include "repair/psf_fit.h"
#include "repair/simulated_star.h"
#include "stats/plain_bin_stats.h"
#include "stats/weighted_stats.h"

namespace {

using namespace pixelsalvager;

struct Scene {
    testing::PsfImagePlane psf = testing::simulated_psf_plane(1);
    testing::SimulatedStar star;
    FitControl control;
    Scene() {
        testing::StarSetup setup;
        setup.dx = 0.3;
        setup.dy = -0.2;
        setup.noise_mjysr = 0.05;
        setup.seed = 7;
        star = testing::simulated_saturated_star(setup);
        control.min_snr = 3.0f;
        control.noise = 0.05f;
        control.band = 1;
        control.max_radius = 0.9f * static_cast<float>(setup.cutout_radius);
    }
};

const Scene& scene() {
    static const Scene s;
    return s;
}

struct Outcome {
    FitResult result;
    std::unique_ptr<ImagePlane> psf_grid = std::make_unique<ImagePlane>();
    std::unique_ptr<ImagePlane> ratio_image = std::make_unique<ImagePlane>();
};

bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool identical(const Outcome& a, const Outcome& b, int nx, int ny) {
    const FitResult& x = a.result;
    const FitResult& y = b.result;
    if (!(same_bits(x.fit_x, y.fit_x) && same_bits(x.fit_y, y.fit_y) &&
          same_bits(x.fit_scale, y.fit_scale) && same_bits(x.fit_spread, y.fit_spread) &&
          same_bits(x.fsig, y.fsig) && same_bits(x.core_radius, y.core_radius) &&
          same_bits(x.profile_radius, y.profile_radius) &&
          same_bits(x.max_fit_pixel, y.max_fit_pixel) && x.rejected == y.rejected &&
          x.best_shift.x == y.best_shift.x && x.best_shift.y == y.best_shift.y))
        return false;
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i)
            if (!same_bits((*a.psf_grid)(i, j), (*b.psf_grid)(i, j)) ||
                !same_bits((*a.ratio_image)(i, j), (*b.ratio_image)(i, j)))
                return false;
    return true;
}

void fit_plain(const Scene& s, Outcome& out, Messages& messages) {
    out.result = testing::plain_findcenterw(
        s.star.nx, s.star.ny, s.control, *s.star.cutout, *s.psf.plane, s.psf.model, *out.psf_grid,
        *out.ratio_image, s.star.start_x, s.star.start_y, messages);
}

void fit_fast(const Scene& s, Outcome& out, FitWorkspace& work, Messages& messages) {
    out.result = findcenterw(s.star.nx, s.star.ny, s.control, *s.star.cutout, *s.psf.plane,
                             s.psf.model, *out.psf_grid, *out.ratio_image, s.star.start_x,
                             s.star.start_y, work, messages);
}

// The other method's outcome, computed once.
const Outcome& reference(bool plain) {
    static std::ostringstream sink;
    static Messages messages(sink);
    static Outcome plain_outcome;
    static Outcome fast_outcome;
    static const bool done = [] {
        fit_plain(scene(), plain_outcome, messages);
        FitWorkspace work;
        fit_fast(scene(), fast_outcome, work, messages);
        return true;
    }();
    (void)done;
    return plain ? plain_outcome : fast_outcome;
}

void BM_FitPlain(benchmark::State& state) {
    const Scene& s = scene();
    std::ostringstream sink;
    Messages messages(sink);
    Outcome out;
    for (auto _ : state) {
        fit_plain(s, out, messages);
        benchmark::DoNotOptimize(out.result);
    }
    if (!identical(out, reference(false), s.star.nx, s.star.ny))
        state.SkipWithError("plain and fast fits differ");
    state.SetLabel("fit_scale " + std::to_string(out.result.fit_scale));
}
BENCHMARK(BM_FitPlain)->Unit(benchmark::kMillisecond);

void BM_FitFast(benchmark::State& state) {
    const Scene& s = scene();
    std::ostringstream sink;
    Messages messages(sink);
    Outcome out;
    FitWorkspace work;
    for (auto _ : state) {
        fit_fast(s, out, work, messages);
        benchmark::DoNotOptimize(out.result);
    }
    if (!identical(out, reference(true), s.star.nx, s.star.ny))
        state.SkipWithError("plain and fast fits differ");
    state.SetLabel("fit_scale " + std::to_string(out.result.fit_scale));
}
BENCHMARK(BM_FitFast)->Unit(benchmark::kMillisecond);

// Both fits in turn on every iteration, each timed on the thread's own CPU clock, so that
// a change in the machine's load between runs does not change their ratio: counters
// plain_ms and fast_ms per star, and speedup.
double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

void BM_FitSideBySide(benchmark::State& state) {
    const Scene& s = scene();
    std::ostringstream sink;
    Messages messages(sink);
    Outcome plain;
    Outcome fast;
    FitWorkspace work;
    double plain_seconds = 0.0;
    double fast_seconds = 0.0;
    for (auto _ : state) {
        const double t0 = thread_seconds();
        fit_plain(s, plain, messages);
        const double t1 = thread_seconds();
        fit_fast(s, fast, work, messages);
        const double t2 = thread_seconds();
        plain_seconds += t1 - t0;
        fast_seconds += t2 - t1;
    }
    if (!identical(plain, fast, s.star.nx, s.star.ny))
        state.SkipWithError("plain and fast fits differ");
    const auto stars = static_cast<double>(state.iterations());
    state.counters["plain_ms"] = 1e3 * plain_seconds / stars;
    state.counters["fast_ms"] = 1e3 * fast_seconds / stars;
    state.counters["speedup"] = plain_seconds / fast_seconds;
}
BENCHMARK(BM_FitSideBySide)->Unit(benchmark::kMillisecond);

// The weighted median over 1400 samples of a wing: ratios near 10 with a spread of 5 %
// and a tail, weights (min(snr, 200))^0.5, limits their own range.
struct Samples {
    std::vector<float> values;
    std::vector<float> weights;
    float lo = 9999999.0f;
    float hi = 0.0f;
    float width = 0.0f;
    Samples() {
        std::mt19937 rng(3);
        std::normal_distribution<float> ratio(10.0f, 0.5f);
        std::uniform_real_distribution<float> snr(3.0f, 400.0f);
        for (int i = 0; i < 1400; ++i) {
            float v = ratio(rng);
            if (i % 50 == 0) v *= 3.0f;
            values.push_back(v);
            weights.push_back(std::pow(std::min(snr(rng), 200.0f), 0.5f));
            if (v > 0.0f && v < lo) lo = v;
            if (v > hi) hi = v;
        }
        width = std::max(static_cast<float>((static_cast<double>(hi) - lo) / 9000.0), 0.0001f);
    }
};

void BM_BinStatsPlain(benchmark::State& state) {
    const Samples s;
    for (auto _ : state)
        benchmark::DoNotOptimize(testing::plain_bin_stats(s.lo, s.hi, s.width, s.values.data(),
                                                          s.weights.data(),
                                                          static_cast<int>(s.values.size())));
}
BENCHMARK(BM_BinStatsPlain)->Unit(benchmark::kMicrosecond);

// The same median from the samples sorted once, with running sums of their whole weights
// (the sorting, done once per trial position for eleven medians, is not timed here).
void BM_BinStatsSorted(benchmark::State& state) {
    const Samples s;
    std::vector<std::size_t> order(s.values.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return s.values[a] < s.values[b]; });
    std::vector<float> sorted;
    std::vector<float> sorted_weights;
    std::vector<std::int64_t> prefix{0};
    for (const std::size_t i : order) {
        sorted.push_back(s.values[i]);
        sorted_weights.push_back(s.weights[i]);
        prefix.push_back(prefix.back() + whole_weight(s.weights[i]));
    }
    BinStatsWorkspace work;
    const float plain = testing::plain_bin_stats(
        s.lo, s.hi, s.width, s.values.data(), s.weights.data(), static_cast<int>(s.values.size()));
    float median = 0.0f;
    for (auto _ : state) {
        median = bin_stats_sorted(s.lo, s.hi, s.width, sorted, prefix, sorted_weights, work);
        benchmark::DoNotOptimize(median);
    }
    if (!same_bits(median, plain)) state.SkipWithError("sorted and plain medians differ");
}
BENCHMARK(BM_BinStatsSorted)->Unit(benchmark::kMicrosecond);

void BM_Wmoment(benchmark::State& state) {
    const Samples s;
    float sum = 0.0f;
    for (const float w : s.weights) sum += w;
    for (auto _ : state) benchmark::DoNotOptimize(wmoment(s.values, s.weights, sum));
}
BENCHMARK(BM_Wmoment)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
