// The end of a whole run on a simulated frame with no saturated star: the files the
// run leaves, what the repaired images hold, the closing lines of the console and the
// log, the run summary row, and what happens when a product cannot be written.

#include <fitsio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "products/run_summary.h"
#include "run/startup.h"
#include "sim/frame_set.h"
#include "support/fits_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

namespace fs = std::filesystem;
using testing::files_in;
using testing::lines_of;
using testing::ProgramResult;
using testing::read_text;
using testing::TempDir;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The simulated frame's names (the simulator's default prefix SIM_0000).
const std::string kBcd = "SIM_0000_bcd.fits";
const std::string kUnc = "SIM_0000_bunc.fits";
const std::string kFixed = "SIM_0000_bcd_SatFixed.fits";
const std::string kUncFixed = "SIM_0000_bunc_SatFixed.fits";
const std::string kModpix = "SIM_0000_bcd.modpix.tbl";
const std::string kPhotLog = "SIM_0000_bcd.phot.log";
const std::string kPhotTable = "SIM_0000_bcd.phot.tbl";
const std::string kLog = "log";
const std::string kSummary = kSummaryTableName;

/// Sets pixels (1-based) of the primary image of `path`.
struct PixelValue {
    long i, j;
    float value;
};
void set_pixels(const std::string& path, const std::vector<PixelValue>& pixels) {
    fitsfile* fptr = nullptr;
    int status = 0;
    fits_open_file(&fptr, path.c_str(), READWRITE, &status);
    for (const PixelValue& p : pixels) {
        long first[2] = {p.i, p.j};
        float value = p.value;
        fits_write_pix(fptr, TFLOAT, first, 1, &value, &status);
    }
    fits_close_file(fptr, &status);
    ASSERT_EQ(status, 0) << path;
}

// Values round the blank limit planted in the frame's corner, away from the
// statistics box and too faint to matter to any star: -500 is written as it is,
// -500.1 and -998 as blanks; -300 and -99 are bad pixels (at or below -99) that the
// colour correction leaves alone and the final image keeps.
const std::vector<PixelValue> kPlantedImage = {
    {3, 3, -500.0f}, {4, 3, -500.1f}, {5, 3, -998.0f}, {6, 3, -300.0f}, {7, 3, -99.0f}};
const std::vector<PixelValue> kPlantedUncertainty = {{3, 3, -500.0f}, {4, 3, -500.1f}};

/// A 64 x 64 channel-1 frame without saturated stars, with blank (NaN) patches and
/// the planted values, simulated once; every test works on a copy of it.
const fs::path& simulated_frame() {
    static TempDir frame;
    static const bool made = [] {
        sim::SimOptions options;
        options.seed = 11;
        options.size = 64;
        options.no_saturated = true;
        options.nan_patches = true;
        const sim::FrameSetSummary truth = sim::write_frame_set(options, frame.path());
        EXPECT_EQ(truth.names.bcd, kBcd);
        EXPECT_EQ(truth.names.uncertainty, kUnc);
        EXPECT_EQ(truth.saturated_stars, 0);
        EXPECT_GT(truth.blank_pixels, 0);
        set_pixels(frame.file(kBcd), kPlantedImage);
        set_pixels(frame.file(kUnc), kPlantedUncertainty);
        return true;
    }();
    (void)made;
    return frame.path();
}

/// A working directory holding a copy of the simulated frame set; `verbose` chooses
/// the mode through line 3 of its parameter file.
struct Workspace {
    TempDir dir;
    std::set<std::string> before;
    std::string param = "SIM_0000.param";

    explicit Workspace(bool verbose) {
        fs::copy(simulated_frame(), dir.path(), fs::copy_options::recursive);
        std::string text = read_text(dir.file(param));
        const std::size_t at = text.find("\n-v\n");
        EXPECT_NE(at, std::string::npos) << "the simulator's parameter file changed";
        if (!verbose && at != std::string::npos) text.replace(at, 4, "\n-q\n");
        testing::write_text(dir.file(param), text);
        before = files_in(dir.path());
    }

    /// Runs the program on the parameter file, `options` after it.
    ProgramResult run(const std::vector<std::string>& options = {}) const {
        std::vector<std::string> args{param};
        args.insert(args.end(), options.begin(), options.end());
        return testing::run_program(PIXELSALVAGER_BIN, args, dir.path().string());
    }

