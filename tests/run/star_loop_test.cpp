// The steps of the star loop on small in-memory images whose answers are known.

#include "run/star_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "products/source_table.h"
#include "repair/pixel_markers.h"
#include "run/star_files.h"
#include "support/fits_fixture.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

// A run as image set-up leaves it: a 100 x 100 image of sky 1.0 with 1 DN per MJy/sr
// and 1 electron per DN (so peak values read directly as DN), a local annulus of 3 to
// 5 pixels, a cut-out radius of 10.4 pixels, a star list and a verbose log.
struct LoopRun {
    testing::TempDir dir;
    std::unique_ptr<WorkPlanes> planes = std::make_unique<WorkPlanes>();
    StartupResult run;
    ParameterSet& params = run.params;
    ImageSetup image;
    StarList stars;
    PsfModel psf{101, 101, 50.5f, 50.5f, 5.0f};
    std::ostringstream console;
    std::ostringstream errors;
    Messages messages{console};
    RunCounters counters;
    ProductFailures failures{messages, errors};
    std::unique_ptr<StarFiles> files;
    std::unique_ptr<StarLoop> loop;

    explicit LoopRun(int n = 100, int band = 1) {
        image.nx = image.image_nx = n;
        image.ny = image.image_ny = n;
        image.header.band = band;
        image.header.fluxconv = 1.0f;
        image.header.exptime = 1.0f;
        image.header.gain = 1.0f;
        image.header.plate = {150.0f, 30.0f, 50.0f, 50.0f, 1.22f / 3600, 1.22f / 3600, 0.0f};
        image.sky_inner_px = 3.0f;
        image.sky_width_px = 2.0f;
        image.cutout_radius_px = 10.4f;
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i) planes->image(i, j) = 1.0f;
        messages.open_log(dir.file("log"), "test log");
        run.flags.verbose = true;
        run.modpix_table = TextProduct(dir.file("modpix"));
        files = std::make_unique<StarFiles>(run, band, messages, failures);
        loop = std::make_unique<StarLoop>(*planes, run, image, stars, psf, counters, failures,
                                          messages, *files);
    }

    /// Adds a star to the list; returns its number (1-based), as the candidate list holds it.
    float add_star(float x, float y, float kmag = 6.0f) {
        stars.append(x, y, kmag, 0.0f);
        return static_cast<float>(stars.nstars());
    }

    std::string log() {
        messages.commit_log();
        return testing::read_text(dir.file("log"));
    }
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// --- candidate order --------------------------------------------------------------

