// The star loop on simulated frames whose saturated stars are known from the truth
// table: every one of them must reach the loop, brightest first, and be measured.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/pipe_table.h"
#include "support/run_program.h"
#include "support/simulated_run.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

// One " X,Y location:" block of the console: the star's position and K magnitude, and
// the lines that follow it up to the next block.
struct StarBlock {
    float x = 0, y = 0, kmag = 0;
    std::string text;
};

std::vector<StarBlock> star_blocks(const std::string& console) {
    const std::string key = " X,Y location: ";
    std::vector<StarBlock> blocks;
    for (std::size_t at = console.find(key); at != std::string::npos;) {
        const std::size_t next = console.find(key, at + key.size());
        StarBlock b;
        b.text = console.substr(at, next == std::string::npos ? std::string::npos : next - at);
        std::string kmag_label;
        std::istringstream in(b.text.substr(key.size()));
        in >> b.x >> b.y >> kmag_label >> kmag_label >> b.kmag;
        blocks.push_back(b);
        at = next;
    }
    return blocks;
}

TEST(SimulatedStarLoop, EverySaturatedStarIsACandidateBrightestFirstAndMeasured) {
    const testing::SimulatedFrame frame(testing::sim_options(3, 3));
    const testing::TempDir& dir = frame.dir;
    const sim::FrameSetSummary& summary = frame.truth;
    const testing::PipeTableContent truth =
        testing::read_pipe_table(dir.file(summary.names.truth_table));

    const testing::ProgramResult run = frame.run();
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<StarBlock> blocks = star_blocks(run.out);
    ASSERT_FALSE(blocks.empty()) << run.out;

    // Brightest first: K never decreases from one star to the next.
    for (std::size_t n = 1; n < blocks.size(); ++n)
        EXPECT_LE(blocks[n - 1].kmag, blocks[n].kmag) << "star " << n + 1;

    // Every star made to saturate is among them: the star list places it within a
    // pixel of its true position (the header's pointing errs by under half an
    // arcsecond and the distortion near the centre, where these stars lie at least 45
    // pixels from the edges, stays under half a pixel). Marginal stars, at the edge
    // of saturation, may fill a pixel or two without showing the finder the bright
    // pixels or crater it asks for: they need not be candidates.
    int saturated = 0;
    for (std::size_t row = 0; row < truth.rows.size(); ++row) {
        if (truth.value(row, "saturated") != "1" || truth.value(row, "in_frame") != "1") continue;
        if (truth.value(row, "role") == "marginal") continue;
        ++saturated;
        const double x = truth.number(row, "x"), y = truth.number(row, "y");
        const StarBlock* found = nullptr;
        for (const StarBlock& b : blocks)
            if (std::hypot(b.x - x, b.y - y) < 1.0) found = &b;
        ASSERT_NE(found, nullptr) << "saturated star " << truth.value(row, "id") << " at " << x
                                  << ", " << y << " is not a candidate\n"
                                  << run.out;
        // A star away from the edges that no earlier star masked is measured: sky
        // position, both annuli, and its masking disc.
        if (found->text.find("**reject") != std::string::npos) continue;
        EXPECT_NE(found->text.find("\n ra,dec = "), std::string::npos) << found->text;
        EXPECT_NE(found->text.find("\n local annular sky (R-,R+,N,sky,rms): "), std::string::npos)
            << found->text;
        EXPECT_NE(found->text.find("\n large annular sky (R-,R+,N,sky,rms): "), std::string::npos)
            << found->text;
        EXPECT_NE(found->text.find("\n** masking source w/radius = "), std::string::npos)
            << found->text;
    }
    EXPECT_LE(saturated, summary.saturated_stars);
    EXPECT_GE(saturated, 3);

    // The peak lines go to the log, one per star that passed the loop head.
    const std::string log = testing::read_text(dir.file("log"));
    std::size_t peaks = 0;
    for (std::size_t at = log.find("  max pixel value (x,y,value) = "); at != std::string::npos;
         at = log.find("  max pixel value (x,y,value) = ", at + 1))
        ++peaks;
    std::size_t passed_head = 0;
    for (const StarBlock& b : blocks)
        passed_head += b.text.find("bad/masked pixels near core") == std::string::npos;
    EXPECT_EQ(peaks, passed_head) << log;
}

TEST(SimulatedStarLoop, MissingPsfImageStopsTheRunNamingTheFile) {
    const testing::SimulatedFrame frame(testing::sim_options(3, 1));
    const testing::TempDir& dir = frame.dir;
    const sim::FrameSetSummary& summary = frame.truth;
    // Line 22 names the channel-1 PSF image: make it one that does not exist.
    std::ifstream in(dir.file(summary.names.param));
    std::string text, line;
    for (int n = 1; std::getline(in, line); ++n)
        text += (n == 22 ? "no_such_psf.fits" : line) + "\n";
    in.close();
    testing::write_text(dir.file(summary.names.param), text);

    const testing::ProgramResult run = frame.run();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "./no_such_psf.fits: no such file (the PSF image of parameter line 22, after the "
              "prefix './' of parameter line 19)\n");
}

}  // namespace
}  // namespace pixelsalvager
