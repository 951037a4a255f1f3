// Whole runs on simulated frames with saturated stars whose truth is known: the files
// a run leaves, the modified-pixel table against the pixels that really changed, and
// the repaired stars' flux against the sky they came from.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/image_plane.h"
#include "base/number_format.h"
#include "photometry/aperture_photometry.h"
#include "products/source_table.h"
#include "run/final_products.h"
#include "run/startup.h"
#include "sim/frame_set.h"
#include "support/fits_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/truth_table.h"

namespace pixelsalvager {
namespace {

namespace fs = std::filesystem;
using testing::files_in;
using testing::lines_of;
using testing::read_text;

// One simulated frame set with five saturated stars, repaired in one mode.
struct RepairedFrame {
    testing::TempDir dir;
    sim::FrameSetSummary truth;
    std::set<std::string> inputs;
    testing::ProgramResult run;

    RepairedFrame(unsigned seed, bool verbose) {
        sim::SimOptions options;
        options.seed = seed;
        options.saturated = 5;
        options.quiet_repair = !verbose;
        truth = sim::write_frame_set(options, dir.path());
        inputs = files_in(dir.path());
        run = testing::run_program(PIXELSALVAGER_BIN, {truth.names.param}, dir.path().string());
    }

    std::string file(const std::string& name) const { return dir.file(name); }
    std::string base() const { return truth.names.bcd.substr(0, truth.names.bcd.size() - 5); }

    std::set<std::string> new_files() const {
        std::set<std::string> added;
        for (const std::string& name : files_in(dir.path()))
            if (!inputs.contains(name)) added.insert(name);
        return added;
    }