    /// The files the run added.
    std::set<std::string> new_files() const {
        std::set<std::string> added;
        for (const std::string& name : files_in(dir.path()))
            if (!before.contains(name)) added.insert(name);
        return added;
    }
};

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

/// Compares a written image with the values expected, bit for bit (negative infinity
/// included; a NaN expected is any NaN written); reports the first few differences.
void expect_image(const std::string& path, const std::vector<float>& expected) {
    const testing::FitsImageContent written = testing::read_fits_image(path, false);
    EXPECT_EQ(written.bitpix, testing::kFloatImage) << path;
    EXPECT_EQ(written.axes, (std::vector<long>{64, 64})) << path;
    ASSERT_EQ(written.values.size(), expected.size()) << path;
    int differences = 0;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const float w = written.values[k];
        const float e = expected[k];
        const bool same = std::isnan(e) ? std::isnan(w) : w == e;
        if (!same && ++differences <= 5)
            ADD_FAILURE() << path << " pixel (" << k % 64 + 1 << ", " << k / 64 + 1 << "): written "
                          << w << ", expected " << e;
    }
    EXPECT_EQ(differences, 0) << path;
}

/// The repaired image of a run that repaired nothing: the calibrated input image.
/// Reading holds a blank input pixel (NaN, or anything at or below -999) as -998; the
/// colour correction multiplies every pixel above -99 by the correction image; then a
/// value below -500 is written as `blank` (NaN unless the run was asked for -inf).
std::vector<float> expected_repaired_image(const Workspace& ws, float blank = kNaN) {
    const auto bcd = testing::read_fits_image(ws.dir.file(kBcd), false).values;
    const auto correction =
        testing::read_fits_image(ws.dir.file("ch1_photcorr_rj.fits"), false).values;
    EXPECT_EQ(bcd.size(), correction.size());
    std::vector<float> expected(bcd.size());
    for (std::size_t k = 0; k < bcd.size(); ++k) {
        float v = bcd[k];
        if (std::isnan(v) || v <= -999.0f)
            v = -998.0f;
        else if (v > -99.0f)
            v *= correction[k];
        expected[k] = v < -500.0f ? blank : v;
    }
    return expected;
}

/// The repaired uncertainty image when nothing was repaired: the input, a blank
/// (NaN) pixel held as -999, the blank rule applied with `blank`.
std::vector<float> expected_repaired_uncertainty(const Workspace& ws, float blank = kNaN) {
    auto values = testing::read_fits_image(ws.dir.file(kUnc), false).values;
    for (float& v : values) {
        if (std::isnan(v)) v = -999.0f;
        if (v < -500.0f) v = blank;
    }
    return values;
}

const std::string kModpixHeader =
    "\\ Modified pixels for original image: SIM_0000_bcd.fits\n"
    "\\ Modified image == SIM_0000_bcd_SatFixed.fits\n"
    "|  i  |  j  |   original   |    modified  |\n";

const std::string kSummaryRow =
    "   0     0 SIM_0000_bcd.fits SIM_0000_bcd.phot.log SIM_0000_bcd.phot.tbl "
    "SIM_0000_bcd_SatFixed.fits\n";

const std::string kDisplayLines =
    "\n"
    "display SIM_0000_bcd  1\n"
    "display SIM_0000_bcd_SatFixed  2\n";

