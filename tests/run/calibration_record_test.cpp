// What the record shows of the PSF calibration: the core fluxes of a repaired star with
// and without the correction, summed over the disc the repair replaces, and the curve.

#include "run/calibration_record.h"

#include <gtest/gtest.h>

#include <memory>

#include "repair/psf_resample.h"

namespace pixelsalvager {
namespace {

TEST(CoreFluxes, SumTheScaledPsfsOverTheReplacedDisc) {
    // Grids of 2 (corrected) and 1 (uncorrected) on a 9 x 9 cut-out: each sum is the
    // disc's pixel count times the grid value and the scale, times the pixel's solid
    // angle and 1e9 mJy per MJy.
    auto corrected = std::make_unique<ImagePlane>();
    auto uncorrected = std::make_unique<ImagePlane>();
    for (int j = 1; j <= 9; ++j)
        for (int i = 1; i <= 9; ++i) {
            (*corrected)(i, j) = 2.0f;
            (*uncorrected)(i, j) = 1.0f;
        }
    // Outside the cut-out: never counted.
    (*corrected)(10, 5) = 1000.0f;
    (*uncorrected)(10, 5) = 1000.0f;
    const float pixel_sr = 2.5e-11f, scale = 3.0f;
    const struct {
        float x, y, radius;
        int pixels;  // in the disc, rim included, within the cut-out
    } cases[] = {
        {5.0f, 5.0f, 0.5f, 1},  {5.0f, 5.0f, 1.0f, 5},  // the rim pixels at distance 1 count
        {5.0f, 5.0f, 1.5f, 9},                          // sqrt(2) = 1.414 within
        {5.0f, 5.0f, 2.0f, 13},                         // the four at distance 2 as well
        {5.5f, 5.5f, 0.75f, 4},                         // between four pixels
        {1.0f, 1.0f, 1.0f, 3},  // at the cut-out's corner: only its own pixels
        {9.0f, 5.0f, 1.0f, 4},  // at its edge: column 10 is not the cut-out's
    };
    for (const auto& c : cases) {
        const CoreFluxes f =
            core_fluxes(9, 9, c.x, c.y, c.radius, scale, *corrected, *uncorrected, pixel_sr);
        const double unit = static_cast<double>(pixel_sr) * 1e9 * scale;
        // Float sums of a few small whole numbers, converted once: exact to float rounding.
        EXPECT_FLOAT_EQ(f.uncorrected, static_cast<float>(c.pixels * unit))
            << c.x << " " << c.radius;
        EXPECT_FLOAT_EQ(f.corrected, static_cast<float>(2 * c.pixels * unit))
            << c.x << " " << c.radius;
    }
    // A pixel where either PSF has no data counts in neither sum.
    (*uncorrected)(5, 5) = kNoPsfData;
    const CoreFluxes f = core_fluxes(9, 9, 5.0f, 5.0f, 1.0f, 1.0f, *corrected, *uncorrected, 1e-9f);
    EXPECT_FLOAT_EQ(f.uncorrected, 4.0f);
    EXPECT_FLOAT_EQ(f.corrected, 8.0f);
}

TEST(CalibrationSummary, CarriesTheCurveAndWhyItWasNotApplied) {
    PsfCalibrationOutcome outcome;
    outcome.asked = true;
    outcome.source = "frame";
    outcome.chosen = 9;
    outcome.reason = "too few calibration stars: 6, at least 8 needed";
    outcome.curve.n_stars = 6;
    const CalibrationSummary s = calibration_summary(outcome);
    EXPECT_FALSE(s.applied);
    EXPECT_EQ(s.reason, outcome.reason);
    EXPECT_EQ(s.calibration_stars, 6);
    EXPECT_EQ(s.chosen_stars, 9);
    EXPECT_EQ(s.min_stars, kMinCalibrationStars);
    EXPECT_TRUE(s.rings.empty());

    outcome.applied = true;
    outcome.reason.clear();
    outcome.curve.n_stars = 40;
    outcome.curve.core_factor = 0.9f;
    outcome.curve.rings = {{0.0f, 1.0f, 0.5f, 0.95f, 0.01f, 40, true},
                           {1.0f, 2.0f, 1.4f, 1.1f, 0.02f, 3, false}};
    const CalibrationSummary t = calibration_summary(outcome);
    EXPECT_TRUE(t.applied);
    EXPECT_EQ(t.core_factor, 0.9f);
    ASSERT_EQ(t.rings.size(), 2u);
    EXPECT_EQ(t.rings[1].r_inner, 1.0f);
    EXPECT_EQ(t.rings[1].r_outer, 2.0f);
    EXPECT_EQ(t.rings[1].r_mean, 1.4f);
    EXPECT_EQ(t.rings[1].c, 1.1f);
    EXPECT_EQ(t.rings[1].c_error, 0.02f);
    EXPECT_EQ(t.rings[1].n_stars, 3);
    EXPECT_FALSE(t.rings[1].measured);
}

}  // namespace
}  // namespace pixelsalvager
