#include "sim/frame_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "astrometry/coord_pos.h"
#include "base/errors.h"
#include "fits/image_reader.h"
#include "sim/detector.h"
#include "sim/irac_bands.h"
#include "sim/psf_model.h"
#include "sim/sim_options.h"
#include "support/fits_fixture.h"
#include "support/pipe_table.h"
#include "support/temp_dir.h"

namespace pixelsalvager::sim {
namespace {

using pixelsalvager::testing::read_fits_image;
using pixelsalvager::testing::read_header_cards;
using pixelsalvager::testing::read_pipe_table;
using pixelsalvager::testing::read_text;
using pixelsalvager::testing::TempDir;

// Small frames keep the tests fast; 128 pixels still hold three saturated stars with
// their cut-outs.
SimOptions small_frame(std::uint64_t seed = 3) {
    SimOptions o;
    o.seed = seed;
    o.size = 128;
    return o;
}

struct Frame {
    FrameSetSummary summary;
    std::vector<float> bcd;
    std::vector<float> truth;
    pixelsalvager::testing::PipeTableContent truth_table;
};

Frame make_frame(const TempDir& dir, const SimOptions& o) {
    Frame f;
    f.summary = write_frame_set(o, dir.path());
    f.bcd = read_fits_image(dir.file(f.summary.names.bcd)).values;
    f.truth = read_fits_image(dir.file(f.summary.names.truth_image)).values;
    f.truth_table = read_pipe_table(dir.file(f.summary.names.truth_table));
    return f;
}

double pixel(const std::vector<float>& image, int n, int i, int j) {  // 1-based
    return image[static_cast<std::size_t>(j - 1) * n + (i - 1)];
}

TEST(SimFrameSet, SameSeedGivesTheSameBytes) {
    SimOptions o = small_frame(11);
    o.crowded = true;
    o.edge_star = true;
    o.nan_patches = true;
    TempDir a, b;
    const FrameSetSummary sa = write_frame_set(o, a.path());
    const FrameSetSummary sb = write_frame_set(o, b.path());
    ASSERT_EQ(sa.files, sb.files);
    for (const std::string& name : sa.files)
        EXPECT_EQ(read_text(a.file(name)), read_text(b.file(name)))
            << name << " differs between two runs";

    TempDir c;
    o.seed = 12;
    write_frame_set(o, c.path());
    EXPECT_NE(read_text(a.file(sa.names.bcd)), read_text(c.file(sa.names.bcd)))
        << "another seed, the same frame";
}

TEST(SimFrameSet, WritesEveryFileTheRepairReads) {
    TempDir dir;
    const FrameSetSummary s = write_frame_set(small_frame(), dir.path());
    const std::vector<std::string> expected = {
        "SIM_0000_bcd.fits",    "SIM_0000_bunc.fits",   "SIM_0000_truth.fits",
        "SIM_0000_truth.tbl",   "SIM_0000_2mass.tbl",   "sim_psf_ch1.fits",
        "sim_psf_ch2.fits",     "sim_psf_ch3.fits",     "sim_psf_ch4.fits",
        "ch1_photcorr_rj.fits", "ch2_photcorr_rj.fits", "ch3_photcorr_rj.fits",
        "ch4_photcorr_rj.fits", "SIM_0000.param",
    };
    EXPECT_EQ(s.files, expected);
    for (const std::string& name : expected)
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / name)) << name;
    // Nothing else: no temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, static_cast<int>(expected.size()));
}

TEST(SimFrameSet, FitsFilesPassFitsverify) {
    if (!std::filesystem::exists("/usr/bin/fitsverify"))
        GTEST_SKIP() << "fitsverify is not installed";
    TempDir dir;
    SimOptions o = small_frame();
    o.nan_patches = true;
    const FrameSetSummary s = write_frame_set(o, dir.path());
    for (const std::string& name : s.files) {
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".fits") != 0) continue;
        const auto result = pixelsalvager::testing::run_fitsverify(dir.file(name));
        EXPECT_TRUE(result.passed) << name << "\n" << result.output;
    }
}

