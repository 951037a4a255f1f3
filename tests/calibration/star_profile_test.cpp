// One calibration star measured against the PSF model: stars drawn on a small frame
// from the simulator's pixel PSF, measured against the PSF image the run would load for
// the same channel (that PSF sampled five times finer), so that the star's light over
// the model's is the same in every ring up to the resampling error.

#include "calibration/star_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "repair/pixel_markers.h"
#include "repair/simulated_star.h"

namespace pixelsalvager {
namespace {

constexpr int kSize = 64;
constexpr int kCentre = 32;
constexpr float kSky = 5.0f;  ///< MJy/sr
// The star's whole light, MJy/sr summed over the pixels: a peak near 100 MJy/sr, a
// fifth of channel 1's full well in the 12 s frame.
constexpr double kFlux = 500.0;

// A 64 x 64 frame of flat, noiseless sky with stars drawn from channel 1's pixel PSF,
// the run's settings for it (cut-out radius 10 pixels, its background annulus 9 to 10,
// a noise of 0.01 MJy/sr) and the PSF image with its centre.
struct ProfileFrame {
    std::unique_ptr<ImagePlane> image = std::make_unique<ImagePlane>();
    StarList stars;
    CalibrationSettings settings;
    testing::PsfImagePlane psf = testing::simulated_psf_plane(1);
    PsfCentre centre;
    std::unique_ptr<CalibrationPlanes> planes = std::make_unique<CalibrationPlanes>();