TEST(StarLoopCandidates, EqualMagnitudesLeaveTheSortInHeapsortOrder) {
    struct Case {
        std::vector<float> kmag;
        std::vector<float> order;  // star numbers in repair order
    };
    const Case cases[] = {
        {{5.0f, 5.0f, 5.0f}, {2.0f, 3.0f, 1.0f}},
        {{7.1f, 7.1f, 6.5f}, {3.0f, 2.0f, 1.0f}},
        {{9.0f, 4.0f, 6.0f}, {2.0f, 3.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        StarList stars;
        for (float k : c.kmag) stars.append(50.0f, 50.0f, k, 0.0f);
        for (auto& flag : stars.star_flag) flag = 1;
        const CandidateList list = sort_candidates(stars);
        EXPECT_EQ(list.cand_star, c.order)
            << "K " << c.kmag[0] << ", " << c.kmag[1] << ", " << c.kmag[2];
    }
}

TEST(StarLoopCandidates, OnlyFlaggedStarsAreCandidatesAndNoneIsLost) {
    // More candidates than the old 999-entry list: every one is kept.
    StarList stars;
    for (int k = 0; k < 1500; ++k) stars.append(50.0f, 50.0f, 5.0f + 0.001f * (k % 700), 0.0f);
    for (int k = 0; k < 1500; ++k) stars.star_flag[k] = k % 3 == 0 ? 0 : 1;
    const CandidateList list = sort_candidates(stars);
    EXPECT_EQ(list.size(), 1000);
    for (int n = 1; n < list.size(); ++n) EXPECT_LE(list.cand_kmag[n - 1], list.cand_kmag[n]);
    for (float s : list.cand_star) EXPECT_NE(static_cast<int>(s - 1) % 3, 0);
}

// --- loop head --------------------------------------------------------------------

TEST(StarLoopHead, PositionLineAndReferencePosition) {
    LoopRun r;
    const float cand = r.add_star(40.44f, 59.5f, 6.25f);
    const StarPass star = start_star(cand, *r.loop);
    EXPECT_EQ(star.ix, 40);
    EXPECT_EQ(star.iy, 60);  // halves away from zero
    EXPECT_EQ(star.star_xref, 40.44f);
    EXPECT_EQ(star.star_yref, 59.5f);
    EXPECT_TRUE(contains(r.console.str(), "\n X,Y location:   40.4  59.5  Kmag =   6.250\n"))
        << r.console.str();
}

TEST(StarLoopHead, EdgeTestKeepsStarsTenPixelsFromEveryEdge) {
    struct Case {
        float x, y;
        bool passes;
    };
    // nx = ny = 100: 10 and nx - 10 = 90 pass; 9 and nx - 9 = 91 are rejected.
    const Case cases[] = {
        {10.0f, 50.0f, true},  {9.0f, 50.0f, false},  {90.0f, 50.0f, true},
        {91.0f, 50.0f, false}, {50.0f, 10.0f, true},  {50.0f, 9.0f, false},
        {50.0f, 90.0f, true},  {50.0f, 91.0f, false}, {9.6f, 50.0f, true},  // rounds to 10
        {90.49f, 50.0f, true}, {90.5f, 50.0f, false},                       // rounds to 91
    };
    for (const Case& c : cases) {
        LoopRun r;
        StarPass star = start_star(r.add_star(c.x, c.y), *r.loop);
        EXPECT_EQ(passes_edge_test(star, *r.loop), c.passes) << c.x << ", " << c.y;
        EXPECT_EQ(star.rejected, !c.passes);
        EXPECT_EQ(contains(r.log(), " **reject, near image edge\n"), !c.passes);
        if (!c.passes) {
            EXPECT_EQ(star.rejection, Rejection::near_edge);
            EXPECT_EQ(star.mask_radius, 12.0f);
        }
    }
}

TEST(StarLoopHead, MaskedCoreTestRejectsOnlyValuesBelowMinus99) {
    struct Case {
        int di, dj;
        float mask;
        bool passes;
    };
    const Case cases[] = {
        {0, 0, -99.0f, true},     // at the limit: not below it
        {0, 0, -99.5f, false},    //
        {3, -3, -947.0f, false},  // corner of the 7 x 7 box
        {-3, 3, -947.0f, false},  // the opposite corner: its top row and first column
        {0, 3, -947.0f, false},   // the middle of each edge
        {0, -3, -947.0f, false},  //
        {3, 0, -947.0f, false},   //
        {-3, 0, -947.0f, false},  //
        {4, 0, -947.0f, true},    // just outside it
        {0, 4, -947.0f, true},    //
        {0, -4, -947.0f, true},   //
        {-4, 0, -947.0f, true},   //
        {-1, -1, -0.5f, true},    // a mark above -99 is no masked core
    };
    for (const Case& c : cases) {
        LoopRun r;
        r.planes->mask_plane(50 + c.di, 50 + c.dj) = c.mask;
        StarPass star = start_star(r.add_star(50.0f, 50.0f), *r.loop);
        EXPECT_EQ(passes_masked_core_test(star, *r.loop), c.passes)
            << c.di << ", " << c.dj << ": " << c.mask;
        EXPECT_EQ(contains(r.console.str(), " **reject -- bad/masked pixels near core\n"),
                  !c.passes);
    }
}

TEST(StarLoopHead, StarRejectedAtTheEdgeGoesStraightToTheEndOfStar) {
    // The star lies near the edge AND on a masked core: only the edge test runs, and
    // its disc of radius 12 is masked round its catalogue position.
    LoopRun r;
    for (int j = 46; j <= 54; ++j)
        for (int i = 2; i <= 12; ++i) r.planes->mask_plane(i, j) = -947.0f;
    repair_star(r.add_star(8.0f, 50.0f), *r.loop);
    const std::string log = r.log();
    EXPECT_TRUE(contains(log, " **reject, near image edge\n"));
    EXPECT_FALSE(contains(log, "bad/masked pixels near core"));
    EXPECT_FALSE(contains(log, "max pixel value"));
    EXPECT_TRUE(contains(r.console.str(), "** masking source w/radius =    12.00\n"));
    EXPECT_EQ(r.planes->mask_plane(20, 50), -947.0f);  // 12 from (8, 50)
    EXPECT_EQ(r.planes->mask_plane(21, 50), 0.0f);
    EXPECT_EQ(r.planes->mask_plane(8, 62), -947.0f);
}

// --- peak search ------------------------------------------------------------------

TEST(StarLoopPeak, FirstOfEqualMaximaInScanOrderWins) {
    LoopRun r;
    r.planes->image(52, 51) = 500.0f;
    r.planes->image(49, 51) = 500.0f;  // same row, lower column: wins
    r.planes->image(48, 53) = 500.0f;  // higher row
    const PeakPixel peak = find_peak_pixel(r.planes->image, 100, 100, 50, 50);
    ASSERT_TRUE(peak.found);
    EXPECT_EQ(peak.max_x, 49.0f);
    EXPECT_EQ(peak.max_y, 51.0f);
    r.planes->image(53, 47) = 500.0f;  // lower row: wins over both
    const PeakPixel lower = find_peak_pixel(r.planes->image, 100, 100, 50, 50);
    EXPECT_EQ(lower.max_x, 53.0f);
    EXPECT_EQ(lower.max_y, 47.0f);
}

TEST(StarLoopPeak, WideningMultipliesTheBoundsAndClipsToTheImage) {
    struct Case {
        PixelRect box, wider;
    };
    const Case cases[] = {
        {{97, 103, 97, 103}, {77, 123, 77, 123}},  // 97 x 0.8 = 77.6, 103 x 1.2 = 123.6
        {{7, 13, 97, 103}, {5, 15, 77, 123}},
        {{1, 180, 150, 190}, {1, 200, 120, 200}},  // clipped to the 200 x 200 image
    };
    for (const Case& c : cases) {
        const PixelRect w = widen_peak_box(c.box, 200, 200);
        EXPECT_EQ(w.x1, c.wider.x1);
        EXPECT_EQ(w.x2, c.wider.x2);
        EXPECT_EQ(w.y1, c.wider.y1);
        EXPECT_EQ(w.y2, c.wider.y2);
    }
}

TEST(StarLoopPeak, DarkBoxIsWidenedUntilLightIsFound) {
    LoopRun r;
    for (int j = 1; j <= 100; ++j)
        for (int i = 1; i <= 100; ++i) r.planes->image(i, j) = -5.0f;
    // (47..53) holds nothing above 0; the next box (37..63) holds this pixel.
    r.planes->image(60, 40) = 3.0f;
    const PeakPixel peak = find_peak_pixel(r.planes->image, 100, 100, 50, 50);
    ASSERT_TRUE(peak.found);
    EXPECT_EQ(peak.max_x, 60.0f);
    EXPECT_EQ(peak.max_y, 40.0f);
    EXPECT_EQ(peak.box.x1, 37);
    EXPECT_EQ(peak.box.x2, 63);
}

TEST(StarLoopPeak, ImageWithoutLightRejectsTheStar) {
    LoopRun r;
    for (int j = 1; j <= 100; ++j)
        for (int i = 1; i <= 100; ++i) r.planes->image(i, j) = 0.0f;
    const PeakPixel peak = find_peak_pixel(r.planes->image, 100, 100, 50, 50);
    EXPECT_FALSE(peak.found);
    EXPECT_EQ(peak.box.x1, 1);  // the search ended with the whole image
    EXPECT_EQ(peak.box.x2, 100);
    EXPECT_EQ(peak.box.y1, 1);
    EXPECT_EQ(peak.box.y2, 100);

    StarPass star = start_star(r.add_star(50.0f, 50.0f), *r.loop);
    EXPECT_FALSE(find_peak(star, *r.loop));
    EXPECT_EQ(star.rejection, Rejection::no_peak);
    EXPECT_TRUE(contains(r.console.str(), " **reject, no pixel above 0 in the image\n"));
}

TEST(StarLoopPeak, PeakLineLayout) {
    LoopRun r;
    r.image.header.fluxconv = 0.1069f;
    r.image.header.exptime = 10.4f;
    r.image.header.gain = 3.3f;
    r.planes->image(51, 49) = 4468.8f;
    StarPass star = start_star(r.add_star(50.0f, 50.0f), *r.loop);
    ASSERT_TRUE(find_peak(star, *r.loop));
    // 4468.8 / 0.1069 * 10.4 in 32-bit floats is 434756.9 DN; times 3.3, 1434697.9 e-.
    // Column and row are whole numbers followed by a point, 5 characters each.
    EXPECT_TRUE(contains(r.log(),
                         "\n  max pixel value (x,y,value) =   51.  49.  4468.8 MJy/sr   "
                         "434756.9 dn1434697.9  e-\n"))
        << r.log();
}

// --- saturation test --------------------------------------------------------------

TEST(StarLoopSaturation, ThresholdIsTwoPercentOfTheBandsLevel) {
    struct Case {
        int band;
        float threshold;
    };
    const Case cases[] = {{1, 860.0f}, {2, 848.0f}, {3, 1040.0f}, {4, 940.0f}};
    for (const Case& c : cases) {
        LoopRun r(100, c.band);
        StarPass star = start_star(r.add_star(50.0f, 50.0f), *r.loop);
        star.max_dn = 5000.0f;
        test_saturation(star, *r.loop);
        EXPECT_EQ(star.sat_threshold, c.threshold) << "band " << c.band;
    }
}

TEST(StarLoopSaturation, PeakAtTheThresholdCountsAsSaturated) {
    struct Case {
        float max_dn;
        bool saturated;
    };
    // Band 2: 848 DN.
    for (const Case c : {Case{848.0f, true}, Case{847.99f, false}, Case{2e4f, true}}) {
        LoopRun r(100, 2);
        StarPass star = start_star(r.add_star(50.2f, 49.7f), *r.loop);
        star.max_dn = c.max_dn;
        star.max_x = 52.0f;
        star.max_y = 48.0f;
        test_saturation(star, *r.loop);
        EXPECT_EQ(star.saturated, c.saturated) << c.max_dn;
        // A saturated star keeps its catalogue position; an unsaturated one moves to
        // its peak, and the reference position follows.
        EXPECT_EQ(star.xpos, c.saturated ? 50.2f : 52.0f);
        EXPECT_EQ(star.ypos, c.saturated ? 49.7f : 48.0f);
        EXPECT_EQ(star.star_xref, star.xpos);
        EXPECT_EQ(star.star_yref, star.ypos);
        EXPECT_EQ(contains(r.console.str(), " ***warning: saturation unlikely for this source\n"),
                  !c.saturated);
    }
}

TEST(StarLoopSaturation, BandWithoutALevelIsTakenAsSaturated) {
    LoopRun r(100, 0);
    StarPass star = start_star(r.add_star(50.0f, 50.0f), *r.loop);
    star.max_dn = 1.0f;
    test_saturation(star, *r.loop);
    EXPECT_TRUE(star.saturated);
    EXPECT_EQ(star.xpos, 50.0f);
    EXPECT_FALSE(saturation_level_dn(0));
    EXPECT_FALSE(saturation_level_dn(5));
}

// --- sky annuli -------------------------------------------------------------------

TEST(StarLoopSky, AnnulusIncludesBothBoundaryDistances) {
    LoopRun r;
    std::vector<float> values;
    // Integer offsets with 9 <= dx^2 + dy^2 <= 25: 81 lattice points lie within 5 and
    // 25 within sqrt(8), so 56 pixels, among them (3, 0) and (5, 0) and (3, 4).
    r.planes->image(53, 50) = 7.0f;
    r.planes->image(55, 50) = 8.0f;
    r.planes->image(53, 54) = 9.0f;
    r.planes->image(56, 50) = 10.0f;  // 6 away: outside
    r.planes->image(52, 52) = 11.0f;  // 2.83 away: inside the hole
    gather_annulus(r.planes->image, 100, 100, local_annulus_box(50.0f, 50.0f, 5.0f), 50.0f, 50.0f,
                   3.0f, 5.0f, values);
    EXPECT_EQ(values.size(), 56u);
    for (float v : {7.0f, 8.0f, 9.0f})
        EXPECT_EQ(std::count(values.begin(), values.end(), v), 1) << v;
    for (float v : {10.0f, 11.0f}) EXPECT_EQ(std::count(values.begin(), values.end(), v), 0) << v;
}

TEST(StarLoopSky, AnnulusNearTheEdgeGathersOnlyImagePixels) {
    // A star at column 12 with r_out 15: the local box reaches column -3, the large box
    // starts at column 1; both gather the same pixels, all inside the image.
    const PixelRect local = local_annulus_box(12.0f, 50.0f, 15.0f);
    const PixelRect large = large_annulus_box(12.0f, 50.0f, 15.0f, 100, 100);
    EXPECT_EQ(local.x1, -3);
    EXPECT_EQ(local.x2, 27);
    EXPECT_EQ(large.x1, 1);
    EXPECT_EQ(large.x2, 27);
    EXPECT_EQ(large.y1, 35);

    LoopRun r;
    std::vector<float> from_local, from_large;
    gather_annulus(r.planes->image, 100, 100, local, 12.0f, 50.0f, 10.0f, 15.0f, from_local);
    gather_annulus(r.planes->image, 100, 100, large, 12.0f, 50.0f, 10.0f, 15.0f, from_large);
    EXPECT_EQ(from_local.size(), from_large.size());
    // Every gathered value is the image's sky of 1.0: nothing from outside the image.
    EXPECT_EQ(std::count(from_local.begin(), from_local.end(), 1.0f),
              static_cast<long>(from_local.size()));
}

TEST(StarLoopSky, SkyLinesAndTheBackgroundSubtracted) {
    LoopRun r;
    // Sky 1.0 everywhere: both annuli give median 1 and rms 0. The large annulus (30 to
    // 36 pixels) gathers 1244 pixels; its line shows that number.
    StarPass star = start_star(r.add_star(50.0f, 50.0f), *r.loop);
    measure_local_sky(star, *r.loop);
    measure_large_sky(star, *r.loop);
    EXPECT_EQ(star.local_sky, 1.0f);
    EXPECT_EQ(star.local_rms, 0.0f);
    EXPECT_EQ(star.large_sky, 1.0f);
    EXPECT_EQ(star.sky_offset, 0.0f);
    EXPECT_EQ(star.star_sky, 1.0f);
    EXPECT_TRUE(
        contains(r.console.str(), "\n local annular sky (R-,R+,N,sky,rms):    3.000   5.000"))
        << r.console.str();
    EXPECT_TRUE(contains(r.console.str(),
                         "\n large annular sky (R-,R+,N,sky,rms):   30.000  "
                         "36.000   1244    1.0000 +-    0.0000\n"))
        << r.console.str();
}

// A star on a local pedestal: the local annulus (3 to 5 pixels) reads 3.0, the large
// one (30 to 36 pixels) the frame's sky of 1.0. The cut-out has the large annulus's sky
// subtracted, so the pedestal of 2.0 is still in it, and the photometry takes it off:
// the star's own light, 5000 MJy/sr x pixel on 1e-10 sr pixels, is 500 mJy whatever
// the pedestal.
TEST(StarLoopSky, LocalPedestalLeftInTheCutOutIsTakenOffTheFlux) {
    LoopRun r;
    for (int j = 1; j <= 100; ++j)
        for (int i = 1; i <= 100; ++i)
            if (std::hypot(i - 50.0, j - 60.0) <= 6.0) r.planes->image(i, j) = 3.0f;
    StarPass star = start_star(r.add_star(50.0f, 60.0f), *r.loop);
    measure_local_sky(star, *r.loop);
    measure_large_sky(star, *r.loop);
    EXPECT_EQ(star.local_sky, 3.0f);
    EXPECT_EQ(star.large_sky, 1.0f);
    EXPECT_EQ(star.star_sky, 1.0f);
    EXPECT_EQ(star.sky_offset, 2.0f);

    // The measured star on its pedestal: 2.0 in every pixel of the 21 x 21 cut-out, and
    // the star's light in the fitted centre's pixel.
    r.image.aperture_radius_px = 3.0f;
    r.image.pixel_sr = 1.0e-10f;
    r.image.pscale = 1.22f / 3600;
    r.params.ratio_limit = 1.5f;
    star.sub_nx = star.sub_ny = 21;
    star.fit.fit_x = star.fit.fit_y = 11.0f;
    star.acceptance.model_peak = 6000.0f;
    star.fit.max_fit_pixel = 5002.0f;
    for (int j = 1; j <= 21; ++j)
        for (int i = 1; i <= 21; ++i)
            r.planes->rectify_cut(i, j) = r.planes->model_cut(i, j) = r.planes->fit_data(i, j) =
                2.0f;
    r.planes->rectify_cut(11, 11) = r.planes->model_cut(11, 11) = r.planes->fit_data(11, 11) =
        5002.0f;
    EXPECT_TRUE(passes_flux_test(star, *r.loop));
    // Within float rounding of the sums (29 pixels of 2.0 and one of 5002).
    EXPECT_NEAR(star.record.rectify_mjy, 500.0f, 0.001f);
    EXPECT_NEAR(star.record.raw_mjy, 500.0f, 0.001f);
}

// --- cut-out, centre mask and fit planes ------------------------------------------

TEST(StarLoopCutout, RadiusTenPointFourGivesA21PixelCutOut) {
    LoopRun r;
    StarPass star = start_star(r.add_star(50.0f, 60.0f), *r.loop);
    star.star_sky = 1.0f;
    cut_out_star(star, *r.loop);
    EXPECT_EQ(star.sub_nx, 21);
    EXPECT_EQ(star.sub_ny, 21);
    EXPECT_EQ(star.sub_xc, 10.5f);
    EXPECT_EQ(star.sub_yc, 10.5f);
    EXPECT_EQ(r.loop->nx, 21);  // the working size is the cut-out's
    EXPECT_EQ(star.cutout_bounds.first_col, 40);
    EXPECT_EQ(star.cutout_bounds.last_row, 70);
    EXPECT_TRUE(passes_centre_mask_test(star, *r.loop));
    end_of_star(star, *r.loop);
    EXPECT_EQ(r.loop->nx, 100);  // restored
    EXPECT_EQ(r.loop->ny, 100);
}

TEST(StarLoopCutout, MaskMarkOnTheCheckPixelRejectsTheStar) {
    struct Case {
        int c, r;  // image pixel marked in the mask plane
        bool passes;
    };
    // The check pixel (10, 10) of a cut-out round (50, 60) is image pixel (49, 59). A
    // mark of -0.5 there rejects the star, though the masked-core test ignores it.
    const Case cases[] = {{49, 59, false}, {50, 60, true}, {48, 59, true}};
    for (const Case& c : cases) {
        LoopRun r;
        r.planes->mask_plane(c.c, c.r) = -0.5f;
        StarPass star = start_star(r.add_star(50.0f, 60.0f), *r.loop);
        EXPECT_TRUE(passes_masked_core_test(star, *r.loop));
        cut_out_star(star, *r.loop);
        EXPECT_EQ(passes_centre_mask_test(star, *r.loop), c.passes) << c.c << ", " << c.r;
        EXPECT_EQ(contains(r.console.str(), "** REJECT due to masked pixels near star center***\n"),
                  !c.passes);
        EXPECT_EQ(contains(r.log(), " **reject due to masked pixels near star center ***\n"),
                  !c.passes);
        EXPECT_EQ(star.rejection, c.passes ? Rejection::none : Rejection::masked_centre);
    }
}

TEST(StarLoopCutout, PixelsOutsideTheImageAreNotUsableByTheFit) {
    LoopRun r;
    // ix = 10, rc = 10: cut-out column 1 is image column 0.
    StarPass star = start_star(r.add_star(10.0f, 50.0f), *r.loop);
    star.star_sky = 0.25f;
    r.planes->image(11, 50) = -99.0f;  // a bad pixel inside the image
    cut_out_star(star, *r.loop);
    prepare_fit_planes(star, *r.loop);
    EXPECT_EQ(r.planes->fit_data(1, 11), kMaskedPixel);
    EXPECT_EQ(r.planes->fit_mask(1, 11), 0);
    EXPECT_EQ(r.planes->fit_data(12, 11), kMaskedPixel);
    EXPECT_EQ(r.planes->fit_mask(12, 11), 0);
    EXPECT_EQ(r.planes->fit_data(2, 11), 0.75f);
    EXPECT_EQ(r.planes->fit_mask(2, 11), 1);
}

// --- masks ------------------------------------------------------------------------

int count_flags_below_one(const FlagPlane& flags, int n) {
    int count = 0;
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) count += flags(i, j) < 1;
    return count;
}

TEST(StarLoopMasks, NeighboursAreMaskedAndBandDiscsOnlyFromChannelThree) {
    struct Case {
        int band;
        int unusable;  // fit_mask below 1
    };
    // A 41 x 41 cut-out (sub_xc = 20.5) and a neighbour 8 columns left of the target:
    // its radius-3 disc round the pixel corner (12.5, 20.5) covers 32 pixels; channels
    // 3 and 4 add the 50 pixels of the band discs.
    const Case cases[] = {{1, 32}, {2, 32}, {3, 82}, {4, 82}};
    for (const Case& c : cases) {
        LoopRun r(100, c.band);
        r.image.cutout_radius_px = 20.4f;
        StarPass star = start_star(r.add_star(50.0f, 60.0f), *r.loop);
        r.add_star(42.0f, 60.0f);  // the neighbour
        r.add_star(53.0f, 63.0f);  // too close to tell apart: not masked
        star.star_sky = 1.0f;
        cut_out_star(star, *r.loop);
        prepare_fit_planes(star, *r.loop);
        resample_psf(star, *r.loop);
        mask_neighbours(star, *r.loop);
        EXPECT_EQ(count_flags_below_one(r.planes->fit_mask, 41), c.unusable) << "band " << c.band;
        EXPECT_EQ(r.planes->fit_mask(12, 20), c.band >= 3 ? -1 : 0);
        EXPECT_EQ(r.planes->fit_data(12, 20), kMaskedPixel);
        EXPECT_EQ(r.planes->fit_data(24, 20), c.band >= 3 ? kMaskedPixel : 0.0f);
        EXPECT_EQ(r.planes->fit_data(23, 23), 0.0f);  // the close star's place
    }
}

TEST(StarLoopEnd, StarThatPassesEveryStepIsMaskedWithTwelvePixels) {
    LoopRun r;
    r.planes->image(50, 60) = 30000.0f;
    repair_star(r.add_star(50.0f, 60.0f), *r.loop);
    EXPECT_EQ(r.planes->mask_plane(50, 72), -947.0f);
    EXPECT_EQ(r.planes->mask_plane(50, 73), 0.0f);
    // A second star on the same spot is now rejected by its masked core.
    repair_star(r.add_star(50.0f, 60.0f), *r.loop);
    EXPECT_TRUE(contains(r.console.str(), " **reject -- bad/masked pixels near core\n"));
}

// The wing annulus of the fit ends at 0.9 of the cut-out radius: the cut-out's outer
// tenth, where the background subtraction and neighbours weigh most, never enters the
// fit. On a flat cut-out (value 4, noise 1: every ring full) with a crater rim three
// pixels right of the centre and a PSF of 1 everywhere, the rings never thin out, so
// the annulus reaches that limit: 0.9 x 10.4 pixels. Every pixel beyond it stays
// unmeasured in the ratio image.
TEST(StarLoopFit, WingAnnulusEndsAtNineTenthsOfTheCutOutRadius) {
    LoopRun r;
    r.psf = PsfModel{260, 260, 130.0f, 130.0f, 5.0f};
    for (int j = 1; j <= 260; ++j)
        for (int i = 1; i <= 260; ++i) r.planes->psf_plane(i, j) = 1.0f;
    r.image.sky_rms = 1.0f;
    r.params.fit_min_snr = 3.0f;
    StarPass star;
    star.saturated = true;
    star.sub_nx = star.sub_ny = 21;
    star.sub_xc = star.sub_yc = 10.5f;
    for (int j = 1; j <= 21; ++j)
        for (int i = 1; i <= 21; ++i) r.planes->fit_data(i, j) = 4.0f;
    r.planes->fit_data(14, 11) = 100.0f;
    fit_psf(star, *r.loop);
    ASSERT_FALSE(star.rejected);
    const float limit = 0.9f * 10.4f;
    EXPECT_EQ(star.fit.outer_radius, limit);
    int beyond = 0;
    for (int j = 1; j <= 21; ++j)
        for (int i = 1; i <= 21; ++i)
            if (std::hypot(i - star.fit.xc, j - star.fit.yc) > limit) {
                ++beyond;
                EXPECT_EQ(r.planes->ratio_image(i, j), -999.0f) << i << ", " << j;
            }
    EXPECT_GT(beyond, 40);
}

// --- photometry, write-back and report of a star that passed the fit ---------------

// Works in a folder for the test's lifetime: per-star tables and residual images are
// written into the working directory, as the program writes them.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& dir) : back_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InFolder() { std::filesystem::current_path(back_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path back_;
};