// The header read back by the repair's own reader gives the plate solution the
// simulator placed its stars with: the channel's pixels (1.213 arcsec in channel 2),
// the intended roll, the
// reference point at the frame's centre, and the calibration keywords.
TEST(SimFrameSet, HeaderReadsBackWithTheIntendedPlateSolution) {
    for (bool cdelt_form : {false, true}) {
        TempDir dir;
        SimOptions o = small_frame(21);
        o.band = 2;
        o.cdelt_form = cdelt_form;
        const FrameSetSummary s = write_frame_set(o, dir.path());
        std::vector<float> pixels;
        std::ostringstream messages;
        const auto info = readimage(dir.file(s.names.bcd), pixels, messages);
        ASSERT_TRUE(info.has_value()) << messages.str();
        EXPECT_EQ(info->nx, 128);
        EXPECT_EQ(info->ny, 128);
        const HeaderValues& h = info->header;
        EXPECT_EQ(h.instrument, "IRAC");
        EXPECT_EQ(h.band, 2);
        EXPECT_FLOAT_EQ(h.exptime, 10.4f);
        EXPECT_FLOAT_EQ(h.fluxconv, 0.1382f);
        EXPECT_FLOAT_EQ(h.gain, 3.71f);
        const PlateSolution& p = h.plate;
        EXPECT_EQ(p.crval1, s.plate.solution.crval1);
        EXPECT_EQ(p.crval2, s.plate.solution.crval2);
        EXPECT_EQ(p.crpix1, 64.5f);
        EXPECT_EQ(p.crpix2, 64.5f);
        // 32-bit values derived through the CD matrix: a few units of the last place.
        const float scale = static_cast<float>(1.213 / 3600.0);
        EXPECT_NEAR(p.cdelt1, scale, 1e-6 * scale) << (cdelt_form ? "CDELT" : "CD") << " form";
        EXPECT_NEAR(p.cdelt2, scale, 1e-6 * scale);
        EXPECT_NEAR(p.crota2, s.plate.rotation_deg, 1e-4);
        EXPECT_NE(p.crota2, 0.0f);  // a small roll, not none
        EXPECT_NEAR(p.cdelt1, s.plate.solution.cdelt1, 1e-6 * scale);
        EXPECT_NEAR(p.crota2, s.plate.solution.crota2, 1e-5);
    }
}

