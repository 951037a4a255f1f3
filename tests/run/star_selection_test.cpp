// The PSF set-up before the star loop: the PSF image of the frame's band, scaled.

#include "run/star_selection.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "support/fits_fixture.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

struct PsfRun {
    testing::TempDir dir;
    StartupResult run;
    ImageSetup image;
    std::unique_ptr<WorkPlanes> planes = std::make_unique<WorkPlanes>();
    std::ostringstream console;
    Messages messages{console};

    PsfRun() {
        run.param_path = "r1.param";
        run.flags.verbose = true;
        run.params.bcd_file = "r1_bcd.fits";
        image.irac = true;
        image.header.band = 2;
        image.psf_scale = 5.0f;
        for (int k = 0; k < 4; ++k)
            image.psf_file[k] = dir.file("ch" + std::to_string(k + 1) + "_psf.fits");
    }

    // A ramp that tells every pixel's place (i + 100 j, times 1e-6), with the star's
    // peak (1.0, brighter than any ramp value) on the pixel beside the centre
    // (0.5 nx, 0.5 ny): a PSF peaking far from its centre is refused when loaded. The
    // header carries `keywords`.
    void write_psf(int band, int nx, int ny,
                   const std::vector<testing::FitsKeyword>& keywords = {}) {
        std::vector<float> values;
        for (int j = 1; j <= ny; ++j)
            for (int i = 1; i <= nx; ++i) values.push_back(static_cast<float>(i + 100 * j) * 1e-6f);
        values[static_cast<std::size_t>(ny / 2) * nx + static_cast<std::size_t>(nx / 2)] = 1.0f;
        testing::write_fits_image(image.psf_file[band - 1], nx, ny, values, keywords);
    }

    PsfModel load() { return load_psf(run, image, *planes, messages); }
};

TEST(PsfSetUp, MultiplierGrowsTenfoldAboveFivePsfPixelsPerImagePixel) {
    EXPECT_EQ(psf_multiplier(1.0f), 1.0e5f);
    EXPECT_EQ(psf_multiplier(5.0f), 1.0e5f);
    EXPECT_EQ(psf_multiplier(5.5f), 1.0e6f);
    EXPECT_EQ(psf_multiplier(10.0f), 1.0e6f);
}

TEST(PsfSetUp, LoadsTheBandsPsfScaledWithItsCentre) {
    struct Case {
        float psf_scale;
        float multiplier;
    };
    for (const Case c : {Case{5.0f, 1.0e5f}, Case{5.5f, 1.0e6f}}) {
        PsfRun r;
        r.image.psf_scale = c.psf_scale;
        r.write_psf(2, 101, 81);
        const PsfModel psf = r.load();
        EXPECT_EQ(psf.psf_nx, 101);
        EXPECT_EQ(psf.psf_ny, 81);
        EXPECT_EQ(psf.psf_xc, 50.5f);
        EXPECT_EQ(psf.psf_yc, 40.5f);
        EXPECT_EQ(psf.psf_scale, c.psf_scale);
        EXPECT_EQ(r.planes->psf_plane(7, 3), static_cast<float>(307) * 1e-6f * c.multiplier);
        EXPECT_EQ(r.planes->psf_plane(101, 81), static_cast<float>(8201) * 1e-6f * c.multiplier);
        const std::string out = r.console.str();
        EXPECT_NE(out.find("\n loading PSF image = " + r.image.psf_file[1]), std::string::npos);
        EXPECT_NE(out.find(" psf image size :    101    81\n"), std::string::npos) << out;
    }
}

TEST(PsfSetUp, UnreadablePsfStopsTheRunNamingTheFileAndItsLine) {
    PsfRun r;
    testing::write_text(r.image.psf_file[1], "not a FITS image");
    try {
        r.load();
        FAIL() << "no error";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()), r.image.psf_file[1] +
                                             ": cannot read the PSF image of parameter line 23 "
                                             "(not a FITS image with NAXIS1 and NAXIS2)");
    }
}

// The folder line 19 is joined to the names as text: a missing PSF image is "no such
// file", naming its line and the prefix, with a hint when the prefix lacks its "/".
TEST(PsfSetUp, MissingPsfNamesItsLineAndThePrefix) {
    struct Case {
        const char* prefix;  ///< line 19, inside the test's folder
        const char* tail;    ///< what the message says after the prefix
    };
    const Case cases[] = {
        {"psf",
         "' of parameter line 19; line 19 is joined to the name as text: end it in '/' "
         "if it names a folder)"},
        {"psf/", "' of parameter line 19)"},
    };
    for (const Case& c : cases) {
        PsfRun r;
        r.run.params.psf_dir = r.dir.file(c.prefix);
        r.image.psf_file[1] = r.run.params.psf_dir + "ch2_psf.fits";
        try {
            r.load();
            FAIL() << "no error";
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), r.image.psf_file[1] +
                                                 ": no such file (the PSF image of parameter "
                                                 "line 23, after the prefix '" +
                                                 r.run.params.psf_dir + c.tail);
        }
    }
}

