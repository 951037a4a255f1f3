#include "repair/core_repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <utility>

namespace pixelsalvager {
namespace {

using PixelSet = std::set<std::pair<int, int>>;

std::unique_ptr<ImagePlane> plane() { return std::make_unique<ImagePlane>(); }

// ---------------------------------------------------------------------------------
// Model and rectified cut-outs
// ---------------------------------------------------------------------------------

// A 21 x 21 cut-out whose measured values (1000 + i + 100 j), PSF values (i + 0.01 j,
// model = twice that) and flags are all distinguishable, so every rectified pixel
// names where it came from.
class RectifyCoreTest : public ::testing::Test {
protected:
    static constexpr int kN = 21;
    void SetUp() override {
        for (int j = 1; j <= kN; ++j) {
            for (int i = 1; i <= kN; ++i) {
                (*fit_data)(i, j) = 1000.0f + static_cast<float>(i + 100 * j);
                (*psf_grid)(i, j) = static_cast<float>(i) + 0.01f * static_cast<float>(j);
                (*fit_mask)(i, j) = 1;
            }
        }
        fit.fit_x = 11.0f;
        fit.fit_y = 11.0f;
        fit.fit_scale = 2.0f;
        fit.core_radius = 2.0f;
    }
    RectifiedCore run(float factor = 1.5f) {
        return rectify_core(fit, factor, kN, kN, *psf_grid, *fit_data, *fit_mask, *model_cut,
                            *rectify_cut);
    }
    float model(int i, int j) const { return (*psf_grid)(i, j) * fit.fit_scale; }
    /// The cut-out pixels whose rectified value is the model's.
    PixelSet from_model() const {
        PixelSet set;
        for (int j = 1; j <= kN; ++j)
            for (int i = 1; i <= kN; ++i)
                if ((*rectify_cut)(i, j) == model(i, j)) set.insert({i, j});
        return set;
    }

