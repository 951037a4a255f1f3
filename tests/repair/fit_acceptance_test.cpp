#include "repair/fit_acceptance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "stats/clipped_stats.h"
#include "stats/histogram_stats.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

using Lines = std::vector<std::string>;

Lines split_lines(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The console and an open log, as in a verbose run; the log's own first line (the
// image name) is dropped when it is read back.
struct Reports {
    testing::TempDir dir;
    std::ostringstream console_text;
    Messages messages{console_text};

    Reports() { messages.open_log(dir.file("log"), "r1_bcd.fits"); }
    Lines console() const { return split_lines(console_text.str()); }
    Lines log() {
        messages.commit_log();
        Lines lines = split_lines(testing::read_text(dir.file("log")));
        lines.erase(lines.begin());
        return lines;
    }
};

/// A fit that passes every test: no offset, a spread well below the scale.
FitResult good_fit() {
    FitResult fit;
    fit.start_x = fit.fit_x = 10.5f;
    fit.start_y = fit.fit_y = 10.5f;
    fit.fit_scale = 2.0f;
    fit.fit_spread = 0.1f;
    fit.fsig = 0.05f;
    fit.core_radius = 2.0f;
    return fit;
}

// ---------------------------------------------------------------------------------
// Residual test
// ---------------------------------------------------------------------------------

TEST(ResidualTest, RejectsOnlyWhenBothWidthsExceedTheThreshold) {
    const float t = 0.3333f;
    const float above = std::nextafter(t, 1.0f);
    struct Case {
        float fsig, hsig;
        bool rejected;
    };
    const Case cases[] = {
        {0.5f, 0.2f, false}, {0.5f, 0.4f, true}, {0.2f, 0.5f, false},  {t, 0.5f, false},
        {0.5f, t, false},    {t, t, false},      {above, above, true}, {above, t, false},
        {0.0f, 0.0f, false}, {9.9f, 9.9f, true},
    };
    for (const Case& c : cases) {
        FitResult fit = good_fit();
        fit.fsig = c.fsig;
        AcceptanceResult result;
        Reports reports;
        const Rejection reason = judge_fit(fit, c.hsig, t, result, reports.messages, true);
        EXPECT_EQ(reason, c.rejected ? Rejection::residual : Rejection::none)
            << "fsig " << c.fsig << " hsig " << c.hsig;
    }
}

TEST(ResidualTest, WidthsAreCappedAtNinePointNineBeforeTheTest) {
    // hsig 12 and fsig 15 become 9.9: a threshold of 9.9 is then not exceeded.
    FitResult fit = good_fit();
    fit.fsig = 15.0f;
    AcceptanceResult result;
    Reports reports;
    EXPECT_EQ(judge_fit(fit, 12.0f, 9.9f, result, reports.messages, true), Rejection::none);
    EXPECT_EQ(result.hsig, 9.9f);
    EXPECT_EQ(result.fsig, 9.9f);
    // Just below 9.9 both capped figures fail, and the messages show the capped values.
    Reports rejecting;
    EXPECT_EQ(judge_fit(fit, 12.0f, 9.8f, result, rejecting.messages, true), Rejection::residual);
    EXPECT_EQ(rejecting.console(), (Lines{"** REJECT (fsig, hsig, threshold) = 9.9 9.9 9.8"}));
    EXPECT_EQ(rejecting.log(), (Lines{" **reject  (fsig, hsig, threshold) = 9.9 9.9 9.8"}));
}

TEST(ResidualTest, SmallWidthsAreKeptAsTheyAre) {
    FitResult fit = good_fit();
    fit.fsig = 0.125f;
    AcceptanceResult result;
    Reports reports;
    judge_fit(fit, 0.0625f, 0.3333f, result, reports.messages, true);
    EXPECT_EQ(result.hsig, 0.0625f);
    EXPECT_EQ(result.fsig, 0.125f);
}

TEST(ResidualTest, RejectionLinesOnConsoleAndLog) {
    FitResult fit = good_fit();
    fit.fsig = 0.5f;
    AcceptanceResult result;
    Reports reports;
    judge_fit(fit, 0.4f, 0.3333f, result, reports.messages, true);
    EXPECT_EQ(reports.console(), (Lines{"** REJECT (fsig, hsig, threshold) = 0.5 0.4 0.3333"}));
    EXPECT_EQ(reports.log(), (Lines{" **reject  (fsig, hsig, threshold) = 0.5 0.4 0.3333"}));
}

// ---------------------------------------------------------------------------------
// Position test
// ---------------------------------------------------------------------------------

TEST(PositionTest, OffsetsUpToTenPixelsPassAlongEitherAxis) {
    struct Case {
        float fit_x, fit_y;  // start centre (10.5, 10.5)
        bool rejected;
    };
    const Case cases[] = {
        {20.5f, 10.5f, false},   // +10 exactly
        {20.501f, 10.5f, true},  // +10.001
        {0.5f, 10.5f, false},    // -10
        {0.499f, 10.5f, true},   // -10.001
        {10.5f, 20.5f, false},  {10.5f, 20.501f, true}, {10.5f, 0.5f, false},
        {10.5f, 0.499f, true},  {20.5f, 0.5f, false},  // both at the limit
    };
    for (const Case& c : cases) {
        FitResult fit = good_fit();
        fit.fit_x = c.fit_x;
        fit.fit_y = c.fit_y;
        AcceptanceResult result;
        Reports reports;
        EXPECT_EQ(judge_fit(fit, 0.0f, 0.3333f, result, reports.messages, true),
                  c.rejected ? Rejection::offset : Rejection::none)
            << c.fit_x << "," << c.fit_y;
        EXPECT_EQ(result.offset_x, c.fit_x - 10.5f);
        EXPECT_EQ(result.offset_y, c.fit_y - 10.5f);
    }
}

TEST(PositionTest, OffsetLinesOnConsoleAndLogForAStarThatPasses) {
    FitResult fit = good_fit();
    fit.fit_x = 13.0f;   // +2.5
    fit.fit_y = 10.25f;  // -0.25
    AcceptanceResult result;
    Reports reports;
    EXPECT_EQ(judge_fit(fit, 0.0f, 0.3333f, result, reports.messages, true), Rejection::none);
    EXPECT_EQ(reports.console(),
              (Lines{"", " position offset from target (BCD units) 2.5 -0.25", ""}));
    // The log holds the offsets in fixed layout, 10 wide with 3 decimals.
    EXPECT_EQ(reports.log(),
              (Lines{" position offset from target (BCD units)      2.500    -0.250"}));
}

TEST(PositionTest, RejectionRepeatsTheOffsetsOnTheConsole) {
    FitResult fit = good_fit();
    fit.fit_x = 23.0f;  // +12.5
    fit.fit_y = 10.25f;
    AcceptanceResult result;
    Reports reports;
    EXPECT_EQ(judge_fit(fit, 0.0f, 0.3333f, result, reports.messages, true), Rejection::offset);
    const std::string offsets = " position offset from target (BCD units) 12.5 -0.25";
    const std::string crazy = " **reject -- crazy position offsets; bad pixels are probably nearby";
    EXPECT_EQ(reports.console(), (Lines{"", offsets, "", offsets, crazy}));
    EXPECT_EQ(reports.log(),
              (Lines{" position offset from target (BCD units)     12.500    -0.250", crazy}));
}

// ---------------------------------------------------------------------------------
// Spread test
// ---------------------------------------------------------------------------------

TEST(SpreadTest, ScaleMustExceedItsSpread) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float scale, spread;
        bool rejected;
    };
    const Case cases[] = {
        {"spread below the scale", 2.0f, 1.999f, false},
        {"spread equal to the scale: q = 0", 2.0f, 2.0f, true},
        {"spread above the scale", 2.0f, 2.5f, true},
        {"no crater rim: q = 1 - 999999", 1.0f, 999999.0f, true},
        {"negative scale, first quotient positive, second negative", -2.0f, 3.0f, true},
        {"negative scale, both quotients positive", -2.0f, 1.0f, false},
        {"zero scale and spread: not a number passes", 0.0f, 0.0f, false},
        {"spread not a number passes", 2.0f, nan, false},
    };
    for (const Case& c : cases) {
        FitResult fit = good_fit();
        fit.fit_scale = c.scale;
        fit.fit_spread = c.spread;
        AcceptanceResult result;
        Reports reports;
        EXPECT_EQ(judge_fit(fit, 0.0f, 0.3333f, result, reports.messages, true),
                  c.rejected ? Rejection::spread : Rejection::none)
            << c.name;
    }
}

