// Cost of the pixel <-> sky transforms: the star list reader places every catalogue
// star (up to 9,999 per image) with one sky-to-pixel call each.

#include <benchmark/benchmark.h>

#include <vector>

#include "astrometry/coord_pos.h"

namespace {

using pixelsalvager::PlateSolution;

PlateSolution typical_plate() {
    PlateSolution plate;
    plate.crval1 = 271.25f;
    plate.crval2 = -23.5f;
    plate.crpix1 = 128.5f;
    plate.crpix2 = 128.5f;
    plate.cdelt1 = 0.000336f;
    plate.cdelt2 = 0.000336f;
    plate.crota2 = 37.5f;
    return plate;
}

void BM_SkyToPixel(benchmark::State& state) {
    const PlateSolution plate = typical_plate();
    // A 100 x 100 grid of stars over a 0.1-degree field.
    std::vector<float> ra, dec;
    for (int i = 0; i < 100; ++i) {
        for (int j = 0; j < 100; ++j) {
            ra.push_back(plate.crval1 - 0.05f + 0.001f * static_cast<float>(i));
            dec.push_back(plate.crval2 - 0.05f + 0.001f * static_cast<float>(j));
        }
    }
    for (auto _ : state) {
        for (std::size_t k = 0; k < ra.size(); ++k) {
            float x = 0.0f, y = 0.0f;
            pixelsalvager::find(x, y, plate, ra[k], dec[k]);
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(y);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ra.size()));
}
BENCHMARK(BM_SkyToPixel);

void BM_PixelToSky(benchmark::State& state) {
    const PlateSolution plate = typical_plate();
    float x = 1.0f;
    for (auto _ : state) {
        float ra = 0.0f, dec = 0.0f;
        pixelsalvager::find2(x, 200.0f, plate, ra, dec);
        benchmark::DoNotOptimize(ra);
        benchmark::DoNotOptimize(dec);
        x = x < 256.0f ? x + 1.0f : 1.0f;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PixelToSky);

}  // namespace

BENCHMARK_MAIN();
