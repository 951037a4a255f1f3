// The PSF calibration: the curve's interpolation, its table's round trip, the
// combination of the stars' profiles into a curve, and whole runs on simulated frames
// whose stars carry a different split of light between core and wings than the PSF
// file (the run with the option against the faithful run, both against the truth).

#include "calibration/psf_calibration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "base/errors.h"
#include "calibration/calibration_profiles.h"
#include "sim/frame_set.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/truth_table.h"

namespace pixelsalvager {
namespace {

PsfCalibration two_ring_curve() {
    PsfCalibration cal;
    cal.band = 2;
    cal.n_stars = 12;
    cal.core_factor = 0.9f;
    cal.core_error = 0.01f;
    CalibrationRing a;
    a.r_inner = 0, a.r_outer = 2, a.r_mean = 1, a.c = 0.8f, a.c_error = 0.02f, a.n_stars = 12;
    a.measured = true;
    CalibrationRing b = a;
    b.r_inner = 2, b.r_outer = 6, b.r_mean = 3, b.c = 1.2f, b.measured = false;
    cal.rings = {a, b};
    return cal;
}

TEST(PsfCalibrationCurve, LinearBetweenRingsAndFlatBeyond) {
    const PsfCalibration cal = two_ring_curve();
    EXPECT_FLOAT_EQ(cal.at(0.0f), 0.8f);  // inside the first ring's mean radius: flat
    EXPECT_FLOAT_EQ(cal.at(1.0f), 0.8f);
    EXPECT_FLOAT_EQ(cal.at(2.0f), 1.0f);  // half-way between the mean radii
    EXPECT_FLOAT_EQ(cal.at(3.0f), 1.2f);
    EXPECT_FLOAT_EQ(cal.at(50.0f), 1.2f);              // beyond the last ring: flat
    EXPECT_FLOAT_EQ(PsfCalibration{}.at(4.0f), 1.0f);  // no curve: no correction
}

TEST(PsfCalibrationTable, RoundTripsThroughEcsv) {
    testing::TempDir dir;
    const PsfCalibration cal = two_ring_curve();
    std::string text;
    for (const std::string& line : calibration_ecsv(cal)) text += line + "\n";
    EXPECT_EQ(text.rfind("# %ECSV 1.0\n", 0), 0u);
    testing::write_text(dir.file("c.ecsv"), text);
    const PsfCalibration back = read_calibration_ecsv(dir.file("c.ecsv"));
    EXPECT_EQ(back.band, 2);
    EXPECT_EQ(back.n_stars, 12);
    EXPECT_FLOAT_EQ(back.core_factor, 0.9f);
    ASSERT_EQ(back.rings.size(), 2u);
    EXPECT_FLOAT_EQ(back.rings[1].r_mean, 3.0f);
    EXPECT_FLOAT_EQ(back.rings[1].c, 1.2f);
    EXPECT_TRUE(back.rings[0].measured);
    EXPECT_FALSE(back.rings[1].measured);
}

TEST(PsfCalibrationTable, BadTablesNameTheFileAndLine) {
    testing::TempDir dir;
    const std::string head =
        "# %ECSV 1.0\n# - {band: 1}\nr_inner r_outer r_mean c c_error n_stars measured\n";
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"r_inner r_outer\n", "line 1: not an ECSV table"},
        {"# %ECSV 1.0\nradius c\n", "line 2: expected the column names"},
        {"0 1 0.5 1.0 0.1 9\n", "line 4: expected seven values"},
        {"0 1 0.5 -1.0 0.1 9 True\n1 2 1.5 1 0.1 9 True\n",
         "line 4: the correction must be positive"},
        {"0 1 0.5 1.0 0.1 9 True\n1 2 0.4 1 0.1 9 True\n",
         "line 5: the correction must be positive"},
        {"0 1 0.5 1.0 0.1 9 True\n", "fewer than two radii"},
        // Values that no curve holds, read whole and named.
        {"# %ECSV 1.0\n# - {band: 1e10}\n", "line 2: band must be a whole number from 1 to 4"},
        {"# %ECSV 1.0\n# - {band: 2}\n# - {n_stars: 1.5}\n",
         "line 3: n_stars must be a whole number"},
        {"# %ECSV 1.0\n# - {core_factor: nan}\n", "line 2: core_factor must be positive"},
        {"0 1 0.5 nan 0.1 9 True\n1 2 1.5 1 0.1 9 True\n",
         "line 4: the correction must be positive"},
        {"0 1 0.5 1 -0.1 9 True\n", "line 4: c_error must not be negative"},
        {"0 1 0.5 1 0.1 1e10 True\n", "line 4: n_stars must be a whole number from 0 to 1e+09"},
        {"2 1 0.5 1 0.1 9 True\n", "line 4: a ring needs 0 <= r_inner < r_outer"},
        {"0 1 0.5 1 0.1 9 True extra\n", "line 4: expected seven values"},
    };
    for (const auto& c : cases) {
        const std::string text = std::string(c.text).rfind("# %ECSV", 0) == 0 ||
                                         std::string(c.text).rfind("r_inner r_outer\n", 0) == 0
                                     ? c.text
                                     : head + c.text;
        testing::write_text(dir.file("bad.ecsv"), text);
        try {
            read_calibration_ecsv(dir.file("bad.ecsv"));
            ADD_FAILURE() << c.text;
        } catch (const InputError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(dir.file("bad.ecsv")), std::string::npos) << what;
            EXPECT_NE(what.find(c.expected), std::string::npos) << what;
        }
    }
    EXPECT_THROW(read_calibration_ecsv(dir.file("missing.ecsv")), InputError);

    // Sizes are bounded: rings beyond any curve's, a line without end. A FIFO is
    // refused at once (a batch reading it would wait for a writer that never comes).
    std::string many = head;
    for (int k = 0; k <= kMaxCurveRings; ++k)
        many += std::to_string(k) + " " + std::to_string(k + 1) + " " + std::to_string(k) +
                ".5 1 0.1 9 True\n";
    const std::string fifo = dir.file("fifo.ecsv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string text;
        const char* expected;
    } sized[] = {
        {many, "line 204: more than 200 rings"},
        {head + std::string(5000, '1') + "\n", "line 4: longer than 4096 characters"},
    };
    for (const auto& c : sized) {
        testing::write_text(dir.file("big.ecsv"), c.text);
        try {
            read_calibration_ecsv(dir.file("big.ecsv"));
            ADD_FAILURE() << c.expected;
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    try {
        read_calibration_ecsv(fifo);
        ADD_FAILURE() << "a FIFO was read";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("is a FIFO"), std::string::npos) << e.what();
    }
}