// Images of other instruments always take the PSF of line 27, whatever their CHNLNUM
// (their bands are not IRAC's channels).
TEST(PsfSetUp, OtherInstrumentTakesThePsfOfLine27WhateverItsBand) {
    for (const int band : {0, 1, 2, 3, 7}) {
        PsfRun r;
        r.image.irac = false;
        r.image.header.band = band;
        r.image.psf_file = {r.dir.file("other_psf.fits"), "", "", ""};
        // A channel in its header is not checked against the frame's band.
        r.write_psf(1, 11, 11, {{"CHNLNUM", 4}});
        const PsfModel psf = r.load();
        EXPECT_EQ(psf.psf_nx, 11) << band;
        EXPECT_NE(r.console.str().find(" loading PSF image = " + r.dir.file("other_psf.fits")),
                  std::string::npos)
            << band;
    }
}

// A PSF image whose header names another channel than the frame's is refused: the PSF
// of another channel has another width, and the fluxes would be off by tens of percent.
TEST(PsfSetUp, PsfOfAnotherChannelIsRefused) {
    struct Case {
        std::vector<testing::FitsKeyword> keywords;
        int band;            ///< the frame's channel
        const char* header;  ///< what the message quotes; nullptr: accepted
    };
    const Case cases[] = {
        {{{"CHNLNUM", 1}}, 1, nullptr},
        {{{"CHNLNUM", 1}}, 3, "channel 1 (CHNLNUM = 1)"},
        {{}, 3, nullptr},                // nothing to check: accepted as ever
        {{{"CHNLNUM", 0}}, 2, nullptr},  // no IRAC channel
        {{{"CHNLNUM", 9}}, 2, nullptr},
        {{{"WAVELENG", 3.6}}, 1, nullptr},
        {{{"WAVELENG", 4.5}}, 1, "channel 2 (WAVELENG = 4.5)"},
        {{{"WAVELNTH", 5.8}}, 4, "channel 3 (WAVELNTH = 5.8)"},
        {{{"LAMBDA", 8.0}}, 4, nullptr},
        {{{"WAVELEN", 7.872}}, 4, nullptr},
        {{{"WAVELENG", 4.05}}, 1, nullptr},  // the midpoint of 3.6 and 4.5 is channel 1's
        {{{"WAVELENG", 4.06}}, 1, "channel 2 (WAVELENG = 4.06)"},
        {{{"WAVELENG", 2.2}}, 1, nullptr},                  // K band: no IRAC channel
        {{{"WAVELENG", 3.6e-6}}, 2, nullptr},               // metres: not read as microns
        {{{"CHNLNUM", 2}, {"WAVELENG", 8.0}}, 2, nullptr},  // CHNLNUM first
        {{{"CHNLNUM", 0}, {"WAVELENG", 8.0}}, 2, "channel 4 (WAVELENG = 8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.band) + " " + (c.header ? c.header : "accepted"));
        PsfRun r;
        r.image.header.band = c.band;
        r.write_psf(c.band, 11, 11, c.keywords);
        try {
            r.load();
            EXPECT_EQ(c.header, nullptr);
        } catch (const InputError& e) {
            ASSERT_NE(c.header, nullptr) << e.what();
            const std::string band = std::to_string(c.band);
            EXPECT_EQ(std::string(e.what()), r.image.psf_file[c.band - 1] +
                                                 ": the PSF image of parameter line " +
                                                 std::to_string(21 + c.band) + " is for " +
                                                 c.header + ", but the BCD image r1_bcd.fits is " +
                                                 "channel " + band + " (CHNLNUM = " + band + ")");
        }
    }
}

TEST(PsfSetUp, BandWithoutAPsfNameStopsTheRun) {
    struct Case {
        int band;
        const char* name;
    };
    for (const Case c : {Case{0, "x.fits"}, Case{5, "x.fits"}, Case{3, ""}}) {
        PsfRun r;
        r.image.header.band = c.band;
        r.image.psf_file[2] = c.name;
        try {
            r.load();
            FAIL() << "band " << c.band;
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find("r1.param: no PSF image for band " +
                                                 std::to_string(c.band)),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(PsfSetUp, PsfLargerThanAPlaneStopsTheRun) {
    PsfRun r;
    // 4097 x 1 pixels: wider than the 4096-column plane.
    r.write_psf(2, 4097, 1);
    try {
        r.load();
        FAIL() << "no error";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find(r.image.psf_file[1]), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace pixelsalvager
