// The repair from the library on arrays in memory: the same pixels and figures as the
// command line on the same inputs, with no file read or written during the repair.

#include "pixelsalvager/repair.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.h"
#include "pixelsalvager/files.h"
#include "products/source_table.h"
#include "report/star_record.h"
#include "support/fits_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pixelsalvager::api {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::read_text;

// Pixels equal bit for bit; every NaN (a blank) counts as the same.
void expect_same_pixels(const std::vector<float>& expected, const std::vector<float>& actual,
                        const char* what) {
    // ASSERT_EQ returns from this helper on a size mismatch, so the loop below never indexes past
    // the shorter vector.
    ASSERT_EQ(expected.size(), actual.size()) << what;
    std::size_t differing = 0, first = 0;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        // NaNs are matched first because their payloads may differ; every other pair is compared
        // by bit pattern, so +0 and -0 count as different, which == on floats would miss.
        const bool same =
            (std::isnan(expected[k]) && std::isnan(actual[k])) ||
            std::bit_cast<std::uint32_t>(expected[k]) == std::bit_cast<std::uint32_t>(actual[k]);
        // The post-increment records `first` only for the first mismatch; later ones just add to
        // the count.
        if (!same && differing++ == 0) first = k;
    }
    // gtest builds the streamed message only when the check fails, so expected[first] is read only
    // after at least one element differed.
    EXPECT_EQ(differing, 0u) << what << ": first difference at element " << first << ": "
                             << expected[first] << " on file, " << actual[first] << " in memory";
}

// The table's lines that are not its header ("\" and "|" lines).
std::vector<std::string> data_lines(const std::string& path) {
    std::vector<std::string> rows;
    // Lines starting with '#' are dropped as well, which strips the ECSV record's header, so this
    // one helper serves the IPAC-style tables and the record alike.
    for (const std::string& line : lines_of(read_text(path)))
        if (!line.empty() && line[0] != '\\' && line[0] != '|' && line[0] != '#')
            rows.push_back(line);
    return rows;
}

