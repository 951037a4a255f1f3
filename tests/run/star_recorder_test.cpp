// The record's view of a star's pass: the reason word of every way the loop rejects a
// star, and which figures a star has, by how far it got.

#include "run/star_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace pixelsalvager {
namespace {

TEST(RecordReason, EveryRejectionOfTheLoopHasItsWord) {
    struct Case {
        Rejection rejection;
        const char* word;
    };
    const Case cases[] = {
        {Rejection::edge, "edge"},
        {Rejection::masked_core, "masked_core"},
        {Rejection::no_peak, "no_peak"},
        {Rejection::masked_centre, "masked_centre"},
        {Rejection::no_fit, "no_fit"},
        {Rejection::residual, "residual"},
        {Rejection::offset, "offset"},
        {Rejection::spread, "spread"},
        {Rejection::flux_ratio, "flux_ratio"},
    };
    for (const Case& c : cases) {
        StarPass star;
        star.rejected = true;
        star.rejection = c.rejection;
        EXPECT_EQ(reason_word(record_reason(star)), c.word);
    }
    StarPass repaired;
    repaired.repaired = true;
    EXPECT_EQ(record_reason(repaired), Rejection::none);
}

StarList one_star() {
    StarList stars;
    CatalogueValues c;
    c.ra = 150.5f;
    c.dec = -2.25f;
    c.kmag = 6.0f;  // jmag stays NaN: the table's j_m was null
    stars.append(100.0f, 80.0f, 6.0f, 0.0f, c);
    return stars;
}

StarPass pass(Rejection rejection) {
    StarPass star;
    star.star = 1;
    star.rejected = rejection != Rejection::none;
    star.rejection = rejection;
    star.repaired = !star.rejected;
    // The acceptance step holds the reason of the fit's own tests.
    const StarStage reached = rejection_text(rejection).reached;
    const bool fit_test = reached == StarStage::fit_failed || reached == StarStage::fitted;
    star.acceptance.reason = fit_test ? rejection : Rejection::none;
    star.saturated = true;
    star.max_value = 400.0f;
    star.star_xref = 100.0f;
    star.star_yref = 80.0f;
    star.acceptance.offset_x = 0.5f;
    star.acceptance.offset_y = -0.25f;
    star.fit.fit_scale = 20.0f;
    star.record.raw_mjy = 100.0f;
    star.record.raw_mag_err = 0.01f;
    star.record.model_mjy = -1.0f;  // a sum <= 0 has no error
    star.record.model_mag_err = 9.9f;
    star.record.fit_image_x = 100.5f;
    star.record.fit_image_y = 79.75f;
    star.record.peak_found = true;
    star.record.peak_value = 5000.0f;
    star.record.pixels_modified = 12;
    star.record.source_name = "name";
    return star;
}

TEST(StarEntry, HoldsTheFiguresAStarReachedAndMasksTheRest) {
    const StarList stars = one_star();

    const StarEntry edge = star_entry(pass(Rejection::edge), stars);
    EXPECT_FALSE(edge.repaired);
    EXPECT_EQ(edge.ra, 150.5f);
    EXPECT_EQ(edge.kmag, 6.0f);
    EXPECT_FALSE(edge.jmag);
    EXPECT_FALSE(edge.saturated);
    EXPECT_FALSE(edge.peak_before);
    EXPECT_FALSE(edge.fit_x);

    const StarEntry no_fit = star_entry(pass(Rejection::no_fit), stars);
    EXPECT_EQ(no_fit.saturated, true);
    EXPECT_EQ(no_fit.peak_before, 400.0f);
    EXPECT_FALSE(no_fit.fit_x);
    EXPECT_FALSE(no_fit.fit_scale);

    const StarEntry residual = star_entry(pass(Rejection::residual), stars);
    EXPECT_EQ(residual.fit_x, 100.5f);  // the reference position plus the fit's offset
    EXPECT_EQ(residual.fit_y, 79.75f);
    EXPECT_EQ(residual.fit_scale, 20.0f);
    EXPECT_FALSE(residual.raw_flux);
    EXPECT_FALSE(residual.replace_radius);

    const StarEntry flux = star_entry(pass(Rejection::flux_ratio), stars);
    EXPECT_EQ(flux.raw_flux, 100.0f);
    // 1 % in flux is 0.01086 magnitudes.
    ASSERT_TRUE(flux.raw_flux_err);
    EXPECT_NEAR(*flux.raw_flux_err, 100.0f * 0.01f / 1.0857362f, 1e-4f);
    EXPECT_FALSE(flux.model_flux_err);
    EXPECT_EQ(flux.pixels_modified, 0);
    EXPECT_FALSE(flux.peak_after);
    EXPECT_FALSE(flux.source_name);

    const StarEntry repaired = star_entry(pass(Rejection::none), stars);
    EXPECT_TRUE(repaired.repaired);
    EXPECT_EQ(repaired.reason, Rejection::none);
    EXPECT_EQ(repaired.pixels_modified, 12);
    EXPECT_EQ(repaired.peak_after, 5000.0f);
    EXPECT_EQ(repaired.source_name, "name");
}

// The model's light times the scale's relative error, and the photometric error, in
// quadrature: 3-4-5 triangles make the known answers exact.
TEST(TotalFluxError, AddsTheModelsTermInQuadrature) {
    struct Case {
        std::optional<float> photometric;
        float model_fill, scale_error, scale;
        std::optional<float> total;
    };
    const Case cases[] = {
        {3.0f, 100.0f, 0.04f, 1.0f, 5.0f},                  // model term 4 mJy
        {3.0f, 100.0f, 0.08f, 2.0f, 5.0f},                  // the error is relative to the scale
        {3.0f, 0.0f, 0.5f, 1.0f, 3.0f},                     // no model light: the photometric error
        {3.0f, 100.0f, 0.0f, 1.0f, 3.0f},                   // a scale known exactly
        {std::nullopt, 100.0f, 0.04f, 1.0f, std::nullopt},  // a sum <= 0 has no error
        {3.0f, 100.0f, 0.04f, 0.0f, std::nullopt},          // no scale to be relative to
    };
    for (const Case& c : cases) {
        const std::optional<float> total =
            total_flux_error(c.photometric, c.model_fill, c.scale_error, c.scale);
        ASSERT_EQ(total.has_value(), c.total.has_value()) << c.model_fill << " " << c.scale;
        if (total) {
            EXPECT_NEAR(*total, *c.total, 1e-5f);
        }
    }
}

TEST(FrameImage, BlanksBecomeNoData) {
    ImagePlane plane;
    plane(1, 1) = 3.0f;
    plane(2, 1) = -998.0f;  // a blank input pixel
    plane(1, 2) = -500.0f;  // the limit itself is a value
    plane(2, 2) = std::numeric_limits<float>::infinity();
    const FloatImage image = frame_image(plane, 2, 2);
    ASSERT_EQ(image.values.size(), 4u);
    EXPECT_EQ(image.values[0], 3.0f);
    EXPECT_TRUE(std::isnan(image.values[1]));
    EXPECT_EQ(image.values[2], -500.0f);
    EXPECT_TRUE(std::isnan(image.values[3]));
}

}  // namespace
}  // namespace pixelsalvager
