#include "repair/crater_find.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

using testing::TempDir;

constexpr int kNx = 64;
constexpr int kNy = 64;
constexpr int kStar = 32;  // the star's pixel, both axes

/// A 64 x 64 image, zero except where the test puts pixels; with fluxconv, exptime and
/// gain all 1 a pixel value is its charge in electrons.
class CraterFinder : public ::testing::Test {
protected:
    ImagePlane image;
    std::ostringstream console;
    Messages messages{console};

    /// A star at (x, y) with K and its colour allowance.
    static StarList one_star(float x, float y, float kmag, float dcolor = 0.0f) {
        StarList stars;
        stars.append(x, y, kmag, dcolor);
        return stars;
    }

    /// `n` pixels of `value` in the row 10 above the star, off every rim arm.
    void bright_row(int n, float value, int cx = kStar, int cy = kStar) {
        for (int k = 0; k < n; ++k) image(cx - 10 + k, cy + 10) = value;
    }

    /// A dark core at the star (its minimum) and rim pixels of `value` three pixels
    /// away in the first `directions` of left, right, up, down.
    void crater(int directions, float value = 6000.0f) {
        image(kStar, kStar) = -10.0f;
        const int di[] = {-3, 3, 0, 0};
        const int dj[] = {0, 0, 3, -3};
        for (int d = 0; d < directions; ++d) image(kStar + di[d], kStar + dj[d]) = value;
    }

    int find(StarList& stars, float sat_kmag = 6.0f, bool verbose = false, float fluxconv = 1.0f,
             float exptime = 1.0f, float gain = 1.0f) {
        return crater_find(kNx, kNy, image, exptime, fluxconv, gain, stars, sat_kmag, false,
                           verbose, messages);
    }
};

// ---------------------------------------------------------------- the candidate rule