TEST(SpreadTest, RejectionIsWrittenToTheLogOnlyWithItsQuotient) {
    struct Case {
        float scale, spread;
        std::string log_line;
    };
    const Case cases[] = {
        {2.0f, 2.0f, " **reject -- bad fit 0"},
        {1.0f, 999999.0f, " **reject -- bad fit -999998"},
        {-2.0f, 3.0f, " **reject -- bad fit -0.5"},  // (scale + spread) / scale
    };
    for (const Case& c : cases) {
        FitResult fit = good_fit();
        fit.fit_scale = c.scale;
        fit.fit_spread = c.spread;
        AcceptanceResult result;
        Reports reports;
        judge_fit(fit, 0.0f, 0.3333f, result, reports.messages, true);
        // The console holds only the position test's lines.
        EXPECT_EQ(reports.console(),
                  (Lines{"", " position offset from target (BCD units) 0 0", ""}));
        const Lines log = reports.log();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1], c.log_line);
    }
}

TEST(JudgeFit, TestsRunInOrderAndTheFirstFailureDecides) {
    // Fails the residual, position and spread tests at once: residual is reported.
    FitResult fit = good_fit();
    fit.fsig = 1.0f;
    fit.fit_x = 30.0f;
    fit.fit_spread = 5.0f;
    AcceptanceResult result;
    Reports reports;
    EXPECT_EQ(judge_fit(fit, 1.0f, 0.3333f, result, reports.messages, true), Rejection::residual);
    // Passing the residual test, the position test decides before the spread test.
    fit.fsig = 0.1f;
    EXPECT_EQ(judge_fit(fit, 1.0f, 0.3333f, result, reports.messages, true), Rejection::offset);
}

