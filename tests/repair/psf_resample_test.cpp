#include "repair/psf_resample.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <random>

#include "repair/plain_rescalepsf.h"

namespace pixelsalvager {
namespace {

// A PSF whose pixel (l, k) holds l + 1000 k: the mean over a block of columns lo..hi
// and rows lo..hi is (lo + hi) / 2 + 1000 (lo + hi) / 2, so each output value names the
// block it came from exactly.
std::unique_ptr<ImagePlane> ramp_psf(int n) {
    auto psf = std::make_unique<ImagePlane>();
    for (int k = 1; k <= n; ++k)
        for (int l = 1; l <= n; ++l) (*psf)(l, k) = static_cast<float>(l + 1000 * k);
    return psf;
}

float block_mean(int col_lo, int col_hi, int row_lo, int row_hi) {
    return 0.5f * static_cast<float>(col_lo + col_hi) +
           1000.0f * 0.5f * static_cast<float>(row_lo + row_hi);
}

PsfModel model(int n, float scale) { return {n, n, 0.5f * n, 0.5f * n, scale}; }

TEST(Rescalepsf, CentrePixelAveragesTheBlockStartingAtTheNearestPsfPixel) {
    // 21 x 21 grid: cx = 11; a 101-pixel PSF has psf_xc = 50.5, which rounds to 51
    // (halves away from zero); scale 5 gives half = 2, so columns and rows 51..53.
    const auto psf = ramp_psf(101);
    auto grid = std::make_unique<ImagePlane>();
    rescalepsf(21, 21, *grid, *psf, model(101, 5.0f));
    EXPECT_EQ((*grid)(11, 11), block_mean(51, 53, 51, 53));
    // Column 12 maps to 55.5 -> 56.
    EXPECT_EQ((*grid)(12, 11), block_mean(56, 58, 51, 53));
    // Column 1 maps to -50 + 50.5 -> 1: the block 5..3 is empty.
    EXPECT_EQ((*grid)(1, 11), kNoPsfData);
    EXPECT_EQ((*grid)(11, 1), kNoPsfData);
}

TEST(Rescalepsf, BlockSizeFollowsTheTruncatedHalfScale) {
    struct Case {
        float scale;
        int block;
    };
    // half = trunc(scale / 2): 1 -> 0 (one pixel); 4, 4.9, 5 -> 2 (3 x 3); 6 -> 3 (4 x 4).
    for (const Case c :
         {Case{1.0f, 1}, Case{4.0f, 3}, Case{4.9f, 3}, Case{5.0f, 3}, Case{6.0f, 4}}) {
        const auto psf = ramp_psf(201);
        auto grid = std::make_unique<ImagePlane>();
        rescalepsf(5, 5, *grid, *psf, model(201, c.scale));
        // The grid centre (3, 3) maps to the nearest integer of 100.5, which is 101.
        EXPECT_EQ((*grid)(3, 3), block_mean(101, 100 + c.block, 101, 100 + c.block))
            << "scale " << c.scale;
    }
}

TEST(Rescalepsf, ShiftMovesEveryBlockByWholePsfPixels) {
    const auto psf = ramp_psf(101);
    auto grid = std::make_unique<ImagePlane>();
    rescalepsf(21, 21, *grid, *psf, model(101, 5.0f), PsfShift{-1, 0});
    EXPECT_EQ((*grid)(11, 11), block_mean(50, 52, 51, 53));
    rescalepsf(21, 21, *grid, *psf, model(101, 5.0f), PsfShift{0, 2});
    EXPECT_EQ((*grid)(11, 11), block_mean(51, 53, 53, 55));
}

TEST(Rescalepsf, BlocksAreClippedToFivePixelsFromEachSide) {
    // A block reaching past psf_n - 5 is cut there: the mean covers only the kept part.
    const auto psf = ramp_psf(101);
    auto grid = std::make_unique<ImagePlane>();
    rescalepsf(21, 21, *grid, *psf, model(101, 5.0f), PsfShift{44, 0});
    // Column 11 maps to 51 + 44 = 95; the block 95..97 is clipped to 95..96.
    EXPECT_EQ((*grid)(11, 11), block_mean(95, 96, 51, 53));
}

TEST(Rescalepsf, EmptyGridWritesNothing) {
    const auto psf = ramp_psf(101);
    auto grid = std::make_unique<ImagePlane>();
    (*grid)(1, 1) = 7.0f;
    rescalepsf(0, 5, *grid, *psf, model(101, 5.0f));
    rescalepsf(5, 0, *grid, *psf, model(101, 5.0f));
    EXPECT_EQ((*grid)(1, 1), 7.0f);
}

TEST(Rescalepsf, BlockMeanOfAStartIsTheGridValueThatMapsToIt) {
    const auto psf = ramp_psf(101);
    const PsfModel m = model(101, 5.0f);
    const PsfGridMap map(21, 21, m);
    EXPECT_EQ(map.cx, 11);
    EXPECT_EQ(map.column_start(11), 51);
    EXPECT_EQ(map.column_start(12), 56);
    EXPECT_EQ(psf_block_mean(*psf, m, 51, 51), block_mean(51, 53, 51, 53));
    EXPECT_EQ(psf_block_mean(*psf, m, 1, 51), kNoPsfData);
    EXPECT_EQ(psf_block_mean(*psf, m, 95, 51), block_mean(95, 96, 51, 53));
}

// The product's resampling against the plain one on random PSF values, scales and
// shifts, over grids of odd and even sizes: every value bit for bit.
TEST(Rescalepsf, MatchesThePlainResamplingBitForBit) {
    std::mt19937 rng(4242);
    auto psf = std::make_unique<ImagePlane>();
    auto grid = std::make_unique<ImagePlane>();
    auto plain = std::make_unique<ImagePlane>();
    std::uniform_real_distribution<float> value(-1.0f, 3000.0f);
    for (int k = 1; k <= 200; ++k)
        for (int l = 1; l <= 200; ++l) (*psf)(l, k) = value(rng);
    for (int trial = 0; trial < 40; ++trial) {
        const float scale = std::uniform_real_distribution<float>(1.0f, 7.5f)(rng);
        const PsfModel m{200, 190, 100.0f, 95.0f, scale};
        const int nx = std::uniform_int_distribution<int>(1, 40)(rng);
        const int ny = std::uniform_int_distribution<int>(1, 40)(rng);
        const PsfShift shift{std::uniform_int_distribution<int>(-15, 15)(rng),
                             std::uniform_int_distribution<int>(-15, 15)(rng)};
        rescalepsf(nx, ny, *grid, *psf, m, shift);
        testing::plain_rescalepsf(nx, ny, *plain, *psf, m, shift);
        for (int j = 1; j <= ny; ++j)
            for (int i = 1; i <= nx; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>((*grid)(i, j)),
                          std::bit_cast<std::uint32_t>((*plain)(i, j)))
                    << "trial " << trial << " pixel (" << i << ", " << j << ")";
    }
}

}  // namespace
}  // namespace pixelsalvager
