#include "repair/psf_fit.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "repair/plain_psf_fit.h"
#include "repair/simulated_star.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

// ---------------------------------------------------------------------------------
// Crater rim

struct RimImage {
    int nx = 41;
    int ny = 41;
    std::unique_ptr<ImagePlane> image = std::make_unique<ImagePlane>();
};

TEST(CraterRim, FirstOfTwoEqualBrightestPixelsInRowOrderWins) {
    RimImage r;
    (*r.image)(23, 19) = 50.0f;
    (*r.image)(18, 20) = 50.0f;  // later row: loses although its column is lower
    (*r.image)(25, 19) = 50.0f;  // same row, later column: loses
    const CraterRim rim = find_crater_rim(r.nx, r.ny, *r.image, 21, 21, 1.0f);
    EXPECT_EQ(rim.x, 23);
    EXPECT_EQ(rim.y, 19);
    EXPECT_EQ(rim.best, 50.0f);
}

TEST(CraterRim, ThresholdOfTenNoiseIsStrict) {
    RimImage r;
    (*r.image)(22, 22) = 20.0f;  // exactly 10 noise: not a rim
    EXPECT_FALSE(find_crater_rim(r.nx, r.ny, *r.image, 21, 21, 2.0f).found());
    (*r.image)(22, 22) = std::nextafter(20.0f, 30.0f);
    EXPECT_EQ(find_crater_rim(r.nx, r.ny, *r.image, 21, 21, 2.0f).x, 22);
}

// With nothing above 10 noise the box grows one pixel per side and retry, to +-15.
TEST(CraterRim, BoxGrowsToFifteenPixels) {
    struct Case {
        int dx;
        bool found;
    };
    for (const Case c : {Case{6, true}, Case{15, true}, Case{16, false}}) {
        RimImage r;
        r.nx = r.ny = 61;
        (*r.image)(31 + c.dx, 31) = 50.0f;
        const CraterRim rim = find_crater_rim(r.nx, r.ny, *r.image, 31, 31, 1.0f);
        EXPECT_EQ(rim.found(), c.found) << "offset " << c.dx;
        if (!c.found) {
            EXPECT_EQ(rim.x, 0);
            EXPECT_EQ(rim.best, 10.0f);  // the threshold: nothing replaced it
        }
    }
}

// The boxes, the first included, stay within the cut-out's valid area: a bright pixel
// just outside it (still inside the plane) is never taken.
TEST(CraterRim, BoxesStayWithinTheCutOut) {
    RimImage r;
    r.nx = r.ny = 7;
    (*r.image)(8, 4) = 500.0f;  // column nx + 1
    (*r.image)(4, 8) = 500.0f;  // row ny + 1
    EXPECT_FALSE(find_crater_rim(r.nx, r.ny, *r.image, 4, 4, 1.0f).found());
    (*r.image)(7, 7) = 40.0f;
    const CraterRim rim = find_crater_rim(r.nx, r.ny, *r.image, 4, 4, 1.0f);
    EXPECT_EQ(rim.x, 7);
    EXPECT_EQ(rim.y, 7);
}

TEST(CraterRim, RadiusIsOnePointTwoTimesTheRimDistance) {
    EXPECT_EQ(rim_radius_of(CraterRim{21, 21, 50.0f}, 21, 21), 0.0f);
    EXPECT_EQ(rim_radius_of(CraterRim{24, 25, 50.0f}, 21, 21), static_cast<float>(1.2f * 5.0));
    // No rim: the radius is taken from (0, 0).
    EXPECT_EQ(rim_radius_of(CraterRim{}, 3, 4), static_cast<float>(1.2f * 5.0));
}

// ---------------------------------------------------------------------------------
// Outer radius of the wing annulus

struct RingCase {
    const char* name;
    float rim_radius;
    float max_radius;
    std::vector<float> fractions;  // of rings 1, 2, ...
    FitOutcome outcome;
    int rings;           // rings examined
    float outer_radius;  // when fitted
};

void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }

class WingWalk : public ::testing::TestWithParam<RingCase> {};

TEST_P(WingWalk, EndsWhereTheRingsSay) {
    const RingCase& c = GetParam();
    int calls = 0;
    const WingAnnulus wing =
        wing_outer_radius(c.rim_radius, c.max_radius, [&](int m, float r, float r2) {
            ++calls;
            EXPECT_EQ(m, calls);
            EXPECT_EQ(r, c.rim_radius + static_cast<float>(m)) << "ring " << m;
            EXPECT_EQ(r2, r + 1.0f);
            return c.fractions.at(static_cast<std::size_t>(m - 1));
        });
    EXPECT_EQ(wing.outcome, c.outcome);
    EXPECT_EQ(wing.rings, c.rings);
    EXPECT_EQ(calls, c.rings);
    if (c.outcome == FitOutcome::fitted) {
        EXPECT_EQ(wing.outer_radius, c.outer_radius);
    }
}