    // The source rows of the photometry table (verbose runs).
    std::vector<std::string> source_rows() const {
        return testing::pipe_table_rows(read_text(file(base() + ".phot.tbl")));
    }
};

const RepairedFrame& verbose_frame() {
    static const RepairedFrame frame(3, true);
    return frame;
}

// A number field of a fixed-layout row: characters [at, at + width).
double field(const std::string& row, std::size_t at, std::size_t width) {
    return std::stod(row.substr(at, width));
}

// A star's name as the run makes it: from the ra and dec columns of its row.
std::string name_of_row(const std::string& row, int band) {
    std::string ra = row.substr(16, 10), dec = row.substr(26, 10);
    std::string name = ra + "_" + dec + "_" + std::to_string(band);
    std::erase(name, ' ');
    return name;
}

TEST(CompleteRun, VerboseRunLeavesExactlyItsProductsAndATableAndResidualPerStar) {
    const RepairedFrame& f = verbose_frame();
    ASSERT_EQ(f.run.status, 0) << f.run.err;
    EXPECT_EQ(f.run.err, "");
    const std::vector<std::string> rows = f.source_rows();
    ASSERT_GE(rows.size(), 3u) << f.run.out;  // most of the five saturated stars

    std::set<std::string> expected = {"log",
                                      f.base() + ".phot.log",
                                      f.base() + ".phot.tbl",
                                      f.base() + ".modpix.tbl",
                                      f.base() + "_SatFixed.fits",
                                      "SIM_0000_bunc_SatFixed.fits",
                                      std::string(kSummaryTableName)};
    for (const std::string& row : rows) {
        EXPECT_EQ(row.size(), kSourceRowWidth);
        const std::string name = name_of_row(row, 1);
        expected.insert(name + ".tbl");
        expected.insert(name + ".res.fits");
        // Each star's table holds the image line, header A and the same row.
        const std::vector<std::string> table = lines_of(read_text(f.file(name + ".tbl")));
        ASSERT_EQ(table.size(), 4u) << name;
        EXPECT_EQ(table[1], kSourceHeaderA[0]);
        EXPECT_EQ(table[3], row);
    }
    EXPECT_EQ(f.new_files(), expected);

    // The run summary row counts the stars and the modified-pixel rows.
    const std::vector<std::string> modpix = lines_of(read_text(f.file(f.base() + ".modpix.tbl")));
    const std::vector<std::string> summary = lines_of(read_text(f.file(kSummaryTableName)));
    ASSERT_FALSE(summary.empty());
    EXPECT_EQ(summary.back().substr(0, 11),
              format_int(static_cast<long long>(rows.size()), 4) +
                  format_int(static_cast<long long>(modpix.size() - 3), 6) + " ");
}

TEST(CompleteRun, QuietRunRepairsTheSameWayWithoutTheVerboseProducts) {
    const RepairedFrame& loud = verbose_frame();
    const RepairedFrame quiet(3, false);
    ASSERT_EQ(quiet.run.status, 0) << quiet.run.err;
    EXPECT_EQ(
        quiet.new_files(),
        (std::set<std::string>{quiet.base() + ".modpix.tbl", quiet.base() + "_SatFixed.fits",
                               "SIM_0000_bunc_SatFixed.fits", std::string(kSummaryTableName)}));
    // The mode changes what is told, not what is repaired.
    EXPECT_EQ(read_text(quiet.file(quiet.base() + ".modpix.tbl")),
              read_text(loud.file(loud.base() + ".modpix.tbl")));
    EXPECT_EQ(testing::read_fits_image(quiet.file(quiet.base() + "_SatFixed.fits")).values.size(),
              256u * 256u);
    EXPECT_EQ(testing::read_fits_image(quiet.file(quiet.base() + "_SatFixed.fits"), false).values,
              testing::read_fits_image(loud.file(loud.base() + "_SatFixed.fits"), false).values);
}

/// Every regular file of a folder with its content.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = read_text(entry.path().string());
    return files;
}

// A star's own table and residual image go in place with the frame's products or not
// at all. A run that fails while putting the frame's products in place leaves the
// earlier run's star products as they were; a star product whose name cannot take it
// is told and holds back nothing else. The earlier run's star products are replaced
// by marks first: this run's would be equal to them byte for byte.
TEST(CompleteRun, StarProductsGoInPlaceWithTheFramesProductsOrNotAtAll) {
    const RepairedFrame& f = verbose_frame();
    ASSERT_EQ(f.run.status, 0) << f.run.err;
    const std::map<std::string, std::string> reference = contents(f.dir.path());
    std::vector<std::string> star_products;
    for (const std::string& name : f.new_files())
        if (is_source_product_name(name)) star_products.push_back(name);
    ASSERT_GE(star_products.size(), 6u);  // a table and a residual image per star
    const std::string a_table = name_of_row(f.source_rows().front(), 1) + ".tbl";

    struct Case {
        const char* name;
        std::string blocked;  // a directory stands at this product's name
        bool frame_product;
    };
    const Case cases[] = {
        {"log", "log", true},
        {"repaired image", f.base() + "_SatFixed.fits", true},
        {"a star's table", a_table, false},
        {"a star's residual image", name_of_row(f.source_rows().back(), 1) + ".res.fits", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        fs::copy(f.dir.path(), dir.path(), fs::copy_options::recursive);
        for (const std::string& name : star_products)
            testing::write_text(dir.file(name), "an earlier run's " + name + "\n");
        fs::remove(dir.file(c.blocked));
        fs::create_directory(dir.file(c.blocked));
        const std::map<std::string, std::string> before = contents(dir.path());

        const testing::ProgramResult r =
            testing::run_program(PIXELSALVAGER_BIN, {f.truth.names.param}, dir.path().string());
        EXPECT_EQ(r.status, 2) << r.err;
        const std::map<std::string, std::string> after = contents(dir.path());
        EXPECT_TRUE(fs::is_directory(dir.file(c.blocked)));
        EXPECT_TRUE(fs::is_empty(dir.file(c.blocked)));
        for (const auto& [name, content] : after)
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name << " left behind";
        if (c.frame_product) {
            EXPECT_EQ(r.err, c.blocked + ": is a directory, not replaced by the product\n" +
                                 "pixelsalvager: no product was put in place; those of an " +
                                 "earlier run are unchanged\n");
            EXPECT_TRUE(after == before) << "a product was replaced";
        } else {
            EXPECT_EQ(r.err, c.blocked + ": is a directory, not replaced by the product\n");
            // Every other product is this run's, equal to the first run's; the run
            // summary table has a row more.
            EXPECT_EQ(after.size(), reference.size() - 1);
            for (const auto& [name, content] : reference) {
                if (name == c.blocked || name == kSummaryTableName) continue;
                ASSERT_TRUE(after.count(name)) << name;
                EXPECT_TRUE(after.at(name) == content) << name;
            }
        }
    }
}

// The value the run holds for an input pixel before any repair: undefined pixels and
// markers at or below -999 become -998, bad pixels (at or below -99) are not colour
// corrected, every other pixel is multiplied by its correction. The final images
// then apply their blank rule (final_pixel_value).
float calibrated_value(float bcd, float correction) {
    float v = (std::isnan(bcd) || bcd <= -999.0f) ? -998.0f : bcd;
    if (v > -99.0f) v *= correction;
    return v;
}

TEST(CompleteRun, ModifiedPixelRowsAreExactlyThePixelsThatChanged) {
    const RepairedFrame& f = verbose_frame();
    ASSERT_EQ(f.run.status, 0) << f.run.err;
    const std::vector<float> bcd =
        testing::read_fits_image(f.file(f.truth.names.bcd), false).values;
    const std::vector<float> corr =
        testing::read_fits_image(f.file(f.truth.names.photcorr[0]), false).values;
    const std::vector<float> fixed =
        testing::read_fits_image(f.file(f.base() + "_SatFixed.fits"), false).values;
    const std::vector<float> unc =
        testing::read_fits_image(f.file("SIM_0000_bunc_SatFixed.fits"), false).values;
    const int n = 256;
    ASSERT_EQ(fixed.size(), static_cast<std::size_t>(n * n));

    // Rows by pixel, in table order: (original, modified) as written.
    std::map<std::pair<int, int>, std::vector<std::pair<std::string, std::string>>> rows;
    const std::vector<std::string> lines = lines_of(read_text(f.file(f.base() + ".modpix.tbl")));
    ASSERT_GT(lines.size(), 3u);
    for (std::size_t k = 3; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        ASSERT_EQ(line.size(), kModifiedPixelRowWidth) << line;
        const int i = std::stoi(line.substr(0, 6)), j = std::stoi(line.substr(6, 6));
        rows[{i, j}].push_back({line.substr(14, 13), line.substr(29, 13)});
    }

    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= n; ++i) {
            const std::size_t at = static_cast<std::size_t>(j - 1) * n + (i - 1);
            const float before = calibrated_value(bcd[at], corr[at]);
            const float unrepaired = final_pixel_value(before, kDefaultBlankValue);
            const auto listed = rows.find({i, j});
            if (listed == rows.end()) {
                // Not listed: exactly the calibrated input.
                ASSERT_TRUE(unrepaired == fixed[at] ||
                            (std::isnan(unrepaired) && std::isnan(fixed[at])))
                    << "pixel " << i << "," << j << " changed without a row";
                continue;
            }
            // Listed: the first row starts from the input, each row from the previous
            // row's result, and the last row's result is the repaired image's value,
            // whose uncertainty is a tenth of it.
            const auto& changes = listed->second;
            EXPECT_EQ(changes.front().first, format_exponent(before)) << i << "," << j;
            for (std::size_t c = 1; c < changes.size(); ++c)
                EXPECT_EQ(changes[c].first, changes[c - 1].second);
            EXPECT_EQ(changes.back().second, format_exponent(fixed[at])) << i << "," << j;
            if (changes.size() == 1) {
                EXPECT_NE(unrepaired, fixed[at]) << i << "," << j;
            }
            EXPECT_EQ(unc[at], final_pixel_value(0.1f * fixed[at], kDefaultBlankValue))
                << i << "," << j;
        }
    }
}