TEST(FinalProducts, VerboseRunWritesEveryProductAndItsClosingLines) {
    Workspace ws(true);
    const ProgramResult r = ws.run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    EXPECT_EQ(ws.new_files(), (std::set<std::string>{kFixed, kUncFixed, kModpix, kLog, kPhotLog,
                                                     kPhotTable, kSummary}));
    // No star was repaired: the modified-pixel table holds its header only.
    EXPECT_EQ(read_text(ws.dir.file(kModpix)), kModpixHeader);

    expect_image(ws.dir.file(kFixed), expected_repaired_image(ws));
    expect_image(ws.dir.file(kUncFixed), expected_repaired_uncertainty(ws));
    // The repaired image carries the BCD image's header and the repair's COMMENT card,
    // followed only by the run's provenance (HISTORY cards).
    auto cards = testing::read_header_cards(ws.dir.file(kFixed));
    ASSERT_FALSE(cards.empty());
    EXPECT_EQ(cards.back().rfind("HISTORY pixels_modified = 0", 0), 0u) << cards.back();
    while (!cards.empty() && cards.back().rfind("HISTORY ", 0) == 0) cards.pop_back();
    ASSERT_FALSE(cards.empty());
    EXPECT_NE(cards.back().find("IRAC saturation-rectified BCD"), std::string::npos);
    EXPECT_EQ(testing::find_card(cards, "CHNLNUM"),
              testing::find_card(testing::read_header_cards(ws.dir.file(kBcd)), "CHNLNUM"));

    const std::string log = read_text(ws.dir.file(kLog));
    EXPECT_EQ(read_text(ws.dir.file(kPhotLog)), log) << "the log copy differs from the log";
    EXPECT_TRUE(ends_with(log,
                          "\n"
                          "\n"
                          "\n"
                          "modified BCD: SIM_0000_bcd_SatFixed.fits\n"
                          "photometry: SIM_0000_bcd.phot.tbl\n"
                          "modified pixel map: SIM_0000_bcd.modpix.tbl\n"
                          "log: SIM_0000_bcd.phot.log\n"))
        << log.substr(log.size() > 400 ? log.size() - 400 : 0);

    EXPECT_TRUE(ends_with(r.out,
                          "\n"
                          "\n"
                          "****************************************\n"
                          "** writing to disk improved BCD image **\n"
                          "improved BCD: SIM_0000_bcd_SatFixed.fits\n"
                          "****************************************\n"
                          "\n"
                          "see the log file: SIM_0000_bcd.phot.log\n"
                          "see the phot file: SIM_0000_bcd.phot.tbl\n" +
                              kDisplayLines))
        << r.out.substr(r.out.size() > 600 ? r.out.size() - 600 : 0);

    EXPECT_EQ(read_text(ws.dir.file(kSummary)), summary_table_header() + kSummaryRow);
    // A second run in the same directory adds its own row under the same header.
    ASSERT_EQ(ws.run().status, 0);
    EXPECT_EQ(read_text(ws.dir.file(kSummary)), summary_table_header() + kSummaryRow + kSummaryRow);
}

TEST(FinalProducts, QuietRunWritesTheImagesAndTheModifiedPixelTableOnly) {
    Workspace ws(false);
    const ProgramResult r = ws.run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // The run summary table is opened (and given its header) by every run; only a
    // verbose run adds a row.
    EXPECT_EQ(ws.new_files(), (std::set<std::string>{kFixed, kUncFixed, kModpix, kSummary}));
    EXPECT_EQ(read_text(ws.dir.file(kSummary)), summary_table_header());
    EXPECT_EQ(read_text(ws.dir.file(kModpix)), kModpixHeader);
    expect_image(ws.dir.file(kFixed), expected_repaired_image(ws));
    expect_image(ws.dir.file(kUncFixed), expected_repaired_uncertainty(ws));

    EXPECT_TRUE(ends_with(r.out, "\n" + kDisplayLines)) << r.out;
    EXPECT_EQ(r.out.find("improved BCD"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("see the log file"), std::string::npos) << r.out;
}

// Blank input pixels (the frame's NaN patches, the planted -998 and -500.1) come out
// as NaN, the FITS mark of an undefined float pixel; --blank-value -inf keeps the
// earlier negative infinity. Every other pixel is the same in both runs.
TEST(FinalProducts, BlankPixelsAreNanOrNegativeInfinityWhenAskedFor) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        float blank;
    };
    const Case cases[] = {
        {"by default", {}, kNaN},
        {"--blank-value nan", {"--blank-value", "nan"}, kNaN},
        {"--blank-value -inf", {"--blank-value", "-inf"}, -kInf},
    };
    for (const Case& c : cases) {
        Workspace ws(false);
        const ProgramResult r = ws.run(c.options);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.name;
        const std::vector<float> expected = expected_repaired_image(ws, c.blank);
        // The frame has blanks to show: its NaN patches and the planted values.
        EXPECT_GT(std::count_if(expected.begin(), expected.end(),
                                [](float v) { return !std::isfinite(v); }),
                  10)
            << c.name;
        expect_image(ws.dir.file(kFixed), expected);
        expect_image(ws.dir.file(kUncFixed), expected_repaired_uncertainty(ws, c.blank));
        // No negative infinity is left when NaN is asked for.
        if (std::isnan(c.blank))
            for (const std::string& file : {kFixed, kUncFixed}) {
                const auto values = testing::read_fits_image(ws.dir.file(file), false).values;
                EXPECT_EQ(std::count(values.begin(), values.end(), -kInf), 0) << c.name << file;
            }
    }
}