    FitResult fit;
    std::unique_ptr<ImagePlane> fit_data = plane();
    std::unique_ptr<ImagePlane> psf_grid = plane();
    std::unique_ptr<ImagePlane> model_cut = plane();
    std::unique_ptr<ImagePlane> rectify_cut = plane();
    std::unique_ptr<FlagPlane> fit_mask = std::make_unique<FlagPlane>();
};

TEST_F(RectifyCoreTest, CoreRadiusTwoAndFactorOneAndAHalfReplaceAThreePixelDisc) {
    const RectifiedCore core = run();
    EXPECT_EQ(core.replace_radius_px, 3.0f);
    // A radius-3 disc centred on a pixel centre holds 29 pixels; the four at exactly
    // 3 pixels along the axes belong to it.
    const PixelSet replaced = from_model();
    EXPECT_EQ(replaced.size(), 29u);
    for (const auto& p : {std::pair{14, 11}, {8, 11}, {11, 14}, {11, 8}})
        EXPECT_TRUE(replaced.count(p)) << p.first << "," << p.second;
    // sqrt(10) = 3.16 away: measured.
    EXPECT_EQ((*rectify_cut)(14, 12), (*fit_data)(14, 12));
}

TEST_F(RectifyCoreTest, ModelIsTheScaledPsfEverywhereIncludingPixelsWithoutPsfData) {
    (*psf_grid)(3, 4) = -999.0f;
    run();
    for (int j = 1; j <= kN; ++j)
        for (int i = 1; i <= kN; ++i) ASSERT_EQ((*model_cut)(i, j), model(i, j)) << i << "," << j;
    EXPECT_EQ((*model_cut)(3, 4), -1998.0f);
}

TEST_F(RectifyCoreTest, MaskedPixelsOutsideTheCoreTakeTheModelUsablePixelsKeepTheirValue) {
    // Flag 0 (no data, neighbour) and -1 (band disc) are both masked; 1 is usable.
    (*fit_mask)(2, 3) = 0;
    (*fit_mask)(20, 5) = -1;
    const RectifiedCore core = run();
    EXPECT_EQ((*rectify_cut)(2, 3), model(2, 3));
    EXPECT_EQ((*rectify_cut)(20, 5), model(20, 5));
    EXPECT_EQ(from_model().size(), 29u + 2u);
    EXPECT_EQ((*rectify_cut)(2, 4), (*fit_data)(2, 4));
    // Masked pixels outside the radius do not count towards the model peak: it is the
    // largest model value within 3 of (11, 11), at the disc's right-most pixel.
    EXPECT_EQ(core.model_peak, model(14, 11));
}

TEST_F(RectifyCoreTest, FractionalCentreReplacesPixelsAtExactlyTheRadius) {
    // Centre halfway between two pixel centres, radius 0.5: both are 0.5 away.
    fit.fit_x = 10.5f;
    fit.core_radius = 0.5f;
    const RectifiedCore core = run(1.0f);
    EXPECT_EQ(core.replace_radius_px, 0.5f);
    EXPECT_EQ(from_model(), (PixelSet{{10, 11}, {11, 11}}));
}

TEST_F(RectifyCoreTest, ModelPeakCountsThePixelOnTheRimAndNotBeyond) {
    (*psf_grid)(14, 11) = 500.0f;  // exactly 3 from the centre: inside
    (*psf_grid)(14, 12) = 900.0f;  // 3.16 from the centre: outside
    EXPECT_EQ(run().model_peak, 1000.0f);
}

TEST_F(RectifyCoreTest, ModelPeakIsZeroWithoutAPositiveModelValueInTheRadius) {
    for (int j = 1; j <= kN; ++j)
        for (int i = 1; i <= kN; ++i) (*psf_grid)(i, j) = -1.0f;
    (*psf_grid)(1, 1) = 50.0f;  // positive, but far outside the radius
    EXPECT_EQ(run().model_peak, 0.0f);
}

TEST_F(RectifyCoreTest, ZeroRadiusReplacesOnlyAPixelOnTheCentre) {
    fit.core_radius = 0.0f;
    EXPECT_EQ(run().replace_radius_px, 0.0f);
    EXPECT_EQ(from_model(), (PixelSet{{11, 11}}));
}

// ---------------------------------------------------------------------------------
// Cut-out peak
// ---------------------------------------------------------------------------------

TEST(FindCutPeak, BoxEndsAreTruncatedBelowAndRoundedAbove) {
    // fit (10.4, 20.6): columns trunc(5.4) = 5 .. round(15.4) = 15, rows trunc(15.6) =
    // 15 .. round(25.6) = 26. A lone positive pixel is found only inside the box.
    struct Case {
        int i, j;
        bool found;
    };
    const Case cases[] = {
        {5, 20, true},  {4, 20, false},  {15, 20, true}, {16, 20, false},
        {10, 15, true}, {10, 14, false}, {10, 26, true}, {10, 27, false},
    };
    for (const Case& c : cases) {
        auto cut = plane();
        (*cut)(c.i, c.j) = 7.0f;
        const CutPeak peak = find_cut_peak(*cut, 40, 40, 10.4f, 20.6f);
        if (c.found) {
            EXPECT_EQ(peak.x, static_cast<float>(c.i)) << c.i << "," << c.j;
            EXPECT_EQ(peak.y, static_cast<float>(c.j)) << c.i << "," << c.j;
        } else {
            EXPECT_EQ(peak.x, 10.4f) << c.i << "," << c.j;
            EXPECT_EQ(peak.y, 20.6f) << c.i << "," << c.j;
        }
    }
}

TEST(FindCutPeak, HalfPixelCentreRoundsTheUpperEndAwayFromZero) {
    // fit_x 10.5: columns 5 .. 16 (15.5 rounds up).
    auto cut = plane();
    (*cut)(16, 10) = 3.0f;
    const CutPeak peak = find_cut_peak(*cut, 40, 40, 10.5f, 10.0f);
    EXPECT_EQ(peak.x, 16.0f);
    EXPECT_EQ(peak.y, 10.0f);
}

TEST(FindCutPeak, FirstOfEqualMaximaInRowThenColumnOrderWins) {
    auto cut = plane();
    (*cut)(12, 11) = 9.0f;
    (*cut)(8, 12) = 9.0f;   // same value, later row
    (*cut)(14, 11) = 9.0f;  // same row, later column
    (*cut)(9, 10) = 8.0f;   // earlier, but lower
    const CutPeak peak = find_cut_peak(*cut, 21, 21, 11.0f, 11.0f);
    EXPECT_EQ(peak.x, 12.0f);
    EXPECT_EQ(peak.y, 11.0f);
}

TEST(FindCutPeak, WithoutAPositiveValueThePeakStaysAtTheFittedCentre) {
    auto cut = plane();
    for (int j = 1; j <= 21; ++j)
        for (int i = 1; i <= 21; ++i) (*cut)(i, j) = -947.0f;
    (*cut)(11, 11) = 0.0f;  // 0 is not above the starting best of 0
    const CutPeak peak = find_cut_peak(*cut, 21, 21, 10.7f, 11.2f);
    EXPECT_EQ(peak.x, 10.7f);
    EXPECT_EQ(peak.y, 11.2f);
}

TEST(FindCutPeak, BoxIsHeldWithinTheCutOut) {
    // A 9 x 9 cut-out with the fit near its corner: the box (columns 2 .. 12, rows
    // trunc(-3.5) = -3 .. 7) reaches beyond it. Values beyond the valid area, and the
    // plane's last column (which column 0 of the next row would address), are never
    // read.
    auto cut = plane();
    (*cut)(10, 5) = 100.0f;         // beyond sub_nx
    (*cut)(kPlaneDim, 1) = 100.0f;  // where (0, 2) would land
    (*cut)(3, 1) = 4.0f;            // the only pixel of the cut-out that is positive
    const CutPeak peak = find_cut_peak(*cut, 9, 9, 7.0f, 1.5f);
    EXPECT_EQ(peak.x, 3.0f);
    EXPECT_EQ(peak.y, 1.0f);
}

TEST(FindCutPeak, CentreThatIsNotANumberSearchesNothing) {
    auto cut = plane();
    (*cut)(5, 5) = 4.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const CutPeak peak = find_cut_peak(*cut, 9, 9, nan, 5.0f);
    EXPECT_TRUE(std::isnan(peak.x));
    EXPECT_EQ(peak.y, 5.0f);
}

// ---------------------------------------------------------------------------------
// Write-back
// ---------------------------------------------------------------------------------

// A 40 x 30 image. `image_copy` holds 1000 + c + 100 r; `image` equals it except over
// the cut-out's place, which holds stale values (-5, as after an earlier write of the
// same star; the caller keeps the two equal elsewhere); the rectified cut-out holds
// i + 0.01 j. Every pixel after the write-back must be either its `image_copy` value
// or sky + the rectified pixel it came from: a stale value left anywhere fails.
// Sentinels sit just outside the valid area.
class WriteBackTest : public ::testing::Test {
protected:
    static constexpr int kNx = 40;
    static constexpr int kNy = 30;
    static constexpr float kSky = 0.5f;
    static constexpr float kSentinel = -12345.0f;

