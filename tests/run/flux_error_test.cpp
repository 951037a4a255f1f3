// The rectified flux's total error on simulated frames whose truth is known: the
// pulls (rectified flux minus the true flux in the same aperture, over the error) of
// the repaired stars have about unit width, with the PSF files that drew the stars
// and with a PSF that does not describe them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/frame_set.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/truth_table.h"

namespace pixelsalvager {
namespace {

using testing::lines_of;
using testing::read_text;

// The per-star record's rows, each a map from column name to field (masked fields are
// "", which the repaired stars used here do not have).
std::vector<std::map<std::string, std::string>> record_rows(const std::string& text) {
    std::vector<std::map<std::string, std::string>> rows;
    std::vector<std::string> names;
    for (const std::string& line : lines_of(text)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string w; fields >> w;) words.push_back(w);
        if (names.empty()) {
            names = words;
            continue;
        }
        std::map<std::string, std::string> row;
        for (std::size_t k = 0; k < names.size() && k < words.size(); ++k) row[names[k]] = words[k];
        rows.push_back(row);
    }
    return rows;
}

struct Pulls {
    std::vector<double> old_error;  ///< |pull| with rectified_flux_err
    std::vector<double> total;      ///< |pull| with rectified_flux_err_total
};

// The |pulls| of the repaired stars of frames of `seeds`, each matched to the
// saturated star of the truth nearest its fitted centre (within 2 pixels).
Pulls pulls_of(const std::vector<unsigned>& seeds, double psf_mismatch) {
    Pulls pulls;
    for (const unsigned seed : seeds) {
        testing::TempDir dir;
        sim::SimOptions options;
        options.seed = seed;
        options.saturated = 3;
        options.quiet_repair = true;
        options.psf_mismatch = psf_mismatch;
        const sim::FrameSetSummary truth = sim::write_frame_set(options, dir.path());
        const testing::ProgramResult run = testing::run_program(
            PIXELSALVAGER_BIN, {truth.names.param, "--record", "stars.ecsv"}, dir.path().string());
        EXPECT_EQ(run.status, 0) << run.err;
        const auto truths = testing::truth_rows(read_text(dir.file(truth.names.truth_table)));
        for (const auto& star : record_rows(read_text(dir.file("stars.ecsv")))) {
            if (star.at("outcome") != "repaired") continue;
            const double x = std::stod(star.at("fit_x")), y = std::stod(star.at("fit_y"));
            double best = 2.0, true_flux = 0;
            for (const auto& t : truths) {
                const double d = std::hypot(std::stod(t.at("x")) - x, std::stod(t.at("y")) - y);
                if (t.at("saturated") == "1" && d < best) {
                    best = d;
                    true_flux = std::stod(t.at("ap_mjy"));
                }
            }
            if (true_flux <= 0) continue;
            const double off = std::fabs(std::stod(star.at("rectified_flux")) - true_flux);
            pulls.old_error.push_back(off / std::stod(star.at("rectified_flux_err")));
            pulls.total.push_back(off / std::stod(star.at("rectified_flux_err_total")));
        }
    }
    return pulls;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double share_beyond(const std::vector<double>& v, double limit) {
    return static_cast<double>(
               std::count_if(v.begin(), v.end(), [&](double p) { return p > limit; })) /
           static_cast<double>(v.size());
}

const std::vector<unsigned> kSeeds = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

TEST(TotalFluxError, PullsHaveUnitWidthWithTheStarsOwnPsf) {
    const Pulls p = pulls_of(kSeeds, 1.0);
    ASSERT_GE(p.total.size(), 20u);
    // A unit normal's median |pull| is 0.674. For ~30 stars the median's own sampling
    // width is 0.5 / (2 phi(0.674) sqrt(30)) = 0.14: 0.35 on either side is 2.5 widths.
    // (Measured on 16 seeds, 49 stars: 0.64; the photometric error alone gave 2.18.)
    EXPECT_NEAR(median(p.total), 0.674, 0.35);
    EXPECT_GT(median(p.old_error), 1.1) << "the photometric error alone was expected too small";
    // A normal puts 0.3 % beyond 3 sigma; 10 % allows for 3 of ~30 stars.
    EXPECT_LE(share_beyond(p.total, 3.0), 0.10);
}

TEST(TotalFluxError, GrowsWithAPsfThatDoesNotDescribeTheStars) {
    // Stars drawn 1.2 times broader than the PSF files: the rectified fluxes come out
    // about 30 % off. The photometric error stays at a fraction of a per cent (pulls of
    // about 90); the total error carries the wing's drift into the core and holds the
    // pulls to a few. It is a bound read off the wing, not a sampled width, so only
    // the tail is tested: measured on 16 seeds, median 1.7, none beyond 3.
    const Pulls p = pulls_of(kSeeds, 1.2);
    ASSERT_GE(p.total.size(), 20u);
    EXPECT_GT(median(p.old_error), 20.0);
    EXPECT_LT(median(p.total), 3.0);
    EXPECT_LE(share_beyond(p.total, 5.0), 0.10);
}

}  // namespace
}  // namespace pixelsalvager