// The truth table's stars: position, flux in the run's aperture, and whether the star
// saturated.
struct TruthStar {
    double x = 0, y = 0;
    double ap_mjy = 0;
    bool saturated = false;
};
std::vector<TruthStar> truth_stars(const std::string& path) {
    std::vector<TruthStar> stars;
    for (const auto& row : testing::truth_rows(read_text(path))) {
        TruthStar s;
        s.x = std::stod(row.at("x"));
        s.y = std::stod(row.at("y"));
        s.ap_mjy = std::stod(row.at("ap_mjy"));
        s.saturated = row.at("saturated") == "1";
        stars.push_back(s);
    }
    return stars;
}

// An image file as a plane.
std::unique_ptr<ImagePlane> plane_of(const std::string& path, int n) {
    const std::vector<float> values = testing::read_fits_image(path, false).values;
    auto plane = std::make_unique<ImagePlane>();
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            (*plane)(i, j) = values[static_cast<std::size_t>(j - 1) * n + i - 1];
    return plane;
}

TEST(CompleteRun, RepairedStarsHoldTheirTrueFluxInTheAperture) {
    const int n = 256;
    for (const unsigned seed : {3u, 7u, 12u}) {
        SCOPED_TRACE(seed);
        const RepairedFrame f(seed, true);
        ASSERT_EQ(f.run.status, 0) << f.run.err;
        const std::vector<TruthStar> stars = truth_stars(f.file(f.truth.names.truth_table));
        const auto fixed = plane_of(f.file(f.base() + "_SatFixed.fits"), n);
        const auto truth = plane_of(f.file(f.truth.names.truth_image), n);
        int compared = 0;
        for (const std::string& row : f.source_rows()) {
            const double x = field(row, 0, 8), y = field(row, 8, 8);
            const double rectify = field(row, 119, 10);
            // The repaired star is the saturated star of the truth nearest its fitted
            // centre (within 2 pixels: the centre reported lies within half a pixel of
            // the fit's own, see below).
            const TruthStar* match = nullptr;
            for (const TruthStar& s : stars)
                if (s.saturated && std::hypot(s.x - x, s.y - y) < 2.0) match = &s;
            ASSERT_NE(match, nullptr) << row;

            // The repaired image and the true sky (background included, no noise) in the
            // same 6" aperture round the true position: their difference is the repair's
            // error plus the noise in the aperture.
            ApertureOptions aperture;
            aperture.xc = static_cast<float>(match->x);
            aperture.yc = static_cast<float>(match->y);
            aperture.radius = 6.0f / 1.22f;
            aperture.sky = static_cast<float>(f.truth.sky_mjysr);
            const double repaired = elphot(*fixed, n, n, aperture).flux;
            const double star = elphot(*truth, n, n, aperture).flux;
            // Measured on these three frames (15 stars): about -3 % to 0 %, the faintest
            // stars lowest. Their few saturated pixels leave the fit the inner wings,
            // where the PSF file, resampled onto the pixel grid, is a little broader
            // than the stars as drawn: the scale comes out low by a few per cent.
            // (On the simulator's earlier, sharper frames: -0.1 % to +1.6 %.) 4 %
            // leaves room for the noise of other seeds; a core left unrepaired would
            // lose most of the aperture's light (the stars' Fratio is 0.1 to 0.6).
            EXPECT_NEAR((repaired - star) / star, 0.0, 0.04)
                << "star at " << x << "," << y << ": truth " << match->ap_mjy << " mJy, rectified "
                << rectify << " mJy";
            // The run's own rectified flux agrees with the truth table's as well.
            EXPECT_NEAR(rectify / match->ap_mjy, 1.0, 0.04) << row;
            ++compared;
        }
        EXPECT_GE(compared, 3);
    }
}

}  // namespace
}  // namespace pixelsalvager
