#include "run/image_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>

#include "base/errors.h"
#include "support/irac_frame.h"
#include "support/param_file.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

using testing::IracFrame;
using testing::TempDir;

// A run as start-up leaves it, built without touching the working directory.
struct SetUpRun {
    TempDir dir;
    StartupResult run;
    WorkPlanes planes;
    std::ostringstream console;
    std::ostringstream errors;  ///< standard error: the cautions
    Messages messages{console, &errors};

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

    void write_bcd(const IracFrame& frame, std::vector<float> values = {}) {
        if (values.empty()) values = testing::flat_values(frame);
        testing::write_fits_image(run.params.bcd_file, frame.nx, frame.ny, values,
                                  testing::irac_keywords(frame));
    }

    void write_unc(int nx, int ny, float value) {
        write_unc(nx, ny, std::vector<float>(static_cast<std::size_t>(nx) * ny, value));
    }
    void write_unc(int nx, int ny, const std::vector<float>& values) {
        testing::write_fits_image(run.names.unc_file, nx, ny, values);
        run.flags.unc_present = true;
    }

    void enable_color_correction(float factor, int nx = 64, int ny = 64) {
        enable_color_correction(nx, ny,
                                std::vector<float>(static_cast<std::size_t>(nx) * ny, factor));
    }
    void enable_color_correction(int nx, int ny, const std::vector<float>& factors) {
        run.params.colorcorr_dir = dir.file("cc/");
        run.flags.colorcorr_on = true;
        std::filesystem::create_directory(dir.file("cc"));
        testing::write_fits_image(dir.file("cc/ch1_photcorr_rj.fits"), nx, ny, factors);
    }

    ImageSetup set_up() { return set_up_image(run, planes, messages); }
};

/// Packed values (row after row) of an nx x ny image whose pixel (i, j) holds
/// value_at(i, j).
template <typename ValueAt>
std::vector<float> packed_values(int nx, int ny, ValueAt value_at) {
    std::vector<float> values(static_cast<std::size_t>(nx) * ny);
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) values[packed_index(nx, i, j)] = value_at(i, j);
    return values;
}

/// The whole-image statistics leave out a 10-pixel border: on a 64 x 64 frame they
/// cover columns and rows 10 to 54, 45 x 45 = 2025 pixels.
constexpr int kBoxFirst = 10;
constexpr int kBoxLast = 54;
constexpr int kBoxSide = kBoxLast - kBoxFirst + 1;
constexpr bool in_box(int i, int j) {
    return i >= kBoxFirst && i <= kBoxLast && j >= kBoxFirst && j <= kBoxLast;
}

TEST(ImageSetup, VerboseLinesOfAFlatIracFrame) {
    SetUpRun r;
    IracFrame frame;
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
        IracFrame frame;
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
    IracFrame frame;
    frame.exptime = 0.02;
    r.write_bcd(frame);
    const ImageSetup s = r.set_up();
    EXPECT_EQ(s.sat_shift, static_cast<float>(2.5 * std::log10(static_cast<double>(0.02f) / 1.2f)));
    EXPECT_EQ(s.sat_kmag, 0.554621696f) << std::setprecision(9) << s.sat_kmag;
}

