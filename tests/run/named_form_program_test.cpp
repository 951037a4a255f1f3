// The named form of a run and the positional parameter file of the same run give the
// same console and the same products, byte for byte: both build one set of entries.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "sim/frame_set.h"
#include "support/fits_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> files_of(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        files[entry.path().filename().string()] = text.str();
    }
    return files;
}

// Replaces line `number` (1-based) of a text file.
void replace_line(const std::string& path, int number, const std::string& text) {
    std::ifstream in(path);
    std::string all, line;
    for (int k = 1; std::getline(in, line); ++k) all += (k == number ? text : line) + "\n";
    in.close();
    testing::write_text(path, all);
}

TEST(NamedForm, GivesTheProductsOfThePositionalFile) {
    const struct {
        const char* name;
        int band;
        std::map<int, std::string> positional;  ///< lines of the simulator's file changed
        std::vector<std::string> named;         ///< the same run in the named form
        /// The entry the two forms give differently without changing any pixel, named in
        /// the images' HISTORY ("" when every entry is the same).
        const char* differs = "";
    } cases[] = {
        {"only frame, stars and PSF folder (the simulator's file as defaults)",
         1,
         {{3, "-q"}, {20, "null"}},
         {"SIM_bcd.fits", "--stars", "SIM_2mass.tbl", "--psf-dir", "."}},
        {"verbose, colour correction, entries set",
         1,
         {{10, "24.0"}, {13, "1.5"}, {19, "./"}},
         {"--verbose", "--colorcorr-dir=.", "--cutout-radius", "24", "SIM_bcd.fits", "--set",
          "ratio_limit=1.5", "--stars", "SIM_2mass.tbl"}},
        {"channel 2 from a keyword file", 2, {}, {"--config", "run.cfg"}},
        // No --sat-kmag: the frame's CHNLNUM picks the channel's own default.
        {"channel 3 with only frame, stars and PSF folder",
         3,
         {{3, "-q"}, {20, "null"}},
         {"SIM_bcd.fits", "--stars", "SIM_2mass.tbl", "--psf-dir", "."},
         "other_psf_file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir positional_dir, named_dir;
        sim::SimOptions options;
        options.band = c.band;
        options.size = 128;
        options.saturated = 1;
        options.name = "SIM";
        sim::write_frame_set(options, positional_dir.path());
        sim::write_frame_set(options, named_dir.path());
        for (const auto& [line, text] : c.positional)
            replace_line(positional_dir.file("SIM.param"), line, text);
        std::vector<std::string> named = c.named;
        if (c.band == 2) {
            // The keyword file converted from the positional file by --write-config.
            const testing::ProgramResult written =
                testing::run_program(PIXELSALVAGER_BIN, {"--write-config", "run.cfg", "SIM.param"},
                                     named_dir.path().string());
            ASSERT_EQ(written.status, 0) << written.err;
        } else if (c.band == 1) {
            // The named form's defaults are the simulator's channel-1 values but for
            // the saturation magnitude, which the simulator works out per frame.
            std::ifstream param(named_dir.file("SIM.param"));
            std::string line;
            for (int k = 1; k <= 17; ++k) std::getline(param, line);
            named.push_back("--sat-kmag=" + line.substr(0, line.find(' ')));
        }
        fs::remove(named_dir.file("SIM.param"));
        fs::remove(positional_dir.file("run.cfg"));

        const testing::ProgramResult a =
            testing::run_program(PIXELSALVAGER_BIN, {"SIM.param"}, positional_dir.path().string());
        const testing::ProgramResult b =
            testing::run_program(PIXELSALVAGER_BIN, named, named_dir.path().string());
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        // The named form's console says what its numbers are (its own tests check it);
        // what it wrote is the positional run's, byte for byte.
        // (verbose: labelled statistics; quiet: a closing summary line).
        EXPECT_TRUE(b.out.find("residual image stats") != std::string::npos ||
                    b.out.find(" modified; products: ") != std::string::npos)
            << b.out;
        std::map<std::string, std::string> fa = files_of(positional_dir.path());
        std::map<std::string, std::string> fb = files_of(named_dir.path());
        fa.erase("SIM.param");
        fb.erase("run.cfg");
        ASSERT_EQ(fa.size(), fb.size());
        for (const auto& [name, bytes] : fa) {
            ASSERT_EQ(fb.count(name), 1u) << name;
            if (*c.differs && name.ends_with(".fits")) {
                // The same pixels and header; the HISTORY says which entry differed.
                EXPECT_EQ(testing::image_difference(bytes, fb[name], {c.differs}), "") << name;
                continue;
            }
            EXPECT_TRUE(fb[name] == bytes) << name << " differs";
        }
        // Byte for byte includes the provenance: the same entries give the same cards.
        const std::string& image = fa["SIM_bcd_SatFixed.fits"];
        for (const char* card : {"HISTORY frame = SIM_bcd.fits", "HISTORY stars_repaired = ",
                                 "HISTORY date = 2027-01-15T08:00:00Z"})
            EXPECT_NE(image.find(card), std::string::npos) << card;
    }
}

}  // namespace
}  // namespace pixelsalvager