// A round Gaussian PSF image (sigma 5 PSF pixels, 5 PSF pixels per image pixel).
struct GaussianPsf {
    std::unique_ptr<ImagePlane> plane = std::make_unique<ImagePlane>();
    PsfModel psf;
    GaussianPsf() {
        psf.psf_nx = psf.psf_ny = 101;
        psf.psf_xc = psf.psf_yc = 50.5f;
        psf.psf_scale = 5.0f;
        for (int j = 1; j <= 101; ++j)
            for (int i = 1; i <= 101; ++i)
                (*plane)(i, j) = static_cast<float>(
                    1000.0 * std::exp(-((i - 51.0) * (i - 51.0) + (j - 51.0) * (j - 51.0)) / 50.0));
    }
};

// A PSF image with the IRAC PSFs' slow fall of light (a Moffat profile of index 1.5,
// about 1e-4 of its peak at 22 pixels), in the forms users have: `scale` PSF pixels per
// image pixel, multiplied by `norm` (a total or a peak of 1 differ by a constant), the
// light moved `shift` PSF pixels off the image's middle, and cut to a square `box`
// image pixels from the centre (0: not cut; nothing but 1e-21 of the peak beyond, as a
// published file cut to a box holds).
struct WingedPsf {
    std::unique_ptr<ImagePlane> plane = std::make_unique<ImagePlane>();
    PsfModel psf;
    WingedPsf(float scale, double norm, int shift, double box) {
        const int half = static_cast<int>(24 * scale);
        psf.psf_nx = psf.psf_ny = 2 * half + 1;
        psf.psf_xc = psf.psf_yc = static_cast<float>(half + 1);
        psf.psf_scale = scale;
        const double c = half + 1 + shift;
        for (int j = 1; j <= psf.psf_ny; ++j)
            for (int i = 1; i <= psf.psf_nx; ++i) {
                const double r = std::hypot(i - c, j - c) / scale;  // image pixels
                const bool cut =
                    box > 0 && (std::fabs(i - c) > box * scale || std::fabs(j - c) > box * scale);
                (*plane)(i, j) =
                    static_cast<float>(norm * (cut ? 1e-21 : std::pow(1.0 + r * r / 4.0, -1.5)));
            }
    }
    PsfCentre centre() const { return psf_centre(*plane, psf); }
};

// The core sums as the measurement makes them: the rings inside kSpoiledCoreRadius.
void set_core_from_rings(StarProfile& p, const std::vector<float>& edges) {
    p.core_data = p.core_model = p.core_noise = 0;
    for (std::size_t b = 0; b + 1 < edges.size(); ++b)
        if (edges[b + 1] <= kSpoiledCoreRadius) {
            p.core_data += p.data[b];
            p.core_model += p.model[b];
            p.core_noise = std::hypot(p.core_noise, p.noise[b]);
        }
}

// Profiles of stars at different levels whose light follows c_true(r) = 0.8 inside
// 2 pixels and 1.1 beyond: the combined curve has the same shape.
std::vector<StarProfile> profiles_of(int n, const std::vector<float>& edges) {
    std::vector<StarProfile> out;
    for (int s = 0; s < n; ++s) {
        StarProfile p;
        p.star = s + 1;
        p.fit_scale = static_cast<float>(1.1 * (2.0 + s));  // the wing level
        for (std::size_t b = 0; b + 1 < edges.size(); ++b) {
            const double truth = edges[b] < 2.0f ? 0.8 : 1.1;
            const double model = 100.0 / (1 + b);
            p.model.push_back(model);
            p.data.push_back(model * truth * (2.0 + s));
            p.noise.push_back(0.001 * model);
            p.radius_sum.push_back(model * 0.5 * (edges[b] + edges[b + 1]));
            p.ratio.push_back(truth * (2.0 + s));
            p.ratio_error.push_back(0.001);
        }
        set_core_from_rings(p, edges);
        out.push_back(p);
    }
    return out;
}