// A star that passed the fit on a 21 x 21 cut-out whose fitted centre is the middle
// pixel (11, 11), measured in an aperture of 3 pixels on a frame of 1e-10 sr pixels.
StarPass fitted_star(LoopRun& r) {
    r.image.aperture_radius_px = 3.0f;
    r.image.pixel_sr = 1.0e-10f;
    r.image.pscale = 1.22f / 3600;
    r.image.sky_rms = 0.05f;
    r.params.ratio_limit = 1.5f;
    StarPass star;
    star.sub_nx = star.sub_ny = 21;
    star.fit.fit_x = star.fit.fit_y = 11.0f;
    star.fit.fit_scale = 2.0f;
    star.fit.profile_radius = 8.0f;
    star.acceptance.model_peak = 100.0f;
    star.fit.max_fit_pixel = 50.0f;
    for (int j = 1; j <= 21; ++j) {
        for (int i = 1; i <= 21; ++i) {
            r.planes->rectify_cut(i, j) = 0.0f;
            r.planes->model_cut(i, j) = 0.0f;
            r.planes->fit_data(i, j) = 0.0f;
        }
    }
    return star;
}

TEST(StarLoopFlux, SumsBecomeMilliJanskyInTheApertureAroundTheFit) {
    LoopRun r;
    StarPass star = fitted_star(r);
    // Aperture sums of 5000, 4000 and 1000 MJy/sr x pixels on 1e-10 sr pixels are 500,
    // 400 and 100 mJy. A value just outside the aperture (4 pixels from the centre) and
    // one beyond the cut-out (which holds an earlier star's pixels) add nothing.
    r.planes->rectify_cut(11, 11) = 5000.0f;
    r.planes->model_cut(12, 11) = 4000.0f;
    r.planes->fit_data(11, 12) = 1000.0f;
    r.planes->fit_data(11, 15) = 7000.0f;
    r.planes->rectify_cut(22, 11) = 7000.0f;
    EXPECT_TRUE(passes_flux_test(star, *r.loop));
    EXPECT_FLOAT_EQ(star.record.rectify_mjy, 500.0f);
    EXPECT_FLOAT_EQ(star.record.model_mjy, 400.0f);
    EXPECT_FLOAT_EQ(star.record.raw_mjy, 100.0f);
    EXPECT_FLOAT_EQ(star.record.Pratio, 0.5f);
    EXPECT_FLOAT_EQ(star.record.Fratio, 0.2f);
    EXPECT_FLOAT_EQ(star.record.radius_arcsec, 3.0f * 1.22f);
}

