#include "sim/param_writer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/parameters.h"
#include "sim/frame_set.h"
#include "sim/irac_bands.h"
#include "sim/psf_model.h"
#include "support/fits_fixture.h"
#include "support/temp_dir.h"

namespace pixelsalvager::sim {
namespace {

using pixelsalvager::testing::TempDir;

int count_lines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// The repair's own reader takes the file as written, every line where it expects it.
TEST(SimParam, RepairReadsTheParameterFile) {
    TempDir dir;
    SimOptions o;
    o.size = 128;
    o.band = 3;
    const FrameSetSummary s = write_frame_set(o, dir.path());
    const std::string path = dir.file(s.names.param);
    EXPECT_EQ(count_lines(pixelsalvager::testing::read_text(path)), 28);
    const ParameterSet p = read_parameter_file(path);
    EXPECT_EQ(p.bcd_file, "SIM_0000_bcd.fits");
    EXPECT_EQ(p.user_table, "null");
    EXPECT_EQ(p.verbose_switch, "-v");
    EXPECT_FLOAT_EQ(p.irac_aperture_radius, 6.0f);
    EXPECT_FLOAT_EQ(p.irac_sky_inner_radius, 12.0f);
    EXPECT_FLOAT_EQ(p.irac_sky_width, 8.0f);
    EXPECT_FLOAT_EQ(p.other_aperture_radius, 6.0f);
    EXPECT_FLOAT_EQ(p.cutout_radius, 30.0f);
    EXPECT_FLOAT_EQ(p.fit_min_snr, 3.0f);
    EXPECT_FLOAT_EQ(p.replace_radius_factor, 1.2f);
    EXPECT_FLOAT_EQ(p.ratio_limit, 1.2f);
    EXPECT_EQ(p.star_file, "SIM_0000_2mass.tbl");
    EXPECT_FLOAT_EQ(p.kmag_limit, 14.0f);
    EXPECT_NEAR(p.sat_kmag, s.sat_kmag_reference, 0.005 + 1e-6);  // written with 2 decimals
    EXPECT_FLOAT_EQ(p.color_ref, 0.5f);
    EXPECT_EQ(p.psf_dir, "./");
    EXPECT_EQ(p.colorcorr_dir, "./");
    EXPECT_FLOAT_EQ(p.irac_psf_scale, 5.0f);
    EXPECT_EQ(p.irac_psf_file[0], "sim_psf_ch1.fits");
    EXPECT_EQ(p.irac_psf_file[3], "sim_psf_ch4.fits");
    EXPECT_FLOAT_EQ(p.other_psf_scale, 5.0f);
    EXPECT_EQ(p.other_psf_file, "sim_psf_ch3.fits");
    EXPECT_FLOAT_EQ(p.fit_sig_threshold, 0.3333f);
    // Every file it names is there, relative to the frame set's directory.
    for (const std::string& name : {p.bcd_file, p.star_file, p.psf_dir + p.irac_psf_file[2],
                                    p.colorcorr_dir + "ch3_photcorr_rj.fits"})
        EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
}

// A PSF file of another oversampling: the parameter file tells the repair so on both
// of its oversampling lines, and the PSF image is as many PSF pixels wide.
TEST(SimParam, PsfFileOversamplingReachesTheParameterFile) {
    TempDir dir;
    SimOptions o;
    o.size = 64;
    o.band = 2;
    o.psf_file_oversampling = 4;
    const FrameSetSummary s = write_frame_set(o, dir.path());
    const ParameterSet p = read_parameter_file(dir.file(s.names.param));
    EXPECT_FLOAT_EQ(p.irac_psf_scale, 4.0f);
    EXPECT_FLOAT_EQ(p.other_psf_scale, 4.0f);
    const pixelsalvager::testing::FitsImageContent psf =
        pixelsalvager::testing::read_fits_image(dir.file(p.psf_dir + p.irac_psf_file[1]));
    const std::vector<long> axes = {2 * 4 * PixelPsf::kHalfWidthPx, 2 * 4 * PixelPsf::kHalfWidthPx};
    EXPECT_EQ(psf.axes, axes);
}

// sat_kmag is the K at which a star centred on a pixel fills that pixel's well by the
// signal reads of a 1.2 s exposure. Going back from the magnitude to the charge must
// give the full well; the magnitude's two decimals allow 0.5 per cent.
TEST(SimParam, SaturationMagnitudeFillsTheWellIn1p2Seconds) {
    for (int band = 1; band <= 4; ++band) {
        const BandConstants& bc = band_constants(band);
        const double peak = pixel_psf(band)->peak_fraction();
        const double sat_k = std::round(saturation_kmag(bc, 1.2, peak) * 100.0) / 100.0;
        const double peak_mjysr = flux_mjy_from_mag(bc, sat_k) * mjysr_per_mjy_in_pixel(bc) * peak;
        const double dn_in_well = peak_mjysr / bc.fluxconv * 1.2 * (1.0 + pedestal_fraction(1.2));
        EXPECT_NEAR(dn_in_well / bc.full_well_dn, 1.0, 0.005)
            << "band " << band << " sat_kmag " << sat_k;
    }
}

TEST(SimParam, QuietAndOtherInstrumentChoices) {
    SimOptions o;
    o.quiet_repair = true;
    o.instrument = "WIRC";
    o.band = 2;
    RepairParameters p;
    p.sat_kmag = 7.5;
    const std::string text = parameter_file_text(o, p);
    TempDir dir;
    pixelsalvager::testing::write_text(dir.file("x.param"), text);
    const ParameterSet read = read_parameter_file(dir.file("x.param"));
    EXPECT_EQ(read.verbose_switch, "-q");
    EXPECT_EQ(read.colorcorr_dir, "null");  // no colour correction for other instruments
    EXPECT_EQ(read.other_psf_file, "sim_psf_ch2.fits");
    EXPECT_FLOAT_EQ(read.sat_kmag, 7.5f);
}

}  // namespace
}  // namespace pixelsalvager::sim