TEST(JudgeFit, QuietOutsideVerboseMode) {
    const FitResult fits[] = {
        [] {
            FitResult f = good_fit();
            f.fsig = 1.0f;
            return f;
        }(),
        [] {
            FitResult f = good_fit();
            f.fit_x = 30.0f;
            return f;
        }(),
        [] {
            FitResult f = good_fit();
            f.fit_spread = 5.0f;
            return f;
        }(),
        good_fit(),
    };
    for (const FitResult& fit : fits) {
        AcceptanceResult result;
        Reports reports;
        judge_fit(fit, 1.0f, 0.3333f, result, reports.messages, false);
        EXPECT_TRUE(reports.console().empty());
        EXPECT_TRUE(reports.log().empty());
    }
}

// ---------------------------------------------------------------------------------
// Residual statistics
// ---------------------------------------------------------------------------------

TEST(ResidualHsig, KeepsRatiosStrictlyBetweenZeroAndNineTimesTheScale) {
    // Scale 2: ratio 0 (v = 0), 18 (v = 9) and -999 drop out; 17.98 (v = 8.99),
    // 0.002 (v = 0.001) and 2 (v = 1) count.
    auto ratio = std::make_unique<ImagePlane>();
    const float values[] = {0.0f, 18.0f, -999.0f, 17.98f, 0.002f, 2.0f, 2.0f, 2.0f};
    for (int i = 1; i <= 8; ++i) (*ratio)(i, 1) = values[i - 1];
    (*ratio)(9, 1) = 2.0f;  // beyond the cut-out: not read
    Reports reports;
    residual_hsig(*ratio, 8, 1, 2.0f, reports.messages, true);
    const Lines console = reports.console();
    ASSERT_EQ(console.size(), 3u);
    EXPECT_EQ(console[0], "residual image stats");
    EXPECT_EQ(console[1].substr(0, 3), " 5 ");
}