    void SetUp() override {
        for (int r = 1; r <= kNy + 1; ++r) {
            for (int c = 1; c <= kNx + 8; ++c) {
                const bool valid = c <= kNx && r <= kNy;
                (*image_copy)(c, r) = valid ? copy_value(c, r) : kSentinel;
                (*image)(c, r) = valid ? copy_value(c, r) : kSentinel;
            }
            (*image)(kPlaneDim, r) = kSentinel;  // where column 0 of row r + 1 would land
        }
        for (int j = 1; j <= 30; ++j)
            for (int i = 1; i <= 30; ++i)
                (*rectify)(i, j) = static_cast<float>(i) + 0.01f * static_cast<float>(j);
        // A 21 x 21 cut-out over image columns 11..31 and rows 6..26.
        region.cutout_bounds = {11, 31, 6, 26};
        region.sub_nx = 21;
        region.sub_ny = 21;
        region.cut_peak_x = 11.0f;
        region.cut_peak_y = 11.0f;
        region.replace_radius_px = 3.0f;
        region.star_sky = kSky;
        region.band = 2;
    }
    static float copy_value(int c, int r) { return 1000.0f + static_cast<float>(c + 100 * r); }

    /// The cut-out pixels written into the image; fails on any pixel that holds
    /// neither its copy value nor its rectified value, and on a changed sentinel.
    PixelSet written() const {
        PixelSet set;
        const CutoutBounds& b = region.cutout_bounds;
        for (int r = 1; r <= kNy; ++r) {
            for (int c = 1; c <= kNx; ++c) {
                const float v = (*image)(c, r);
                if (v == copy_value(c, r)) continue;
                const int i = c - b.first_col + 1;
                const int j = r - b.first_row + 1;
                if (i < 1 || j < 1 || i > region.sub_nx || j > region.sub_ny) {
                    ADD_FAILURE() << "image pixel " << c << "," << r << " outside the cut-out";
                    continue;
                }
                EXPECT_EQ(v, kSky + (*rectify)(i, j)) << "image pixel " << c << "," << r;
                set.insert({i, j});
            }
        }
        for (int r = 1; r <= kNy + 1; ++r) {
            for (int c = kNx + 1; c <= kNx + 8; ++c)
                EXPECT_EQ((*image)(c, r), kSentinel) << c << "," << r;
            EXPECT_EQ((*image)(kPlaneDim, r), kSentinel) << r;
        }
        for (int c = 1; c <= kNx; ++c) EXPECT_EQ((*image)(c, kNy + 1), kSentinel) << c;
        return set;
    }
    void run() {
        // Stale values over the cut-out's place, as far as it lies on the image.
        const CutoutBounds& b = region.cutout_bounds;
        for (int r = std::max<int>(b.first_row, 1); r <= std::min<int>(b.last_row, kNy); ++r)
            for (int c = std::max<int>(b.first_col, 1); c <= std::min<int>(b.last_col, kNx); ++c)
                (*image)(c, r) = -5.0f;
        write_back(region, *rectify, *image_copy, kNx, kNy, *image);
    }