TEST(ImageSetup, PixelScaleIsThePixelHeightAndRadiiAreInPixels) {
    struct Case {
        const char* name;
        double x_arcsec;  ///< pixel width (-CD1_1)
        double y_arcsec;  ///< pixel height (CD2_2)
    };
    // The height alone (CDELT2, from CD2_2) sets the scale, whatever its sign and
    // whatever the width: the first case would give 5-percent larger radii from the
    // width.
    const Case cases[] = {
        {"pixels 1.16 wide and 1.22 high", 1.16, 1.22},
        {"square pixels, CD matrix of negative sign", -1.22, -1.22},
    };
    for (const Case& c : cases) {
        SetUpRun r;
        IracFrame frame;
        frame.x_scale_deg = c.x_arcsec / 3600.0;
        frame.y_scale_deg = c.y_arcsec / 3600.0;
        r.write_bcd(frame);
        const ImageSetup s = r.set_up();
        // Radii of 6, 12, 8 and 30 arcsec on 1.22 arcsec pixels; a radius is one
        // division of 32-bit values, so 1e-5 pixels is ample and still tells 1.22 from
        // any other scale by a wide margin.
        EXPECT_NEAR(s.aperture_radius_px, 6.0 / 1.22, 1e-5) << c.name;
        EXPECT_NEAR(s.sky_inner_px, 12.0 / 1.22, 1e-5) << c.name;
        EXPECT_NEAR(s.sky_width_px, 8.0 / 1.22, 1e-5) << c.name;
        EXPECT_NEAR(s.cutout_radius_px, 30.0 / 1.22, 1e-5) << c.name;
        // The scale in degrees has passed through three 32-bit roundings.
        EXPECT_NEAR(s.pscale, 1.22 / 3600.0, 3e-7 * (1.22 / 3600.0)) << c.name;
        // One pixel's solid angle, (1.22 arcsec)^2 in steradians. The scale passes
        // through four 32-bit roundings and is squared, and the square degrees per
        // steradian, 3282.8064, is a 32-bit constant: together at most 5e-7 of the
        // value. 1e-6 allows that and still resolves the constant, which written as
        // 3282.8 would be 2e-6 off.
        const double sr = std::pow(1.22 / 3600.0 * M_PI / 180.0, 2);
        EXPECT_NEAR(s.pixel_sr, sr, 1e-6 * sr) << c.name;
        EXPECT_NE(r.console.str().find("pscale =   1.220 arcsec per pix"), std::string::npos)
            << c.name;
    }
}

TEST(ImageSetup, StatisticsCoverTheFrameInsideATenPixelBorderAfterColourCorrection) {
    // A ramp, value i + 2j at pixel (i, j): over columns and rows 10 to 54 its mean
    // and median are 32 + 2 x 32 = 96, and the squares about the mean sum to
    // 5 x 45 x 7590 = 1707750 (7590 = 45 (45^2 - 1) / 12 per row or column), so the
    // rms is sqrt(1707750 / 2024) = sqrt(843.75). All of it lies within the first
    // pass's limits and within 3 rms of the median, so every pass keeps it whole.
    // Moving the box by a pixel moves the mean by 1 or 2, or the rms.
    struct Case {
        const char* name;
        float correction;  ///< 0: colour correction off
        float mean;
        double variance;
    };
    const Case cases[] = {
        {"without colour correction", 0.0f, 96.0f, 843.75},
        // Statistics of the corrected image: twice the values.
        {"with a colour correction of 2", 2.0f, 192.0f, 4.0 * 843.75},
    };
    for (const Case& c : cases) {
        SetUpRun r;
        IracFrame frame;
        r.write_bcd(frame, packed_values(64, 64, [](int i, int j) { return i + 2.0f * j; }));
        if (c.correction != 0.0f) r.enable_color_correction(c.correction);
        const ImageSetup s = r.set_up();
        // Sums of whole numbers below 2^24: the mean and median are exact, the rms one
        // rounding of the square root.
        EXPECT_EQ(s.image_mean, c.mean) << c.name;
        EXPECT_EQ(s.image_median, c.mean) << c.name;
        EXPECT_EQ(s.image_rms, static_cast<float>(std::sqrt(c.variance))) << c.name;
        EXPECT_EQ(s.sky_level, s.image_median) << c.name;
        EXPECT_EQ(s.sky_rms, s.image_rms) << c.name;
    }
}

TEST(ImageSetup, FirstStatisticsPassKeepsMinus50To999BothIncluded) {
    // A fifth of the box (its first 9 rows, 405 pixels) holds the value under test,
    // the rest 10. A value the first pass keeps stays for good: it widens the rms
    // enough (3 rms > its distance from the median 10) to be kept by every later
    // pass. A value it refuses never comes back: the rest is flat, rms 0.
    struct Case {
        const char* name;
        float value;
        bool kept;
    };
    const Case cases[] = {
        {"upper limit 999", 999.0f, true},
        {"just above the upper limit", std::nextafter(999.0f, 2000.0f), false},
        {"lower limit -50", -50.0f, true},
        {"just below the lower limit", std::nextafter(-50.0f, -100.0f), false},
    };
    const int n = kBoxSide * kBoxSide;
    const int n_value = 9 * kBoxSide;
    for (const Case& c : cases) {
        SetUpRun r;
        r.write_bcd(IracFrame{}, packed_values(64, 64, [&](int i, int j) {
                        return in_box(i, j) && j < kBoxFirst + 9 ? c.value : 10.0f;
                    }));
        const ImageSetup s = r.set_up();
        EXPECT_EQ(s.image_median, 10.0f) << c.name;
        if (!c.kept) {
            EXPECT_EQ(s.image_mean, 10.0f) << c.name;
            EXPECT_EQ(s.image_rms, 0.0f) << c.name;
            continue;
        }
        const double mean = (10.0 * (n - n_value) + c.value * n_value) / n;
        const double squares =
            (n - n_value) * std::pow(10.0 - mean, 2) + n_value * std::pow(c.value - mean, 2);
        EXPECT_EQ(s.image_mean, static_cast<float>(mean)) << c.name;
        // The program sums the squares pixel by pixel: a few units in the last place.
        EXPECT_FLOAT_EQ(s.image_rms, static_cast<float>(std::sqrt(squares / (n - 1)))) << c.name;
    }
}