// Rim radius 2: ring m spans 2 + m .. 3 + m, so its outer edge is 3 + m.
INSTANTIATE_TEST_SUITE_P(
    Fractions, WingWalk,
    ::testing::Values(
        RingCase{"EndsAtRingFour",
                 2.0f,
                 12.0f,
                 {0.8f, 0.6f, 0.3f, 0.1f, 0.9f},
                 FitOutcome::fitted,
                 4,
                 1.1f * 7.0f},
        RingCase{"FlagOnAtRingTwoEndsAtRingThree",
                 2.0f,
                 12.0f,
                 {0.6f, 0.9f, 0.1f},
                 FitOutcome::fitted,
                 3,
                 1.1f * 6.0f},
        RingCase{"NeverWellCoveredIsNoWing",
                 2.0f,
                 6.0f,
                 {0.6f, 0.4f, 0.15f, 0.1f},
                 FitOutcome::no_wing,
                 4,
                 0.0f},
        RingCase{"NoDropReachesTheLargestRadius",
                 2.0f,
                 5.0f,
                 {0.8f, 0.5f, 0.3f},
                 FitOutcome::fitted,
                 3,
                 5.0f},
        // The thresholds are strict: 0.7 exactly does not turn the flag on for ring 1,
        // 0.5 not for ring 2, 0.2 not for ring 3; and 0.2 exactly does not end the wing.
        RingCase{"ExactThresholdsDoNotTurnTheFlagOn",
                 2.0f,
                 5.0f,
                 {0.7f, 0.5f, 0.2f},
                 FitOutcome::no_wing,
                 3,
                 0.0f},
        RingCase{"ExactlyTwoTenthsDoesNotEndTheWing",
                 2.0f,
                 5.0f,
                 {0.8f, 0.2f, 0.2f},
                 FitOutcome::fitted,
                 3,
                 5.0f},
        // A thin ring before the flag is on ends nothing.
        RingCase{"ThinRingBeforeTheFlagEndsNothing",
                 2.0f,
                 7.0f,
                 {0.1f, 0.1f, 0.3f, 0.1f, 0.5f},
                 FitOutcome::fitted,
                 4,
                 1.1f * 7.0f},
        // N = round(max - rim): 0.49 rounds to 0, and no ring is looked at.
        RingCase{
            "LessThanHalfARingIsTooThin", 2.0f, 2.49f, {}, FitOutcome::annulus_too_thin, 0, 0.0f},
        RingCase{"HalfARingRoundsUpToOne", 2.0f, 2.5f, {0.8f}, FitOutcome::fitted, 1, 2.5f}),
    [](const auto& info) { return std::string(info.param.name); });

// A ring about a pixel centre from 1 to 2 holds 12 pixels (4 at distance 1, 4 at 1.414,
// 4 at exactly 2); of an area 3 pi. Pixels below min_snr do not count.
TEST(RingFraction, CountsUsablePixelsOverTheRingArea) {
    auto image = std::make_unique<ImagePlane>();
    for (int j = 1; j <= 21; ++j)
        for (int i = 1; i <= 21; ++i) (*image)(i, j) = 5.0f;
    const float full = ring_fraction(21, 21, *image, 11.0f, 11.0f, 1.0f, 2.0f, 1.0f, 5.0f);
    EXPECT_EQ(full, static_cast<float>(12.0 / (3.0 * 3.1415927f)));
    (*image)(13, 11) = -947.0f;    // at distance 2: masked
    (*image)(12, 12) = 4.999999f;  // below min_snr
    const float two_fewer = ring_fraction(21, 21, *image, 11.0f, 11.0f, 1.0f, 2.0f, 1.0f, 5.0f);
    EXPECT_EQ(two_fewer, static_cast<float>(10.0 / (3.0 * 3.1415927f)));
}

// ---------------------------------------------------------------------------------
// Grid

TEST(GridHalfWidth, IsTwiceThePsfScaleRounded) {
    EXPECT_EQ(grid_half_width(2.2f), 4);   // 4.4: 9 x 9 = 81 positions
    EXPECT_EQ(grid_half_width(2.25f), 5);  // 4.5 rounds up: 11 x 11 = 121 positions
    EXPECT_EQ(grid_half_width(5.0f), 10);  // 441 positions
    EXPECT_EQ(grid_half_width(1.0f), 2);
}

// ---------------------------------------------------------------------------------
// Radial profile

