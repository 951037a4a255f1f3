// The report's PSF calibration section: the curve's plot drawn where its values are,
// and the section on the page only for a run that asked for a calibration.

#include "report/calibration_plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "report/html_report.h"

namespace pixelsalvager {
namespace {

CalibrationSummary two_rings() {
    CalibrationSummary cal;
    cal.applied = true;
    cal.source = "frame";
    cal.calibration_stars = 12;
    cal.chosen_stars = 15;
    cal.min_stars = 8;
    // The filled ring's error bar (from 4 stars) reaches far beyond the plot.
    cal.rings = {{0.0f, 2.0f, 1.0f, 0.9f, 0.02f, 12, true},
                 {2.0f, 10.0f, 8.0f, 1.2f, 5.0f, 4, false}};
    return cal;
}

struct Pixel {
    int r, g, b;
    bool operator==(const Pixel&) const = default;
};

Pixel at(const RgbImage& im, int x, int y) {
    const std::size_t k = (static_cast<std::size_t>(y) * im.width + x) * 3;
    return {im.rgb[k], im.rgb[k + 1], im.rgb[k + 2]};
}

TEST(CurvePlot, DrawsEachRingWhereItsValueIs) {
    const CalibrationSummary cal = two_rings();
    const CurveAxes axes = curve_axes(cal);
    // From 0 to the last ring's outer radius; c from 0.88 - 8 % to 1.2 + 8 % of the span:
    // the filled ring's error bar does not count.
    EXPECT_EQ(axes.x_max, 10.0f);
    EXPECT_NEAR(axes.y_lo, 0.88f - 0.08f * 0.32f, 1e-6f);
    EXPECT_NEAR(axes.y_hi, 1.2f + 0.08f * 0.32f, 1e-6f);
    const RgbImage im = curve_plot(cal, axes);
    ASSERT_EQ(im.width, kCurvePlotWidth);
    ASSERT_EQ(im.height, kCurvePlotHeight);
    // Pixel of (r, c): 8-pixel margins inside the plot.
    const auto px = [&](float r) { return 8 + static_cast<int>(std::lround(r / 10.0f * 403)); };
    const auto py = [&](float c) {
        return 8 + static_cast<int>(std::lround((axes.y_hi - c) / (axes.y_hi - axes.y_lo) * 203));
    };
    const Pixel blue{31, 119, 180}, orange{230, 130, 20}, white{255, 255, 255};
    // The measured ring: a filled blue square at (1, 0.9), an error bar's cap above.
    EXPECT_EQ(at(im, px(1.0f), py(0.9f)), blue);
    EXPECT_EQ(at(im, px(1.0f) + 3, py(0.9f) - 3), blue);
    EXPECT_EQ(at(im, px(1.0f) + 3, py(0.92f)), (Pixel{60, 60, 60}));
    // The filled-in ring: a hollow orange square at (8, 1.2), its bar leaving the plot.
    EXPECT_EQ(at(im, px(8.0f) + 3, py(1.2f)), orange);
    EXPECT_EQ(at(im, px(8.0f), py(1.2f) - 3), orange);
    EXPECT_EQ(at(im, px(8.0f) + 1, py(1.2f) + 1), white);
    EXPECT_EQ(at(im, px(8.0f), 1), (Pixel{60, 60, 60}));
    EXPECT_EQ(at(im, px(8.0f), kCurvePlotHeight - 2), (Pixel{60, 60, 60}));
    // The dashed line of c = 1, away from the curve: grey, with gaps.
    int grey = 0, gaps = 0;
    for (int x = px(8.5f); x < px(9.9f); ++x) {
        const Pixel p = at(im, x, py(1.0f));
        grey += p == Pixel{150, 150, 150};
        gaps += p == white;
    }
    EXPECT_GT(grey, 5);
    EXPECT_GT(gaps, 5);
    // No rings, no plot.
    EXPECT_EQ(curve_plot(CalibrationSummary{}, axes).width, 0);
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(ReportPage, ShowsTheCalibrationOnlyWhenTheRunAskedForIt) {
    RunDescription run;
    run.frame = "F_bcd.fits";
    std::vector<StarEntry> entries(1);
    entries[0].star = 3;
    entries[0].repaired = true;
    const std::vector<StarPictures> pictures(1);
    const FrameImages frame;

    const std::string plain = report_html(run, entries, pictures, frame);
    EXPECT_EQ(plain.find("psf-calibration"), std::string::npos);
    EXPECT_EQ(plain.find("core flux"), std::string::npos);

    run.psf_calibration = two_rings();
    entries[0].core_flux_corrected = 4158.15f;
    entries[0].core_flux_uncorrected = 4528.98f;
    const std::string applied = report_html(run, entries, pictures, frame);
    EXPECT_NE(applied.find("<section id=\"psf-calibration\" data-applied=\"true\" "
                           "data-stars=\"12\" data-rings=\"2\">"),
              std::string::npos);
    EXPECT_NE(applied.find("measured on this frame's 12 calibration stars (of 15 chosen)"),
              std::string::npos);
    EXPECT_EQ(count(applied, "<img "), 1u);  // the plot (the frame and star have no pictures)
    EXPECT_EQ(count(applied, "<tr><td>"), 2u + 14u);  // two rings, then the star's figures
    EXPECT_NE(applied.find("<td>8.00</td><td>1.2000</td><td>5.0000</td><td>4</td><td>filled</td>"),
              std::string::npos);
    EXPECT_NE(applied.find("<td>core flux corrected, uncorrected</td><td>4158, 4529 mJy</td>"),
              std::string::npos);

    CalibrationSummary few;
    few.source = "frame";
    few.reason = "too few calibration stars: 6, at least 8 needed";
    few.calibration_stars = 6;
    few.chosen_stars = 9;
    few.min_stars = 8;
    run.psf_calibration = few;
    entries[0].core_flux_corrected.reset();
    entries[0].core_flux_uncorrected.reset();
    const std::string none = report_html(run, entries, pictures, frame);
    EXPECT_NE(none.find("data-applied=\"false\" data-stars=\"6\" data-rings=\"0\""),
              std::string::npos);
    EXPECT_NE(none.find("No correction applied: too few calibration stars: 6, at least 8 needed"),
              std::string::npos);
    EXPECT_EQ(count(none, "<img "), 0u);
    EXPECT_EQ(none.find("core flux"), std::string::npos);
}

}  // namespace
}  // namespace pixelsalvager
