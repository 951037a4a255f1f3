// Inputs as astronomers have them, run as a new user would: a wide star table, a
// gzip-compressed frame, an optional input named but missing. Each either gives the
// products of the plain input, byte for byte, or is told on standard error and in the
// record.

#include <fitsio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/frame_set.h"
#include "support/fits_fixture.h"
#include "support/run_program.h"
#include "support/simulated_run.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

namespace fs = std::filesystem;

/// Replaces line `line` (1-based) of a text file.
void set_line(const std::string& path, int line, const std::string& text) {
    std::string content = testing::read_text(path);
    std::size_t begin = 0;
    for (int k = 1; k < line; ++k) begin = content.find('\n', begin) + 1;
    content.replace(begin, content.find('\n', begin) - begin, text);
    testing::write_text(path, content);
}

/// Writes a gzip-compressed copy of a FITS file (CFITSIO compresses a file whose name
/// ends in ".gz" as it closes it) and removes the original.
void compress(const fs::path& path) {
    const std::string gz = path.string() + ".gz";
    fitsfile* in = nullptr;
    fitsfile* out = nullptr;
    int status = 0;
    fits_open_file(&in, path.c_str(), READONLY, &status);
    fits_create_file(&out, gz.c_str(), &status);
    fits_copy_file(in, out, 1, 1, 1, &status);
    fits_close_file(out, &status);
    fits_close_file(in, &status);
    ASSERT_EQ(status, 0) << path;
    // A gzip stream starts with the bytes 1f 8b.
    ASSERT_EQ(testing::read_text(gz).substr(0, 2), "\x1f\x8b");
    fs::remove(path);
}

/// A simulated frame set with saturated stars, run quietly (line 3 blank).
struct FrameSet : testing::SimulatedFrame {
    FrameSet() : SimulatedFrame(testing::sim_options(7, 3)) {
        set_line(file(truth.names.param), 3, "");
    }
    testing::ProgramResult run(const std::vector<std::string>& extra = {}) const {
        return SimulatedFrame::run(extra, 300);
    }
};

/// The modified-pixel table without its first line (which names the input image).
std::string modpix_rows(const std::string& path) {
    const std::string text = testing::read_text(path);
    return text.substr(text.find('\n') + 1);
}

// A frame given as X_bcd.fits.gz gives the products of X_bcd.fits, named from the stem
// without ".gz"; its uncertainty image is taken compressed or not.
TEST(InputMistakes, CompressedFrameGivesTheProductsOfThePlainOne) {
    FrameSet plain;
    const std::string stem = plain.stem();
    const std::string unc_stem = stem.substr(0, stem.size() - 3) + "bunc";
    ASSERT_EQ(plain.run().status, 0);
    const std::string fixed = testing::read_text(plain.file(stem + "_SatFixed.fits"));
    const std::string unc_fixed = testing::read_text(plain.file(unc_stem + "_SatFixed.fits"));
    const std::string rows = modpix_rows(plain.file(stem + ".modpix.tbl"));
    ASSERT_GT(rows.size(), 200u);  // stars were repaired

    for (const bool unc_compressed : {false, true}) {
        SCOPED_TRACE(unc_compressed ? "uncertainty image compressed" : "uncertainty image plain");
        FrameSet set;
        compress(set.file(set.truth.names.bcd));
        if (unc_compressed) compress(set.file(set.truth.names.uncertainty));
        set_line(set.file(set.truth.names.param), 1, set.truth.names.bcd + ".gz");
        const testing::ProgramResult r = set.run();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The images' HISTORY names the frame as it was given.
        EXPECT_EQ(testing::image_difference(testing::read_text(set.file(stem + "_SatFixed.fits")),
                                            fixed, {"frame"}),
                  "");
        EXPECT_EQ(
            testing::image_difference(testing::read_text(set.file(unc_stem + "_SatFixed.fits")),
                                      unc_fixed, {"frame"}),
            "");
        EXPECT_EQ(modpix_rows(set.file(stem + ".modpix.tbl")), rows);
        const std::string table = testing::read_text(set.file(stem + ".modpix.tbl"));
        EXPECT_EQ(table.substr(0, table.find('\n') + 1),
                  "\\ Modified pixels for original image: " + stem + ".fits.gz\n");
        EXPECT_FALSE(fs::exists(set.file(set.truth.names.bcd + ".gz.fits")));
    }
}

// A star table whose magnitude columns lie past character 272 of its lines (an IRSA
// download with more columns) repairs the stars of the narrow table, not every star
// with K taken as 0.
TEST(InputMistakes, WideStarTableRepairsTheStarsOfTheNarrowOne) {
    FrameSet narrow;
    ASSERT_EQ(narrow.run().status, 0);
    const std::string stem = narrow.stem();
    const std::string rows = modpix_rows(narrow.file(stem + ".modpix.tbl"));

    FrameSet wide;
    const std::string list = wide.file(wide.truth.names.star_list);
    // A first column 300 characters wide: every other column moves past 272.
    std::string text;
    const std::string original = testing::read_text(list);
    for (std::size_t at = 0; at < original.size();) {
        const std::size_t end = original.find('\n', at);
        const std::string line = original.substr(at, end - at);
        if (!line.empty() && line[0] == '|')
            text += "| wide" + std::string(300, ' ') + line + "\n";
        else if (!line.empty() && line[0] == '\\')
            text += line + "\n";
        else
            text += "  w" + std::string(303, ' ') + line + "\n";
        at = end + 1;
    }
    testing::write_text(list, text);
    ASSERT_EQ(wide.run().status, 0);
    EXPECT_EQ(modpix_rows(wide.file(stem + ".modpix.tbl")), rows);
}

// A colour-correction folder that does not exist: the run goes on uncorrected, and a
// caution naming the file and its parameter line goes to standard error (where the
// batch takes a frame's message from) and into the record's header.
TEST(InputMistakes, MissingCorrectionFolderIsCautionedOnStandardErrorAndInTheRecord) {
    FrameSet set;
    set_line(set.file(set.truth.names.param), 20, "nodir/");
    const testing::ProgramResult r = set.run({"--record", "stars.ecsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string caution =
        "** caution: nodir/ch1_photcorr_rj.fits: no such file (the colour-correction image, "
        "after the prefix 'nodir/' of parameter line 20); no colour correction is applied";
    EXPECT_EQ(r.err, caution + "\n");
    EXPECT_EQ(r.out.find("applying multiplicative correction"), std::string::npos);
    const std::string record = testing::read_text(set.file("stars.ecsv"));
    EXPECT_NE(record.find("\n#   cautions:\n#   - \"" + caution + "\"\n"), std::string::npos)
        << record.substr(0, 3000);
}

}  // namespace
}  // namespace pixelsalvager