struct ProfileCase {
    const char* name;
    std::vector<std::pair<float, float>> samples;  // (ratio, radius)
    float scale;
    float spread;
    float core_radius;
    bool rim_at_centre;
    float expected_core;
    float expected_profile;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class RadialProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(RadialProfile, ReadsCoreAndProfileRadii) {
    const ProfileCase& c = GetParam();
    std::vector<float> ratios;
    std::vector<float> radii;
    for (const auto& [ratio, radius] : c.samples) {
        ratios.push_back(ratio);
        radii.push_back(radius);
    }
    std::vector<float> profile(ratios.size());
    std::vector<float> work(ratios.size());
    const ProfileRadii out = radial_profile(ratios, radii, c.scale, c.spread, c.core_radius,
                                            c.rim_at_centre, profile, work);
    EXPECT_EQ(out.core_radius, c.expected_core);
    EXPECT_EQ(out.profile_radius, c.expected_profile);
}

// Three samples of one ratio in annulus [r, r + 1).
std::vector<std::pair<float, float>> annulus(int r, float ratio) {
    const float d = static_cast<float>(r) + 0.25f;
    return {{ratio, d}, {ratio, d}, {ratio, d}};
}

std::vector<std::pair<float, float>> join(
    std::initializer_list<std::vector<std::pair<float, float>>> parts) {
    std::vector<std::pair<float, float>> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RadialProfile,
    ::testing::Values(
        // Annulus 2 is a crater (ratio 0.5 of the scale 8), annulus 3 agrees: core 3.5;
        // annuli 3 to 6 stay below 5 times the scale: profile 6.5 + 1.
        ProfileCase{"FirstAgreeingAnnulusFromInsideIsTheCore",
                    join({annulus(2, 4.0f), annulus(3, 8.0f), annulus(4, 9.0f), annulus(5, 30.0f),
                          annulus(6, 8.0f), annulus(7, 40.0f)}),
                    8.0f, 0.1f, 1.0f, false, 3.5f, 7.5f},
        // The clipped samples' smallest radius is larger than the candidate: it stays.
        ProfileCase{"NeverLessThanTheClippedSamplesReach", join({annulus(2, 8.0f)}), 8.0f, 0.1f,
                    4.2f, false, 4.2f, 3.5f},
        // No annulus agrees: the candidate is the core radius passed in.
        ProfileCase{"NoAgreeingAnnulusKeepsTheCoreRadius",
                    join({annulus(2, 4.0f), annulus(3, 12.0f)}), 8.0f, 0.1f, 1.5f, false, 1.5f,
                    4.5f},
        // The band is strict: 7.2 / 8 = 0.9 exactly lies on the lower edge.
        ProfileCase{"BandEdgeDoesNotAgree", join({annulus(2, 7.2f), annulus(3, 8.0f)}), 8.0f, 0.1f,
                    1.0f, false, 3.5f, 4.5f},
        // A spread of 3 on a scale of 10 widens the band to 0.7 .. 1.3: 7.5 agrees.
        ProfileCase{"SpreadWidensTheBand", join({annulus(2, 7.5f), annulus(3, 10.0f)}), 10.0f, 3.0f,
                    1.0f, false, 2.5f, 4.5f},
        // 5 times the scale exactly is not below it: the profile ends before annulus 4.
        ProfileCase{"ProfileLimitIsStrict",
                    join({annulus(2, 8.0f), annulus(3, 8.0f), annulus(4, 40.0f)}), 8.0f, 0.1f, 1.0f,
                    false, 2.5f, 4.5f},
        // Fewer than 3 samples give no median: the annulus is skipped.
        ProfileCase{"AnnulusOfTwoSamplesIsSkipped",
                    {{8.0f, 2.5f}, {8.0f, 2.5f}, {8.0f, 3.5f}, {8.0f, 3.5f}, {8.0f, 3.5f}},
                    8.0f,
                    0.1f,
                    1.0f,
                    false,
                    3.5f,
                    4.5f},
        // A rim on the centre pixel caps the core at 2.
        ProfileCase{"RimAtCentreCapsTheCoreAtTwo", join({annulus(2, 4.0f), annulus(3, 8.0f)}), 8.0f,
                    0.1f, 1.0f, true, 2.0f, 4.5f},
        // Samples at or beyond 99 are in no annulus; with none at all the profile radius is 1.
        ProfileCase{"NoAnnulusGivesProfileRadiusOne", join({annulus(99, 8.0f)}), 8.0f, 0.1f, 1.0f,
                    false, 1.0f, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Whole fits on a flat scene, where every rule shows in exact numbers.
//
// A 41 x 41 cut-out of value 4 (noise 1, min_snr 3), a rim pixel of 100 at (24, 21),
// three pixels right of the rounded start centre (21, 21), and a masked disc of radius 6
// about (18.5, 18.5). The PSF is 1 everywhere, so every sample's ratio is its value and
// every trial position's clipped spread is 0 (the rim's ratio 100 is clipped in the
// first pass): all 441 positions tie.

struct FlatScene {
    int nx = 41;
    int ny = 41;
    float start = 20.5f;
    std::unique_ptr<ImagePlane> image = std::make_unique<ImagePlane>();
    std::unique_ptr<ImagePlane> psf_plane = std::make_unique<ImagePlane>();
    std::unique_ptr<ImagePlane> psf_grid = std::make_unique<ImagePlane>();
    std::unique_ptr<ImagePlane> ratio_image = std::make_unique<ImagePlane>();
    PsfModel psf{260, 260, 130.0f, 130.0f, 5.0f};
    FitControl control;
    std::ostringstream console;
    Messages messages{console};

    explicit FlatScene(float value = 4.0f, bool masked_disc = true, int rim_x = 24,
                       int rim_y = 21) {
        for (int j = 1; j <= ny; ++j)
            for (int i = 1; i <= nx; ++i) {
                (*image)(i, j) = value;
                if (masked_disc && std::hypot(i - 18.5, j - 18.5) <= 6.0) (*image)(i, j) = -947.0f;
            }
        if (rim_x > 0) (*image)(rim_x, rim_y) = 100.0f;
        // The grid maps cut-out column i to PSF columns 5 i + 25 .. + 2, shifted by -10 ..
        // 10: always inside 5 .. 255, so every block mean is 1.
        for (int j = 1; j <= psf.psf_ny; ++j)
            for (int i = 1; i <= psf.psf_nx; ++i) (*psf_plane)(i, j) = 1.0f;
        control.min_snr = 3.0f;
        control.noise = 1.0f;
        control.band = 2;
        control.max_radius = 18.0f;
    }

    FitResult fit() {
        return findcenterw(nx, ny, control, *image, *psf_plane, psf, *psf_grid, *ratio_image, start,
                           start, messages);
    }
    FitResult plain_fit(ImagePlane& grid, ImagePlane& ratio) {
        return testing::plain_findcenterw(nx, ny, control, *image, *psf_plane, psf, grid, ratio,
                                          start, start, messages);
    }
};

bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// Every field of two results, bit for bit.
void expect_identical(const FitResult& a, const FitResult& b, const std::string& what) {
    auto check = [&](const char* name, float x, float y) {
        EXPECT_TRUE(same_bits(x, y)) << what << ": " << name << " " << x << " vs " << y;
    };
    check("start_x", a.start_x, b.start_x);
    check("start_y", a.start_y, b.start_y);
    check("xc", a.xc, b.xc);
    check("yc", a.yc, b.yc);
    check("fit_x", a.fit_x, b.fit_x);
    check("fit_y", a.fit_y, b.fit_y);
    check("core_radius", a.core_radius, b.core_radius);
    check("profile_radius", a.profile_radius, b.profile_radius);
    check("fit_scale", a.fit_scale, b.fit_scale);
    check("fit_spread", a.fit_spread, b.fit_spread);
    check("max_fit_pixel", a.max_fit_pixel, b.max_fit_pixel);
    check("fsig", a.fsig, b.fsig);
    check("rim_radius", a.rim_radius, b.rim_radius);
    check("outer_radius", a.outer_radius, b.outer_radius);
    EXPECT_EQ(a.rim_at_centre, b.rim_at_centre) << what;
    EXPECT_EQ(a.star_band, b.star_band) << what;
    EXPECT_EQ(a.rejected, b.rejected) << what;
    EXPECT_EQ(a.outcome, b.outcome) << what;
    EXPECT_EQ(a.rim_x, b.rim_x) << what;
    EXPECT_EQ(a.rim_y, b.rim_y) << what;
    EXPECT_EQ(a.best_shift.x, b.best_shift.x) << what;
    EXPECT_EQ(a.best_shift.y, b.best_shift.y) << what;
}

// The planes over the cut-out, bit for bit; returns the number of differing pixels.
int differing_pixels(const ImagePlane& a, const ImagePlane& b, int nx, int ny) {
    int differ = 0;
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) differ += same_bits(a(i, j), b(i, j)) ? 0 : 1;
    return differ;
}

TEST(Findcenterw, EqualSpreadsLeaveTheFirstPositionBest) {
    FlatScene s;
    const FitResult r = s.fit();
    EXPECT_EQ(r.outcome, FitOutcome::fitted);
    EXPECT_FALSE(r.rejected);
    EXPECT_EQ(r.rim_x, 24);
    EXPECT_EQ(r.rim_y, 21);
    EXPECT_EQ(r.rim_radius, static_cast<float>(static_cast<double>(1.2f) * 3.0));  // 3.6000001
    EXPECT_FALSE(r.rim_at_centre);
    EXPECT_EQ(r.outer_radius, 18.0f);  // the rings never thin out inside the cut-out
    // The first position of the loops, row shift -10 then column shift -10, wins: the
    // trial centre is the start + 10 / 5.
    EXPECT_EQ(r.best_shift.x, -10);
    EXPECT_EQ(r.best_shift.y, -10);
    EXPECT_EQ(r.fit_x, 22.5f);
    EXPECT_EQ(r.fit_y, 22.5f);
    EXPECT_EQ(r.xc, 22.5f);
    EXPECT_EQ(r.yc, 22.5f);
    EXPECT_EQ(r.fit_scale, 4.0f);
    EXPECT_EQ(r.fit_spread, 0.0f);
    EXPECT_EQ(r.fsig, 0.0f);
    EXPECT_EQ(r.max_fit_pixel, 100.0f);  // the rim, inside the final disc
    EXPECT_EQ(r.star_band, 2);
    EXPECT_TRUE(s.console.str().empty());
}

// The clipping radii come from the last qualifying position, (10, 10) at (18.5, 18.5),
// not from the best one: there the masked disc keeps every sample beyond 6 pixels, and the
// nearest is pixel (21, 24) at sqrt(2.5^2 + 5.5^2). (From the best position the nearest
// would be at 3.8.) The profile's first agreeing annulus is [2, 3), so the core radius
// is the larger of 2.5 and that.
TEST(Findcenterw, ClippingRadiiAreThoseOfTheLastQualifyingPosition) {
    FlatScene s;
    const FitResult r = s.fit();
    EXPECT_EQ(r.core_radius, static_cast<float>(std::sqrt(36.5)));
    // The final disc reaches 18 from (22.5, 22.5); annulus [17, 18) is the last one.
    EXPECT_EQ(r.profile_radius, 18.5f);
}

// An unsaturated star's core starts at 1.5 instead of the clipping radius, so here the
// profile's 2.5 decides.
TEST(Findcenterw, UnsaturatedStarStartsTheCoreAtOnePointFive) {
    FlatScene s;
    s.control.saturated = false;
    const FitResult r = s.fit();
    EXPECT_EQ(r.core_radius, 2.5f);
}

// The rim on the rounded start centre: rim radius 0, and the core radius (2.5 from the
// profile) is capped at 2.
TEST(Findcenterw, RimAtTheCentreCapsTheCoreRadiusAtTwo) {
    FlatScene s(4.0f, false, 21, 21);
    const FitResult r = s.fit();
    EXPECT_EQ(r.rim_radius, 0.0f);
    EXPECT_TRUE(r.rim_at_centre);
    EXPECT_EQ(r.core_radius, 2.0f);
    FlatScene unsaturated(4.0f, false, 21, 21);
    unsaturated.control.saturated = false;
    EXPECT_EQ(unsaturated.fit().core_radius, 2.0f);
}

// The final pass writes the ratio over the disc 1 <= d <= 18 about the best centre,
// -999 elsewhere (the masked disc, beyond 18, and nearer than 1: from the centre
// (22.5, 22.5) the four nearest pixels at 0.71; from the centre (23, 23) the centre
// pixel alone, its four neighbours lying at exactly 1 and inside the disc, two of them
// on the masked disc).
TEST(Findcenterw, RatioImageCoversTheFinalDisc) {
    for (const float start : {20.5f, 21.0f}) {
        SCOPED_TRACE(start);
        FlatScene s;
        s.start = start;
        const FitResult r = s.fit();
        // The first trial position wins, the start + 10 / 5 (see above).
        const float centre = start + 2.0f;
        ASSERT_EQ(r.xc, centre);
        ASSERT_EQ(r.yc, centre);
        int at_one = 0;
        for (int j = 1; j <= s.ny; ++j)
            for (int i = 1; i <= s.nx; ++i) {
                const double d = std::hypot(i - centre, j - centre);
                const bool masked = std::hypot(i - 18.5, j - 18.5) <= 6.0;
                float expected = -999.0f;
                if (d >= 1.0 && d <= 18.0 && !masked)
                    expected = (i == 24 && j == 21) ? 100.0f : 4.0f;
                at_one += d == 1.0 && !masked;
                ASSERT_EQ((*s.ratio_image)(i, j), expected) << "pixel (" << i << ", " << j << ")";
                ASSERT_EQ((*s.psf_grid)(i, j), 1.0f);
            }
        EXPECT_EQ(at_one, start == 21.0f ? 2 : 0);
    }
}

TEST(Findcenterw, NoRimGivesTheMarkersAndLeavesTheModel) {
    FlatScene s(4.0f, true, 0, 0);
    // What an earlier star left in the planes.
    for (int j = 1; j <= s.ny; ++j)
        for (int i = 1; i <= s.nx; ++i) {
            (*s.ratio_image)(i, j) = 7.0f;
            (*s.psf_grid)(i, j) = 3.0f;
        }
    const FitResult r = s.fit();
    EXPECT_EQ(r.outcome, FitOutcome::no_rim);
    EXPECT_FALSE(r.rejected);  // the acceptance tests reject it on its spread
    EXPECT_EQ(r.fit_scale, 1.0f);
    EXPECT_EQ(r.fit_spread, 999999.0f);
    EXPECT_EQ(r.fsig, 0.0f);
    EXPECT_EQ(r.fit_x, 20.5f);
    EXPECT_EQ(r.fit_y, 20.5f);
    EXPECT_EQ(r.rim_x, 0);
    // Taken from (0, 0): 1.2 * sqrt(21^2 + 21^2).
    EXPECT_EQ(r.rim_radius, static_cast<float>(1.2f * std::sqrt(882.0)));
    for (int j = 1; j <= s.ny; ++j)
        for (int i = 1; i <= s.nx; ++i) {
            ASSERT_EQ((*s.ratio_image)(i, j), -999.0f);  // cleared: nothing of the earlier star
            ASSERT_EQ((*s.psf_grid)(i, j), 3.0f);        // the model is not touched
        }
}

TEST(Findcenterw, LessThanOneRingRejectsWithoutARingScan) {
    FlatScene s;
    s.control.max_radius = 4.09f;  // 4.09 - 3.6 rounds to 0 rings
    const FitResult r = s.fit();
    EXPECT_EQ(r.outcome, FitOutcome::annulus_too_thin);
    EXPECT_TRUE(r.rejected);
    EXPECT_EQ(r.outer_radius, 0.0f);
    EXPECT_EQ(r.fit_spread, 99999.0f);
}

TEST(Findcenterw, RingsThatNeverShowTheWingReject) {
    FlatScene s;
    // Only the rim and a sparse grid of usable pixels: no ring is covered a fifth.
    for (int j = 1; j <= s.ny; ++j)
        for (int i = 1; i <= s.nx; ++i)
            if ((i % 3 != 0 || j % 3 != 0) && !(i == 24 && j == 21)) (*s.image)(i, j) = 0.0f;
    const FitResult r = s.fit();
    EXPECT_EQ(r.outcome, FitOutcome::no_wing);
    EXPECT_TRUE(r.rejected);
}

// A grid in which no position gathers 3 samples (the PSF is below its floor everywhere)
// rejects the star, and nothing of the star fitted before it on the same planes remains.
TEST(Findcenterw, NoQualifyingPositionRejectsAndNothingLeaks) {
    FlatScene s;
    const FitResult first = s.fit();
    ASSERT_EQ(first.outcome, FitOutcome::fitted);
    ASSERT_EQ((*s.ratio_image)(30, 30), 4.0f);

    for (int j = 1; j <= s.psf.psf_ny; ++j)
        for (int i = 1; i <= s.psf.psf_nx; ++i) (*s.psf_plane)(i, j) = 0.9E-8f;
    const FitResult r = s.fit();
    EXPECT_EQ(r.outcome, FitOutcome::no_position);
    EXPECT_TRUE(r.rejected);
    EXPECT_EQ(r.fit_x, 20.5f);
    EXPECT_EQ(r.fit_y, 20.5f);
    EXPECT_EQ(r.xc, 20.5f);
    EXPECT_EQ(r.yc, 20.5f);
    EXPECT_EQ(r.fsig, 0.0f);
    EXPECT_EQ(r.fit_scale, 1.0f);
    EXPECT_EQ(r.fit_spread, 99999.0f);
    EXPECT_EQ(r.core_radius, 0.0f);
    EXPECT_EQ(r.profile_radius, 0.0f);
    EXPECT_EQ(r.best_shift.x, 0);
    for (int j = 1; j <= s.ny; ++j)
        for (int i = 1; i <= s.nx; ++i) {
            ASSERT_EQ((*s.ratio_image)(i, j), -999.0f);
            ASSERT_EQ((*s.psf_grid)(i, j), 0.9E-8f);  // the PSF at the start position
        }
}

// The grid takes a PSF value of exactly 1e-8, and a sample whose value / noise is exactly
// min_snr. (Pixel values and noise are scaled by 2^-7, exactly, so that the ratios stay
// below 9999999, where the histogram's lower limit starts: a larger ratio never lowers
// it.)
TEST(Findcenterw, FloorsAreInclusive) {
    FlatScene s;
    for (int j = 1; j <= s.psf.psf_ny; ++j)
        for (int i = 1; i <= s.psf.psf_nx; ++i) (*s.psf_plane)(i, j) = 1.0E-8f;
    constexpr float unit = 0.0078125f;
    for (int j = 1; j <= s.ny; ++j)
        for (int i = 1; i <= s.nx; ++i)
            if ((*s.image)(i, j) > 0.0f) (*s.image)(i, j) *= unit;
    s.control.noise = unit;
    s.control.min_snr = 4.0f;  // the flat pixels' value / noise exactly
    const FitResult r = s.fit();
    EXPECT_EQ(r.outcome, FitOutcome::fitted);
    EXPECT_EQ(r.fit_spread, 0.0f);
    const float block = psf_block_mean(*s.psf_plane, s.psf, 130, 130);
    EXPECT_EQ(r.fit_scale, static_cast<float>(static_cast<double>(4.0f * unit) / block));
}

// With room for 10 samples, the rim pixel (row 21) never reaches the lists, yet it is
// the largest value seen; the profile sees only the first ten final samples, at 17.4 to
// 18 pixels, so its first agreeing annulus is [17, 18).
TEST(Findcenterw, FullSampleListsDropSamplesButNotTheirPeak) {
    FlatScene s;
    s.control.max_samples = 10;
    const FitResult r = s.fit();
    EXPECT_EQ(r.outcome, FitOutcome::fitted);
    EXPECT_EQ(r.max_fit_pixel, 100.0f);
    EXPECT_EQ(r.fit_spread, 0.0f);
    EXPECT_EQ(r.core_radius, 17.5f);
    EXPECT_EQ((*s.ratio_image)(24, 21), 100.0f);  // the ratio image is not limited

    auto grid = std::make_unique<ImagePlane>();
    auto ratio = std::make_unique<ImagePlane>();
    expect_identical(r, s.plain_fit(*grid, *ratio), "ten samples");
}

// Value 0.009 with noise 0.001 gives weights of exactly 3: a position with an odd number
// c of samples has an odd whole-weight total 3c, so its median lies 1e-4 / (6 c) above
// the value (more than half a float step at 0.009) while the spread is 0, and the next
// clipping pass selects nothing: "error N < 1", the scale becomes -9999 and the spread
// stays.
TEST(Findcenterw, PassThatSelectsNothingReportsAndKeepsTheSpread) {
    FlatScene s(0.009f);
    s.control.noise = 0.001f;
    const FitResult r = s.fit();
    EXPECT_NE(s.console.str().find("error N < 1\n"), std::string::npos);
    EXPECT_EQ(r.fit_spread, 0.0f);
    auto grid = std::make_unique<ImagePlane>();
    auto ratio = std::make_unique<ImagePlane>();
    std::ostringstream plain_console;
    Messages plain_messages(plain_console);
    const FitResult p =
        testing::plain_findcenterw(s.nx, s.ny, s.control, *s.image, *s.psf_plane, s.psf, *grid,
                                   *ratio, s.start, s.start, plain_messages);
    expect_identical(r, p, "value 9");
    EXPECT_EQ(s.console.str(), plain_console.str());
    // The lines come in the order of the positions whatever thread clipped them.
    FlatScene threaded(0.009f);
    threaded.control.noise = 0.001f;
    threaded.control.threads = 2;
    expect_identical(threaded.fit(), p, "value 9, 2 threads");
    EXPECT_EQ(threaded.console.str(), plain_console.str());
}

TEST(Findcenterw, VerboseModeLogsTheRim) {
    testing::TempDir dir;
    FlatScene s;
    s.control.verbose = true;
    s.messages.open_log(dir.file("log"), "first line");
    s.fit();
    s.messages.commit_log();
    std::ifstream in(dir.file("log"));
    std::string first;
    std::string second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(second, "crater rim at 24 21 100 3.6");
}

// ---------------------------------------------------------------------------------
// The product's fit against the plain one, bit for bit, on simulated stars: noise,
// neighbours, cosmic rays, masked discs, several positions, fluxes, channels and PSF
// samplings, one workspace for all of them (nothing may carry over).

struct IdentityCase {
    const char* name;
    testing::StarSetup setup;
    int oversampling = 5;
    float psf_scale = 0.0f;  // 0: the PSF image's own
    float noise = 0.05f;
    float min_snr = 3.0f;
    bool saturated = true;
    int max_samples = kFitMaxSamples;
};

testing::StarSetup star_setup(double dx, double dy, double flux, double noise, int neighbours,
                              int masked, int rays, int band, int radius, std::uint64_t seed) {
    testing::StarSetup s;
    s.dx = dx;
    s.dy = dy;
    s.flux_mjysr = flux;
    s.noise_mjysr = noise;
    s.neighbours = neighbours;
    s.masked_discs = masked;
    s.cosmic_rays = rays;
    s.band = band;
    s.cutout_radius = radius;
    s.seed = seed;
    return s;
}

TEST(Findcenterw, MatchesThePlainFitBitForBit) {
    const std::vector<IdentityCase> cases = {
        {"NoisyStar", star_setup(0.3, -0.2, 4e4, 0.05, 0, 0, 0, 1, 15, 1)},
        {"BrightCrowdedStar", star_setup(-0.45, 0.35, 2e5, 0.05, 3, 2, 4, 1, 15, 2)},
        {"FaintStarHighThreshold", star_setup(0.1, 0.9, 1e4, 0.05, 1, 1, 2, 2, 15, 3), 5, 0.0f,
         0.05f, 10.0f},
        {"Channel4", star_setup(0.0, 0.0, 1e5, 0.2, 2, 0, 1, 4, 15, 4), 5, 0.0f, 0.2f},
        {"Unsaturated", star_setup(0.6, 0.2, 3e3, 0.05, 0, 1, 0, 1, 12, 5), 5, 0.0f, 0.05f, 3.0f,
         false},
        {"PsfSampledPerPixel", star_setup(0.2, -0.4, 4e4, 0.05, 1, 1, 1, 1, 15, 6), 1},
        {"FractionalPsfScale", star_setup(0.2, -0.4, 4e4, 0.05, 1, 1, 1, 1, 12, 7), 5, 4.4f},
        {"ShortSampleLists", star_setup(0.2, 0.2, 4e4, 0.05, 1, 1, 1, 1, 15, 8), 5, 0.0f, 0.05f,
         3.0f, true, 200},
        {"NegativeThreshold", star_setup(-0.3, 0.1, 4e4, 0.05, 1, 1, 1, 1, 12, 9), 5, 0.0f, 0.05f,
         -2.0f},
        {"LargeCutOut", star_setup(0.35, 0.15, 1e5, 0.05, 2, 2, 3, 1, 24, 10)},
    };
    FitWorkspace work;
    for (const IdentityCase& c : cases) {
        const testing::PsfImagePlane psf =
            testing::simulated_psf_plane(c.setup.band, c.oversampling);
        PsfModel model = psf.model;
        if (c.psf_scale > 0.0f) model.psf_scale = c.psf_scale;
        const testing::SimulatedStar star = testing::simulated_saturated_star(c.setup);
        FitControl control;
        control.min_snr = c.min_snr;
        control.noise = c.noise;
        control.band = c.setup.band;
        control.max_radius = 0.9f * static_cast<float>(c.setup.cutout_radius);
        control.saturated = c.saturated;
        control.max_samples = c.max_samples;

        auto grid = std::make_unique<ImagePlane>();
        auto ratio = std::make_unique<ImagePlane>();
        auto plain_grid = std::make_unique<ImagePlane>();
        auto plain_ratio = std::make_unique<ImagePlane>();
        std::ostringstream console;
        std::ostringstream plain_console;
        Messages messages(console);
        Messages plain_messages(plain_console);
        const FitResult fast =
            findcenterw(star.nx, star.ny, control, *star.cutout, *psf.plane, model, *grid, *ratio,
                        star.start_x, star.start_y, work, messages);
        const FitResult plain = testing::plain_findcenterw(
            star.nx, star.ny, control, *star.cutout, *psf.plane, model, *plain_grid, *plain_ratio,
            star.start_x, star.start_y, plain_messages);
        EXPECT_EQ(fast.outcome, FitOutcome::fitted) << c.name;
        expect_identical(fast, plain, c.name);
        EXPECT_EQ(differing_pixels(*grid, *plain_grid, star.nx, star.ny), 0) << c.name;
        EXPECT_EQ(differing_pixels(*ratio, *plain_ratio, star.nx, star.ny), 0) << c.name;
        EXPECT_EQ(console.str(), plain_console.str()) << c.name;

        // Shared among threads, whose rows finish in any order, the trial positions give
        // the same fit and the same console lines; with more threads than rows too.
        for (const int threads : {2, 3, 64}) {
            const std::string what =
                std::string(c.name) + ", " + std::to_string(threads) + " threads";
            FitControl shared = control;
            shared.threads = threads;
            std::ostringstream threads_console;
            Messages threads_messages(threads_console);
            const FitResult t =
                findcenterw(star.nx, star.ny, shared, *star.cutout, *psf.plane, model, *grid,
                            *ratio, star.start_x, star.start_y, work, threads_messages);
            expect_identical(t, plain, what);
            EXPECT_EQ(differing_pixels(*grid, *plain_grid, star.nx, star.ny), 0) << what;
            EXPECT_EQ(differing_pixels(*ratio, *plain_ratio, star.nx, star.ny), 0) << what;
            EXPECT_EQ(threads_console.str(), plain_console.str()) << what;
        }
    }
}

// ---------------------------------------------------------------------------------
// A simulated isolated saturated star: the fit finds it and its wings.

struct StarCase {
    double dx;
    double dy;
    double flux;
};

void PrintTo(const StarCase& c, std::ostream* os) {
    *os << "(" << c.dx << ", " << c.dy << ") flux " << c.flux;
}

class SimulatedStarFit : public ::testing::TestWithParam<StarCase> {};

TEST_P(SimulatedStarFit, FindsTheCentreAndTheWings) {
    const StarCase& c = GetParam();
    testing::StarSetup setup;
    setup.dx = c.dx;
    setup.dy = c.dy;
    setup.flux_mjysr = c.flux;
    const testing::SimulatedStar star = testing::simulated_saturated_star(setup);
    static const testing::PsfImagePlane psf = testing::simulated_psf_plane(1);
    FitControl control;
    control.min_snr = 3.0f;
    control.noise = 0.05f;
    control.band = 1;
    control.max_radius = 0.9f * static_cast<float>(setup.cutout_radius);
    auto grid = std::make_unique<ImagePlane>();
    auto ratio = std::make_unique<ImagePlane>();
    std::ostringstream console;
    Messages messages(console);
    const FitResult r = findcenterw(star.nx, star.ny, control, *star.cutout, *psf.plane, psf.model,
                                    *grid, *ratio, star.start_x, star.start_y, messages);
    ASSERT_EQ(r.outcome, FitOutcome::fitted);

    // Centre. The start centre sub_xc = 24.5 stands for the middle pixel 25 (the PSF
    // image's centre falls half a pixel beyond the grid position it maps from), so the
    // fitted offset from the start is the star's offset from the middle pixel. The trial
    // grid steps by 1 / psf_scale = 0.2 pixel; the star is found at the nearest trial
    // position, so within half a step (plus float rounding of the trial centres).
    const double tolerance = 0.1 + 1e-5;
    EXPECT_NEAR(r.fit_x - r.start_x, c.dx, tolerance);
    EXPECT_NEAR(r.fit_y - r.start_y, c.dy, tolerance);

    // Scale. The PSF image is the pixel PSF sampled every 0.2 pixel with 25 samples per
    // pixel adding up to the pixel's fraction of the light, times 1e5: the model of a
    // star of F MJy/sr is scale x PSF with scale = 25 F / 1e5. The model's 3 x 3 block
    // means smooth the PSF over +-0.2 pixel, which leaves the wings a few per cent
    // brighter relative to the PSF than the star's (measured 0.5 to 2.6 %): 4 %.
    const double expected_scale = 25.0 * c.flux / 1e5;
    EXPECT_NEAR(r.fit_scale / expected_scale, 1.0, 0.04);

    // Wings: scale x PSF against the unsaturated star, beyond 6 pixels (where the model's
    // smoothing of the steep inner profile no longer matters) out to the outer radius.
    // Flux within 4 % (measured 0.5 to 3 %); the pixels' absolute deviations within 15 %
    // of the flux (measured 5 % with the star on the trial grid, up to 11 % a tenth of a
    // pixel off it, where the Airy rings of model and star no longer line up).
    double model_flux = 0.0;
    double true_flux = 0.0;
    double deviation = 0.0;
    int pixels = 0;
    for (int j = 1; j <= star.ny; ++j)
        for (int i = 1; i <= star.nx; ++i) {
            const double d = std::hypot(i - r.fit_x, j - r.fit_y);
            if (d < 6.0 || d > r.outer_radius) continue;
            const double model = r.fit_scale * (*grid)(i, j);
            const double truth = (*star.truth)(i, j);
            model_flux += model;
            true_flux += truth;
            deviation += std::fabs(model - truth);
            ++pixels;
        }
    ASSERT_GT(pixels, 500);
    EXPECT_NEAR(model_flux / true_flux, 1.0, 0.04);
    EXPECT_LT(deviation / true_flux, 0.15);
}

INSTANTIATE_TEST_SUITE_P(StarPositions, SimulatedStarFit,
                         ::testing::Values(StarCase{0.0, 0.0, 4e4}, StarCase{0.4, -0.2, 4e4},
                                           StarCase{0.3, 0.1, 1e4}, StarCase{-0.7, 0.5, 2e5},
                                           StarCase{1.3, -1.1, 1e5}));

}  // namespace
}  // namespace pixelsalvager
