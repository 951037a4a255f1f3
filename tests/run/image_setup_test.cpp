#include "run/image_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <sstream>

#include "base/errors.h"
#include "support/irac_frame.h"
#include "support/param_file.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

using testing::IracFrameSpec;
using testing::TempDir;

// A run as start-up leaves it, built without touching the working directory.
struct SetUpRun {
    TempDir dir;
    StartupResult run;
    WorkPlanes planes;
    std::ostringstream console;
    Messages messages{console};

    explicit SetUpRun(bool verbose = true) {
        run.params.bcd_file = dir.file("r1_bcd.fits");
        run.params.verbose_switch = verbose ? "-v" : "";
        run.params.irac_aperture_radius = 6.0f;
        run.params.irac_sky_inner_radius = 12.0f;
        run.params.irac_sky_width = 8.0f;
        run.params.other_aperture_radius = 5.0f;
        run.params.other_sky_inner_radius = 10.0f;
        run.params.other_sky_width = 4.0f;
        run.params.cutout_radius = 30.0f;
        run.params.sat_kmag = 9.0f;
        run.params.irac_psf_scale = 5.0f;
        run.params.other_psf_scale = 4.0f;
        run.params.psf_dir = dir.file("psf/");
        run.params.colorcorr_dir = "null";
        run.params.star_file = "2mass.tbl";
        for (int k = 0; k < 4; ++k)
            run.params.irac_psf_file[k] = "ch" + std::to_string(k + 1) + ".fits";
        run.params.other_psf_file = "other.fits";
        run.flags.verbose = verbose;
        run.flags.colorcorr_on = false;
        run.names = derive_product_names(run.params.bcd_file);
    }

    void write_bcd(const IracFrameSpec& frame, std::vector<float> values = {}) {
        if (values.empty()) values = testing::flat_values(frame);
        testing::write_fits_image(run.params.bcd_file, frame.nx, frame.ny, values,
                                  testing::irac_keywords(frame));
    }

    void write_unc(int nx, int ny, float value) {
        testing::write_fits_image(run.names.unc_file, nx, ny,
                                  std::vector<float>(static_cast<std::size_t>(nx) * ny, value));
        run.flags.unc_present = true;
    }

    void enable_color_correction(float factor, int nx = 64, int ny = 64) {
        run.params.colorcorr_dir = dir.file("cc/");
        run.flags.colorcorr_on = true;
        std::filesystem::create_directory(dir.file("cc"));
        testing::write_fits_image(dir.file("cc/ch1_photcorr_rj.fits"), nx, ny,
                                  std::vector<float>(static_cast<std::size_t>(nx) * ny, factor));
    }

    ImageSetup set_up() { return set_up_image(run, planes, messages); }
};

TEST(ImageSetup, VerboseLinesOfAFlatIracFrame) {
    SetUpRun r;
    IracFrameSpec frame;
    frame.exptime = 12.0;
    r.write_bcd(frame);
    r.write_unc(64, 64, 0.5f);
    const ImageSetup s = r.set_up();

    const std::string bcd = r.run.params.bcd_file;
    const std::string expected =
        "reading image " + bcd +
        "\n"
        "MODE = IRAC\n"
        "uncertainty image loaded\n"
        "Image info: \n"
        "  [  64  64] band =  1 exptime(sec) =  12.00 pscale =   1.220 arcsec per pix\n"
        "  gain (e-/dn) =    3.3000\n"
        "  fluxcon (MJy/sr/DN/s) =    0.1069\n"
        "new saturation limit based on exposure time:   11.50\n"
        "\n"
        "image statistics (mean,median,RMS):   10.0000  10.0000   0.0000 MJy/sr\n";
    EXPECT_EQ(r.console.str(), expected);

    EXPECT_TRUE(s.irac);
    EXPECT_EQ(s.nx, 64);
    EXPECT_EQ(s.image_nx, 64);
    EXPECT_EQ(s.sky_level, 10.0f);
    EXPECT_EQ(s.sky_rms, 0.0f);
    EXPECT_EQ(r.planes.unc_image(64, 64), 0.5f);
    EXPECT_EQ(s.psf_file[0], r.run.params.psf_dir + "ch1.fits");
    EXPECT_EQ(s.psf_file[3], r.run.params.psf_dir + "ch4.fits");
    EXPECT_EQ(s.psf_scale, 5.0f);
}