TEST(FinalProducts, AnUnknownBlankValueIsRefusedInOneLineBeforeAnyProduct) {
    Workspace ws(true);
    const ProgramResult r = ws.run({"--blank-value", "zero"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pixelsalvager: --blank-value takes nan or -inf, not 'zero'\n");
    EXPECT_EQ(ws.new_files(), (std::set<std::string>{}));
}

// The fit's trial positions shared among threads give the same products, byte for byte,
// and the same console, on a frame with saturated stars to repair (verbose: the log, the
// tables and the residual images too); a thread count that is not a whole number from 1
// to 256 is refused before any product.
TEST(FinalProducts, ThreadsChangeNoProduct) {
    TempDir frame;
    sim::SimOptions options;
    options.seed = 6;
    options.size = 128;
    options.saturated = 3;
    sim::write_frame_set(options, frame.path());
    std::map<std::string, std::string> products;
    std::string console;
    for (const char* threads : {"1", "2", "3"}) {
        TempDir run;
        fs::copy(frame.path(), run.path(), fs::copy_options::recursive);
        const ProgramResult r = testing::run_program(
            PIXELSALVAGER_BIN, {"SIM_0000.param", "--threads", threads}, run.path().string());
        ASSERT_EQ(r.status, 0) << threads << ": " << r.err;
        std::map<std::string, std::string> written;
        for (const std::string& name : files_in(run.path()))
            // The run summary's row holds the date and time of the run.
            if (name != kSummary) written[name] = read_text(run.file(name));
        if (products.empty()) {
            products = written;
            console = r.out;
            EXPECT_NE(products[kModpix].find("\n", kModpixHeader.size() - 1), std::string::npos)
                << "no star was repaired";
            continue;
        }
        EXPECT_EQ(r.out, console) << threads << " threads";
        EXPECT_EQ(written.size(), products.size()) << threads << " threads";
        for (const auto& [name, bytes] : products)
            EXPECT_TRUE(written[name] == bytes) << threads << " threads: " << name;
    }
    Workspace refused(false);
    const ProgramResult r = refused.run({"--threads", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pixelsalvager: --threads takes a whole number from 1 to 256, not '0'\n");
    EXPECT_EQ(refused.new_files(), (std::set<std::string>{}));
}

// Products go in place all together or not at all: a product that cannot be put in
// place is named, and no product of the run replaces anything.
TEST(FinalProducts, AProductThatCannotBePutInPlaceIsNamedAndNoneIsReplaced) {
    struct Case {
        const char* name;
        bool verbose;
        std::string blocked;  // a directory stands at this product's name
    };
    const Case cases[] = {
        {"repaired image", true, kFixed},
        {"repaired image, quiet mode", false, kFixed},
        {"repaired uncertainty image", true, kUncFixed},
        {"log", true, kLog},
        {"log copy", true, kPhotLog},
        {"photometry table", true, kPhotTable},
        {"modified-pixel table", true, kModpix},
    };
    for (const Case& c : cases) {
        Workspace ws(c.verbose);
        fs::create_directory(ws.dir.file(c.blocked));
        ws.before.insert(c.blocked);
        const ProgramResult r = ws.run();

        EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err, c.blocked + ": is a directory, not replaced by the product\n" +
                             "pixelsalvager: no product was put in place; those of an earlier " +
                             "run are unchanged\n")
            << c.name;
        // The directory is left as it was, and only the run summary table (created
        // once the run was under way, without a row) is new.
        EXPECT_TRUE(fs::is_directory(ws.dir.file(c.blocked))) << c.name;
        EXPECT_TRUE(fs::is_empty(ws.dir.file(c.blocked))) << c.name;
        EXPECT_EQ(ws.new_files(), std::set<std::string>{kSummary}) << c.name;
        EXPECT_EQ(read_text(ws.dir.file(kSummary)), summary_table_header()) << c.name;
        EXPECT_TRUE(ends_with(r.out, kDisplayLines)) << c.name;
    }
}

}  // namespace
}  // namespace pixelsalvager
