#include "repair/star_masks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "repair/pixel_markers.h"
#include "support/planes.h"

namespace pixelsalvager {
namespace {

using testing::filled_plane;

int count_masked(const ImagePlane& plane, int n) {
    int count = 0;
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) count += plane(i, j) == kMaskedPixel;
    return count;
}

TEST(MaskRadial, DiscPixelCounts) {
    struct Case {
        float xc, yc, radius;
        int pixels;
    };
    // On a pixel centre, radius 3 takes the 29 pixels with dx^2 + dy^2 <= 9; on a pixel
    // corner the discs of the band masks take 24, 16 and 12 pixels.
    const Case cases[] = {
        {20.0f, 20.0f, 3.0f, 29},
        {20.5f, 20.5f, 2.75f, 24},
        {20.5f, 20.5f, 2.5f, 16},
        {20.5f, 20.5f, 2.0f, 12},
    };
    for (const Case& c : cases) {
        auto plane = filled_plane(40, 1.0f);
        mask_radial(40, 40, *plane, c.xc, c.yc, c.radius);
        EXPECT_EQ(count_masked(*plane, 40), c.pixels)
            << "centre (" << c.xc << ", " << c.yc << ") radius " << c.radius;
    }
}

TEST(MaskRadial, DistanceEqualToTheRadiusIsMasked) {
    auto plane = filled_plane(40, 1.0f);
    // (23, 24) lies exactly 5 from (20, 20); (24, 24) lies 5.66 away.
    mask_radial(40, 40, *plane, 20.0f, 20.0f, 5.0f);
    EXPECT_EQ((*plane)(23, 24), kMaskedPixel);
    EXPECT_EQ((*plane)(25, 20), kMaskedPixel);
    EXPECT_EQ((*plane)(24, 24), 1.0f);
}

TEST(MaskRadial, NoRadiusOrNoNumberMasksNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float cases[][3] = {
        {20.0f, 20.0f, 0.0f}, {20.0f, 20.0f, -2.0f}, {20.0f, 20.0f, nan},
        {nan, 20.0f, 3.0f},   {20.0f, nan, 3.0f},
    };
    for (const auto& c : cases) {
        auto plane = filled_plane(40, 1.0f);
        mask_radial(40, 40, *plane, c[0], c[1], c[2]);
        EXPECT_EQ(count_masked(*plane, 40), 0) << c[0] << " " << c[1] << " " << c[2];
    }
}

TEST(MaskRadial, SubPixelRadiusExaminesOnePixel) {
    // round(0.4) = 0: the box is the single pixel nearest the centre, masked only when
    // its centre lies within 0.4.
    auto plane = filled_plane(40, 1.0f);
    mask_radial(40, 40, *plane, 20.3f, 20.0f, 0.4f);
    EXPECT_EQ((*plane)(20, 20), kMaskedPixel);
    EXPECT_EQ(count_masked(*plane, 40), 1);

    plane = filled_plane(40, 1.0f);
    mask_radial(40, 40, *plane, 20.45f, 20.3f, 0.4f);  // 0.54 from (20, 20)
    EXPECT_EQ(count_masked(*plane, 40), 0);
}

TEST(MaskRadial, DiscIsCutOffByTheValidArea) {
    // A radius-3 disc on pixel (1, 1) keeps the quarter with dx, dy >= 0: 11 pixels.
    // Nothing beyond the 10 x 10 valid area is touched.
    auto plane = filled_plane(20, 1.0f);
    mask_radial(10, 10, *plane, 1.0f, 1.0f, 3.0f);
    EXPECT_EQ(count_masked(*plane, 20), 11);

    plane = filled_plane(20, 1.0f);
    mask_radial(10, 10, *plane, 10.0f, 5.0f, 3.0f);
    EXPECT_EQ((*plane)(11, 5), 1.0f);
    EXPECT_EQ((*plane)(10, 5), kMaskedPixel);

    plane = filled_plane(20, 1.0f);
    mask_radial(10, 10, *plane, -30.0f, 5.0f, 3.0f);
    EXPECT_EQ(count_masked(*plane, 20), 0);
}

TEST(MaskRadial, InfiniteRadiusMasksTheWholeValidAreaAndNoMore) {
    auto plane = filled_plane(20, 1.0f);
    mask_radial(10, 12, *plane, 5.0f, 5.0f, std::numeric_limits<float>::infinity());
    EXPECT_EQ(count_masked(*plane, 20), 120);
}

StarList star_list(std::initializer_list<std::pair<float, float>> positions) {
    StarList stars;
    for (const auto& [x, y] : positions) stars.append(x, y, 8.0f, 0.0f);
    return stars;
}

TEST(Maskstars, NeighboursFiveOrMorePixelsAwayAlongEitherAxisAreMasked) {
    struct Case {
        float dx, dy;
        bool masked;
    };
    const Case cases[] = {
        {0.0f, 0.0f, false},   // the target itself
        {4.9f, 4.9f, false},   // too close to tell apart from the target
        {-4.9f, 4.9f, false},  //
        {5.0f, 0.0f, true},    // 5 pixels along one axis is enough
        {0.0f, -5.0f, true},   //
        {4.9f, 6.0f, true},
    };
    const float target_x = 200.0f, target_y = 150.0f;
    const float centre_x = 20.5f, centre_y = 20.5f;
    for (const Case& c : cases) {
        auto cutout = filled_plane(41, 1.0f);
        const StarList stars =
            star_list({{target_x, target_y}, {target_x + c.dx, target_y + c.dy}});
        maskstars(41, 41, *cutout, stars, target_x, target_y, centre_x, centre_y);
        // The neighbour's cut-out position is its offset added to the centre; a masked
        // neighbour has the pixel nearest that position masked.
        const int i = static_cast<int>(std::lround(centre_x + c.dx));
        const int j = static_cast<int>(std::lround(centre_y + c.dy));
        EXPECT_EQ((*cutout)(i, j) == kMaskedPixel, c.masked) << "offset " << c.dx << ", " << c.dy;
        if (!c.masked) {
            EXPECT_EQ(count_masked(*cutout, 41), 0);
        }
    }
}

TEST(Maskstars, NeighbourWhoseCentreIsOutsideTheCutOutIsNotMasked) {
    // The neighbour's cut-out column is 0.5: its radius-3 disc would cover columns 1
    // and 2, but a star centred outside the cut-out is left alone. At column 1.0 it is
    // inside and masked.
    const float target_x = 200.0f, target_y = 150.0f;
    auto cutout = filled_plane(21, 1.0f);
    maskstars(21, 21, *cutout, star_list({{target_x - 10.0f, target_y}}), target_x, target_y, 10.5f,
              10.5f);
    EXPECT_EQ(count_masked(*cutout, 21), 0);

    maskstars(21, 21, *cutout, star_list({{target_x - 9.5f, target_y}}), target_x, target_y, 10.5f,
              10.5f);
    EXPECT_EQ((*cutout)(1, 10), kMaskedPixel);
}

TEST(Maskbandy, ThreeDiscsOnTheTargetRowFlagFiftyPixels) {
    // Target on the pixel corner (20.5, 20.5) of a 41 x 41 cut-out: the discs at
    // columns 24.5, 28.5 and 33.5 cover 24 + 16 + 12 pixels, the first two sharing 2.
    auto cutout = filled_plane(41, 1.0f);
    auto flags = std::make_unique<FlagPlane>();
    for (int j = 1; j <= 41; ++j)
        for (int i = 1; i <= 41; ++i) (*flags)(i, j) = 1;
    maskbandy(41, 41, *cutout, 20.5f, 20.5f, *flags);
    EXPECT_EQ(count_masked(*cutout, 41), 50);
    int flagged = 0;
    for (int j = 1; j <= 41; ++j)
        for (int i = 1; i <= 41; ++i) {
            const bool masked = (*cutout)(i, j) == kMaskedPixel;
            EXPECT_EQ((*flags)(i, j), masked ? -1 : 1) << i << ", " << j;
            flagged += (*flags)(i, j) == -1;
        }
    EXPECT_EQ(flagged, 50);
    // All discs lie to the right of the target, on its row.
    EXPECT_EQ((*cutout)(20, 20), 1.0f);
    EXPECT_EQ((*cutout)(24, 20), kMaskedPixel);
    EXPECT_EQ((*cutout)(34, 21), kMaskedPixel);
}

TEST(Maskbandy, EveryPixelBelowTheBadLimitEndsFlagged) {
    auto cutout = filled_plane(41, 1.0f);
    auto flags = std::make_unique<FlagPlane>();
    (*cutout)(3, 3) = -99.5f;  // masked before (another step)
    (*cutout)(4, 3) = -99.0f;  // at the limit: not below it
    (*flags)(4, 3) = 0;
    maskbandy(41, 41, *cutout, 20.5f, 20.5f, *flags);
    EXPECT_EQ((*flags)(3, 3), -1);
    EXPECT_EQ((*flags)(4, 3), 0);
}

}  // namespace
}  // namespace pixelsalvager