    ProfileFrame() {
        for (int j = 1; j <= kSize; ++j)
            for (int i = 1; i <= kSize; ++i) (*image)(i, j) = kSky;
        settings.band = 1;
        settings.nx = settings.ny = kSize;
        settings.cutout_radius_px = 10.0f;
        settings.fit_min_snr = 3.0f;
        settings.noise = 0.01f;
        settings.sky_inner_px = 9.0f;
        settings.sky_outer_px = 10.0f;
        settings.dn_per_unit = 10.4f / 0.1069f;
        settings.saturation_dn = 43000.0f;
        centre = psf_centre(*psf.plane, psf.model);
    }
    void draw(double x, double y, double flux) {
        const auto pixel_psf = sim::pixel_psf(1);
        for (int j = 1; j <= kSize; ++j)
            for (int i = 1; i <= kSize; ++i)
                (*image)(i, j) += static_cast<float>(flux * pixel_psf->fraction(i - x, j - y));
    }
    int add(float x, float y, float kmag) {
        stars.append(x, y, kmag, 0.0f);
        return stars.nstars();
    }
    std::optional<StarProfile> measure(int star, bool wings_only = false) {
        return measure_star(star, *image, stars, *psf.plane, psf.model, centre, settings, *planes,
                            wings_only);
    }
};

// The ring edges of a cut-out radius of 10 pixels: 0, 1, 1.5, 2, 2.5, 3, 3.5, 4, 5, 6,
// 7, 8, 10 (12 rings); rings 0 to 7 lie within kLevelRadius.
constexpr std::size_t kRings = 12;
constexpr std::size_t kLevelRings = 8;

// The star's level: its light over the model's within kLevelRadius, as the curve
// takes it.
double level_of(const StarProfile& p) {
    double d = 0, m = 0;
    for (std::size_t b = 0; b < kLevelRings; ++b) {
        d += p.data[b];
        m += p.model[b];
    }
    return d / m;
}

TEST(CalibrationStarProfile, AStarDrawnFromThePsfMeasuresItsOwnLevelInEveryRing) {
    ProfileFrame f;
    f.draw(kCentre, kCentre, kFlux);
    // The catalogue is a fraction of a pixel off: the peak box finds the star's pixel.
    const std::optional<StarProfile> p = f.measure(f.add(kCentre + 0.3f, kCentre - 0.4f, 8.0f));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->star, 1);
    EXPECT_FALSE(p->wings_only);
    EXPECT_EQ(p->x, static_cast<float>(kCentre));
    EXPECT_EQ(p->y, static_cast<float>(kCentre));
    ASSERT_EQ(p->ratio.size(), kRings);
    // Pixels counted by their centres' distance: one pixel within 1, the eight at 1 and
    // 1.41 in the next ring, none at 1.5 to 2 (a star on a pixel's centre has no pixel
    // there: that ring has no model light and no ratio). Each ring's noise is the noise
    // per pixel times the square root of its pixels.
    EXPECT_DOUBLE_EQ(p->noise[0], 0.01f * 1.0);
    EXPECT_DOUBLE_EQ(p->noise[1], 0.01f * std::sqrt(8.0));
    EXPECT_EQ(p->model[2], 0.0);
    EXPECT_TRUE(std::isnan(p->ratio[2]));
    // The star's light over the model's is its level in every ring: the model is the PSF
    // image's block means and the star the pixel PSF's integrals over its pixels, which
    // differ by the resampling error, up to about 10 % in the steep core at this pixel
    // phase and in the last ring (the median of its pixels' ratios, the PSF image's
    // sampling coarsest there); 15 % holds them all, and a misplaced model (a pixel off)
    // moves the inner rings by a factor of 2 and more.
    const double level = level_of(*p);
    for (std::size_t b = 0; b < kRings; ++b) {
        if (b == 2) continue;
        EXPECT_NEAR(p->ratio[b] / level, 1.0, 0.15) << "ring " << b;
    }
    // The centring fit's scale on the wings tells the same star as the level: the
    // curve's combination keeps stars whose two agree within kLevelAgreement (1.5).
    EXPECT_GT(p->fit_scale, level / 1.5);
    EXPECT_LT(p->fit_scale, level * 1.5);
}

// Variants of the star of the test above, each measured beside it: what changes, and
// what must not.
struct ProfileCase {
    const char* name;
    std::function<void(ProfileFrame&)> setup;  ///< draws more on the frame; star 1 is the star
    bool wings_only;
    double flux_factor;                 ///< the star's flux over kFlux
    std::size_t first_ring, last_ring;  ///< the rings compared with the clean star's
    double tolerance;                   ///< relative, on ratio / flux_factor
    const char* why;
};

class CalibrationStarProfileCase : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(CalibrationStarProfileCase, RingsFollowTheCleanStar) {
    const ProfileCase& c = GetParam();
    ProfileFrame clean;
    clean.draw(kCentre, kCentre, kFlux);
    const std::optional<StarProfile> ref = clean.measure(clean.add(kCentre, kCentre, 8.0f));
    ASSERT_TRUE(ref);
    ProfileFrame f;
    f.draw(kCentre, kCentre, c.flux_factor * kFlux);
    f.add(kCentre, kCentre, 8.0f);
    c.setup(f);
    const std::optional<StarProfile> p = f.measure(1, c.wings_only);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->wings_only, c.wings_only);
    for (std::size_t b = c.first_ring; b <= c.last_ring; ++b) {
        if (b == 2) continue;  // no pixel
        EXPECT_NEAR(p->ratio[b] / c.flux_factor / ref->ratio[b], 1.0, c.tolerance)
            << c.name << ", ring " << b << ": " << c.why;
    }
}

// Sets every pixel within `radius` of (x, y) to `value`.
void fill_disc(ProfileFrame& f, double x, double y, double radius, float value) {
    for (int j = 1; j <= kSize; ++j)
        for (int i = 1; i <= kSize; ++i)
            if (std::hypot(i - x, j - y) <= radius) (*f.image)(i, j) = value;
}