    /// Cut-out pixels within `radius` of (x, y), by brute force over the cut-out.
    PixelSet disc(float x, float y, double radius) const {
        PixelSet set;
        for (int j = 1; j <= region.sub_ny; ++j)
            for (int i = 1; i <= region.sub_nx; ++i)
                if (std::hypot(i - static_cast<double>(x), j - static_cast<double>(y)) <= radius)
                    set.insert({i, j});
        return set;
    }

    WriteBackRegion region;
    std::unique_ptr<ImagePlane> image = plane();
    std::unique_ptr<ImagePlane> image_copy = plane();
    std::unique_ptr<ImagePlane> rectify = plane();
};

TEST_F(WriteBackTest, Band2WritesOnlyTheDiscOnePixelWiderThanTheReplacementRadius) {
    run();
    const PixelSet set = written();
    // Radius 3 + 1 = 4 around a pixel centre: 49 pixels, the rim at exactly 4 included.
    EXPECT_EQ(set.size(), 49u);
    EXPECT_EQ(set, disc(11.0f, 11.0f, 4.0));
    EXPECT_TRUE(set.count({15, 11}));
    EXPECT_FALSE(set.count({24, 11}));
}

TEST_F(WriteBackTest, Bands3And4AlsoWriteTheThreeBandDiscsBesideThePeak) {
    for (const int band : {3, 4}) {
        SetUp();
        region.band = band;
        region.cut_peak_x = 6.0f;  // all three band discs (to column 21.5) on the cut-out
        run();
        const PixelSet set = written();
        // 49 in the peak disc, 21 in each band disc (radii 2.75, 2.5, 2.5 about pixel
        // centres); the first band disc overlaps the peak disc: 100 in all.
        EXPECT_EQ(set.size(), 100u) << "band " << band;
        PixelSet expected = disc(6.0f, 11.0f, 4.0);
        for (const auto& [dx, r] : {std::pair{4.0f, 2.75}, {8.0f, 2.5}, {13.0f, 2.5}}) {
            const PixelSet band_disc = disc(6.0f + dx, 11.0f, r);
            EXPECT_EQ(band_disc.size(), 21u);
            expected.insert(band_disc.begin(), band_disc.end());
        }
        EXPECT_EQ(set, expected) << "band " << band;
        // 13 columns right of the peak on its row, and that disc's rim at 2.5.
        EXPECT_TRUE(set.count({19, 11}));
        EXPECT_TRUE(set.count({21, 11}));
        EXPECT_FALSE(set.count({19, 14}));
    }
}

TEST_F(WriteBackTest, Band1AndBandZeroWriteNoBandDiscs) {
    for (const int band : {0, 1}) {
        SetUp();
        region.band = band;
        run();
        EXPECT_EQ(written(), disc(11.0f, 11.0f, 4.0)) << "band " << band;
    }
}

TEST_F(WriteBackTest, DiscFollowsAFractionalPeak) {
    // No positive rectified value left the peak at the fitted centre (10.5, 10.5).
    region.cut_peak_x = 10.5f;
    region.cut_peak_y = 10.5f;
    run();
    const PixelSet set = written();
    EXPECT_EQ(set.size(), 52u);
    EXPECT_EQ(set, disc(10.5f, 10.5f, 4.0));
}

TEST_F(WriteBackTest, EmptyCutoutBoundsWriteNothing) {
    region.cutout_bounds = {};
    run();
    EXPECT_TRUE(written().empty());
}

TEST_F(WriteBackTest, DiscIsCutByTheCutOutEdgeEvenWhereTheImageGoesOn) {
    // Peak on cut-out column 2: the disc would reach image columns 8..10, left of the
    // cut-out; those image pixels keep their copy values (written() fails otherwise).
    region.cut_peak_x = 2.0f;
    run();
    EXPECT_EQ(written(), disc(2.0f, 11.0f, 4.0));  // disc() spans the cut-out only
    EXPECT_EQ((*image)(10, 16), copy_value(10, 16));
}

TEST_F(WriteBackTest, DiscReachingPastTheLeftAndTopEdgesIsCutByTheImage) {
    // Cut-out over columns -4..16 and rows -9..11 (a star near the corner); the peak
    // at cut-out (6, 11) is image (1, 1). Only the image pixels of the disc change;
    // nothing lands before column 1 (which would be the plane's last column of the
    // row before).
    region.cutout_bounds = {-4, 16, -9, 11};
    region.cut_peak_x = 6.0f;
    region.cut_peak_y = 11.0f;
    run();
    const PixelSet set = written();
    PixelSet expected;
    for (const auto& p : disc(6.0f, 11.0f, 4.0))
        if (p.first >= 6 && p.second >= 11) expected.insert(p);
    // The quarter of the radius-4 disc on the image, its two edges included:
    // 5 + 4 + 4 + 3 + 1 = 17 pixels (columns 1 to 5).
    EXPECT_EQ(expected.size(), 17u);
    EXPECT_EQ(set, expected);
}

TEST_F(WriteBackTest, DiscReachingPastTheRightAndBottomEdgesIsCutByTheImage) {
    // Cut-out over columns 26..46 and rows 16..36; the peak at cut-out (14, 14) is
    // image (39, 29). Columns 41..46 and row 31 lie beyond the valid area.
    region.cutout_bounds = {26, 46, 16, 36};
    region.cut_peak_x = 14.0f;
    region.cut_peak_y = 14.0f;
    region.band = 3;
    run();
    const PixelSet set = written();
    PixelSet expected;
    for (const auto& p : disc(14.0f, 14.0f, 4.0))
        if (p.first + 25 <= kNx && p.second + 15 <= kNy) expected.insert(p);
    for (const auto& p : disc(18.0f, 14.0f, 2.75))
        if (p.first + 25 <= kNx && p.second + 15 <= kNy) expected.insert(p);
    EXPECT_EQ(set, expected);
}

TEST_F(WriteBackTest, BoundsWiderThanTheCutOutReadNoPixelBeyondIt) {
    // Bounds that claim 25 columns for a 21-column cut-out: only the 21 are used.
    region.cutout_bounds = {11, 35, 6, 26};
    region.cut_peak_x = 21.0f;
    region.replace_radius_px = 5.0f;
    (*rectify)(22, 11) = 1.0e6f;  // beyond sub_nx
    run();
    for (const auto& p : written()) EXPECT_LE(p.first, 21);
}

}  // namespace
}  // namespace pixelsalvager
