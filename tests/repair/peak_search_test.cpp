// The brightest-pixel scan shared by the star loop's peak search, the repaired peak and
// the PSF calibration: its floor, its tie order, and values that are not numbers.

#include "repair/peak_search.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "repair/pixel_markers.h"
#include "support/planes.h"

namespace pixelsalvager {
namespace {

using testing::filled_plane;

TEST(BrightestIn, FloorDecidesWhatCountsAsFound) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const PixelRect box{4, 6, 4, 6};
    struct Case {
        const char* name;
        float fill, floor;
        bool found;
        float value;
    } cases[] = {
        {"a dark box has no peak above 0", -5.0f, 0.0f, false, 0.0f},
        {"a box of 0 has no peak above 0", 0.0f, 0.0f, false, 0.0f},
        {"without a floor the first darkest pixel is the peak", -5.0f, kNoFloor, true, -5.0f},
        {"bad pixels are pixels to a scan without a floor", kMaskedPixel, kNoFloor, true,
         kMaskedPixel},
        {"a box of NaN has no peak, whatever the floor", kNaN, kNoFloor, false, kNoFloor},
    };
    for (const Case& c : cases) {
        const auto plane = filled_plane(10, c.fill);
        const PlanePeak p = brightest_in(*plane, box, c.floor);
        EXPECT_EQ(p.found, c.found) << c.name;
        EXPECT_EQ(p.value, c.value) << c.name;
        if (c.found) {
            EXPECT_EQ(p.x, 4.0f) << c.name;  // the first pixel in scan order
            EXPECT_EQ(p.y, 4.0f) << c.name;
        }
    }
}

TEST(BrightestIn, FirstOfEqualMaximaInRowsThenColumnsAndNaNNeverWins) {
    auto plane = filled_plane(10, std::numeric_limits<float>::quiet_NaN());
    (*plane)(6, 5) = 7.0f;
    (*plane)(4, 6) = 7.0f;  // a later row: the earlier one wins
    (*plane)(5, 4) = 3.0f;
    const PlanePeak p = brightest_in(*plane, {4, 6, 4, 6}, kNoFloor);
    ASSERT_TRUE(p.found);
    EXPECT_EQ(p.x, 6.0f);
    EXPECT_EQ(p.y, 5.0f);
    EXPECT_EQ(p.value, 7.0f);
}

TEST(FirstPeakBox, SevenBySevenClippedToTheImage) {
    const struct {
        int ix, iy;
        PixelRect box;
    } cases[] = {
        {50, 50, {47, 53, 47, 53}}, {2, 99, {1, 5, 96, 100}},  // clipped at column 1 and row 100
    };
    for (const auto& c : cases) {
        const PixelRect b = first_peak_box(c.ix, c.iy, 100, 100);
        EXPECT_EQ(b.x1, c.box.x1);
        EXPECT_EQ(b.x2, c.box.x2);
        EXPECT_EQ(b.y1, c.box.y1);
        EXPECT_EQ(b.y2, c.box.y2);
    }
}

}  // namespace
}  // namespace pixelsalvager
