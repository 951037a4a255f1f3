// The steps of the star loop on small in-memory images whose answers are known.

#include "run/star_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "repair/pixel_markers.h"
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
        loop = std::make_unique<StarLoop>(*planes, run, image, stars, psf, counters, failures,
                                          messages);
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
        {4, 0, -947.0f, true},    // just outside it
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

}  // namespace
}  // namespace pixelsalvager