const ProfileCase kProfileCases[] = {
    {"twice the light", [](ProfileFrame&) {}, false, 2.0, 0, kRings - 1, 1e-3,
     "every ring doubles; only the background's correction for the star's own light in "
     "the annulus (the model's light there, a thousandth of a ring's) is not exact"},
    {"a catalogue neighbour 7 pixels off, a fifth as bright",
     [](ProfileFrame& f) {
         f.draw(kCentre + 7, kCentre, 0.2 * kFlux);
         f.add(kCentre + 7.0f, kCentre, 9.0f);
     },
     false, 1.0, 0, kRings - 1, 0.07,
     "its disc (radius 3) is masked and left out; its wings beyond the disc add a few per "
     "cent to the rings it crosses (unmasked, ring 4-5 reads 13 % high)"},
    {"masked pixels in the wings",
     [](ProfileFrame& f) { fill_disc(f, kCentre - 6.0, kCentre + 3.0, 2.0, kMaskedPixel); }, false,
     1.0, 0, kRings - 1, 0.005,
     "masked pixels drop out of the sums; the rest of each ring is the same star"},
    {"blank pixels in the wings",
     [](ProfileFrame& f) {
         fill_disc(f, kCentre + 4.0, kCentre - 5.0, 1.5, std::numeric_limits<float>::quiet_NaN());
     },
     false, 1.0, 0, kRings - 1, 0.005,
     "blank pixels drop out of the sums; the rest of each ring is the same star"},
    {"measured on its wings only, as a saturated star", [](ProfileFrame&) {}, true, 1.0, 3,
     kRings - 1, 0.03,
     "the fit places the model on the wings with the core in view, a little differently, "
     "which moves the far rings by up to 2 %"},
};

INSTANTIATE_TEST_SUITE_P(Variants, CalibrationStarProfileCase, ::testing::ValuesIn(kProfileCases));

TEST(CalibrationStarProfile, MaskedAndCoreRingsAreLeftOutNotCounted) {
    ProfileFrame clean;
    clean.draw(kCentre, kCentre, kFlux);
    const std::optional<StarProfile> ref = clean.measure(clean.add(kCentre, kCentre, 8.0f));
    ProfileFrame f;
    f.draw(kCentre, kCentre, kFlux);
    f.add(kCentre, kCentre, 8.0f);
    fill_disc(f, kCentre - 6.0, kCentre + 3.0, 2.0, kMaskedPixel);
    const std::optional<StarProfile> masked = f.measure(1);
    const std::optional<StarProfile> wings = clean.measure(1, true);
    ASSERT_TRUE(ref && masked && wings);
    // The masked disc (6.7 pixels from the star) takes pixels from the rings beyond 5
    // pixels only: fewer pixels, less noise and model light there, the inner rings as
    // they were.
    for (std::size_t b = 0; b < 8; ++b) EXPECT_EQ(masked->model[b], ref->model[b]) << b;
    for (std::size_t b = 8; b < kRings; ++b) {
        EXPECT_LT(masked->noise[b], ref->noise[b]) << b;
        EXPECT_LT(masked->model[b], ref->model[b]) << b;
    }
    // A saturated star's crater is not measured: nothing within the fit's rim and one
    // pixel more, so its innermost ring holds no pixel and has no ratio.
    EXPECT_EQ(wings->data[0], 0.0);
    EXPECT_EQ(wings->model[0], 0.0);
    EXPECT_TRUE(std::isnan(wings->ratio[0]));
    EXPECT_LT(wings->model[1], ref->model[1]);
}

TEST(CalibrationStarProfile, NoneWithoutABackground) {
    ProfileFrame f;
    f.draw(kCentre, kCentre, kFlux);
    f.add(kCentre, kCentre, 8.0f);
    // Every pixel of the background annulus (9 to 10 pixels) masked: no sky to subtract.
    for (int j = 1; j <= kSize; ++j)
        for (int i = 1; i <= kSize; ++i) {
            const double r = std::hypot(i - kCentre, j - kCentre);
            if (r >= 9.0 && r <= 10.0) (*f.image)(i, j) = kMaskedPixel;
        }
    EXPECT_FALSE(f.measure(1));
}

}  // namespace
}  // namespace pixelsalvager