TEST(ImageSetup, StatisticsTakeSixClippingPasses) {
    // The box holds 0, 4, 8, ... 8096, each value once (value 4k at the k-th pixel of
    // the box, counted row by row from 0); the border holds 0. A run of values 0 .. 4K
    // has mean and median 2K and rms 4 sqrt((K + 1)(K + 2) / 12), so each pass keeps
    // 0 .. 4K' with K' the whole part of K / 2 + sqrt(3 (K + 1)(K + 2)) / 2: the
    // limits widen by about a third a pass. From the first pass's 0 .. 996 (K = 249)
    // the passes keep K = 249, 341, 467, 639, 874 and, sixth, 1195; a seventh would
    // keep 1633. Every upper limit lies at least 0.11 of a step (0.44) from the
    // nearest value, far beyond any rounding, so the counts are certain.
    SetUpRun r;
    r.write_bcd(IracFrame{}, packed_values(64, 64, [](int i, int j) {
                    return in_box(i, j) ? 4.0f * ((i - kBoxFirst) + kBoxSide * (j - kBoxFirst))
                                        : 0.0f;
                }));
    const ImageSetup s = r.set_up();
    const int k_last = 1195;
    EXPECT_EQ(s.image_mean, 2.0f * k_last);
    EXPECT_EQ(s.image_median, 2.0f * k_last);
    EXPECT_FLOAT_EQ(s.image_rms,
                    static_cast<float>(4.0 * std::sqrt((k_last + 1.0) * (k_last + 2.0) / 12.0)));
}

TEST(ImageSetup, OtherInstrumentUsesItsOwnSettingsAndNoUncertaintyImage) {
    SetUpRun r;
    IracFrame frame;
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
    IracFrame frame;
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

// An IRAC frame's channel chooses its PSF, colour correction and saturation level: a
// frame without one is refused, naming the image and the keyword. A frame of another
// instrument needs none.
TEST(ImageSetup, IracFrameWithoutAChannelIsRefused) {
    struct Case {
        const char* instrument;
        int band;
        bool refused;
    };
    const Case cases[] = {
        {"IRAC", 0, true},  {"IRAC", 5, true},  {"IRAC", -1, true},
        {"IRAC", 4, false}, {"MIPS", 0, false}, {"MIPS", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.instrument) + " " + std::to_string(c.band));
        SetUpRun r;
        IracFrame frame;
        frame.instrument = c.instrument;
        frame.band = c.band;
        r.write_bcd(frame);
        try {
            r.set_up();
            EXPECT_FALSE(c.refused);
        } catch (const InputError& e) {
            EXPECT_TRUE(c.refused) << e.what();
            EXPECT_EQ(std::string(e.what()),
                      r.run.params.bcd_file + ": CHNLNUM = " + std::to_string(c.band) +
                          " in the header (0 when missing or not a number) is not an IRAC "
                          "channel (1 to 4): the channel chooses the PSF image, the colour "
                          "correction and the saturation level");
        }
    }
}