TEST(PsfCalibrationCombine, RecoversTheShapeOfTheStarsLightOverTheModel) {
    const GaussianPsf g;
    const PsfCentre centre = psf_centre(*g.plane, g.psf);
    EXPECT_NEAR(centre.x, 51.0, 1e-9);
    EXPECT_NEAR(centre.y, 51.0, 1e-9);
    const std::vector<float> edges = ring_edges(12.0f);
    const PsfCalibration cal = combine_profiles(profiles_of(kMinCalibrationStars, edges), edges, 1,
                                                *g.plane, g.psf, centre);
    ASSERT_TRUE(cal.usable());
    for (const CalibrationRing& r : cal.rings) EXPECT_TRUE(r.measured) << r.r_inner;
    // Only the shape is known: the level keeps the PSF's total. The rings inside 2
    // pixels over those beyond are 0.8 / 1.1 as measured (noise-free profiles); the
    // core factor is exactly that. Inside 3 pixels the curve is then held to the stars'
    // light within 1.5 and 3 pixels as the resampled Gaussian holds it, and the curve
    // runs linearly from 0.8 to 1.1 between 1.75 and 2.25 pixels where the stars' rings
    // step: the rings inside 3 pixels move by up to 1 %.
    const float inner = cal.rings.front().c, outer = cal.rings.back().c;
    EXPECT_NEAR(cal.rings.front().c_measured / outer, 0.8 / 1.1, 1e-5);
    EXPECT_NEAR(inner / outer, 0.8 / 1.1, 0.01 * 0.8 / 1.1);
    EXPECT_NEAR(cal.core_factor / outer, 0.8 / 1.1, 1e-5);
    // The corrected PSF keeps its total and has the stars' split of light.
    ImagePlane& psf = *g.plane;
    double before = 0, core_before = 0;
    for (int j = 1; j <= 101; ++j)
        for (int i = 1; i <= 101; ++i) before += psf(i, j);
    core_before = psf(51, 51);
    apply_calibration(cal, psf, g.psf, centre);
    double after = 0;
    for (int j = 1; j <= 101; ++j)
        for (int i = 1; i <= 101; ++i) after += psf(i, j);
    EXPECT_NEAR(after / before, 1.0, 1e-5);
    EXPECT_NEAR(psf(51, 51) / core_before, inner, 1e-4);
}

// The far wings: calibration stars measure them badly (here 30 % high, beyond 6
// pixels, with errors of 5 %), saturated stars measure them well but not their cores. Each case
// adds stars to kMinCalibrationStars calibration stars whose light follows c_true (0.8 inside 2
// pixels, 1.1 beyond) out to 6 pixels; the outer ring's value over the 4-5 pixel ring's come out
// as c_true's 1 (noise-free figures: 1e-4), or as the calibration stars say when no saturated
// star is measured.
struct WingCase {
    const char* what;
    int wing_stars;         ///< saturated stars measured beyond 3 pixels
    bool wrong_star;        ///< one more calibration star that lost its core's light
    double outer_over_mid;  ///< expected c(outer) / c(4-5 pixels)
};

TEST(PsfCalibrationCombine, SaturatedStarsWingsExtendTheCurveBeyondTheCalibrationStars) {
    static const WingCase kCases[] = {
        {"no saturated star: the biased far wings", 0, false, 1.3},
        {"three saturated stars", 3, false, 1.0},
        {"three saturated stars and a wrong calibration star", 3, true, 1.0},
    };
    // A PSF file with light out to the far rings (a Gaussian has none beyond 5 pixels,
    // and the curve ends where the file's light does).
    const WingedPsf g(5.0f, 1.0, 0, 0);
    const PsfCentre centre = g.centre();
    const std::vector<float> edges = ring_edges(12.0f);
    for (const WingCase& t : kCases) {
        std::vector<StarProfile> profiles = profiles_of(kMinCalibrationStars, edges);
        for (StarProfile& p : profiles)
            for (std::size_t b = 0; b + 1 < edges.size(); ++b)
                if (edges[b] >= 6.0f) {
                    p.ratio[b] *= 1.3;
                    p.ratio_error[b] = 0.05 * p.ratio[b];
                }
        for (int w = 0; w < t.wing_stars; ++w) {
            StarProfile p = profiles_of(1, edges).front();
            p.wings_only = true;
            for (std::size_t b = 0; b + 1 < edges.size(); ++b) {
                p.ratio[b] *= 50.0 + w;  // far brighter than any calibration star
                if (edges[b] < 3.0f) p.ratio[b] = std::nan("");
            }
            profiles.push_back(p);
        }
        if (t.wrong_star) {
            // A fit that settled beside the star: its core holds almost nothing. Its
            // level disagrees with its wing scale, and it must not outweigh the others.
            StarProfile p = profiles_of(1, edges).front();
            for (std::size_t b = 0; b + 1 < edges.size(); ++b)
                if (edges[b] < 2.0f) {
                    p.data[b] *= 1e-4;
                    p.ratio[b] *= 1e-4;
                }
            set_core_from_rings(p, edges);
            profiles.push_back(p);
        }
        const PsfCalibration cal = combine_profiles(profiles, edges, 1, *g.plane, g.psf, centre);
        ASSERT_TRUE(cal.usable()) << t.what;
        EXPECT_EQ(cal.n_stars, kMinCalibrationStars) << t.what;
        EXPECT_EQ(cal.n_wing_stars, t.wing_stars) << t.what;
        const auto mid = std::find_if(cal.rings.begin(), cal.rings.end(),
                                      [](const CalibrationRing& r) { return r.r_inner == 4.0f; });
        ASSERT_NE(mid, cal.rings.end());
        EXPECT_NEAR(cal.rings.back().c / mid->c, t.outer_over_mid, 1e-4) << t.what;
    }
}