TEST(ResidualHsig, FewerThanThreeValuesLeaveHsigAtZero) {
    // vecstats gives -9999 for all three results; the histogram window then runs from
    // 89991 down to -109989 and accepts nothing.
    auto ratio = std::make_unique<ImagePlane>();
    for (int j = 1; j <= 5; ++j)
        for (int i = 1; i <= 5; ++i) (*ratio)(i, j) = -999.0f;
    (*ratio)(2, 2) = 2.0f;
    (*ratio)(3, 3) = 2.2f;
    Reports reports;
    EXPECT_EQ(residual_hsig(*ratio, 5, 5, 2.0f, reports.messages, true), 0.0f);
    EXPECT_EQ(reports.console(), (Lines{"residual image stats", " 2 -9999 -9999 -9999", "hsig 0"}));
    EXPECT_TRUE(reports.log().empty());
}

TEST(ResidualHsig, UniformRatioHasZeroWidth) {
    // A star that follows the PSF exactly: every residual is 1, the clipped rms is 0,
    // the histogram window is empty and hsig stays 0.
    auto ratio = std::make_unique<ImagePlane>();
    for (int j = 1; j <= 9; ++j)
        for (int i = 1; i <= 9; ++i) (*ratio)(i, j) = 3.0f;
    Reports reports;
    EXPECT_EQ(residual_hsig(*ratio, 9, 9, 3.0f, reports.messages, true), 0.0f);
    EXPECT_EQ(reports.console(), (Lines{"residual image stats", " 81 1 0 1", "hsig 0"}));
}

TEST(ResidualHsig, MeasuresTheWidthOfNormallyScatteredResiduals) {
    // 41 x 41 residuals 1 + 0.05 g, g standard normal, behind a ratio scale of 4.
    // Half the 16 % to 84 % distance estimates sigma = 0.05. A 16 % point of n = 1681
    // values has a standard error of sqrt(0.16 * 0.84 / n) / phi(1) sigma = 0.037
    // sigma = 0.0018 (phi the normal density); half the distance of two such points
    // about 0.0013. Interpolating in 0.02 bins holding dozens of values each adds
    // well under 0.001. 0.005 allows three standard errors and the binning.
    std::mt19937 random(12345);
    std::normal_distribution<double> normal(0.0, 1.0);
    auto ratio = std::make_unique<ImagePlane>();
    std::vector<float> residuals;
    for (int j = 1; j <= 41; ++j) {
        for (int i = 1; i <= 41; ++i) {
            const float v = static_cast<float>(1.0 + 0.05 * normal(random));
            (*ratio)(i, j) = 4.0f * v;
            residuals.push_back((*ratio)(i, j) / 4.0f);
        }
    }
    Reports reports;
    const float hsig = residual_hsig(*ratio, 41, 41, 4.0f, reports.messages, true);
    EXPECT_NEAR(hsig, 0.05f, 0.005f) << "hsig " << hsig;

    // The same figure from the two statistics with the documented settings: vecstats
    // with 7 passes from 0 .. 5, then histstats with 5 passes, median -/+ 10 rms,
    // bins of 0.02.
    std::vector<float> work(residuals.size());
    float lo = 0.0f;
    float hi = 5.0f;
    const VecStats clipped = vecstats(residuals, work, 7, lo, hi);
    float hlo = static_cast<float>(static_cast<double>(clipped.median) - 10.0 * clipped.rms);
    float hhi = static_cast<float>(static_cast<double>(clipped.median) + 10.0 * clipped.rms);
    float binsize = 0.02f;
    float median = 0.0f;
    float width = 0.0f;
    histstats(residuals, work, 5, hlo, hhi, binsize, median, width);
    EXPECT_EQ(hsig, width);
    // The console shows the uncapped figure, in a form that reads back exactly.
    const std::string line = reports.console().back();
    ASSERT_EQ(line.substr(0, 5), "hsig ");
    EXPECT_EQ(std::stof(line.substr(5)), hsig);
}