// A simulated frame set (256 x 256, channel 1, five saturated stars) repaired by the
// command line's named form, once for all the tests, and the same inputs read into
// memory for each.
class InMemoryRepair : public ::testing::Test {
protected:
    // Runs once for the whole suite: the simulator writes the frame set into "set", then the
    // command line repairs it from inside that folder, leaving the products every test reads.
    static void SetUpTestSuite() {
        // The folder is held through a static raw pointer, created here and deleted in
        // TearDownTestSuite.
        dir_ = new testing::TempDir;
        const testing::ProgramResult sim =
            testing::run_program(PIXELSALVAGER_SIM_BIN, {"set"}, dir_->path().string());
        ASSERT_EQ(sim.status, 0) << sim.err;
        // The relative names resolve inside "set"; "--psf-dir ./" points at the simulated PSF
        // there, and "--record" writes the record that the first test compares against.
        const testing::ProgramResult cli =
            testing::run_program(PIXELSALVAGER_BIN,
                                 {"SIM_0000_bcd.fits", "--stars", "SIM_0000_2mass.tbl", "--psf-dir",
                                  "./", "--verbose", "--record", "record.ecsv"},
                                 dir_->file("set"));
        ASSERT_EQ(cli.status, 0) << cli.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // The inputs are read anew for every test, so a test that clears or spoils frame_, psf_ or the
    // settings leaves the others untouched.
    void SetUp() override {
        frame_ = read_frame(set_file("SIM_0000_bcd.fits"));
        read_uncertainty(set_file("SIM_0000_bunc.fits"), frame_);
        psf_ = read_psf(set_file("sim_psf_ch1.fits"));
        stars_ = read_stars(set_file("SIM_0000_2mass.tbl"));
    }

    static std::string set_file(const std::string& name) { return dir_->file("set/" + name); }

    static testing::TempDir* dir_;
    Frame frame_;
    Psf psf_;
    std::vector<Star> stars_;
};

testing::TempDir* InMemoryRepair::dir_ = nullptr;

TEST_F(InMemoryRepair, GivesTheCommandLinesPixelsAndFiguresWithoutTouchingFiles) {
    // Every input file is moved away during the repair: a repair that opened one would
    // fail, and one that wrote a product would make the folder again.
    const std::string set = dir_->file("set");
    const std::string gone = dir_->file("gone");
    fs::rename(set, gone);
    Settings settings;
    settings.set("verbose", "yes");
    const Result r = repair(frame_, stars_, psf_, settings);
    EXPECT_FALSE(fs::exists(set));
    // The folder must be back before any product is read, since set_file and the product lambda
    // build every path under "set".
    fs::rename(gone, set);
    const auto product = [&](const std::string& name) { return set_file(name); };

    ASSERT_EQ(r.nx, 256);
    ASSERT_EQ(r.ny, 256);
    expect_same_pixels(testing::read_fits_image(product("SIM_0000_bcd_SatFixed.fits")).values,
                       r.image, "repaired image");
    expect_same_pixels(testing::read_fits_image(product("SIM_0000_bunc_SatFixed.fits")).values,
                       r.uncertainty, "repaired uncertainty image");

    // Every modified pixel, in the table's order and with its values to the last digit
    // the table writes.
    const std::vector<std::string> modpix = data_lines(product("SIM_0000_bcd.modpix.tbl"));
    ASSERT_EQ(modpix.size(), r.modified.size());
    // Without this check an empty table and an empty result would pass the row loop without
    // comparing anything.
    ASSERT_GT(r.modified.size(), 0u);
    for (std::size_t k = 0; k < modpix.size(); ++k) {
        const ModifiedPixel& m = r.modified[k];
        // Rows are compared as the text the table writes, so the values must agree to the last
        // digit that is printed.
        EXPECT_EQ(modpix[k], modified_pixel_row(m.x, m.y, m.before, m.after)) << "row " << k;
    }
    EXPECT_EQ(r.pixels_modified, static_cast<int>(r.modified.size()));

    // A photometry row per repaired star.
    const std::vector<std::string> phot = data_lines(product("SIM_0000_bcd.phot.tbl"));
    ASSERT_EQ(phot.size(), r.photometry.size());
    EXPECT_EQ(r.stars_repaired, static_cast<int>(r.photometry.size()));
    EXPECT_GE(r.stars_repaired, 1);
    for (std::size_t k = 0; k < phot.size(); ++k)
        EXPECT_EQ(phot[k], source_row(r.photometry[k])) << "star " << k;

    // Every figure of every star of the loop: the record written from the result has the
    // command line's rows.
    const testing::TempDir out;
    const std::string written = out.file("memory.ecsv");
    write_star_record(written, RunDescription{}, r.stars);
    const std::vector<std::string> expected = data_lines(product("record.ecsv"));
    const std::vector<std::string> actual = data_lines(written);
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(expected[k], actual[k]) << k;
}

// The observer counts its calls; "verbose" is set because the log is expected to receive lines.
TEST_F(InMemoryRepair, TellsTheObserverOfEveryStarAndTheVerboseLog) {
    struct Watch : Observer {
        int stars = 0;
        int log_lines = 0;
        void star_done(const StarEntry&) override { ++stars; }
        void log(const std::string&) override { ++log_lines; }
    } watch;
    Settings settings;
    settings.set("verbose", "yes");
    const Result r = repair(frame_, stars_, psf_, settings, &watch);
    // Exactly one star_done call is expected per entry of the result's star list.
    EXPECT_EQ(watch.stars, static_cast<int>(r.stars.size()));
    EXPECT_GT(watch.log_lines, 0);
}

// Clearing the uncertainty must give an empty uncertainty result while the repaired image keeps
// the frame's pixel count.
TEST_F(InMemoryRepair, AFrameWithoutUncertaintyGivesNone) {
    frame_.uncertainty.clear();
    const Result r = repair(frame_, stars_, psf_);
    EXPECT_TRUE(r.uncertainty.empty());
    EXPECT_EQ(r.image.size(), frame_.pixels.size());
}

// Each case names itself, spoils one input in place and gives a piece of text the InputError
// message must contain.
struct BadInput {
    const char* name;
    void (*spoil)(Frame&, Psf&, Settings&);
    const char* message_part;
};

class InMemoryRepairRefuses : public InMemoryRepair,
                              public ::testing::WithParamInterface<BadInput> {};

// Only InputError is caught: a repair that returns normally reaches FAIL(), and an exception of
// any other type propagates out of the test, which gtest reports as an error.
TEST_P(InMemoryRepairRefuses, WithTheCommandLinesMessage) {
    Settings settings;
    GetParam().spoil(frame_, psf_, settings);
    try {
        repair(frame_, stars_, psf_, settings);
        FAIL() << "repaired " << GetParam().name;
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message_part), std::string::npos)
            << e.what();
    }
}

// 256 x 256 = 65536 pixels, so removing one leaves the 65535 the first message names.
INSTANTIATE_TEST_SUITE_P(
    Cases, InMemoryRepairRefuses,
    ::testing::Values(BadInput{"too few pixels",
                               [](Frame& f, Psf&, Settings&) { f.pixels.pop_back(); },
                               "65535 pixel values for an image of 256 x 256 pixels"},
                      BadInput{"uncertainty of another size",
                               [](Frame& f, Psf&, Settings&) { f.uncertainty.resize(10); },
                               "uncertainty image of 10 values"},
                      BadInput{"no exposure time",
                               [](Frame& f, Psf&, Settings&) {
                                   // The trailing space keeps longer keywords that begin with
                                   // EXPTIME; with the card gone, the expected message reports the
                                   // exposure time as 0.
                                   std::erase_if(f.header, [](const std::string& card) {
                                       return card.starts_with("EXPTIME ");
                                   });
                               },
                               "EXPTIME = 0 in the header"},
                      BadInput{"PSF of another channel",
                               [](Frame&, Psf& p, Settings&) {
                                   // The value is right-aligned so that the 2 falls in column 30,
                                   // the fixed format of a FITS header card.
                                   for (std::string& card : p.header)
                                       if (card.starts_with("CHNLNUM "))
                                           card = "CHNLNUM =                    2";
                               },
                               "is for channel 2 (CHNLNUM = 2)"},
                      BadInput{"colour correction asked",
                               [](Frame&, Psf&, Settings& s) { s.set("colorcorr_dir", "cc/"); },
                               "applies no colour correction"}),
    [](const ::testing::TestParamInfo<BadInput>& info) {
        // Spaces are replaced because gtest accepts only letters, digits and underscores in a
        // parameterised test's name.
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    });

}  // namespace
}  // namespace pixelsalvager::api