TEST(PsfCalibrationCombine, TooFewStarsGiveNoCurve) {
    const GaussianPsf g;
    const std::vector<float> edges = ring_edges(12.0f);
    const PsfCalibration cal = combine_profiles(profiles_of(kMinCalibrationStars - 1, edges), edges,
                                                1, *g.plane, g.psf, psf_centre(*g.plane, g.psf));
    EXPECT_FALSE(cal.usable());
    EXPECT_TRUE(cal.rings.empty());
    EXPECT_EQ(cal.n_stars, kMinCalibrationStars - 1);
}

// Stars whose ring ratios follow `truth` (on each star's own level) with a normal
// scatter of `sigma` of the level from star to star and ring to ring (Box and Muller's
// deviates from std::mt19937, whose sequence the language fixes, so the figures are
// the same everywhere). Each star claims an error of 0.1 % only, far below the
// scatter: the ring errors must come from the scatter for the gate to work.
template <typename Truth>
std::vector<StarProfile> scattered_profiles(int n, const std::vector<float>& edges, Truth truth,
                                            double sigma) {
    std::mt19937 random(7);
    const auto uniform = [&] { return (static_cast<double>(random()) + 0.5) / 4294967296.0; };
    const auto normal = [&] {
        return std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * M_PI * uniform());
    };
    std::vector<StarProfile> out;
    for (int s = 0; s < n; ++s) {
        StarProfile p;
        p.star = s + 1;
        const double star_level = 2.0 + s;
        p.fit_scale = static_cast<float>(star_level);
        for (std::size_t b = 0; b + 1 < edges.size(); ++b) {
            const double z = normal();
            const double ratio =
                truth(0.5f * (edges[b] + edges[b + 1])) * star_level * (1 + sigma * z);
            const double model = 100.0 / (1 + b);
            p.model.push_back(model);
            p.data.push_back(model * ratio);
            p.noise.push_back(0.001 * model);
            p.radius_sum.push_back(model * 0.5 * (edges[b] + edges[b + 1]));
            p.ratio.push_back(ratio);
            p.ratio_error.push_back(0.001 * star_level);
        }
        set_core_from_rings(p, edges);
        out.push_back(p);
    }
    return out;
}

// The decision to correct, on twelve stars with a 3 % scatter each (ring errors near
// 1.25 * 3 % / sqrt(12) = 1.1 %): a curve within its noise of 1 changes nothing, a
// clear mismatch is applied whole, and rings that pixel phase pulls apart inside the
// core, their sum the PSF's, change nothing either (a ring-by-ring test would find
// them 5 and 10 errors from 1 and write them into the core).
struct GateCase {
    const char* what;
    float (*truth)(float r);
    bool consistent;
    double inner_over_outer;  ///< expected c(first ring) / c(last ring)
};

TEST(PsfCalibrationCombine, CorrectsOnlyWhatStandsOutOfTheNoise) {
    static const GateCase kCases[] = {
        {"stars that match the PSF", [](float) { return 1.0f; }, true, 1.0},
        {"heavier wings: 0.8 inside 2 pixels, 1.1 beyond",
         [](float r) { return r < 2.0f ? 0.8f : 1.1f; }, false, 0.8 / 1.1},
        // The fixture's rings 0-1 and 1-1.5 pixels hold model light 100 and 50: 1.06 and
        // 0.88 keep the light within 1.5 pixels at 1.
        {"pixel phase: the core's rings 6 % up and 12 % down, their sum as the PSF's",
         [](float r) { return r < 1.0f   ? 1.06f
                              : r < 1.5f ? 0.88f
                                         : 1.0f; }, true, 1.0},
    };
    const GaussianPsf g;
    const PsfCentre centre = psf_centre(*g.plane, g.psf);
    const std::vector<float> edges = ring_edges(12.0f);
    const int n = 12;
    const double sigma = 0.03;
    for (const GateCase& t : kCases) {
        const PsfCalibration cal = combine_profiles(scattered_profiles(n, edges, t.truth, sigma),
                                                    edges, 1, *g.plane, g.psf, centre);
        ASSERT_TRUE(cal.usable()) << t.what;
        EXPECT_EQ(cal.consistent, t.consistent)
            << t.what << ": contrast " << cal.contrast << " +- " << cal.contrast_error;
        // Honest errors: from the 3 % scatter (the median's error over 12 stars),
        // not the 0.1 % the stars claim. One ring's error from a dozen stars is itself
        // uncertain by a factor of about 2 either way; over the curve's 13 rings their
        // root mean square within 30 % of the expected value. The scatter is a share
        // of each ring's own value.
        const double expected = 1.2533 * sigma / std::sqrt(n);
        double sum_square = 0;
        for (const CalibrationRing& r : cal.rings) {
            const double relative = r.c_error / r.c_measured;
            EXPECT_GT(relative, 0.4 * expected) << t.what << " ring " << r.r_inner;
            sum_square += relative * relative;
        }
        const double rms = std::sqrt(sum_square / static_cast<double>(cal.rings.size()));
        EXPECT_GT(rms, 0.7 * expected) << t.what;
        EXPECT_LT(rms, 1.3 * expected) << t.what;
        // The contrast's error, relative: the light within 3 pixels sums five rings
        // (their scatter averages to about 0.6 %) and the Gaussian's wing band is
        // mostly its ring at 3-4 pixels (1.1 %): near 1 % together. Between 0.4 and 2
        // times one ring's error.
        const double contrast_relative = cal.contrast_error / cal.contrast;
        EXPECT_GT(contrast_relative, 0.4 * expected) << t.what;
        EXPECT_LT(contrast_relative, 2.0 * expected) << t.what;
        for (const CalibrationRing& r : cal.rings)
            if (t.consistent) {
                EXPECT_EQ(r.c, 1.0f) << t.what << " ring " << r.r_inner;
            }
        // Within the scatter's error of each end (3 sigma of the two ends together), and
        // the inner zone's constraints (1 %, see RecoversTheShapeOfTheStarsLightOverTheModel).
        EXPECT_NEAR(cal.rings.front().c / cal.rings.back().c, t.inner_over_outer, 0.06) << t.what;
        // A consistent curve leaves the PSF image as it is, to the bit.
        GaussianPsf copy;
        apply_calibration(cal, *copy.plane, copy.psf, centre);
        bool unchanged = true;
        for (int j = 1; j <= 101; ++j)
            for (int i = 1; i <= 101; ++i)
                unchanged = unchanged && (*copy.plane)(i, j) == (*g.plane)(i, j);
        EXPECT_EQ(unchanged, t.consistent) << t.what;
    }
}