// ---------------------------------------------------------------------------------
// The whole step
// ---------------------------------------------------------------------------------

// A 21 x 21 cut-out of a star that follows its PSF, 100 / (1 + d^2) about the
// fitted centre (11, 11), scaled by 2, with its saturated core (d <= 2) masked. The
// start centre is the cut-out's middle corner (10.5, 10.5). The model and rectified
// planes start with a sentinel so that an untouched plane can be told.
class AcceptFitTest : public ::testing::Test {
protected:
    static constexpr int kN = 21;
    static constexpr float kUntouched = -4242.0f;

    void SetUp() override {
        fit = good_fit();
        fit.fit_x = 11.0f;
        fit.fit_y = 11.0f;
        for (int j = 1; j <= kN; ++j) {
            for (int i = 1; i <= kN; ++i) {
                const float d2 = static_cast<float>((i - 11) * (i - 11) + (j - 11) * (j - 11));
                const float psf = 100.0f / (1.0f + d2);
                (*psf_grid)(i, j) = psf;
                const bool core = d2 <= 4.0f;
                (*fit_data)(i, j) = core ? -947.0f : 2.0f * psf;
                (*fit_mask)(i, j) = core ? 0 : 1;
                (*ratio)(i, j) = core ? -999.0f : (*fit_data)(i, j) / psf;
                (*model_cut)(i, j) = kUntouched;
                (*rectify_cut)(i, j) = kUntouched;
            }
        }
        input.fit_sig_threshold = 0.3333f;
        input.replace_radius_factor = 1.5f;
        input.cutout_bounds = {101, 121, 201, 221};
        input.star_sky = 3.0f;
        input.band = 2;
        input.sub_nx = kN;
        input.sub_ny = kN;
        input.verbose = true;
    }
    /// Marks cut-out pixel (i, j) as masked, as a neighbour's disc would.
    void mask(int i, int j) {
        (*fit_data)(i, j) = -947.0f;
        (*fit_mask)(i, j) = 0;
        (*ratio)(i, j) = -999.0f;
    }
    AcceptanceResult run() {
        const AcceptancePlanes planes{*fit_data, *fit_mask,  *psf_grid,
                                      *ratio,    *model_cut, *rectify_cut};
        return accept_fit(input, fit, planes, reports.messages);
    }
    bool planes_untouched() const {
        for (int j = 1; j <= kN; ++j)
            for (int i = 1; i <= kN; ++i)
                if ((*model_cut)(i, j) != kUntouched || (*rectify_cut)(i, j) != kUntouched)
                    return false;
        return true;
    }

    FitResult fit;
    AcceptanceInput input;
    Reports reports;
    std::unique_ptr<ImagePlane> fit_data = std::make_unique<ImagePlane>();
    std::unique_ptr<FlagPlane> fit_mask = std::make_unique<FlagPlane>();
    std::unique_ptr<ImagePlane> psf_grid = std::make_unique<ImagePlane>();
    std::unique_ptr<ImagePlane> ratio = std::make_unique<ImagePlane>();
    std::unique_ptr<ImagePlane> model_cut = std::make_unique<ImagePlane>();
    std::unique_ptr<ImagePlane> rectify_cut = std::make_unique<ImagePlane>();
};

