// The PSF set-up before the star loop: the PSF image of the frame's band, scaled.

#include "run/star_selection.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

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
        image.header.band = 2;
        image.psf_scale = 5.0f;
        for (int k = 0; k < 4; ++k)
            image.psf_file[k] = dir.file("ch" + std::to_string(k + 1) + "_psf.fits");
    }

    // A PSF image whose pixel (i, j) holds (i + 100 j) / 1e6.
    // A ramp that tells every pixel's place (i + 100 j, times 1e-6), with the star's
    // peak (1.0, brighter than any ramp value) on the pixel beside the centre
    // (0.5 nx, 0.5 ny): a PSF peaking far from its centre is refused when loaded.
    void write_psf(int band, int nx, int ny) {
        std::vector<float> values;
        for (int j = 1; j <= ny; ++j)
            for (int i = 1; i <= nx; ++i) values.push_back(static_cast<float>(i + 100 * j) * 1e-6f);
        values[static_cast<std::size_t>(ny / 2) * nx + static_cast<std::size_t>(nx / 2)] = 1.0f;
        testing::write_fits_image(image.psf_file[band - 1], nx, ny, values);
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

TEST(PsfSetUp, UnreadablePsfStopsTheRunNamingTheFile) {
    PsfRun r;  // no PSF file written
    try {
        r.load();
        FAIL() << "no error";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find(r.image.psf_file[1] + ": cannot read the PSF image"),
                  std::string::npos)
            << e.what();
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
