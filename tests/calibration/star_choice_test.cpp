// Choosing the calibration stars and the saturated stars whose wings extend the curve:
// each rule of the choice on a small synthetic frame, one case per rule, at its edge.

#include "calibration/star_choice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "repair/pixel_markers.h"

namespace pixelsalvager {
namespace {

constexpr int kSize = 100;
constexpr float kSky = 10.0f;

// A 100 x 100 frame of flat sky (10 MJy/sr, noise 1, 1 DN per unit, channel 1's
// saturation level) and a cut-out radius of 8 pixels, its background annulus 7.2 to 8.
struct ChoiceFrame {
    std::unique_ptr<ImagePlane> image = std::make_unique<ImagePlane>();
    StarList stars;
    CalibrationSettings settings;
    ChoiceFrame() {
        for (int j = 1; j <= kSize; ++j)
            for (int i = 1; i <= kSize; ++i) (*image)(i, j) = kSky;
        settings.band = 1;
        settings.nx = settings.ny = kSize;
        settings.cutout_radius_px = 8.0f;
        settings.fit_min_snr = 3.0f;
        settings.noise = 1.0f;
        settings.sky_inner_px = 7.2f;
        settings.sky_outer_px = 8.0f;
        settings.dn_per_unit = 1.0f;
        settings.saturation_dn = 43000.0f;
    }
    // A compact star: `height` above the sky at (x, y), half of it on the four pixels
    // next to it, nothing beyond, so that the background annulus is exactly the sky.
    void draw(int x, int y, float height) {
        (*image)(x, y) += height;
        for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
            (*image)(x + dx, y + dy) += 0.5f * height;
    }
    int add(float x, float y, float kmag, bool candidate = false) {
        stars.append(x, y, kmag, 0.0f);
        if (candidate) stars.star_flag.back() = 1;
        return stars.nstars();
    }
};

// The height above the sky at which a star's peak stands kMinPeakSnr noise up, and
// the peak value (in DN, 1 DN per unit) that reaches kSafeSaturationFraction of
// channel 1's 43000 DN.
constexpr float kLeastHeight = kMinPeakSnr * 1.0f;
constexpr float kSafePeak = kSafeSaturationFraction * 43000.0f;

struct ChoiceCase {
    const char* name;
    std::function<void(ChoiceFrame&)> setup;  ///< draws star 1 (and whatever else)
    bool chosen;                              ///< star 1 is chosen
};

class CalibrationStarChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(CalibrationStarChoice, FollowsEachRule) {
    ChoiceFrame f;
    GetParam().setup(f);
    const std::vector<int> chosen = choose_calibration_stars(*f.image, f.stars, f.settings);
    const bool star1 = !chosen.empty() && chosen.front() == 1;
    EXPECT_EQ(star1, GetParam().chosen) << GetParam().name;
}

const ChoiceCase kChoiceCases[] = {
    {"a bright, clean, isolated star",
     [](ChoiceFrame& f) {
         f.draw(50, 50, 1000.0f);
         f.add(50.0f, 50.0f, 8.0f);
     },
     true},
    {"its peak found within 3 pixels of the catalogue position",
     [](ChoiceFrame& f) {
         f.draw(53, 47, 1000.0f);
         f.add(50.4f, 49.6f, 8.0f);
     },
     true},
    {"a repair candidate is never a calibration star",
     [](ChoiceFrame& f) {
         f.draw(50, 50, 1000.0f);
         f.add(50.0f, 50.0f, 8.0f, true);
     },
     false},
    {"exactly kMinPeakSnr noise above the background is enough",
     [](ChoiceFrame& f) {
         f.draw(50, 50, kLeastHeight);
         f.add(50.0f, 50.0f, 8.0f);
     },
     true},
    {"just below kMinPeakSnr noise is too faint",
     [](ChoiceFrame& f) {
         f.draw(50, 50, std::nextafter(kLeastHeight, 0.0f));
         f.add(50.0f, 50.0f, 8.0f);
     },
     false},
    {"a peak just below the safe share of saturation",
     [](ChoiceFrame& f) {
         f.draw(50, 50, kSafePeak - kSky - 1.0f);
         f.add(50.0f, 50.0f, 8.0f);
     },
     true},
    {"a peak at the safe share of saturation is refused",
     [](ChoiceFrame& f) {
         f.draw(50, 50, kSafePeak - kSky);
         f.add(50.0f, 50.0f, 8.0f);
     },
     false},
    {"a bad pixel (-99) in the cut-out",
     [](ChoiceFrame& f) {
         f.draw(50, 50, 1000.0f);
         f.add(50.0f, 50.0f, 8.0f);
         (*f.image)(57, 43) = kBadPixelLimit;
     },
     false},
    {"a blank (NaN) pixel in the cut-out",
     [](ChoiceFrame& f) {
         f.draw(50, 50, 1000.0f);
         f.add(50.0f, 50.0f, 8.0f);
         (*f.image)(43, 57) = std::numeric_limits<float>::quiet_NaN();
     },
     false},
    {"a bad pixel just outside the cut-out does not matter",
     [](ChoiceFrame& f) {
         f.draw(50, 50, 1000.0f);
         f.add(50.0f, 50.0f, 8.0f);
         (*f.image)(59, 50) = kMaskedPixel;
     },
     true},
    {"a brighter catalogue star within the cut-out radius",
     [](ChoiceFrame& f) {
         f.draw(50, 50, 1000.0f);
         f.add(50.0f, 50.0f, 8.0f);
         f.add(58.0f, 50.0f, 7.9f);
     },
     false},
    {"a fainter catalogue star within the cut-out radius",
     [](ChoiceFrame& f) {
         f.draw(50, 50, 1000.0f);
         f.add(50.0f, 50.0f, 8.0f);
         f.add(55.0f, 50.0f, 9.0f);
     },
     true},
    {"a brighter star just beyond the cut-out radius",
     [](ChoiceFrame& f) {
         f.draw(50, 50, 1000.0f);
         f.add(50.0f, 50.0f, 8.0f);
         f.add(58.1f, 50.0f, 5.0f);
     },
     true},
    // The peak may lie 3 pixels from the catalogue position and the cut-out (radius 8)
    // round it must lie inside the image: 12 is the first column far enough in.
    {"the cut-out round any peak within reach inside the image",
     [](ChoiceFrame& f) {
         f.draw(12, 50, 1000.0f);
         f.add(12.0f, 50.0f, 8.0f);
     },
     true},
    {"too near the left edge",
     [](ChoiceFrame& f) {
         f.draw(11, 50, 1000.0f);
         f.add(11.0f, 50.0f, 8.0f);
     },
     false},
    {"the last row far enough from the top edge",
     [](ChoiceFrame& f) {
         f.draw(50, 89, 1000.0f);
         f.add(50.0f, 89.0f, 8.0f);
     },
     true},
    {"too near the top edge",
     [](ChoiceFrame& f) {
         f.draw(50, 90, 1000.0f);
         f.add(50.0f, 90.0f, 8.0f);
     },
     false},
    {"a position that is not a number",
     [](ChoiceFrame& f) { f.add(std::numeric_limits<float>::quiet_NaN(), 50.0f, 8.0f); }, false},
};

INSTANTIATE_TEST_SUITE_P(Rules, CalibrationStarChoice, ::testing::ValuesIn(kChoiceCases));

TEST(CalibrationStarChoiceFrame, NoneWithoutASaturationLevelOrANoise) {
    ChoiceFrame f;
    f.draw(50, 50, 1000.0f);
    f.add(50.0f, 50.0f, 8.0f);
    ASSERT_EQ(choose_calibration_stars(*f.image, f.stars, f.settings), std::vector<int>{1});
    CalibrationSettings unknown = f.settings;
    unknown.saturation_dn = 0;  // another instrument: no level known
    EXPECT_TRUE(choose_calibration_stars(*f.image, f.stars, unknown).empty());
    CalibrationSettings noiseless = f.settings;
    noiseless.noise = 0;
    EXPECT_TRUE(choose_calibration_stars(*f.image, f.stars, noiseless).empty());
}

TEST(CalibrationStarChoiceFrame, StarsComeInListOrderNumberedFromOne) {
    ChoiceFrame f;
    f.draw(70, 70, 1000.0f);
    f.draw(30, 30, 2000.0f);
    f.add(5.0f, 5.0f, 9.0f);  // too near the corner
    f.add(70.0f, 70.0f, 8.0f);
    f.add(30.0f, 30.0f, 7.0f);
    EXPECT_EQ(choose_calibration_stars(*f.image, f.stars, f.settings), (std::vector<int>{2, 3}));
}

// The saturated stars: candidates only, room for the cut-out round a centre found up to
// kPeakHalfBox + kRingHalfBox from the catalogue position, no brighter star within the
// cut-out radius of the catalogue position.
TEST(CalibrationWingStarChoice, CandidatesWithRoomAndNoBrighterNeighbour) {
    ChoiceFrame f;
    const int margin = 3 + kRingHalfBox + 8;                            // 15
    f.add(50.0f, 50.0f, 3.0f, true);                                    // 1: chosen
    f.add(30.0f, 30.0f, 3.0f);                                          // 2: not a candidate
    f.add(static_cast<float>(margin + 1), 70.0f, 3.0f, true);           // 3: just far enough in
    f.add(static_cast<float>(margin), 30.0f, 3.0f, true);               // 4: too near the edge
    f.add(70.0f, static_cast<float>(kSize - margin), 3.0f, true);       // 5: just far enough in
    f.add(70.0f, 50.0f, 3.0f, true);                                    // 6: a brighter one near
    f.add(77.0f, 50.0f, 2.0f, true);                                    // 7: chosen, brighter
    f.add(50.0f, 58.1f, 1.0f);                                          // 8: beyond 1's radius
    f.add(std::numeric_limits<float>::quiet_NaN(), 50.0f, 3.0f, true);  // 9: no position
    EXPECT_EQ(choose_wing_stars(f.stars, f.settings), (std::vector<int>{1, 3, 5, 7}));
}

}  // namespace
}  // namespace pixelsalvager