// Rings inside 3 pixels that too few stars measure (here none: rings 1-1.5 and 1.5-2)
// take the stars' light within the core's 1.5 pixels, which every star measures. The
// stars' light: 0.7 inside 1 pixel, 1.3 at 1-2 pixels, 1 to 3 pixels, 1.1 beyond;
// within 1.5 pixels 0.9 of the model's. Filled from their neighbours (0.7 and 1) the
// two rings would put 0.74 there, a core 18 % too faint; held to the core's light the
// corrected PSF has 0.9 of the model's within 1.5 pixels against 1.1 in the wings.
TEST(PsfCalibrationCombine, ThinlyMeasuredCoreRingsTakeTheStarsLightWithinTheCore) {
    const GaussianPsf g;
    const PsfCentre centre = psf_centre(*g.plane, g.psf);
    const std::vector<float> edges = ring_edges(12.0f);
    const auto truth = [](float r) {
        return r < 1.0f ? 0.7f : r < 2.0f ? 1.3f : r < 3.0f ? 1.0f : 1.1f;
    };
    std::vector<StarProfile> profiles = scattered_profiles(12, edges, truth, 0.0);
    for (StarProfile& p : profiles)
        for (std::size_t b = 0; b + 1 < edges.size(); ++b)
            if (edges[b] >= 1.0f && edges[b + 1] <= 2.0f) p.ratio[b] = std::nan("");
    const PsfCalibration cal = combine_profiles(profiles, edges, 1, *g.plane, g.psf, centre);
    ASSERT_TRUE(cal.usable());
    ASSERT_FALSE(cal.consistent);
    EXPECT_NEAR(cal.core_factor / cal.rings.back().c, 0.9 / 1.1, 1e-5);
    for (const CalibrationRing& r : cal.rings)
        EXPECT_EQ(r.measured, !(r.r_inner >= 1.0f && r.r_outer <= 2.0f)) << r.r_inner;
    // The corrected PSF's light within 1.5 pixels over the PSF's, against the curve in
    // the wings. The constraint holds on the resampled pixels, counted by their middles;
    // the PSF image's own pixels spread the disc's edge by a fifth of a pixel: 2 %.
    GaussianPsf copy;
    apply_calibration(cal, *copy.plane, copy.psf, centre);
    double before = 0, after = 0, wing_before = 0, wing_after = 0;
    for (int j = 1; j <= 101; ++j)
        for (int i = 1; i <= 101; ++i) {
            const double r = std::hypot(i - centre.x, j - centre.y) / g.psf.psf_scale;
            if (r < kSpoiledCoreRadius) {
                before += (*g.plane)(i, j);
                after += (*copy.plane)(i, j);
            } else if (r >= 4.0 && r < 5.0) {
                wing_before += (*g.plane)(i, j);
                wing_after += (*copy.plane)(i, j);
            }
        }
    EXPECT_NEAR((after / before) / (wing_after / wing_before), 0.9 / 1.1, 0.02 * 0.9 / 1.1);
}

TEST(PsfCalibrationCombine, ChiSquareLimitIsTheOnePercentPoint) {
    // The chi-square exceeded with probability 1 %, from tables: 1 % of the value is the
    // approximation's accuracy from 3 degrees of freedom up.
    const struct {
        int rings;
        double limit;
    } kCases[] = {{3, 11.345}, {10, 23.209}, {17, 33.409}, {30, 50.892}};
    for (const auto& c : kCases)
        EXPECT_NEAR(chi_square_limit(c.rings), c.limit, 0.01 * c.limit) << c.rings;
    EXPECT_EQ(chi_square_limit(0), 0.0);
}