TEST(StarLoopFlux, EitherRatioAboveTheLimitRejectsAndNotANumberPasses) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float max_fit_pixel, model_peak;  // Pratio = max_fit_pixel / model_peak
        float raw, rectify;               // Fratio = raw / rectify (aperture sums)
        bool passes;
    };
    const Case cases[] = {
        {150.0f, 100.0f, 120.0f, 100.0f, true},   // 1.5 and 1.2: at the limit passes
        {151.0f, 100.0f, 120.0f, 100.0f, false},  // Pratio 1.51
        {100.0f, 100.0f, 160.0f, 100.0f, false},  // Fratio 1.6
        {50.0f, 0.0f, 50.0f, 100.0f, false},      // no model within the radius: infinity
        {0.0f, 0.0f, 50.0f, 100.0f, true},        // 0 / 0 is not a number: passes
        {50.0f, 100.0f, 0.0f, 0.0f, true},        // 0 / 0 flux ratio too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.max_fit_pixel << "/" << c.model_peak << " " << c.raw << "/" << c.rectify);
        LoopRun r;
        StarPass star = fitted_star(r);
        star.fit.max_fit_pixel = c.max_fit_pixel;
        star.acceptance.model_peak = c.model_peak;
        r.planes->fit_data(11, 11) = c.raw;
        r.planes->rectify_cut(11, 11) = c.rectify;
        EXPECT_EQ(passes_flux_test(star, *r.loop), c.passes);
        EXPECT_EQ(star.rejected, !c.passes);
        const bool said = contains(r.console.str(), "** REJECT (Pratio,Fratio) = ");
        EXPECT_EQ(said, !c.passes) << r.console.str();
        if (!c.passes) {
            EXPECT_EQ(star.mask_radius, 12.0f);
            EXPECT_EQ(star.rejection, Rejection::flux_ratio);
            EXPECT_TRUE(contains(r.log(), " **reject  (Pratio,Fratio) = "));
        }
        if (c.model_peak == 0.0f && c.max_fit_pixel > 0.0f) {
            EXPECT_EQ(star.record.Pratio, inf);
            EXPECT_TRUE(contains(r.console.str(), "= inf ")) << r.console.str();
        }
    }
}