TEST(ImageSetup, SaturationLimitFollowsTheExposureTime) {
    struct Case {
        double exptime;
        float expected_shift;
        bool line_printed;
    };
    // 1.2 s is the reference exposure: exactly no shift. Ten times longer saturates
    // 2.5 magnitudes fainter; half as long, 0.75 brighter, which is not announced.
    const Case cases[] = {{1.2, 0.0f, false}, {12.0, 2.5f, true}, {0.6, -0.752575f, false}};
    for (const Case& c : cases) {
        SetUpRun r;
        IracFrameSpec frame;
        frame.exptime = c.exptime;
        r.write_bcd(frame);
        const ImageSetup s = r.set_up();
        EXPECT_NEAR(s.sat_kmag - 9.0f, c.expected_shift, 1e-5) << c.exptime;
        if (c.exptime == 1.2) {
            EXPECT_EQ(s.sat_kmag, 9.0f);
        }
        EXPECT_EQ(r.console.str().find("new saturation limit") != std::string::npos, c.line_printed)
            << c.exptime;
    }
}

TEST(ImageSetup, SaturationShiftIsStoredAsA32BitFloatBeforeItIsAdded) {
    // 2.5 log10(0.02 / 1.2) = -4.44537830... is held as the float -4.44537830 before
    // it is added to 5: the sum rounds to 0.554621696, where adding the unrounded
    // shift would give the next float up, 0.554621816.
    SetUpRun r;
    r.run.params.sat_kmag = 5.0f;
    IracFrameSpec frame;
    frame.exptime = 0.02;
    r.write_bcd(frame);
    const ImageSetup s = r.set_up();
    EXPECT_EQ(s.sat_shift, static_cast<float>(2.5 * std::log10(static_cast<double>(0.02f) / 1.2f)));
    EXPECT_EQ(s.sat_kmag, 0.554621696f) << std::setprecision(9) << s.sat_kmag;
}

TEST(ImageSetup, PixelScaleAndRadiiInPixels) {
    for (double sign : {1.0, -1.0}) {
        SetUpRun r;
        IracFrameSpec frame;
        frame.cd_scale_deg = sign * 1.22 / 3600.0;
        r.write_bcd(frame);
        const ImageSetup s = r.set_up();
        // 6 arcsec on 1.22 arcsec pixels; the sign of the scale does not matter.
        EXPECT_NEAR(s.aperture_radius_px, 4.918f, 1e-3);
        EXPECT_NEAR(s.sky_inner_px, 9.836f, 1e-3);
        EXPECT_NEAR(s.sky_width_px, 6.557f, 1e-3);
        EXPECT_NEAR(s.cutout_radius_px, 24.59f, 1e-2);
        EXPECT_NEAR(s.pscale, 1.22 / 3600.0, 1e-9);
        EXPECT_NEAR(s.pixel_sr, std::pow(1.22 / 206264.806, 2), 1e-16);
        EXPECT_NE(r.console.str().find("pscale =   1.220 arcsec per pix"), std::string::npos);
    }
}

TEST(ImageSetup, OtherInstrumentUsesItsOwnSettingsAndNoUncertaintyImage) {
    SetUpRun r;
    IracFrameSpec frame;
    frame.instrument = "MIPS";
    r.write_bcd(frame);
    r.write_unc(64, 64, 0.5f);        // present, and still not read
    r.enable_color_correction(2.0f);  // present, and still not applied
    const ImageSetup s = r.set_up();
    EXPECT_FALSE(s.irac);
    EXPECT_FALSE(r.run.flags.unc_present);
    EXPECT_EQ(r.planes.unc_image(1, 1), 0.0f);
    EXPECT_EQ(r.planes.image(5, 5), 10.0f);
    EXPECT_EQ(s.psf_scale, 4.0f);
    EXPECT_EQ(s.psf_file[0], r.run.params.psf_dir + "other.fits");
    EXPECT_EQ(s.psf_file[1], "");
    EXPECT_NEAR(s.aperture_radius_px, 5.0 / 1.22, 1e-4);
    EXPECT_NEAR(s.sky_width_px, 4.0 / 1.22, 1e-4);
    EXPECT_NE(r.console.str().find("MODE = MIPS\n"), std::string::npos);
    EXPECT_EQ(r.console.str().find("uncertainty image loaded"), std::string::npos);
}

TEST(ImageSetup, ColourCorrectionLeavesBlankPixelsAlone) {
    SetUpRun r;
    IracFrameSpec frame;
    std::vector<float> values = testing::flat_values(frame);
    values[packed_index(64, 3, 4)] = NAN;     // undefined: -998 in the planes
    values[packed_index(64, 5, 6)] = -50.0f;  // low but not blank
    values[packed_index(64, 7, 8)] = -99.0f;  // at the bad-pixel limit
    r.write_bcd(frame, values);
    r.enable_color_correction(1.5f);
    r.set_up();
    EXPECT_EQ(r.planes.image(3, 4), -998.0f);
    EXPECT_EQ(r.planes.image_copy(3, 4), -998.0f);
    EXPECT_EQ(r.planes.image(5, 6), -75.0f);
    EXPECT_EQ(r.planes.image_copy(5, 6), -75.0f);
    EXPECT_EQ(r.planes.image(7, 8), -99.0f);
    EXPECT_EQ(r.planes.image(1, 1), 15.0f);
    EXPECT_NE(
        r.console.str().find("\n reading color-correction image " + r.run.params.colorcorr_dir +
                             "ch1_photcorr_rj.fits\n applying multiplicative correction\n"),
        std::string::npos);
}