struct RuleCase {
    const char* name;
    int bright;  // box pixels of 15,000 electrons
    int rims;    // rim directions
    bool candidate;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class CraterFinderRule : public CraterFinder, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(CraterFinderRule, BrightPixelsAndRims) {
    const RuleCase& c = GetParam();
    crater(c.rims);
    bright_row(c.bright, 15000.0f);
    StarList stars = one_star(kStar, kStar, 5.0f);
    EXPECT_EQ(find(stars), c.candidate ? 1 : 0);
    EXPECT_EQ(stars.star_flag[0], c.candidate ? 1 : 0);
    const CraterMeasure m = findmaxvals(kNx, kNy, image, kStar, kStar, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(m.ncrater, c.rims);
    EXPECT_EQ(
        std::count_if(m.values.begin(), m.values.end(), [](float v) { return v >= kBrightCharge; }),
        c.bright);
}

INSTANTIATE_TEST_SUITE_P(Cases, CraterFinderRule,
                         ::testing::Values(RuleCase{"ten_bright_no_crater", 10, 0, true},
                                           RuleCase{"nine_bright_no_crater", 9, 0, false},
                                           RuleCase{"nine_bright_one_rim", 9, 1, false},
                                           RuleCase{"nine_bright_two_rims", 9, 2, true},
                                           RuleCase{"six_bright_two_rims", 6, 2, true},
                                           RuleCase{"five_bright_two_rims", 5, 2, false},
                                           RuleCase{"five_bright_three_rims", 5, 3, true},
                                           RuleCase{"no_bright_three_rims", 0, 3, true},
                                           RuleCase{"no_bright_four_rims", 0, 4, true},
                                           RuleCase{"no_bright_two_rims", 0, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- findmaxvals

TEST_F(CraterFinder, BoxOf625ChargesSortedAscending) {
    image(kStar - 12, kStar - 12) = 3.0f;  // corners of the box
    image(kStar + 12, kStar + 12) = 7.0f;
    image(kStar + 13, kStar) = 99.0f;  // just outside it
    image(kStar, kStar) = -2.0f;
    const CraterMeasure m = findmaxvals(kNx, kNy, image, kStar, kStar, 2.0f, 3.0f, 5.0f);
    ASSERT_EQ(m.values.size(), 625u);
    EXPECT_TRUE(std::is_sorted(m.values.begin(), m.values.end()));
    // v / 2 * 3 * 5 = 7.5 v
    EXPECT_EQ(m.values.front(), -15.0f);
    EXPECT_EQ(m.values.back(), 52.5f);
    EXPECT_EQ(m.values[623], 22.5f);
}

TEST_F(CraterFinder, ChargeIsComputedInTheStatedOrderInFloats) {
    // With fluxconv 0.1069, exptime 26.8 and gain 3.8, the value 15.7452869 converts to
    // exactly 15,000 electrons as v / fluxconv * exptime * gain in 32-bit floats. In
    // double precision it is 14999.99972, and as v * exptime * gain / fluxconv it is
    // 14999.999: either would miss the bright pixel. With gain 3.9, 15.3415613 gives
    // 14999.999 in the stated order (not bright) and 15000 in the other.
    EXPECT_EQ(pixel_charge(15.7452869f, 0.1069f, 26.8f, 3.8f), 15000.0f);
    EXPECT_LT(pixel_charge(15.3415613f, 0.1069f, 26.8f, 3.9f), 15000.0f);

    image(kStar, kStar) = -1.0f;
    bright_row(10, 15.7452869f);
    StarList stars = one_star(kStar, kStar, 5.0f);
    EXPECT_EQ(find(stars, 6.0f, false, 0.1069f, 26.8f, 3.8f), 1);

    bright_row(10, 15.3415613f);
    stars = one_star(kStar, kStar, 5.0f);
    EXPECT_EQ(find(stars, 6.0f, false, 0.1069f, 26.8f, 3.9f), 0);
}

TEST_F(CraterFinder, RimNeedsMoreThan5000Electrons) {
    struct Case {
        float rim;
        int ncrater;
    };
    const Case cases[] = {{5000.0f, 0}, {5000.001f, 4}, {4999.0f, 0}};
    for (const Case& c : cases) {
        crater(4, c.rim);
        EXPECT_EQ(findmaxvals(kNx, kNy, image, kStar, kStar, 1.0f, 1.0f, 1.0f).ncrater, c.ncrater)
            << c.rim;
    }
}

TEST_F(CraterFinder, RimMustBeBrighterThanTheCore) {
    // A flat 7,000-electron core: every arm pixel equals the minimum, so none is a rim.
    for (int j = kStar - 12; j <= kStar + 12; ++j)
        for (int i = kStar - 12; i <= kStar + 12; ++i) image(i, j) = 7000.0f;
    CraterMeasure m = findmaxvals(kNx, kNy, image, kStar, kStar, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(m.ncrater, 0);
    EXPECT_EQ(m.mx, kStar - 5);  // the first of the equal pixels
    EXPECT_EQ(m.my, kStar - 5);
    // One electron less at the star: the flat surroundings become a rim on all sides.
    image(kStar, kStar) = 6999.0f;
    m = findmaxvals(kNx, kNy, image, kStar, kStar, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(m.ncrater, 4);
    StarList stars = one_star(kStar, kStar, 5.0f);
    EXPECT_EQ(find(stars), 1);
}

TEST_F(CraterFinder, RimArmsAreSixPixelsFromTheMinimum) {
    image(kStar, kStar) = -10.0f;
    image(kStar - 5, kStar) = 6000.0f;      // end of the left arm
    image(kStar + 6, kStar) = 6000.0f;      // one beyond the right arm
    image(kStar, kStar + 5) = 6000.0f;      // end of the upward arm
    image(kStar + 1, kStar - 3) = 6000.0f;  // beside the downward arm
    EXPECT_EQ(findmaxvals(kNx, kNy, image, kStar, kStar, 1.0f, 1.0f, 1.0f).ncrater, 2);
}

TEST_F(CraterFinder, BadPixelCoreIsACrater) {
    struct Case {
        float core;
        int ncrater;
    };
    // With no rim at all, -99 and below count as a bad core (99); -98.99 is only dark.
    const Case cases[] = {{-99.0f, kBadCore}, {-998.0f, kBadCore}, {-98.99f, 0}};
    for (const Case& c : cases) {
        image(kStar, kStar) = c.core;
        EXPECT_EQ(findmaxvals(kNx, kNy, image, kStar, kStar, 1.0f, 1.0f, 1.0f).ncrater, c.ncrater)
            << c.core;
    }
    // A bad core makes the star a candidate with up to 9 bright pixels.
    image(kStar, kStar) = -99.0f;
    bright_row(9, 20000.0f);
    StarList stars = one_star(kStar, kStar, 5.0f);
    EXPECT_EQ(find(stars), 1);
}

TEST_F(CraterFinder, EqualLowestPixelsFirstInScanOrderIsTheCore) {
    struct Case {
        int i1, j1, i2, j2;
        int mx, my;
    };
    // Rows are scanned from the lowest, columns within a row from the lowest.
    const Case cases[] = {
        {30, 33, 34, 31, 34, 31},  // lower row wins over lower column
        {34, 31, 30, 31, 30, 31},  // same row: lower column
        {27, 37, 37, 27, 37, 27},  // opposite corners of the core box
    };
    for (const Case& c : cases) {
        for (int j = 1; j <= kNy; ++j)
            for (int i = 1; i <= kNx; ++i) image(i, j) = 0.0f;
        image(c.i1, c.j1) = -10.0f;
        image(c.i2, c.j2) = -10.0f;
        const CraterMeasure m = findmaxvals(kNx, kNy, image, kStar, kStar, 1.0f, 1.0f, 1.0f);
        EXPECT_TRUE(m.core_found);
        EXPECT_EQ(m.mx, c.mx);
        EXPECT_EQ(m.my, c.my);
    }
}

TEST_F(CraterFinder, CoreOutsideTheCoreBoxIsNotTheCore) {
    image(kStar + 6, kStar) = -50.0f;  // just outside the 11 x 11 core box
    image(kStar + 5, kStar + 5) = -10.0f;
    const CraterMeasure m = findmaxvals(kNx, kNy, image, kStar, kStar, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(m.mx, kStar + 5);
    EXPECT_EQ(m.my, kStar + 5);
}

TEST_F(CraterFinder, NoCoreBelow999999MeansNoCrater) {
    // Not a calibrated image, but a sound answer: no floor, so no crater, and the star
    // is judged by its bright pixels alone.
    for (int j = 1; j <= kNy; ++j)
        for (int i = 1; i <= kNx; ++i) image(i, j) = 999999.0f;
    const CraterMeasure m = findmaxvals(kNx, kNy, image, kStar, kStar, 1.0f, 1.0f, 1.0f);
    EXPECT_FALSE(m.core_found);
    EXPECT_EQ(m.ncrater, 0);
    EXPECT_EQ(m.values.size(), 625u);
    StarList stars = one_star(kStar, kStar, 5.0f);
    EXPECT_EQ(find(stars), 1);  // 625 bright pixels
}

// ---------------------------------------------------------------- near the edges

TEST_F(CraterFinder, PixelsOutsideTheImageContributeNothing) {
    // The plane holds bright pixels beyond the image's last column and row; a star
    // 3 pixels from the corner must not see them, nor read before the plane's start.
    for (int j = 1; j <= kNy + 12; ++j)
        for (int i = kNx + 1; i <= kNx + 12; ++i) image(i, j) = 50000.0f;
    for (int i = 1; i <= kNx + 12; ++i)
        for (int j = kNy + 1; j <= kNy + 12; ++j) image(i, j) = 50000.0f;
    const float far = kNx - 2;
    CraterMeasure m = findmaxvals(kNx, kNy, image, far, far, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(m.values.size(), 15u * 15u);  // columns and rows 50 .. 64
    EXPECT_EQ(m.values.back(), 0.0f);
    EXPECT_EQ(m.ncrater, 0);
    StarList stars = one_star(far, far, 5.0f);
    EXPECT_EQ(find(stars), 0);

    // A core on the last pixel: its right and upward arms run off the image into the
    // bright pixels, which are no rim.
    image(kNx, kNy) = -10.0f;
    m = findmaxvals(kNx, kNy, image, far, far, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(m.mx, kNx);
    EXPECT_EQ(m.my, kNy);
    EXPECT_EQ(m.ncrater, 0);

    m = findmaxvals(kNx, kNy, image, 3.0f, 3.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(m.values.size(), 15u * 15u);  // columns and rows 1 .. 15
    EXPECT_EQ(m.mx, 1);                     // first pixel of the clipped core box
    EXPECT_EQ(m.my, 1);
}

TEST_F(CraterFinder, EveryStarNearTheEdgesStaysInsideThePlane) {
    // Stars along all four edges and in the corners, each with a crater reaching
    // outward: run under the sanitizers, any read outside the plane stops the test.
    StarList stars;
    for (float p = 3.0f; p <= kNx - 2; p += 1.0f) {
        stars.append(p, 3.0f, 5.0f, 0.0f);
        stars.append(p, kNy - 2, 5.0f, 0.0f);
        stars.append(3.0f, p, 5.0f, 0.0f);
        stars.append(kNx - 2, p, 5.0f, 0.0f);
    }
    for (int j = 1; j <= kNy; ++j)
        for (int i = 1; i <= kNx; ++i) image(i, j) = (i + j) % 2 ? 20000.0f : -500.0f;
    const int ncand = find(stars);
    EXPECT_EQ(ncand, stars.nstars());  // bright pixels everywhere
}

struct EdgeCase {
    float x, y;
    bool examined;
};

TEST_F(CraterFinder, StarsExaminedFrom3ToNMinus2) {
    const EdgeCase cases[] = {
        {3.0f, kStar, true},         {kNx - 2.0f, kStar, true},   {2.99f, kStar, false},
        {kNx - 1.99f, kStar, false}, {kStar, 3.0f, true},         {kStar, kNy - 2.0f, true},
        {kStar, 2.99f, false},       {kStar, kNy - 1.99f, false},
    };
    // K = 0 makes every examined star a candidate without looking at the image.
    for (const EdgeCase& c : cases) {
        StarList stars = one_star(c.x, c.y, 0.0f);
        EXPECT_EQ(find(stars), c.examined ? 1 : 0) << c.x << ", " << c.y;
    }
}

// ---------------------------------------------------------------- brightness

TEST_F(CraterFinder, StarsFainterThanTheSaturationLimitAreNotExamined) {
    bright_row(10, 20000.0f);
    struct Case {
        float kmag, dcolor;
        bool examined;
    };
    const Case cases[] = {
        {6.0f, 0.0f, true},
        {6.001f, 0.0f, false},
        {6.5f, 0.5f, true},  // K - dcolor exactly the limit
        {6.5f, 0.49f, false},
    };
    for (const Case& c : cases) {
        StarList stars = one_star(kStar, kStar, c.kmag, c.dcolor);
        EXPECT_EQ(find(stars, 6.0f), c.examined ? 1 : 0) << c.kmag << " - " << c.dcolor;
    }
}

TEST_F(CraterFinder, FlagsOnlyCandidatesAndLeavesOtherFlags) {
    bright_row(10, 20000.0f, 20, 20);
    StarList stars;
    stars.append(20, 20, 5.0f, 0.0f);  // candidate
    stars.append(45, 45, 5.0f, 0.0f);  // empty neighbourhood
    stars.append(45, 20, 9.0f, 0.0f);  // too faint
    stars.star_flag[1] = 2;
    stars.star_flag[2] = 3;
    EXPECT_EQ(find(stars), 1);
    EXPECT_EQ(stars.star_flag, (std::vector<std::int16_t>{1, 2, 3}));
}

// ---------------------------------------------------------------- messages

TEST_F(CraterFinder, QuietModePrintsOnlyABlankLine) {
    StarList stars = one_star(kStar, kStar, 0.0f);
    EXPECT_EQ(find(stars), 1);
    EXPECT_EQ(console.str(), "\n");
}

TEST_F(CraterFinder, VerboseListsCandidatesOnConsoleAndLog) {
    TempDir dir;
    const std::string log_path = dir.file("log");
    messages.open_log(log_path, "first line");
    crater(3);
    bright_row(7, 15000.0f);
    StarList stars;
    stars.append(kStar + 0.4f, kStar - 0.4f, 4.75f, 0.125f);  // rounds to (32, 32)
    stars.append(40.5f, 10.0f, 0.0f, 0.0f);  // K = 0 on an empty spot; 40.5 rounds to 41
    stars.append(50.0f, 50.0f, 5.5f, 0.0f);  // nothing there
    EXPECT_EQ(crater_find(kNx, kNy, image, 1.0f, 1.0f, 1.0f, stars, 6.25f, false, true, messages),
              2);
    messages.commit_log();

    const std::string line1 = "   32.0   32.0   4.750   0.125     7     3";
    const std::string line2 = "   41.0   10.0   0.000   0.000     0     0";
    ASSERT_EQ(line1.size(), 42u);
    EXPECT_EQ(console.str(),
              "\n"
              " running **crater finder** \n"
              " working on stars brighter than K =    6.250\n"
              "************************* \n"
              " Candidates: \n"
              "|  x  |   y  | Kmag  | npass|ncrater|\n" +
                  line1 + "\n" + line2 + "\n");
    EXPECT_EQ(testing::read_text(log_path),
              "first line\n"
              " working on stars brighter than K =    6.250\n"
              "************************* \n"
              " Candidates: \n"
              "|  x  |   y  | Kmag  | dcolor| npass|ncrater|\n" +
                  line1 + "\n" + line2 + "\n");
}

TEST_F(CraterFinder, VerboseWithUserTableChecksBrightnessOnly) {
    StarList stars = one_star(kStar, kStar, 0.0f);
    EXPECT_EQ(crater_find(kNx, kNy, image, 1.0f, 1.0f, 1.0f, stars, 6.0f, true, true, messages), 1);
    EXPECT_EQ(console.str(),
              "\n"
              "checking source brightness \n"
              "************************* \n"
              " Candidates: \n"
              "|  x  |   y  | Kmag  | npass|ncrater|\n"
              "   32.0   32.0   0.000   0.000     0     0\n");
}

}  // namespace
}  // namespace pixelsalvager
