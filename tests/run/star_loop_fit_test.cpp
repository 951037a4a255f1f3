// The PSF fit and its acceptance tests in the star loop, run by the program on
// simulated frames whose true star positions are known.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/fits_fixture.h"
#include "support/pipe_table.h"
#include "support/run_program.h"
#include "support/simulated_run.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The text of each star's pass: from one " X,Y location:" to the next.
std::vector<std::string> star_blocks(const std::string& text) {
    const std::string key = " X,Y location:";
    std::vector<std::string> blocks;
    std::size_t at = text.find(key);
    while (at != std::string::npos) {
        const std::size_t next = text.find(key, at + key.size());
        blocks.push_back(text.substr(at, next == std::string::npos ? next : next - at));
        at = next;
    }
    return blocks;
}

// Replaces the fsig/hsig rejection level of a simulated parameter file.
void set_fit_sig_threshold(const std::string& param_path, const std::string& value) {
    std::string text = testing::read_text(param_path);
    const std::string line = "0.3333      fsig/hsig rejection level";
    const std::size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 6, value);
    std::ofstream(param_path) << text;
}

TEST(StarLoopFit, EveryStarPastTheCutOutIsFittedAndJudged) {
    struct Case {
        const char* threshold;  // fsig/hsig rejection level written to the parameter file
        bool all_rejected;      // every fitted star fails the residual test
    };
    // The default level accepts the simulated stars; a level of 0.0001 lies below any
    // real fsig and hsig, so every fitted star takes the rejection path.
    const Case cases[] = {{"0.3333", false}, {"0.0001", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        testing::TempDir dir;
        sim::SimOptions options;
        options.seed = 5;
        options.saturated = 3;
        options.edge_star = true;
        const sim::FrameSetSummary truth = sim::write_frame_set(options, dir.path());
        set_fit_sig_threshold(dir.file(truth.names.param), c.threshold);
        const testing::ProgramResult run =
            testing::run_program(PIXELSALVAGER_BIN, {truth.names.param}, dir.path().string());
        ASSERT_EQ(run.status, 0) << run.err;

        const std::vector<std::string> console = star_blocks(run.out);
        const std::vector<std::string> log = star_blocks(testing::read_text(dir.file("log")));
        ASSERT_EQ(console.size(), log.size());
        int fitted = 0;
        for (std::size_t k = 0; k < console.size(); ++k) {
            const std::string& out = console[k];
            const std::string& lg = log[k];
            // Only a star cut out with a clear centre reaches the fit.
            const bool reaches_fit = contains(out, "large annular sky") &&
                                     !contains(out, "REJECT due to masked pixels near star center");
            EXPECT_EQ(contains(lg, "\ncrater rim at "), reaches_fit) << out << lg;
            if (!reaches_fit) continue;
            ++fitted;
            // Accepted (the replacement radius line) or rejected by one of the
            // acceptance tests, each of which writes a " **reject" line to the log;
            // never both.
            const bool accepted = contains(out, "radius to replace with rectify: ");
            const bool rejected = contains(lg, "**reject");
            EXPECT_NE(accepted, rejected) << out << lg;
            if (c.all_rejected) {
                EXPECT_TRUE(contains(out, "** REJECT (fsig, hsig, threshold) = ")) << out;
            }
            // A rejected star is masked 12 pixels round; a repaired one gets its table
            // and is masked by 1.5 times its profile radius instead.
            EXPECT_EQ(contains(out, "** masking source w/radius =    12.00"), rejected) << out;
            EXPECT_EQ(contains(lg, "table results: "), !rejected) << lg;
        }
        EXPECT_GE(fitted, 3);  // the saturated stars away from the edges
    }
}

TEST(StarLoopFit, IsolatedSaturatedStarIsCentredAndAccepted) {
    const testing::SimulatedFrame frame(testing::sim_options(3, 1));
    const testing::TempDir& dir = frame.dir;
    const sim::FrameSetSummary& truth = frame.truth;
    const testing::ProgramResult run = frame.run();
    ASSERT_EQ(run.status, 0) << run.err;

    // The saturated star's true position, from the truth table.
    double true_x = 0, true_y = 0;
    for (const std::string& line :
         testing::pipe_table_rows(testing::read_text(dir.file(truth.names.truth_table)))) {
        if (!contains(line, " saturated ")) continue;
        std::istringstream fields(line);
        int id = 0;
        fields >> id >> true_x >> true_y;
    }
    ASSERT_GT(true_x, 0.0);

    const std::vector<std::string> console = star_blocks(run.out);
    const std::vector<std::string> log = star_blocks(testing::read_text(dir.file("log")));
    ASSERT_EQ(console.size(), 1u) << run.out;
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(contains(console[0], "radius to replace with rectify: ")) << console[0];
    EXPECT_FALSE(contains(log[0], "reject")) << log[0];

    // The fit starts at (sub_xc, sub_yc) = (0.5 sub_nx, 0.5 sub_ny) = (25.5, 25.5) on the
    // 51-pixel cut-out (a 30" radius is 25 pixels) centred on the catalogue position's
    // nearest pixel (ix, iy), so cut-out pixel i is image pixel ix - 25 + i - 1. The log
    // gives the fitted centre's offset from the start centre.
    const std::string key = " position offset from target (BCD units) ";
    const std::size_t at = log[0].find(key);
    ASSERT_NE(at, std::string::npos) << log[0];
    std::istringstream numbers(log[0].substr(at + key.size()));
    float offset_x = 0, offset_y = 0;
    numbers >> offset_x >> offset_y;
    const std::string loc = " X,Y location:";
    std::istringstream position(console[0].substr(loc.size()));
    double cat_x = 0, cat_y = 0;
    position >> cat_x >> cat_y;
    const double ix = std::round(cat_x), iy = std::round(cat_y);
    // The fit places the PSF's centre at (xc, yc) with pixel i spanning i - 1 .. i, so
    // its start centre 0.5 sub_nx = 25.5 is the middle of cut-out pixel 26, which is
    // image pixel (ix, iy): the fitted centre on the image is ix + offset_x.
    const double fit_x = ix + offset_x, fit_y = iy + offset_y;
    // Within a quarter of a pixel: the trial grid moves the PSF in steps of
    // 1/psf_scale = 0.2 pixel and the saturated core that would pin the centre is
    // hidden; the wings alone place it (measured: 0.05 pixel on this star).
    EXPECT_NEAR(fit_x, true_x, 0.25);
    EXPECT_NEAR(fit_y, true_y, 0.25);

    // The repaired core against the true sky (background, no noise), over the pixels
    // the repair changed. The model is the PSF file resampled onto the pixel grid,
    // which is a little broader than the star as drawn (the core pixel reads about
    // 10 % low and its neighbours high), so the test is on what photometry uses: the
    // light of the replaced core (measured: 0.02 % high on this frame; 1.3 % on the
    // simulator's earlier, sharper frames), and where its peak lies.
    const testing::FitsImageContent fixed =
        testing::read_fits_image(dir.file("SIM_0000_bcd_SatFixed.fits"), false);
    const testing::FitsImageContent sky =
        testing::read_fits_image(dir.file(truth.names.truth_image), false);
    double fixed_sum = 0, sky_sum = 0;
    std::size_t fixed_peak = 0, sky_peak = 0;
    int replaced = 0;
    for (const std::string& row :
         testing::pipe_table_rows(testing::read_text(dir.file("SIM_0000_bcd.modpix.tbl")))) {
        const int i = std::stoi(row.substr(0, 6)), j = std::stoi(row.substr(6, 6));
        const std::size_t at = static_cast<std::size_t>(j - 1) * 256 + (i - 1);
        fixed_sum += fixed.values[at];
        sky_sum += sky.values[at];
        if (replaced == 0 || fixed.values[at] > fixed.values[fixed_peak]) fixed_peak = at;
        if (replaced == 0 || sky.values[at] > sky.values[sky_peak]) sky_peak = at;
        ++replaced;
    }
    EXPECT_GE(replaced, 20);  // a disc of radius 3 or more
    EXPECT_NEAR(fixed_sum / sky_sum, 1.0, 0.025);
    EXPECT_EQ(fixed_peak, sky_peak);
}

// The fitted position reported for each repaired star follows the star, not its
// catalogue position. Every catalogue position is moved 1.3 pixels in ra and in dec, so
// the cut-outs start well off the stars and the fit has to find them. The reported
// position (the catalogue position plus the fit's offset from its start) lies within
// 0.75 pixel of the true one in each axis: the trial grid's 0.2-pixel steps, and up to
// half a pixel of the reference, which is the catalogue position itself rather than
// its nearest pixel (measured: at most 0.48 pixel on this frame). An offset added the
// wrong way would put it some 3 pixels off in x.
TEST(StarLoopFit, ReportedPositionFollowsTheStarNotTheCatalogue) {
    const testing::SimulatedFrame frame(testing::sim_options(7, 5));
    const testing::TempDir& dir = frame.dir;
    const sim::FrameSetSummary& truth = frame.truth;

    // The star list's rows with ra and dec (its first two words) moved.
    constexpr double kShiftPixels = 1.3;
    constexpr double kPixelDegrees = 1.221 / 3600.0;
    const std::string list = dir.file(truth.names.star_list);
    std::istringstream in(testing::read_text(list));
    std::string moved;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '|' && line[0] != '\\') {
            std::istringstream words(line);
            double ra = 0, dec = 0;
            std::string rest;
            words >> ra >> dec;
            std::getline(words, rest);
            const double cos_dec = std::cos(dec * M_PI / 180.0);
            char text[64];
            std::snprintf(text, sizeof text, " %.6f %.6f",
                          ra + kShiftPixels * kPixelDegrees / cos_dec,
                          dec + kShiftPixels * kPixelDegrees);
            line = text + rest;
        }
        moved += line + "\n";
    }
    testing::write_text(list, moved);
    const testing::ProgramResult run = frame.run({"--record", "stars.ecsv"});
    ASSERT_EQ(run.status, 0) << run.err;

    // The saturated stars' true positions.
    std::vector<std::pair<double, double>> stars;
    for (const std::string& line :
         testing::pipe_table_rows(testing::read_text(dir.file(truth.names.truth_table)))) {
        if (!contains(line, " saturated ")) continue;
        std::istringstream fields(line);
        int id = 0;
        double x = 0, y = 0;
        fields >> id >> x >> y;
        stars.emplace_back(x, y);
    }
    // The record's repaired stars: catalogue x, y (columns 4, 5) and fit_x, fit_y (11, 12).
    std::istringstream record(testing::read_text(dir.file("stars.ecsv")));
    int repaired = 0;
    for (std::string line; std::getline(record, line);) {
        if (line.empty() || line[0] == '#' || !contains(line, " repaired ")) continue;
        std::istringstream fields(line);
        std::vector<std::string> w;
        for (std::string word; fields >> word;) w.push_back(word);
        ASSERT_GE(w.size(), 12u) << line;
        const double x = std::stod(w[3]), y = std::stod(w[4]);
        const double fit_x = std::stod(w[10]), fit_y = std::stod(w[11]);
        const auto nearest = *std::min_element(stars.begin(), stars.end(), [&](auto a, auto b) {
            return std::hypot(a.first - fit_x, a.second - fit_y) <
                   std::hypot(b.first - fit_x, b.second - fit_y);
        });
        SCOPED_TRACE(line);
        EXPECT_NEAR(fit_x, nearest.first, 0.75);
        EXPECT_NEAR(fit_y, nearest.second, 0.75);
        // The fixture's point: the catalogue is well off the star.
        EXPECT_GT(std::hypot(x - nearest.first, y - nearest.second), 1.2);
        ++repaired;
    }
    EXPECT_GE(repaired, 4);
}

}  // namespace
}  // namespace pixelsalvager
