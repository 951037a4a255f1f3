// Clipped image statistics as the image set-up uses them: 6 passes with starting
// limits -50 .. 999, over the largest rectangle an image gives (4076 x 4076, a full
// frame less a 10-pixel border) and over a small frame's (236 x 236).
//
// The literal heapsort median and the selection median run side by side; each
// benchmark checks that its results are bit-identical to the other method's and
// reports an error otherwise.
//
// The image is a sky of N(10, 1) with stars (Gaussian profiles cut at the 999
// saturation ceiling) and scattered hot and cold pixels, every value in -50 .. 999.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "base/image_plane.h"
#include "stats/clipped_stats.h"

namespace {

using pixelsalvager::ClippedStats;
using pixelsalvager::ImagePlane;
using pixelsalvager::kPlaneDim;
using pixelsalvager::MedianMethod;
using pixelsalvager::PixelRect;

constexpr float kLow = -50.0f;
constexpr float kHigh = 999.0f;
constexpr int kPasses = 6;

const ImagePlane& realistic_image() {
    static const std::unique_ptr<ImagePlane> image = [] {
        auto plane = std::make_unique<ImagePlane>();
        std::mt19937 rng(2003);
        std::normal_distribution<float> sky(10.0f, 1.0f);
        for (int j = 1; j <= kPlaneDim; ++j)
            for (int i = 1; i <= kPlaneDim; ++i) (*plane)(i, j) = sky(rng);

        // Stars: peaks log-uniform over 5 .. 20,000 above the sky, sigma 1.2 pixels,
        // drawn out to 8 pixels; the brightest saturate at the 999 ceiling.
        std::uniform_real_distribution<float> position(1.0f, static_cast<float>(kPlaneDim));
        std::uniform_real_distribution<double> log_peak(std::log(5.0), std::log(20000.0));
        for (int s = 0; s < 6000; ++s) {
            const float xc = position(rng);
            const float yc = position(rng);
            const double peak = std::exp(log_peak(rng));
            for (int j = static_cast<int>(yc) - 8; j <= static_cast<int>(yc) + 8; ++j)
                for (int i = static_cast<int>(xc) - 8; i <= static_cast<int>(xc) + 8; ++i) {
                    if (!ImagePlane::in_capacity(i, j)) continue;
                    const double r2 = (i - xc) * (i - xc) + (j - yc) * (j - yc);
                    (*plane)(i, j) += static_cast<float>(peak * std::exp(-r2 / (2.0 * 1.44)));
                }
        }
        // Hot pixels (cosmic-ray hits) and cold ones, 0.1 % and 0.05 % of the frame.
        std::uniform_int_distribution<int> pixel(1, kPlaneDim);
        std::uniform_real_distribution<float> hot(100.0f, 999.0f);
        std::uniform_real_distribution<float> cold(-50.0f, 0.0f);
        for (int k = 0; k < 16777; ++k) (*plane)(pixel(rng), pixel(rng)) = hot(rng);
        for (int k = 0; k < 8388; ++k) (*plane)(pixel(rng), pixel(rng)) = cold(rng);
        for (int j = 1; j <= kPlaneDim; ++j)
            for (int i = 1; i <= kPlaneDim; ++i)
                (*plane)(i, j) = std::clamp((*plane)(i, j), -50.0f, 999.0f);
        return plane;
    }();
    return *image;
}

PixelRect square(int side) { return PixelRect{10, 10 + side - 1, 10, 10 + side - 1}; }

bool identical(const ClippedStats& a, const ClippedStats& b) {
    return std::bit_cast<std::uint32_t>(a.mean) == std::bit_cast<std::uint32_t>(b.mean) &&
           std::bit_cast<std::uint32_t>(a.rms) == std::bit_cast<std::uint32_t>(b.rms) &&
           std::bit_cast<std::uint32_t>(a.median) == std::bit_cast<std::uint32_t>(b.median);
}

// Results of each method per rectangle side, kept so that the heapsort path (slow on
// the large rectangle) runs only inside its own benchmark.
std::map<std::pair<int, MedianMethod>, ClippedStats>& results() {
    static std::map<std::pair<int, MedianMethod>, ClippedStats> cache;
    return cache;
}

ClippedStats run_stats(int side, MedianMethod method) {
    const std::optional<ClippedStats> s =
        pixelsalvager::stats(realistic_image(), square(side), kLow, kHigh, kPasses, method);
    return *s;
}

void BM_Stats(benchmark::State& state, MedianMethod method) {
    const int side = static_cast<int>(state.range(0));
    realistic_image();  // build outside the timed loop
    ClippedStats last{};
    for (auto _ : state) {
        last = run_stats(side, method);
        benchmark::DoNotOptimize(last);
    }
    results()[{side, method}] = last;

    const MedianMethod other =
        method == MedianMethod::heapsort ? MedianMethod::selection : MedianMethod::heapsort;
    auto found = results().find({side, other});
    const ClippedStats reference = found != results().end()
                                       ? found->second
                                       : (results()[{side, other}] = run_stats(side, other));
    if (!identical(last, reference)) {
        std::ostringstream message;
        message.precision(9);
        message << "methods disagree: mean " << last.mean << " vs " << reference.mean << ", rms "
                << last.rms << " vs " << reference.rms << ", median " << last.median << " vs "
                << reference.median;
        state.SkipWithError(message.str().c_str());
        return;
    }
    state.counters["mean"] = last.mean;
    state.counters["rms"] = last.rms;
    state.counters["median"] = last.median;
    state.counters["pixels"] = static_cast<double>(side) * side;
}

void BM_StatsLiteralHeapsort(benchmark::State& state) { BM_Stats(state, MedianMethod::heapsort); }
void BM_StatsSelection(benchmark::State& state) { BM_Stats(state, MedianMethod::selection); }

// The heapsort path takes tens of seconds on the large rectangle: one iteration each.
BENCHMARK(BM_StatsLiteralHeapsort)->Arg(4076)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsSelection)->Arg(4076)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsLiteralHeapsort)->Arg(236)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsSelection)->Arg(236)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
