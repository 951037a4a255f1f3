// The structured PSF mismatch (--psf-structure): the stars drawn carry a triangular
// core, lumps at 8-12 arcsec and, in channels 1 and 2, a pixel-phase response, while
// the PSF files keep the symmetric model. Each property is measured on the drawn PSF
// or on a small noise-free frame against its target.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "sim/frame_set.h"
#include "sim/irac_bands.h"
#include "sim/psf_model.h"
#include "sim/scene.h"
#include "sim/truth_image.h"
#include "support/fits_fixture.h"
#include "support/temp_dir.h"

namespace pixelsalvager::sim {
namespace {

using pixelsalvager::testing::read_text;
using pixelsalvager::testing::TempDir;

constexpr double kPi = std::numbers::pi;

// The structure only redistributes light round each circle, and its changes are
// balanced over the pixels of every pixel phase: a drawn star holds all its light
// wherever it falls. Tolerance as for the symmetric PSF (32-bit table values).
TEST(SimPsfStructure, StarsKeepAllTheirLightWhereverTheyFall) {
    const double phases[][2] = {
        {0.0, 0.0}, {0.5, 0.5}, {0.31, -0.17}, {-0.49, 0.02}, {0.123, 0.987}};
    for (int band = 1; band <= 4; ++band) {
        const auto psf = structured_pixel_psf(band, 1.0, 0.0, 2.0);
        ASSERT_TRUE(psf->structured());
        for (const auto& ph : phases) {
            double sum = 0.0;
            for (int j = -64; j <= 64; ++j)
                for (int i = -64; i <= 64; ++i) sum += psf->fraction(i - ph[0], j - ph[1]);
            EXPECT_NEAR(sum, 1.0, 1e-6) << "band " << band << " phase " << ph[0] << ", " << ph[1];
        }
    }
}

// Amount 0 is the symmetric PSF itself: the table is shared and no change is drawn.
TEST(SimPsfStructure, AmountZeroIsTheSymmetricPsf) {
    const auto plain = pixel_psf(2);
    const auto zero = structured_pixel_psf(2, 1.0, 0.0, 0.0);
    EXPECT_FALSE(zero->structured());
    for (double d : {0.0, 0.3, 1.7, 9.2})
        EXPECT_EQ(zero->fraction(d, -0.4 * d), plain->fraction(d, -0.4 * d));
}

// The three-fold harmonic of the core ring (pixels whose centres lie 0.5 to 2.5
// pixels from a star centred on a pixel), |sum p e^{3 i theta}| / sum p. The file's
// model is symmetric about both axes, so the pixels at theta and theta + pi are
// equal and cancel: its harmonic is 0 to rounding. The drawn core's brightness
// varies as 1 + 0.25 T(r) cos 3 theta, so its harmonic is 0.125 times the light-weighted
// mean of T over the ring, less what the pixels smooth out: the pixel 1 pixel from
// the centre spans +-27 degrees at its middle and +-45 degrees at its inner corners,
// over which cos 3 theta averages to 0.70 and 0.30 of its amplitude, and the light
// in it is weighted towards those inner corners (0.58-0.69 of the unsmoothed figure
// measured in the four channels). Hence the band 0.45 to 0.85.
TEST(SimPsfStructure, TriangularCoreInTheStarsNotInTheFile) {
    for (int band = 1; band <= 4; ++band) {
        const auto file = pixel_psf(band);
        const auto drawn = structured_pixel_psf(band, 1.0, 0.0, 1.0);
        const double core_px = band_constants(band).wavelength_um * 1e-6 / 0.85 * kArcsecPerRadian /
                               band_constants(band).pixel_scale_arcsec;
        std::complex<double> h_file, h_drawn;
        double light = 0.0, weighted_t = 0.0;
        for (int j = -3; j <= 3; ++j)
            for (int i = -3; i <= 3; ++i) {
                const double r = std::hypot(i, j);
                if (r < 0.5 || r > 2.5) continue;
                const std::complex<double> e = std::polar(1.0, 3.0 * std::atan2(j, i));
                h_file += file->fraction(i, j) * e;
                h_drawn += drawn->fraction(i, j) * e;
                const double u = (r / core_px) * (r / core_px);
                light += file->fraction(i, j);
                weighted_t += file->fraction(i, j) * u * std::exp(1.0 - u);
            }
        const double expected = 0.125 * weighted_t / light;
        const std::string at = "channel " + std::to_string(band);
        EXPECT_LT(std::abs(h_file) / light, 1e-7) << at;
        EXPECT_GT(std::abs(h_drawn) / light, 0.45 * expected) << at;
        EXPECT_LT(std::abs(h_drawn) / light, 0.85 * expected) << at;
        // One side of the core brighter than the other: theta = 0 against theta = pi.
        EXPECT_GT(drawn->fraction(1, 0), drawn->fraction(-1, 0)) << at;
        EXPECT_EQ(file->fraction(1, 0), file->fraction(-1, 0)) << at;
    }
}

// The lumps: round a circle of 10 arcsec the drawn PSF over the file's peaks at twice
// the ring's mean and averages 1 (the ring keeps its light). Sampled every 0.25
// degree on the pixel PSF: the pixel (1.2 arcsec) smooths a lump of 7.5 degrees rms
// (1.3 arcsec at this radius) and lowers its peak by about 5 per cent, hence 1.85 to
// 2.0. Inside 6 and beyond 14 arcsec the drawn PSF is the file's but for the triangular
// core's far tail and the balancing of each pixel phase (well below 1 per cent).
TEST(SimPsfStructure, LumpsAtTwiceTheMeanBetween8And12Arcsec) {
    for (int band : {1, 4}) {
        const auto file = pixel_psf(band);
        const auto drawn = structured_pixel_psf(band, 1.0, 0.0, 1.0);
        const double scale = band_constants(band).pixel_scale_arcsec;
        auto ratio_profile = [&](double radius_arcsec) {
            std::vector<double> ratios;
            const double r = radius_arcsec / scale;
            for (int k = 0; k < 1440; ++k) {
                const double t = 2.0 * kPi * k / 1440.0;
                const double x = r * std::cos(t), y = r * std::sin(t);
                ratios.push_back(drawn->fraction(x, y) / file->fraction(x, y));
            }
            return ratios;
        };
        const std::string at = "channel " + std::to_string(band);
        const std::vector<double> ring = ratio_profile(10.0);
        double peak = 0.0, mean = 0.0;
        for (double v : ring) peak = std::max(peak, v), mean += v / ring.size();
        EXPECT_GE(peak, 1.85) << at;
        EXPECT_LE(peak, 2.0) << at;
        // The file's pattern is not round (the spikes), so the plain mean of the ratio
        // is 1 only to the spikes' share of the ring.
        EXPECT_NEAR(mean, 1.0, 0.02) << at;
        for (double radius : {6.0, 14.0})
            for (double v : ratio_profile(radius)) EXPECT_NEAR(v, 1.0, 0.01) << at << " " << radius;
    }
}

// The pixel-phase response on a noise-free frame: one star on a pixel's centre and one
// on a pixel's corner, their summed registered pixels (the sky removed) against their
// flux. Channels 1 and 2: the centre star reads 2.3 / 1.8 per cent high, the corner
// star 1.9 / 1.6 per cent low, 4.2 / 3.4 per cent apart, inside the 3-6 per cent real
// arrays show. Channels 3 and 4 have none. The 41 x 41 boxes hold all but the far wing
// of each star, which the comparison with the truth image (the same stars without the
// response) cancels.
TEST(SimPsfStructure, PixelPhaseResponseInChannels1And2Only) {
    struct Case {
        int band;
        double centre_gain, corner_gain;  // fractions
    };
    const Case cases[] = {{1, 0.0230, -0.0195}, {2, 0.0184, -0.0156}, {3, 0.0, 0.0}, {4, 0.0, 0.0}};
    for (const Case& c : cases) {
        Scene scene;
        scene.size = 128;
        SimStar centre, corner;
        centre.x = 40.0, centre.y = 40.0, centre.flux_mjy = 100.0;
        corner.x = 88.5, corner.y = 88.5, corner.flux_mjy = 100.0;
        scene.stars = {centre, corner};
        const auto psf = structured_pixel_psf(c.band, 1.0, 0.0, 1.0);
        const double sky = 0.1;
        const std::vector<double> truth = render_truth(scene, *psf, sky, 5.0);
        const std::vector<double> seen =
            registered_light(truth, scene, *psf, irac_psf_structure(c.band, 1.0));
        auto box = [&](const std::vector<double>& image, int ci, int cj) {
            double s = 0.0;
            for (int j = cj - 20; j <= cj + 20; ++j)
                for (int i = ci - 20; i <= ci + 20; ++i)
                    s += image[static_cast<std::size_t>(j - 1) * 128 + (i - 1)] - sky;
            return s;
        };
        const double centre_gain = box(seen, 40, 40) / box(truth, 40, 40) - 1.0;
        const double corner_gain = box(seen, 88, 88) / box(truth, 88, 88) - 1.0;
        const std::string at = "channel " + std::to_string(c.band);
        // 1e-4: the wing beyond the boxes where the two stars overlap (their boxes lie
        // 48 pixels apart, where either star's light is below 1e-4 of its flux per
        // pixel box).
        EXPECT_NEAR(centre_gain, c.centre_gain, 1e-4) << at;
        EXPECT_NEAR(corner_gain, c.corner_gain, 1e-4) << at;
        if (c.band <= 2) {
            EXPECT_GE(centre_gain - corner_gain, 0.03) << at;
            EXPECT_LE(centre_gain - corner_gain, 0.06) << at;
        }
    }
}

// Without the option a frame set is what it was; with it the frame changes, the PSF
// files do not, and the same seed still gives the same bytes.
TEST(SimPsfStructure, FrameSetsWithAndWithoutTheOption) {
    SimOptions o;
    o.seed = 21;
    o.size = 96;
    o.saturated = 1;
    TempDir plain, zero, once, twice;
    const FrameSetSummary s_plain = write_frame_set(o, plain.path());
    o.psf_structure = 0.0;
    write_frame_set(o, zero.path());
    for (const std::string& name : s_plain.files)
        EXPECT_EQ(read_text(plain.file(name)), read_text(zero.file(name))) << name;
    o.psf_structure = 1.0;
    const FrameSetSummary s_once = write_frame_set(o, once.path());
    write_frame_set(o, twice.path());
    ASSERT_EQ(s_once.files, s_plain.files);
    for (const std::string& name : s_once.files)
        EXPECT_EQ(read_text(once.file(name)), read_text(twice.file(name))) << name;
    EXPECT_NE(read_text(once.file(s_once.names.bcd)), read_text(plain.file(s_plain.names.bcd)));
    EXPECT_NE(read_text(once.file(s_once.names.truth_image)),
              read_text(plain.file(s_plain.names.truth_image)));
    for (const std::string& psf : s_once.names.psf)
        EXPECT_EQ(read_text(once.file(psf)), read_text(plain.file(psf))) << psf;
}

}  // namespace
}  // namespace pixelsalvager::sim