TEST(PsfCalibrationSupport, RingsEndWhereThePsfFileHoldsLight) {
    const std::vector<float> edges = ring_edges(22.0f);
    ASSERT_EQ(edges.size(), 18u);  // 17 rings out to 22 pixels
    // The rings within 12 pixels lie inside a box of 12.5 pixels (a 30" square at
    // 1.2"); the 12-14 pixel ring mostly outside it. A Gaussian holds no light worth
    // the name beyond 5 pixels.
    const struct {
        const char* what;
        float scale;
        double norm;
        int shift;
        double box;
        std::size_t rings;
    } cases[] = {
        {"whole, total 1", 5, 1e-3, 0, 0, 17},
        {"whole, peak 1", 5, 1.0, 0, 0, 17},
        {"oversampled 3 times", 3, 1.0, 0, 0, 17},
        {"decentred by 2 PSF pixels", 5, 1.0, 2, 0, 17},
        {"cut to a 30-arcsec square", 5, 1.0, 0, 12.5, 13},
        {"cut, oversampled 3 times", 3, 1.0, 0, 12.5, 13},
        {"cut to a 20-arcsec square", 5, 1.0, 0, 8.3, 11},
    };
    for (const auto& c : cases) {
        const WingedPsf w(c.scale, c.norm, c.shift, c.box);
        EXPECT_EQ(supported_rings(edges, *w.plane, w.psf, w.centre()), c.rings) << c.what;
    }
    const GaussianPsf g;
    const std::size_t n = supported_rings(edges, *g.plane, g.psf, psf_centre(*g.plane, g.psf));
    EXPECT_EQ(edges[n], 5.0f);  // exp(-r^2 / 2) passes 1e-6 at 5.3 pixels
}

// Stars measured against a PSF file cut to a box: beyond it the model holds 1e-21 of
// the star's light and the ratio of star light to model light is 1e16. A curve that
// took those rings would move the whole PSF's light into them (a core factor of 1e-15:
// every repaired star written at -100 %). The rings beyond the box are not measured,
// the curve ends with the box, and it carries the stars' shape within.
TEST(PsfCalibrationSupport, ACutPsfFileGivesASoundCurveEndingWithItsBox) {
    const std::vector<float> edges = ring_edges(22.0f);
    std::vector<StarProfile> stars = profiles_of(12, edges);
    for (StarProfile& p : stars)
        for (std::size_t b = 13; b + 1 < edges.size(); ++b) {
            p.model[b] *= 1e-16;
            p.ratio[b] *= 1e16;
        }
    const WingedPsf cut(5, 1.0, 0, 12.5);
    const PsfCalibration cal = combine_profiles(stars, edges, 2, *cut.plane, cut.psf, cut.centre());
    ASSERT_TRUE(cal.usable()) << cal.refusal;
    EXPECT_EQ(cal.refusal, "");
    ASSERT_EQ(cal.rings.size(), 13u);
    EXPECT_EQ(cal.rings.back().r_outer, 12.0f);
    for (const CalibrationRing& r : cal.rings) {
        EXPECT_GT(r.c, 0.5f) << r.r_inner;
        EXPECT_LT(r.c, 2.0f) << r.r_inner;
    }
    EXPECT_NEAR(cal.core_factor / cal.rings.back().c, 0.8 / 1.1, 1e-4);
    EXPECT_LT(cal.residual_corrected, cal.residual_uncorrected);

    // The same stars against a file that claims light out to 22 pixels: the far rings
    // are measured at 1e16 and the curve is made, but refused.
    const WingedPsf whole(5, 1.0, 0, 0);
    const PsfCalibration wrong =
        combine_profiles(stars, edges, 2, *whole.plane, whole.psf, whole.centre());
    EXPECT_NE(wrong.refusal.find("is outside 0.25 to 4"), std::string::npos) << wrong.refusal;
}

TEST(PsfCalibrationSupport, APsfFileWithoutWingsGivesNoCurve) {
    // The Gaussian holds light to 5 pixels only: the stars' levels are measured there,
    // but there is no wing band beyond the inner zone to set the contrast on.
    const std::vector<float> edges = ring_edges(22.0f);
    const WingedPsf tiny(5, 1.0, 0, 3.0);
    const PsfCalibration cal =
        combine_profiles(profiles_of(12, edges), edges, 1, *tiny.plane, tiny.psf, tiny.centre());
    EXPECT_FALSE(cal.usable());
    EXPECT_NE(cal.refusal.find("the PSF file holds light only within 3 pixels"), std::string::npos)
        << cal.refusal;
}

TEST(PsfCalibrationChecks, CorrectionsBeyondAFactorFourAreRefused) {
    const struct {
        const char* what;
        float core_factor, c_first, c_last;
        const char* refusal;  // empty: sound
    } cases[] = {
        {"tens of per cent", 0.8f, 0.8f, 1.2f, ""},
        {"at the bounds", 0.25f, 0.25f, 4.0f, ""},
        {"a degenerate core factor", 4.6e-15f, 0.8f, 1.2f, "the core factor 4.6e-15 is outside"},
        {"a ring at 1e16", 0.8f, 0.8f, 1e16f, "the correction 1e+16 at 2-6 pixels is outside"},
        {"a ring below a quarter", 0.8f, 0.2f, 1.2f, "the correction 0.2 at 0-2 pixels"},
    };
    for (const auto& c : cases) {
        PsfCalibration cal = two_ring_curve();
        cal.core_factor = c.core_factor;
        cal.rings[0].c = c.c_first;
        cal.rings[1].c = c.c_last;
        const std::string why = correction_out_of_range(cal);
        if (*c.refusal == '\0')
            EXPECT_EQ(why, "") << c.what;
        else
            EXPECT_NE(why.find(c.refusal), std::string::npos) << c.what << ": " << why;
    }
}