TEST(StarLoopRepairedPeak, BoxSpansTruncatedToRoundedBoundsAndFirstMaximumWins) {
    LoopRun r(300);
    ImagePlane& image = r.planes->image;
    for (int j = 190; j <= 210; ++j)
        for (int i = 90; i <= 110; ++i) image(i, j) = 0.0f;
    // Centre (100.4, 200.6): columns trunc(98.4) = 98 to round(102.4) = 102, rows
    // trunc(198.6) = 198 to round(202.6) = 203. Brighter pixels just outside the box
    // are not seen.
    image(97, 200) = 900.0f;
    image(103, 200) = 900.0f;
    image(100, 197) = 900.0f;
    image(100, 204) = 900.0f;
    image(102, 203) = 50.0f;
    PlanePeak peak = repaired_peak(image, 300, 300, 100.4f, 200.6f);
    EXPECT_TRUE(peak.found);
    EXPECT_EQ(peak.x, 102.0f);
    EXPECT_EQ(peak.y, 203.0f);
    EXPECT_EQ(peak.value, 50.0f);
    // Equal maxima: the lower row wins, then the lower column.
    image(101, 199) = 50.0f;
    image(99, 199) = 50.0f;
    peak = repaired_peak(image, 300, 300, 100.4f, 200.6f);
    EXPECT_EQ(peak.x, 99.0f);
    EXPECT_EQ(peak.y, 199.0f);
    // Nothing above 0: the fitted centre stands for the peak.
    for (int j = 190; j <= 210; ++j)
        for (int i = 90; i <= 110; ++i) image(i, j) = -1.0f;
    peak = repaired_peak(image, 300, 300, 100.4f, 200.6f);
    EXPECT_FALSE(peak.found);
    EXPECT_EQ(peak.x, 100.4f);
    EXPECT_EQ(peak.y, 200.6f);
}