// Each star of the star list, taken to pixels by the repair's coord_pos with the plate
// solution read from the header, lands on the truth's position. The catalogue prints
// 6 decimals of a degree (0.0015 pixel), and coord_pos takes the position as 32-bit
// floats: above 256 degrees of right ascension their spacing is 3e-5 degrees, so the
// rounding moves a star by up to 0.045 pixel (times cos(dec)), and declination adds up
// to 0.011 pixel; the frame's roll mixes the two. 0.06 pixel covers the sum.
//
// The exact landing needs the undistorted plate: with the default distortion and
// pointing error the stars land off (SimAstrometry tests that).
TEST(SimFrameSet, CatalogueStarsLandOnTheirPixels) {
    TempDir dir;
    SimOptions o = small_frame(5);
    o.no_distortion = true;
    const FrameSetSummary s = write_frame_set(o, dir.path());
    std::vector<float> pixels;
    std::ostringstream messages;
    const auto info = readimage(dir.file(s.names.bcd), pixels, messages);
    ASSERT_TRUE(info.has_value());
    const auto stars = read_pipe_table(dir.file(s.names.star_list));
    const auto truth = read_pipe_table(dir.file(s.names.truth_table));
    ASSERT_EQ(stars.rows.size(), truth.rows.size());

    int checked = 0;
    for (std::size_t t = 0; t < truth.rows.size(); ++t) {
        const double ra = truth.number(t, "ra"), dec = truth.number(t, "dec");
        // The catalogue row of this star: the same position to the catalogue's 6 decimals.
        std::size_t row = stars.rows.size();
        for (std::size_t k = 0; k < stars.rows.size(); ++k)
            if (std::fabs(stars.number(k, "ra") - ra) < 1e-6 &&
                std::fabs(stars.number(k, "dec") - dec) < 1e-6)
                row = k;
        ASSERT_LT(row, stars.rows.size())
            << "star " << truth.value(t, "id") << " is not in the star list";
        float x = 0, y = 0;
        float cat_ra = static_cast<float>(stars.number(row, "ra"));
        float cat_dec = static_cast<float>(stars.number(row, "dec"));
        coord_pos(x, y, info->header.plate, info->nx, info->ny, cat_ra, cat_dec);
        EXPECT_NEAR(x, truth.number(t, "x"), 0.06) << "star " << truth.value(t, "id");
        EXPECT_NEAR(y, truth.number(t, "y"), 0.06) << "star " << truth.value(t, "id");
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

// A frame with one star only: the truth image minus its background, summed and turned
// into mJy (times the pixel's solid angle and 1e9), gives the star's flux. The star
// lies at least 32 pixels from the edges, beyond which its wings carry at most 0.2
// per cent of its light out of the frame; the rest of the 1 per cent is float rounding
// of 16,384 pixels (1e-7 each).
TEST(SimTruth, IsolatedStarSumsToItsFlux) {
    TempDir dir;
    SimOptions o = small_frame(8);
    o.stars = 0;
    o.saturated = 1;
    o.marginal = 0;
    const Frame f = make_frame(dir, o);
    ASSERT_EQ(f.truth_table.rows.size(), 1u);
    const double flux = f.truth_table.number(0, "flux_mjy");
    double sum = 0.0;
    for (float v : f.truth) sum += v - f.summary.sky_mjysr;
    const double measured = sum * pixel_solid_angle_sr(band_constants(o.band)) * 1e9;
    EXPECT_NEAR(measured / flux, 1.0, 0.01)
        << "expected " << flux << " mJy, truth image holds " << measured;
}

// The saturated star as the camera shows it: the brightest of three (at least 63 times
// the light that fills a centred pixel's well) reads low or blank at its centre and
// highest in a ring around it, and it carries the repair's saturation signature: at
// least 10 pixels over 15,000 electrons within its 25 x 25 box.
TEST(SimSaturation, BrightStarShowsACraterRingedByBrightPixels) {
    TempDir dir;
    SimOptions o = small_frame(4);
    o.stars = 10;
    const Frame f = make_frame(dir, o);
    const BandConstants& bc = band_constants(o.band);
    const double full_well_mjysr = bc.full_well_dn * bc.fluxconv / o.exptime_s;

    // The brightest saturated star.
    std::size_t star = 0;
    double brightest = 0;
    for (std::size_t r = 0; r < f.truth_table.rows.size(); ++r)
        if (f.truth_table.value(r, "role") == "saturated" &&
            f.truth_table.number(r, "flux_mjy") > brightest)
            brightest = f.truth_table.number(r, "flux_mjy"), star = r;
    ASSERT_GT(brightest, 0.0);
    EXPECT_EQ(f.truth_table.value(star, "saturated"), "1");
    const int n = o.size;
    const int ix = static_cast<int>(std::lround(f.truth_table.number(star, "x")));
    const int iy = static_cast<int>(std::lround(f.truth_table.number(star, "y")));

    const double core = pixel(f.bcd, n, ix, iy);
    double rim = 0;
    int over_15000_e = 0;
    for (int j = iy - 12; j <= iy + 12; ++j)
        for (int i = ix - 12; i <= ix + 12; ++i) {
            const double v = pixel(f.bcd, n, i, j);
            if (std::isnan(v)) continue;
            if (std::hypot(i - ix, j - iy) <= 4.0) rim = std::max(rim, v);
            if (electrons_from_mjysr(v, bc, o.exptime_s) >= 15000.0) ++over_15000_e;
        }
    EXPECT_GT(rim, 0.5 * full_well_mjysr) << "the rim reads near the full well";
    EXPECT_TRUE(std::isnan(core) || core < 0.5 * rim) << "core " << core << " rim " << rim;
    EXPECT_GE(over_15000_e, 10);
    // The truth holds the star as it was: far above the full well at its centre.
    EXPECT_GT(pixel(f.truth, n, ix, iy), 10.0 * full_well_mjysr);
}

TEST(SimSaturation, NoSaturatedOptionKeepsEveryPixelBelowTheFullWell) {
    TempDir dir;
    SimOptions o = small_frame(6);
    o.no_saturated = true;
    o.stars = 80;
    const Frame f = make_frame(dir, o);
    const BandConstants& bc = band_constants(o.band);
    const double full_well_mjysr = bc.full_well_dn * bc.fluxconv / o.exptime_s;
    EXPECT_EQ(f.summary.saturated_stars, 0);
    EXPECT_EQ(f.summary.saturated_pixels, 0);
    float highest = 0;
    for (float v : f.bcd) {
        ASSERT_FALSE(std::isnan(v));
        highest = std::max(highest, v);
    }
    EXPECT_LT(highest, full_well_mjysr);
    for (std::size_t r = 0; r < f.truth_table.rows.size(); ++r)
        EXPECT_EQ(f.truth_table.value(r, "saturated"), "0");
}

TEST(SimFrameSet, SaturatedCountIsWhatWasAskedFor) {
    TempDir dir;
    SimOptions o = small_frame(9);
    o.saturated = 2;
    o.edge_star = true;
    o.marginal = 0;  // marginal stars saturate or not by pixel phase
    const Frame f = make_frame(dir, o);
    EXPECT_EQ(f.summary.saturated_stars, 3);
    int edge_stars = 0;
    for (std::size_t r = 0; r < f.truth_table.rows.size(); ++r) {
        if (f.truth_table.value(r, "role") != "edge") continue;
        ++edge_stars;
        const double x = f.truth_table.number(r, "x"), y = f.truth_table.number(r, "y");
        const double to_edge = std::min({x - 0.5, y - 0.5, o.size + 0.5 - x, o.size + 0.5 - y});
        EXPECT_GE(to_edge, 11.0);
        EXPECT_LE(to_edge, 16.0);
        EXPECT_EQ(f.truth_table.value(r, "saturated"), "1");
    }
    EXPECT_EQ(edge_stars, 1);
}

TEST(SimFrameSet, CrowdedFieldPutsNeighboursCloseToTheSaturatedStars) {
    TempDir dir;
    SimOptions o = small_frame(10);
    o.crowded = true;
    o.stars = 20;
    const Frame f = make_frame(dir, o);
    int neighbours = 0, field = 0;
    for (std::size_t r = 0; r < f.truth_table.rows.size(); ++r) {
        const std::string role = f.truth_table.value(r, "role");
        if (role == "field") ++field;
        if (role != "neighbour") continue;
        ++neighbours;
        double nearest = 1e9;
        for (std::size_t b = 0; b < f.truth_table.rows.size(); ++b)
            if (f.truth_table.value(b, "role") == "saturated")
                nearest = std::min(
                    nearest,
                    std::hypot(f.truth_table.number(r, "x") - f.truth_table.number(b, "x"),
                               f.truth_table.number(r, "y") - f.truth_table.number(b, "y")));
        EXPECT_LE(nearest, 14.0 + 1e-6);
    }
    EXPECT_EQ(neighbours, 3 * 3);
    EXPECT_EQ(field, 6 * 20);  // a crowded field has six times the stars asked for
}

// With a PSF mismatch the stars are drawn broader than the PSF files that the repair
// is given; the files themselves do not change.
TEST(SimFrameSet, PsfMismatchBroadensTheStarsButNotThePsfFiles) {
    TempDir plain_dir, broad_dir;
    SimOptions o = small_frame(12);
    const FrameSetSummary plain = write_frame_set(o, plain_dir.path());
    o.psf_mismatch = 1.1;
    const FrameSetSummary broad = write_frame_set(o, broad_dir.path());
    EXPECT_LT(broad.peak_fraction, plain.peak_fraction);
    EXPECT_DOUBLE_EQ(plain.peak_fraction, pixel_psf(1)->peak_fraction());
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(read_text(plain_dir.file(plain.names.psf[b])),
                  read_text(broad_dir.file(broad.names.psf[b])));
    // The same stars in the same places, each with less of its light inside the
    // photometry aperture (a broader pattern spreads more light beyond 6 arcsec).
    const auto t_plain = read_pipe_table(plain_dir.file(plain.names.truth_table));
    const auto t_broad = read_pipe_table(broad_dir.file(broad.names.truth_table));
    ASSERT_EQ(t_plain.rows.size(), t_broad.rows.size());
    for (std::size_t r = 0; r < t_plain.rows.size(); ++r) {
        EXPECT_EQ(t_plain.value(r, "x"), t_broad.value(r, "x"));
        EXPECT_LT(t_broad.number(r, "ap_mjy") / t_broad.number(r, "flux_mjy"),
                  t_plain.number(r, "ap_mjy") / t_plain.number(r, "flux_mjy"));
    }
}

TEST(SimFrameSet, OtherInstrumentTakesTheOnePsfPath) {
    TempDir dir;
    SimOptions o = small_frame(13);
    o.instrument = "MIPS";
    o.band = 3;
    const FrameSetSummary s = write_frame_set(o, dir.path());
    std::vector<float> pixels;
    std::ostringstream messages;
    const auto info = readimage(dir.file(s.names.bcd), pixels, messages);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->header.instrument, "MIPS");
    for (const std::string& name : s.files)
        EXPECT_EQ(name.find("photcorr"), std::string::npos) << name;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ch3_photcorr_rj.fits"));
}

TEST(SimFrameSet, NanPatchesBlankTheFrameAndItsUncertainty) {
    TempDir dir;
    SimOptions o = small_frame(14);
    o.nan_patches = true;
    o.no_saturated = true;
    const FrameSetSummary s = write_frame_set(o, dir.path());
    const auto bcd = read_fits_image(dir.file(s.names.bcd)).values;
    const auto unc = read_fits_image(dir.file(s.names.uncertainty)).values;
    long long blank = 0;
    for (std::size_t i = 0; i < bcd.size(); ++i) {
        EXPECT_EQ(std::isnan(bcd[i]), std::isnan(unc[i])) << "pixel " << i;
        if (std::isnan(bcd[i])) ++blank;
    }
    EXPECT_EQ(blank, s.blank_pixels);
    EXPECT_GE(blank, 10 + 3);  // a column segment of 10 or more pixels and at least 3 patches
}

// Away from the stars, the colour-corrected frame equals the truth up to the noise that
// the uncertainty image states: the median of (BCD x correction - truth) / uncertainty
// is near 0 and its interquartile range near 1.349 (that of a unit normal). Hot pixels
// and cosmic rays sit in the tails and do not move either. With several thousand
// pixels both statistics are good to a few per cent. The readout artefacts are
// switched off: they are departures from the truth by design (tested on their own).
TEST(SimTruth, FrameIsTheTruthPlusTheStatedNoise) {
    TempDir dir;
    SimOptions o = small_frame(15);
    o.stars = 10;
    o.marginal = 0;
    o.no_muxbleed = true;
    o.no_pulldown = true;
    const Frame f = make_frame(dir, o);
    const auto unc = read_fits_image(dir.file(f.summary.names.uncertainty)).values;
    const auto corr = read_fits_image(dir.file(f.summary.names.photcorr[0])).values;
    std::vector<double> z;
    for (std::size_t p = 0; p < f.bcd.size(); ++p) {
        if (std::isnan(f.bcd[p]) || f.truth[p] - f.summary.sky_mjysr > 0.01)
            continue;  // sky pixels only
        z.push_back((f.bcd[p] * corr[p] - f.truth[p]) / (unc[p] * corr[p]));
    }
    // The broad wings of the PSF leave fewer pure-sky pixels than the old diffraction
    // PSF did (over 5,000): 3,000 still give the median to 0.03 and the spread to 3 %.
    ASSERT_GT(z.size(), 3000u);
    std::sort(z.begin(), z.end());
    const double median = z[z.size() / 2];
    const double iqr = z[3 * z.size() / 4] - z[z.size() / 4];
    EXPECT_NEAR(median, 0.0, 0.05);
    EXPECT_NEAR(iqr / 1.349, 1.0, 0.05);
}

TEST(SimFrameSet, RefusesUnusableOptions) {
    TempDir dir;
    SimOptions o = small_frame();
    o.band = 5;
    EXPECT_THROW(write_frame_set(o, dir.path()), std::invalid_argument);
}

TEST(SimFrameSet, ReportsAnOutputDirectoryThatIsAFile) {
    TempDir dir;
    pixelsalvager::testing::write_text(dir.file("taken"), "x");
    EXPECT_THROW(write_frame_set(small_frame(), dir.path() / "taken"), OutputError);
}

}  // namespace
}  // namespace pixelsalvager::sim