TEST(ImageSetup, ColourCorrectionSkippedWhenItCannotApply) {
    // A channel outside 1..4 has no correction image.
    {
        SetUpRun r;
        IracFrameSpec frame;
        frame.band = 0;
        r.write_bcd(frame);
        r.enable_color_correction(2.0f);
        r.set_up();
        EXPECT_EQ(r.planes.image(10, 10), 10.0f);
    }
    // An unreadable correction image: the reader's message is the only notice.
    {
        SetUpRun r;
        r.write_bcd(IracFrameSpec{});
        r.enable_color_correction(2.0f);
        testing::write_text(r.dir.file("cc/ch1_photcorr_rj.fits"), "not a FITS file");
        r.set_up();
        EXPECT_EQ(r.planes.image(10, 10), 10.0f);
        EXPECT_NE(r.console.str().find("READIMAGE failed to read the NAXISn keywords."),
                  std::string::npos);
    }
}

TEST(ImageSetup, AnotherSizedUncertaintyOrCorrectionImageSetsTheWorkingSize) {
    SetUpRun r;
    r.write_bcd(IracFrameSpec{});
    r.write_unc(40, 50, 0.5f);
    ImageSetup s = r.set_up();
    EXPECT_EQ(s.nx, 40);
    EXPECT_EQ(s.ny, 50);
    EXPECT_EQ(s.image_nx, 40);
    EXPECT_EQ(s.image_ny, 50);

    SetUpRun c;
    c.write_bcd(IracFrameSpec{});
    c.enable_color_correction(2.0f, 32, 30);
    s = c.set_up();
    EXPECT_EQ(s.image_nx, 32);
    EXPECT_EQ(s.image_ny, 30);
    EXPECT_EQ(c.planes.image(32, 30), 20.0f);
    EXPECT_EQ(c.planes.image(33, 30), 10.0f);  // beyond the correction image: untouched
}

TEST(ImageSetup, TinyImageGivesNoStatistics) {
    SetUpRun r;
    IracFrameSpec frame;
    frame.nx = 20;
    frame.ny = 20;
    r.write_bcd(frame);
    const ImageSetup s = r.set_up();
    EXPECT_EQ(s.image_mean, -99.0f);
    EXPECT_EQ(s.sky_level, -99.0f);
    EXPECT_EQ(s.sky_rms, -99.0f);
    EXPECT_NE(r.console.str().find(
                  "image statistics (mean,median,RMS):  -99.0000 -99.0000 -99.0000 MJy/sr"),
              std::string::npos);
}

TEST(ImageSetup, UnreadableUncertaintyImageIsDroppedAndAnUnreadableBcdStopsTheRun) {
    SetUpRun r;
    r.write_bcd(IracFrameSpec{});
    testing::write_text(r.run.names.unc_file, "garbage");
    r.run.flags.unc_present = true;
    r.set_up();
    EXPECT_FALSE(r.run.flags.unc_present);

    // Truncated pixel data: reported, and the run goes on without the image.
    SetUpRun truncated;
    truncated.write_bcd(IracFrameSpec{});
    truncated.write_unc(64, 64, 0.5f);
    std::filesystem::resize_file(truncated.run.names.unc_file, 2880 * 2);
    truncated.set_up();
    EXPECT_FALSE(truncated.run.flags.unc_present);
    EXPECT_NE(truncated.console.str().find(truncated.run.names.unc_file +
                                           ": cannot read the 64 x 64 image pixels"),
              std::string::npos);

    SetUpRun missing;
    try {
        missing.set_up();
        FAIL() << "a missing BCD image must stop the run";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()), missing.run.params.bcd_file +
                                             ": no such file (the BCD image of parameter line 1)");
    }
}

TEST(ImageSetup, QuietModePrintsNothingButTheReaderWarnings) {
    SetUpRun r(false);
    IracFrameSpec frame;
    frame.exptime = 12.0;
    r.write_bcd(frame);
    r.set_up();
    EXPECT_EQ(r.console.str(), "");
}

}  // namespace
}  // namespace pixelsalvager
