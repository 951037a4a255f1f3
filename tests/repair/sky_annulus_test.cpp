// The background annulus as the PSF calibration takes it (annulus_median): the star
// loop's gathering and clipping, round a whole pixel, with its own refusals.

#include "repair/sky_annulus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "repair/pixel_markers.h"
#include "support/planes.h"

namespace pixelsalvager {
namespace {

using testing::filled_plane;

TEST(AnnulusMedian, FlatSkyGivesItsValueThroughMaskedPixelsAndAStarInside) {
    auto plane = filled_plane(60, 12.5f);
    // A star inside the annulus' hole and masked pixels and a saturated core on it:
    // the clipping's first pass (-99 ... 9999) drops them.
    (*plane)(30, 30) = 5000.0f;
    (*plane)(38, 30) = kMaskedPixel;
    (*plane)(30, 22) = 20000.0f;
    const std::optional<float> sky = annulus_median(*plane, 60, 60, 30.0f, 30.0f, 7.2f, 8.0f);
    ASSERT_TRUE(sky);
    EXPECT_EQ(*sky, 12.5f);
}

TEST(AnnulusMedian, MedianOfTheAnnulusPixelsOnly) {
    // Sky rising with the row: the annulus round (30, 30) is symmetric about row 30,
    // so its median is row 30's value, whatever lies outside it.
    auto plane = filled_plane(60, 0.0f);
    for (int j = 1; j <= 60; ++j)
        for (int i = 1; i <= 60; ++i) (*plane)(i, j) = static_cast<float>(j);
    for (int i = 1; i <= 60; ++i) (*plane)(i, 45) = 9000.0f;  // beyond the annulus
    const std::optional<float> sky = annulus_median(*plane, 60, 60, 30.0f, 30.0f, 3.0f, 6.0f);
    ASSERT_TRUE(sky);
    EXPECT_EQ(*sky, 30.0f);
}

TEST(AnnulusMedian, NoneFromTooFewPixelsOrOnlyBadOnes) {
    const auto sky = filled_plane(60, 3.0f);
    // An annulus between radii 1 and 1.2 holds 4 pixels: fewer than 10.
    EXPECT_FALSE(annulus_median(*sky, 60, 60, 30.0f, 30.0f, 1.0f, 1.2f));
    // An annulus past the image's corner holds none.
    EXPECT_FALSE(annulus_median(*sky, 60, 60, 1.0f, 1.0f, 100.0f, 101.0f));
    const auto masked = filled_plane(60, kMaskedPixel);
    EXPECT_FALSE(annulus_median(*masked, 60, 60, 30.0f, 30.0f, 7.2f, 8.0f));
    const auto blank = filled_plane(60, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(annulus_median(*blank, 60, 60, 30.0f, 30.0f, 7.2f, 8.0f));
}

}  // namespace
}  // namespace pixelsalvager