TEST_F(AcceptFitTest, AcceptedStarGetsItsCutOutsRadiusAndPeak) {
    const AcceptanceResult result = run();
    EXPECT_FALSE(result.rejected);
    EXPECT_EQ(result.reason, Rejection::none);
    EXPECT_EQ(result.mask_radius, 0.0f);
    EXPECT_EQ(result.hsig, 0.0f);  // every residual is exactly 1
    EXPECT_EQ(result.fsig, 0.05f);
    EXPECT_EQ(result.offset_x, 0.5f);
    EXPECT_EQ(result.offset_y, 0.5f);
    EXPECT_EQ(result.replace_radius_px, 3.0f);
    EXPECT_EQ(result.model_peak, 200.0f);  // the PSF's 100 at the centre, scaled by 2
    EXPECT_EQ(result.cut_peak_x, 11.0f);
    EXPECT_EQ(result.cut_peak_y, 11.0f);
    // The masked core now holds the model; the wings, equal to the model, too.
    for (int j = 1; j <= kN; ++j) {
        for (int i = 1; i <= kN; ++i) {
            ASSERT_EQ((*model_cut)(i, j), 2.0f * (*psf_grid)(i, j));
            ASSERT_EQ((*rectify_cut)(i, j), (*model_cut)(i, j));
        }
    }
    // 441 pixels less the 13 of the masked core give residuals of exactly 1.
    EXPECT_EQ(reports.console(), (Lines{"residual image stats", " 428 1 0 1", "hsig 0", "",
                                        " position offset from target (BCD units) 0.5 0.5", "",
                                        "radius to replace with rectify: 4 BCD pixels"}));
    EXPECT_EQ(reports.log(),
              (Lines{" position offset from target (BCD units)      0.500     0.500"}));
}

TEST_F(AcceptFitTest, FailedFitIsRejectedBeforeAnyStatistics) {
    fit.rejected = true;
    const AcceptanceResult result = run();
    EXPECT_TRUE(result.rejected);
    EXPECT_EQ(result.reason, Rejection::no_fit);
    EXPECT_EQ(result.mask_radius, 12.0f);
    EXPECT_TRUE(planes_untouched());
    EXPECT_EQ(reports.console(), (Lines{" **reject -- bad fit "}));
    EXPECT_EQ(reports.log(), (Lines{" **reject -- bad fit "}));
}

TEST_F(AcceptFitTest, FitWithoutACraterRimFailsTheSpreadTest) {
    // The fit wrote only its scale (1) and spread (999999); the driver had cleared the
    // ratio image to -999, the centre to the start centre and fsig to 0.
    fit.fit_scale = 1.0f;
    fit.fit_spread = 999999.0f;
    fit.fsig = 0.0f;
    fit.fit_x = fit.start_x;
    fit.fit_y = fit.start_y;
    for (int j = 1; j <= kN; ++j)
        for (int i = 1; i <= kN; ++i) (*ratio)(i, j) = -999.0f;
    const AcceptanceResult result = run();
    EXPECT_TRUE(result.rejected);
    EXPECT_EQ(result.reason, Rejection::spread);
    EXPECT_EQ(result.mask_radius, 12.0f);
    EXPECT_TRUE(planes_untouched());
    EXPECT_EQ(reports.console(), (Lines{"residual image stats", " 0 -9999 -9999 -9999", "hsig 0",
                                        "", " position offset from target (BCD units) 0 0", ""}));
    EXPECT_EQ(reports.log(), (Lines{" position offset from target (BCD units)      0.000     0.000",
                                    " **reject -- bad fit -999998"}));
}