TEST(StarLoopReport, EveryChangedPixelOfTheCutOutGetsARowOnceAndTheCopyFollows) {
    LoopRun r;
    r.run.flags.unc_present = true;
    r.run.flags.verbose = false;
    r.loop->verbose = false;
    StarPass star = fitted_star(r);
    star.cutout_bounds = {40, 60, 40, 60};
    star.record.peak_x = 50.0f;
    star.record.peak_y = 50.0f;
    for (int j = 1; j <= 100; ++j) {
        for (int i = 1; i <= 100; ++i) {
            r.planes->image_copy(i, j) = 1.0f;
            r.planes->unc_image(i, j) = 0.25f;
        }
    }
    r.planes->image(50, 51) = 1234.5f;  // changed
    r.planes->image(49, 50) = -0.5f;    // changed
    // A write-back of a pixel's own value changes nothing and gets no row.
    r.planes->image(51, 50) = 1.0f;
    report_star(star, *r.loop);
    EXPECT_EQ(r.counters.n_repaired, 1);
    EXPECT_EQ(r.counters.n_modified, 2);
    EXPECT_EQ(star.record.pixels_modified, 2);
    EXPECT_EQ(star.mask_radius, 12.0f);  // 1.5 x the profile radius of 8
    EXPECT_TRUE(star.repaired);
    EXPECT_FLOAT_EQ(r.planes->unc_image(50, 51), 123.45f);
    EXPECT_FLOAT_EQ(r.planes->unc_image(49, 50), -0.05f);
    EXPECT_EQ(r.planes->unc_image(51, 50), 0.25f);
    EXPECT_EQ(r.planes->image_copy(50, 51), 1234.5f);

    // A second star changes one of the same pixels again: listed again, its value
    // before the change being the first star's result.
    r.planes->image(50, 51) = 7.0f;
    report_star(star, *r.loop);
    EXPECT_EQ(r.counters.n_repaired, 2);
    EXPECT_EQ(r.counters.n_modified, 3);

    r.run.modpix_table.commit();
    EXPECT_EQ(testing::read_text(r.dir.file("modpix")),
              "    49    50   0.100000E+01  -0.500000E+00\n"
              "    50    51   0.100000E+01   0.123450E+04\n"
              "    50    51   0.123450E+04   0.700000E+01\n");
    // Quiet mode: nothing on the console, no tables.
    EXPECT_EQ(r.console.str(), "");
}