// An optional input that is named but cannot be read changes the fluxes (the colour
// correction) or drops a product (the uncertainty image): one caution on standard
// error names the file, its parameter line and what the run does without it; no line
// says a correction was applied; the image is left uncorrected.
TEST(ImageSetup, OptionalInputThatCannotBeReadIsCautionedOnStandardError) {
    struct Case {
        const char* name;
        std::function<void(SetUpRun&)> arrange;
        std::string caution;  ///< after "** caution: " and the file's path
        std::string path;     ///< relative to the run's folder
    };
    const Case cases[] = {
        {"correction folder missing",
         [](SetUpRun& r) {
             r.enable_color_correction(2.0f);
             r.run.params.colorcorr_dir = r.dir.file("nodir/");
         },
         ": no such file (the colour-correction image, after the prefix 'NODIR' of parameter "
         "line 20); no colour correction is applied\n",
         "nodir/ch1_photcorr_rj.fits"},
        {"correction prefix without its slash",
         [](SetUpRun& r) {
             r.enable_color_correction(2.0f);
             r.run.params.colorcorr_dir = r.dir.file("cc");
         },
         ": no such file (the colour-correction image, after the prefix 'NODIR' of parameter "
         "line 20; line 20 is joined to the name as text: end it in '/' if it names a folder); "
         "no colour correction is applied\n",
         "ccch1_photcorr_rj.fits"},
        {"correction not a FITS image",
         [](SetUpRun& r) {
             r.enable_color_correction(2.0f);
             testing::write_text(r.dir.file("cc/ch1_photcorr_rj.fits"), "not a FITS file");
         },
         ": not a FITS image with NAXIS1 and NAXIS2 (the colour-correction image of parameter "
         "line 20); no colour correction is applied\n",
         "cc/ch1_photcorr_rj.fits"},
        {"uncertainty image not a FITS image",
         [](SetUpRun& r) {
             testing::write_text(r.run.names.unc_file, "garbage");
             r.run.flags.unc_present = true;
         },
         ": not a FITS image with NAXIS1 and NAXIS2 (the uncertainty image of the BCD image of "
         "parameter line 1); the repaired uncertainty image is not written\n",
         "r1_bunc.fits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpRun r;
        r.write_bcd(IracFrame{});
        c.arrange(r);
        r.set_up();
        std::string caution = c.caution;
        // The prefix as the parameter line gave it (a path in the test's folder).
        if (const auto at = caution.find("NODIR"); at != std::string::npos)
            caution.replace(at, 5, r.run.params.colorcorr_dir);
        const std::string line = "** caution: " + r.dir.file(c.path) + caution;
        EXPECT_EQ(r.errors.str(), line);
        EXPECT_EQ(r.messages.cautions(), std::vector<std::string>{line.substr(0, line.size() - 1)});
        EXPECT_EQ(r.console.str().find("applying multiplicative correction"), std::string::npos);
        EXPECT_EQ(r.planes.image(10, 10), 10.0f);  // not corrected
        EXPECT_FALSE(r.run.flags.unc_present);
    }
}

TEST(ImageSetup, UncertaintyAndCorrectionImagesAreReadPixelByPixel) {
    // A frame wider than high, and images whose every pixel differs (x + y / 64 with
    // x = i, y = j; both sums and products exact): a transposed read or swapped
    // sizes put other values in place.
    const int nx = 64;
    const int ny = 48;
    const auto ramp = [](int i, int j) { return static_cast<float>(i) + j / 64.0f; };
    const auto correction = [](int i, int j) { return 1.0f + i / 64.0f + j / 4096.0f; };
    SetUpRun r;
    IracFrame frame;
    frame.nx = nx;
    frame.ny = ny;
    r.write_bcd(frame);
    r.write_unc(nx, ny, packed_values(nx, ny, ramp));
    r.enable_color_correction(nx, ny, packed_values(nx, ny, correction));
    r.set_up();
    for (const auto& [i, j] : {std::pair{1, 1}, {nx, 1}, {1, ny}, {3, 40}, {40, 3}, {nx, ny}}) {
        EXPECT_EQ(r.planes.unc_image(i, j), ramp(i, j)) << i << ", " << j;
        EXPECT_EQ(r.planes.image(i, j), 10.0f * correction(i, j)) << i << ", " << j;
        EXPECT_EQ(r.planes.image_copy(i, j), 10.0f * correction(i, j)) << i << ", " << j;
    }
}

// An uncertainty or correction image of another size belongs to another frame: it is
// named in one caution line and not used, and the working size stays the BCD image's.
TEST(ImageSetup, AnotherSizedUncertaintyOrCorrectionImageIsNotUsed) {
    SetUpRun r;
    r.write_bcd(IracFrame{});
    r.write_unc(40, 50, 0.5f);
    ImageSetup s = r.set_up();
    EXPECT_EQ(s.nx, 64);
    EXPECT_EQ(s.ny, 64);
    EXPECT_EQ(s.image_nx, 64);
    EXPECT_EQ(s.image_ny, 64);
    EXPECT_FALSE(r.run.flags.unc_present);
    EXPECT_EQ(r.planes.unc_image(1, 1), 0.0f);
    EXPECT_EQ(r.errors.str(), "** caution: " + r.run.names.unc_file +
                                  ": uncertainty image of 40 x 50 pixels does not match the BCD "
                                  "image's 64 x 64; not used\n");

    SetUpRun c;
    c.write_bcd(IracFrame{});
    c.enable_color_correction(2.0f, 32, 30);
    s = c.set_up();
    EXPECT_EQ(s.image_nx, 64);
    EXPECT_EQ(s.image_ny, 64);
    EXPECT_EQ(c.planes.image(32, 30), 10.0f);  // not corrected
    EXPECT_NE(c.errors.str().find("colour-correction image of 32 x 30 pixels does not match"),
              std::string::npos);
}

// An undefined correction pixel (NaN in the file) leaves its image pixel as it was; the
// count of such pixels is one line.
TEST(ImageSetup, UndefinedCorrectionPixelsLeaveTheirImagePixelsUncorrected) {
    SetUpRun c;
    c.write_bcd(IracFrame{});
    std::vector<float> correction(64 * 64, 2.0f);
    correction[packed_index(64, 5, 7)] = std::numeric_limits<float>::quiet_NaN();
    correction[packed_index(64, 9, 9)] = std::numeric_limits<float>::infinity();
    c.enable_color_correction(64, 64, correction);
    c.set_up();
    EXPECT_EQ(c.planes.image(5, 7), 10.0f);
    EXPECT_EQ(c.planes.image(9, 9), 10.0f);
    EXPECT_EQ(c.planes.image(6, 7), 20.0f);
    EXPECT_NE(c.errors.str().find(": 2 pixels of undefined colour correction; those image "
                                  "pixels are left uncorrected\n"),
              std::string::npos)
        << c.errors.str();
}

// Header values that leave the run without meaning refuse the frame, naming the keyword.
TEST(ImageSetup, HeaderValuesThatCannotBeRightRefuseTheFrame) {
    struct Case {
        const char* name;
        double exptime, gain_scale, y_scale_deg;
        const char* keyword;
    };
    const Case cases[] = {
        {"EXPTIME zero", 0.0, 1.0, 1.22 / 3600.0, "EXPTIME = 0 "},
        {"EXPTIME negative", -3.0, 1.0, 1.22 / 3600.0, "EXPTIME = -3 "},
        // Beyond a 32-bit float: read as 0, and told as the header writes it.
        {"EXPTIME 1e300", 1e300, 1.0, 1.22 / 3600.0, "E+300 in the header (read as 0: "},
        {"EXPTIME 1e-300", 1e-300, 1.0, 1.22 / 3600.0, "E-300 in the header (read as 0: "},
        {"no pixel scale", 1.2, 1.0, 0.0, "CDELT2 = 0 "},
    };
    for (const Case& c : cases) {
        SetUpRun r;
        IracFrame frame;
        frame.exptime = c.exptime;
        frame.y_scale_deg = c.y_scale_deg;
        frame.x_scale_deg = c.y_scale_deg;
        r.write_bcd(frame);
        try {
            r.set_up();
            ADD_FAILURE() << c.name;
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.keyword), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

TEST(ImageSetup, TinyImageGivesNoStatistics) {
    SetUpRun r;
    IracFrame frame;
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
    r.write_bcd(IracFrame{});
    testing::write_text(r.run.names.unc_file, "garbage");
    r.run.flags.unc_present = true;
    r.set_up();
    EXPECT_FALSE(r.run.flags.unc_present);

    // Truncated pixel data: reported, and the run goes on without the image.
    SetUpRun truncated;
    truncated.write_bcd(IracFrame{});
    truncated.write_unc(64, 64, 0.5f);
    std::filesystem::resize_file(truncated.run.names.unc_file, 2880 * 2);
    truncated.set_up();
    EXPECT_FALSE(truncated.run.flags.unc_present);
    EXPECT_NE(truncated.errors.str().find("** caution: " + truncated.run.names.unc_file +
                                          ": cannot read the 64 x 64 image pixels"),
              std::string::npos)
        << truncated.errors.str();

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
    IracFrame frame;
    frame.exptime = 12.0;
    r.write_bcd(frame);
    r.set_up();
    EXPECT_EQ(r.console.str(), "");
}

}  // namespace
}  // namespace pixelsalvager