TEST_F(AcceptFitTest, EveryRejectionSetsTheMaskRadiusAndLeavesThePlanes) {
    struct Case {
        const char* name;
        void (*spoil)(FitResult&, ImagePlane& ratio);
        Rejection reason;
    };
    const Case cases[] = {
        {"bad fit", [](FitResult& f, ImagePlane&) { f.rejected = true; }, Rejection::no_fit},
        {"residual",
         [](FitResult& f, ImagePlane& ratio) {
             // Residuals of 0.5 and 1.5 in a checkerboard: hsig about 0.5.
             f.fsig = 0.5f;
             for (int j = 1; j <= kN; ++j)
                 for (int i = 1; i <= kN; ++i)
                     if (ratio(i, j) > 0) ratio(i, j) = (i + j) % 2 == 0 ? 1.0f : 3.0f;
         },
         Rejection::residual},
        {"position", [](FitResult& f, ImagePlane&) { f.fit_x = 21.5f; }, Rejection::offset},
        {"spread", [](FitResult& f, ImagePlane&) { f.fit_spread = 2.0f; }, Rejection::spread},
    };
    for (const Case& c : cases) {
        SetUp();
        c.spoil(fit, *ratio);
        const AcceptanceResult result = run();
        EXPECT_TRUE(result.rejected) << c.name;
        EXPECT_EQ(result.reason, c.reason) << c.name;
        EXPECT_EQ(result.mask_radius, 12.0f) << c.name;
        EXPECT_TRUE(planes_untouched()) << c.name;
    }
}

TEST_F(AcceptFitTest, FsigAloneAboveTheThresholdDoesNotReject) {
    fit.fsig = 0.5f;  // every residual is 1, so hsig is 0
    const AcceptanceResult result = run();
    EXPECT_FALSE(result.rejected);
    EXPECT_EQ(result.fsig, 0.5f);
    EXPECT_EQ(result.hsig, 0.0f);
}

TEST_F(AcceptFitTest, QuietOutsideVerboseMode) {
    input.verbose = false;
    run();
    fit.rejected = true;
    run();
    EXPECT_TRUE(reports.console().empty());
    EXPECT_TRUE(reports.log().empty());
}

TEST_F(AcceptFitTest, MaskedNeighbourPixelsReachTheImageOnlyInsideTheWrittenDiscs) {
    // Masked pixels outside the replacement radius (3): (14, 13) at sqrt(13) = 3.6
    // from the peak, inside the written disc (4); (11, 17) at 6, outside it; (19, 11),
    // 8 columns right of the peak, on the second band disc.
    mask(14, 13);
    mask(11, 17);
    mask(19, 11);
    for (const int band : {2, 3}) {
        input.band = band;
        const AcceptanceResult result = run();
        ASSERT_FALSE(result.rejected);
        for (const auto& [i, j] : {std::pair{14, 13}, {11, 17}, {19, 11}})
            EXPECT_EQ((*rectify_cut)(i, j), (*model_cut)(i, j)) << i << "," << j;

        const int image_nx = 200;
        const int image_ny = 250;
        auto image = std::make_unique<ImagePlane>();
        auto image_copy = std::make_unique<ImagePlane>();
        for (int r = 1; r <= image_ny; ++r)
            for (int c = 1; c <= image_nx; ++c) (*image_copy)(c, r) = (*image)(c, r) = 7.25f;
        write_back(write_back_region(input, result), *rectify_cut, *image_copy, image_nx, image_ny,
                   *image);
        // Cut-out pixel (i, j) is image pixel (100 + i, 200 + j).
        const auto image_at = [&](int i, int j) { return (*image)(100 + i, 200 + j); };
        EXPECT_EQ(image_at(14, 13), 3.0f + (*model_cut)(14, 13));
        EXPECT_EQ(image_at(11, 17), 7.25f);
        EXPECT_EQ(image_at(19, 11), band == 3 ? 3.0f + (*model_cut)(19, 11) : 7.25f);
        EXPECT_EQ(image_at(11, 11), 3.0f + 200.0f);  // the repaired core, sky restored

        int changed = 0;
        for (int r = 1; r <= image_ny; ++r)
            for (int c = 1; c <= image_nx; ++c) changed += (*image)(c, r) != 7.25f;
        // The radius-4 disc holds 49 pixels. In band 3 the first two band discs add 30
        // (they overlap the disc by 10 pixels and each other by 2); the third, centred
        // 13 columns right of the peak, lies beyond the cut-out's last column.
        EXPECT_EQ(changed, band == 3 ? 79 : 49) << "band " << band;
    }
}

}  // namespace
}  // namespace pixelsalvager