// The check on the stars: with each star on its own scale, a curve the stars follow
// describes them better than the file; stars that follow the file refuse it.
TEST(PsfCalibrationChecks, ACurveIsKeptOnlyWhenItDescribesTheStarsBetter) {
    const std::vector<float> edges = ring_edges(12.0f);
    const GaussianPsf g;
    const PsfCalibration measured =
        combine_profiles(profiles_of(kMinCalibrationStars, edges), edges, 1, *g.plane, g.psf,
                         psf_centre(*g.plane, g.psf));
    ASSERT_TRUE(measured.usable());
    EXPECT_EQ(measured.refusal, "");
    // Stars whose light follows the file: the same curve describes them worse.
    std::vector<StarProfile> flat = profiles_of(kMinCalibrationStars, edges);
    for (StarProfile& p : flat)
        for (std::size_t b = 0; b < p.ratio.size(); ++b) p.ratio[b] = p.fit_scale;
    PsfCalibration cal = measured;
    cal.refusal.clear();
    check_curve_on_stars(cal, flat);
    EXPECT_GT(cal.residual_corrected, cal.residual_uncorrected);
    EXPECT_NE(cal.refusal.find("describes the calibration stars no better than the PSF file"),
              std::string::npos)
        << cal.refusal;
    // The stars the curve was measured from: the curve follows their 0.8 / 1.1 step but
    // for the up to 1 % by which the inner zone's constraints move its inner rings
    // (measured: 785 against 11150).
    check_curve_on_stars(cal = measured, profiles_of(kMinCalibrationStars, edges));
    EXPECT_EQ(cal.refusal, "");
    EXPECT_LT(cal.residual_corrected, 0.1 * cal.residual_uncorrected);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The same simulated frame set written twice and repaired twice: once as it is, once
// with --psf-calibration.
struct FaithfulAndCalibrated {
    sim::FrameSetSummary truth;
    testing::ProgramResult faithful, calibrated;
};
FaithfulAndCalibrated run_faithful_and_calibrated(const sim::SimOptions& options,
                                                  const testing::TempDir& faithful,
                                                  const testing::TempDir& calibrated) {
    FaithfulAndCalibrated runs{sim::write_frame_set(options, faithful.path()), {}, {}};
    sim::write_frame_set(options, calibrated.path());
    runs.faithful =
        testing::run_program(PIXELSALVAGER_BIN, {runs.truth.names.param}, faithful.path().string());
    runs.calibrated =
        testing::run_program(PIXELSALVAGER_BIN, {runs.truth.names.param, "--psf-calibration"},
                             calibrated.path().string());
    return runs;
}

// The products a run writes (the log and the console differ by the calibration's lines).
const char* const kProducts[] = {"SIM_0000_bcd_SatFixed.fits", "SIM_0000_bunc_SatFixed.fits",
                                 "SIM_0000_bcd.modpix.tbl", "SIM_0000_bcd.phot.tbl"};

TEST(PsfCalibrationRun, TooFewCalibrationStarsChangeNothingAndSaySo) {
    // A 256 x 256 frame with few stars has fewer than kMinCalibrationStars fit to
    // calibrate on: the run says so and writes the faithful run's products, byte for byte.
    testing::TempDir faithful, calibrated;
    sim::SimOptions options;
    options.seed = 5;
    options.stars = 30;
    options.psf_radial = 1.0;
    const auto [truth, a, b] = run_faithful_and_calibrated(options, faithful, calibrated);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.out.find("needed: the PSF is used uncorrected\n"), std::string::npos) << b.out;
    EXPECT_EQ(a.out.find("PSF calibration"), std::string::npos);
    for (const char* product : kProducts)
        EXPECT_EQ(read_file(faithful.file(product)), read_file(calibrated.file(product)))
            << product;
    EXPECT_FALSE(std::filesystem::exists(calibrated.file("SIM_0000_bcd.psfcal.ecsv")));
}

// The repaired stars' flux errors: the photometry table's rectified flux over the
// truth table's flux in the same aperture, for each repaired star matched to a
// saturated star of the truth within 2 pixels.
std::vector<double> flux_errors(const testing::TempDir& dir) {
    std::vector<std::array<double, 3>> truth;  // x, y, ap_mjy of saturated stars
    for (const auto& row : testing::truth_rows(read_file(dir.file("SIM_0000_truth.tbl"))))
        if (row.at("saturated") == "1")
            truth.push_back(
                {std::stod(row.at("x")), std::stod(row.at("y")), std::stod(row.at("ap_mjy"))});
    std::vector<double> errors;
    for (const std::string& line :
         testing::pipe_table_rows(read_file(dir.file("SIM_0000_bcd.phot.tbl")))) {
        if (line.size() < 129) continue;
        const double x = std::stod(line.substr(0, 8)), y = std::stod(line.substr(8, 8));
        const double rectify = std::stod(line.substr(119, 10));
        for (const auto& s : truth)
            if (std::hypot(s[0] - x, s[1] - y) < 2.0) errors.push_back(rectify / s[2] - 1.0);
    }
    return errors;
}

double median_abs(std::vector<double> v) {
    for (double& x : v) x = std::fabs(x);
    std::sort(v.begin(), v.end());
    return v.empty() ? 1e9 : v[v.size() / 2];
}