TEST(StarLoopReport, VerboseStarWritesItsTableTheLogAndThePhotometryTable) {
    LoopRun r;
    InFolder here(r.dir.path());
    r.run.names.bcd_base = "a_bcd";
    r.run.phot_table.emplace(r.dir.file("phot"));
    StarPass star = fitted_star(r);
    star.cutout_bounds = {40, 60, 40, 60};
    // The plate puts pixel (50, 50) at ra 150, dec 30.
    star.record.peak_x = 50.0f;
    star.record.peak_y = 50.0f;
    star.record.fit_image_x = 50.25f;
    star.record.fit_image_y = 49.75f;
    for (int j = 1; j <= 100; ++j)
        for (int i = 1; i <= 100; ++i) r.planes->image_copy(i, j) = r.planes->image(i, j);
    r.planes->image(50, 50) = 5.0f;
    report_star(star, *r.loop);
    report_star(star, *r.loop);  // a second star of the same name

    EXPECT_EQ(star.record.source_name, "150.00000_30.00000_1");
    // The tables wait under temporary names to go in place with the frame's products;
    // put in place in order, the later star's replaces the earlier one's.
    EXPECT_FALSE(std::filesystem::exists(r.dir.file("150.00000_30.00000_1.tbl")));
    ASSERT_EQ(r.files->star_products.size(), 2u);
    for (TemporaryFile& product : r.files->star_products) {
        EXPECT_EQ(product.target(), "150.00000_30.00000_1.tbl");
        EXPECT_TRUE(std::filesystem::exists(product.path()));
        product.commit();
    }
    const std::string table = testing::read_text(r.dir.file("150.00000_30.00000_1.tbl"));
    const std::string row = source_row(SourceRow{});  // only its width is used here
    std::istringstream lines(table);
    std::string line;
    std::vector<std::string> got;
    while (std::getline(lines, line)) got.push_back(line);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "\\ image = a_bcd;  band =   1");
    EXPECT_EQ(got[1], kSourceHeaderA[0]);
    EXPECT_EQ(got[2], kSourceHeaderA[1]);
    EXPECT_EQ(got[3].size(), row.size());
    EXPECT_EQ(got[3].substr(0, 16), "   50.25   49.75");

    // The console shows the table; the log has A1, A2 and the row, the table's name
    // and the running count of modified pixels between blank lines.
    EXPECT_TRUE(contains(r.console.str(), table)) << r.console.str();
    const std::string log = r.log();
    EXPECT_TRUE(contains(log, std::string(kSourceHeaderA[0]) + "\n" +
                                  std::string(kSourceHeaderA[1]) + "\n" + got[3] +
                                  "\ntable results: 150.00000_30.00000_1.tbl\n\n1  === number "
                                  "of pixels modified\n\n"))
        << log;

    // The photometry table: the image line, the units line and header B once, then a
    // row per star.
    r.run.phot_table->commit();
    EXPECT_EQ(testing::read_text(r.dir.file("phot")),
              got[0] + "\n" + std::string(kPhotTableUnitsLine) + "\n" +
                  std::string(kSourceHeaderB[0]) + "\n" + std::string(kSourceHeaderB[1]) + "\n" +
                  got[3] + "\n" + got[3] + "\n");
}

