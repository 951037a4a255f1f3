// The program on a simulated frame whose sky is known: image set-up must find the
// background level and noise the simulator put there.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "fits/image_reader.h"
#include "sim/frame_set.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

TEST(SimulatedFrame, ImageSetUpRecoversTheSkyLevelAndNoise) {
    testing::TempDir dir;
    sim::SimOptions options;
    options.seed = 3;
    options.saturated = 1;
    const sim::FrameSetSummary truth = sim::write_frame_set(options, dir.path());

    const testing::ProgramResult run =
        testing::run_program(PIXELSALVAGER_BIN, {truth.names.param}, dir.path().string());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\nuncertainty image loaded\n"), std::string::npos);
    EXPECT_NE(
        run.out.find(
            "\n  [ 256 256] band =  1 exptime(sec) =  10.40 pscale =   1.221 arcsec per pix\n"),
        std::string::npos);

    const std::string key = "image statistics (mean,median,RMS): ";
    const std::size_t at = run.out.find(key);
    ASSERT_NE(at, std::string::npos) << run.out;
    std::istringstream numbers(run.out.substr(at + key.size()));
    float mean = 0, median = 0, rms = 0;
    numbers >> mean >> median >> rms;

    // The frame holds the scene divided by the colour correction, so the corrected
    // image is the true scene plus noise. Its clipped median is the zodiacal sky
    // pushed up a little by faint stars and wings: within 0.01 MJy/sr, a fifth of
    // the per-pixel noise.
    EXPECT_NEAR(median, truth.sky_mjysr, 0.01) << run.out.substr(at, 80);

    // The clipped RMS is the per-pixel noise, which the uncertainty image states, plus
    // the faint light of the stars' wings: in channel 1, 7 per cent of each star's light
    // lies in a halo of 4 pixels rms (the InSb array's diffusion), and muxbleed trails
    // and pull-down columns sit beside the saturated star. The clipping (3-sigma
    // clipping of a Gaussian keeps 98.7 % of its variance) and the colour correction's
    // gradient allow 15 % below; the wings and artefacts add up to 30 % above (they
    // measured 24 % on this frame; with the old diffraction-only PSF the frame stayed
    // within 15 %).
    std::vector<float> unc;
    std::ostringstream quiet;
    ASSERT_TRUE(readimage(dir.file(truth.names.uncertainty), unc, quiet));
    std::nth_element(unc.begin(), unc.begin() + unc.size() / 2, unc.end());
    const float noise = unc[unc.size() / 2];
    EXPECT_GE(rms, 0.85f * noise);
    EXPECT_LE(rms, 1.30f * noise);
}

}  // namespace
}  // namespace pixelsalvager