// Each calibration star's light within the core's 1.5 pixels over the model's, on the
// star's own level (its light within 5 pixels over the model's), on a channel 2 frame
// whose stars are drawn with the PSF file itself: 1 but for noise and the pixel phase
// of the resampled model (a few per cent), and for the odd star with a faint neighbour
// or a cosmic ray within 5 pixels, which the weighted median outvotes. Placed by their
// faint wings alone, a third of these stars landed a pixel off and showed 0.3-0.9.
TEST(PsfCalibrationRun, CalibrationStarsArePlacedOnTheirOwnCores) {
    testing::TempDir dir;
    sim::SimOptions options;
    options.seed = 1;
    options.band = 2;
    options.size = 512;
    options.stars = 800;
    const sim::FrameSetSummary truth = sim::write_frame_set(options, dir.path());
    const auto run = testing::run_program(
        PIXELSALVAGER_BIN, {truth.names.param, "--psf-calibration-stars", "stars.ecsv"},
        dir.path().string());
    ASSERT_EQ(run.status, 0) << run.err;
    const StarProfileTable table = read_star_profiles(dir.file("stars.ecsv"));
    int measured = 0, off = 0;
    for (const StarProfile& p : table.profiles) {
        if (p.wings_only) continue;
        double d = 0, m = 0;
        for (std::size_t b = 0; b + 1 < table.edges.size(); ++b)
            if (table.edges[b + 1] <= 5.0f) {
                d += p.data[b];
                m += p.model[b];
            }
        ASSERT_GT(m, 0) << p.star;
        const double level = d / m;
        // As the combination does: a level far from the wing scale is not this star.
        if (!(level > p.fit_scale / 1.5 && level < p.fit_scale * 1.5)) continue;
        ++measured;
        // Noise and pixel phase: 6 % at most.
        if (std::fabs(p.core_data / p.core_model / level - 1.0) > 0.06) ++off;
    }
    EXPECT_GE(measured, kMinCalibrationStars);
    // On this frame 5 of 46 stars; a sixth at most (placed on their wings, a third).
    EXPECT_LE(6 * off, measured) << off << " of " << measured;
}

// A PSF file cut to a 30" square (nothing beyond it but 1e-21 of the light, as a
// published file holds): the stars' light over the model's beyond the box was taken
// for a ring 1e20 times too faint, the curve moved the PSF's light into it (a core
// factor of 0.0000) and every star of this channel-2 frame was lost. Now the curve ends
// with the box and corrects the cores as a whole file's does.
TEST(PsfCalibrationRun, APsfFileCutToABoxGivesASoundCurve) {
    testing::TempDir faithful, calibrated;
    sim::SimOptions options;
    options.seed = 1;
    options.band = 2;
    options.size = 512;
    options.stars = 1600;
    options.psf_radial = 1.0;
    options.psf_file_box = 30.0;
    const auto [truth, a, b] = run_faithful_and_calibrated(options, faithful, calibrated);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    ASSERT_NE(b.out.find("PSF calibration written to"), std::string::npos) << b.out;
    const PsfCalibration cal = read_calibration_ecsv(calibrated.file("SIM_0000_bcd.psfcal.ecsv"));
    // The box reaches 12.3 pixels: the curve ends with the 10-12 pixel ring.
    EXPECT_EQ(cal.rings.back().r_outer, 12.0f);
    EXPECT_EQ(correction_out_of_range(cal), "");
    const std::vector<double> before = flux_errors(faithful);
    const std::vector<double> after = flux_errors(calibrated);
    // Every star the faithful run repairs is repaired (measured: 3 of the truth's
    // saturated stars, +10.7 to +11.5 %; calibrated +0.6 to +1.8 %).
    ASSERT_GE(before.size(), 3u);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_GT(median_abs(before), 0.09);
    EXPECT_LT(median_abs(after), 0.02);
}

TEST(PsfCalibrationRun, CorrectsTheCoresOfAFrameWhoseStarsDifferFromThePsfFile) {
    // Channel 1, stars with real IRAC stars' heavier wings (--psf-radial 1) and the PSF
    // file of the instrument model: a 512 x 512 frame holds enough calibration stars.
    testing::TempDir faithful, calibrated;
    sim::SimOptions options;
    options.seed = 1;
    options.size = 512;
    options.stars = 1600;
    options.psf_radial = 1.0;
    const auto [truth, a, b] = run_faithful_and_calibrated(options, faithful, calibrated);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    ASSERT_NE(b.out.find("PSF calibration written to SIM_0000_bcd.psfcal.ecsv"), std::string::npos)
        << b.out;
    const std::vector<double> before = flux_errors(faithful);
    const std::vector<double> after = flux_errors(calibrated);
    ASSERT_GE(before.size(), 3u);
    ASSERT_GE(after.size(), 3u);
    // A faithful repair with such a PSF file is off by 9-18 % of the aperture flux,
    // every star too bright (measured on this frame: +9.8, +11.8, +12.2 %). Calibrated,
    // the same stars come out at -0.7, -1.3 and -0.0 %: the goal is 2 % for the median
    // (this frame's figures are fixed by its seed; 2 % leaves the room the goal gives).
    EXPECT_GT(median_abs(before), 0.09);
    EXPECT_LT(median_abs(before), 0.18);
    for (double e : before) EXPECT_GT(e, 0.0);
    EXPECT_LT(median_abs(after), 0.02);

    // The curve written can be given back: a run with it repairs the same stars the
    // same way (the curve's text keeps six digits, so the products may differ in the
    // last bits: compared on the fluxes).
    testing::TempDir again;
    sim::write_frame_set(options, again.path());
    const auto c = testing::run_program(
        PIXELSALVAGER_BIN,
        {truth.names.param, "--psf-calibration", calibrated.file("SIM_0000_bcd.psfcal.ecsv")},
        again.path().string());
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.out.find("PSF calibration read from "), std::string::npos);
    const std::vector<double> reread = flux_errors(again);
    ASSERT_EQ(reread.size(), after.size());
    for (std::size_t k = 0; k < after.size(); ++k) EXPECT_NEAR(reread[k], after[k], 1e-3);
}

}  // namespace
}  // namespace pixelsalvager