TEST(StarLoopEnd, RepairedStarInVerboseModeGetsItsResidualImage) {
    LoopRun r;
    InFolder here(r.dir.path());
    r.run.params.bcd_file = r.dir.file("a_bcd.fits");
    testing::write_fits_image(r.run.params.bcd_file, 8, 8, std::vector<float>(64, 1.0f),
                              {{"EXPTIME", 10.4}, {"CRPIX1", 128.5}, {"CRPIX2", 64.5}});
    StarPass star = fitted_star(r);
    star.repaired = true;
    star.record.source_name = "s";
    star.mask_radius = 3.0f;
    // The cut-out's pixel (1, 1) is the frame's (90, 40).
    star.cutout_bounds = {90, 110, 40, 60};
    for (int j = 1; j <= 21; ++j)
        for (int i = 1; i <= 21; ++i) r.planes->ratio_image(i, j) = static_cast<float>(i + j);
    r.planes->ratio_image(5, 1) = kRatioNotMeasured;  // a pixel the fit did not measure
    end_of_star(star, *r.loop);
    EXPECT_TRUE(contains(r.console.str(), "residual image: s.res.fits\n"));
    // Complete under a temporary name until it goes in place with the frame's products.
    EXPECT_FALSE(std::filesystem::exists(r.dir.file("s.res.fits")));
    ASSERT_EQ(r.files->star_products.size(), 1u);
    EXPECT_EQ(r.files->star_products[0].target(), "s.res.fits");
    r.files->star_products[0].commit();
    const testing::FitsImageContent residual = testing::read_fits_image(r.dir.file("s.res.fits"));
    EXPECT_EQ(residual.axes, (std::vector<long>{21, 21}));
    const std::vector<float>& pixels = residual.values;
    ASSERT_EQ(pixels.size(), 21u * 21u);
    // The BCD's own cards come along.
    EXPECT_NE(testing::find_card(testing::read_header_cards(r.dir.file("s.res.fits")), "EXPTIME"),
              "");
    EXPECT_EQ(pixels[0], 1.0f);                       // (1 + 1) / 2
    EXPECT_EQ(pixels[21 * 21 - 1], 21.0f);            // (21 + 21) / 2
    EXPECT_EQ(pixels[21], 1.5f);                      // second row, first column: 3 / 2
    EXPECT_TRUE(std::isnan(pixels[4])) << pixels[4];  // unmeasured: NaN, not -999 / 2
    // Its reference pixel moved with the cut-out: 128.5 - 89 and 64.5 - 39.
    const auto cards = testing::read_header_cards(r.dir.file("s.res.fits"));
    EXPECT_NE(testing::find_card(cards, "CRPIX1").find("39.5"), std::string::npos);
    EXPECT_NE(testing::find_card(cards, "CRPIX2").find("25.5"), std::string::npos);
    EXPECT_EQ(r.errors.str(), "");
}

}  // namespace
}  // namespace pixelsalvager
