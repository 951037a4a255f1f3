// The program as a user runs it: start-up, its products and its errors.

#include <gtest/gtest.h>

#include <filesystem>

#include "run/startup.h"
#include "support/irac_frame.h"
#include "support/param_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

using testing::ParamFileLayout;
using testing::ProgramResult;
using testing::TempDir;

// Sorts the names so two listings of the same folder compare equal as vectors whatever order the
// directory iterator yields; the tests compare a listing before and after a run to show that
// nothing new was written.
std::vector<std::string> files_in(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the program with the temporary folder as its working folder, so the relative names in the
// arguments and in the parameter file all resolve inside that folder.
ProgramResult run_in(const TempDir& dir, const std::vector<std::string>& args) {
    return testing::run_program(PIXELSALVAGER_BIN, args, dir.path().string());
}

// A working directory holding a small flat IRAC frame, its uncertainty image, a
// parameter file and star tables without stars (the 2MASS list of line 15 and a user
// table), so that the run ends after the star list.
struct Workspace {
    TempDir dir;
    // The default layout gives the helper's standard parameter file; passing with_unc false leaves
    // out r123_bunc.fits, which the quiet-mode test needs so that it can see the caution about the
    // missing file.
    explicit Workspace(ParamFileLayout layout = {}, bool with_unc = true) {
        testing::IracFrame frame;
        testing::write_fits_image(dir.file("r123_bcd.fits"), frame.nx, frame.ny,
                                  testing::flat_values(frame), testing::irac_keywords(frame));
        // Every uncertainty pixel is 0.5, one value for each of the nx times ny pixels of the
        // frame.
        if (with_unc)
            testing::write_fits_image(dir.file("r123_bunc.fits"), frame.nx, frame.ny,
                                      std::vector<float>(frame.nx * frame.ny, 0.5f));
        testing::write_text(dir.file("run.param"), testing::param_file_text(layout));
        // Each table holds only its column header line, so no star is read from either one.
        for (const char* table : {"stars.tbl", "my_stars.tbl"})
            testing::write_text(dir.file(table), "|    ra    |   dec    |  j_m  |  k_m  |\n");
    }
};

// Both help spellings and --version must exit with status 0, and the final files_in check shows
// the folder is still empty, so not even the run summary table was made.
TEST(Program, HelpAndVersionCreateNoFile) {
    TempDir dir;
    for (const char* option : {"-h", "--help"}) {
        const ProgramResult r = run_in(dir, {option});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("usage: pixelsalvager PARAMFILE"), std::string::npos);
        EXPECT_NE(r.out.find("28  optional: fit significance threshold"), std::string::npos);
    }
    const ProgramResult v = run_in(dir, {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "pixelsalvager June 12, 2008\n");
    EXPECT_TRUE(files_in(dir).empty());
}

// text_file names a plain-text file that is written before the run, for the case that needs a file
// which exists but is not a FITS image.
TEST(Program, InputErrorsGiveOneLineAndStatusOne) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        ParamFileLayout layout;
        const char* expected_error;
        const char* text_file = nullptr;  ///< a file of plain text written beforehand
    };
    ParamFileLayout short_file;
    short_file.keep_lines = 26;
    ParamFileLayout bad_number;
    bad_number.lines[13] = "one quarter";
    ParamFileLayout missing_bcd;
    missing_bcd.lines[1] = "absent_bcd.fits";
    ParamFileLayout not_fits;
    not_fits.lines[1] = "notes.fits";
    const Case cases[] = {
        {"no argument",
         {},
         {},
         "pixelsalvager: no parameter file given (usage: pixelsalvager PARAMFILE; see --help)"},
        {"missing parameter file",
         {"nope.param"},
         {},
         "nope.param: cannot open the parameter file (No such file or directory)"},
        {"short parameter file",
         {"run.param"},
         short_file,
         "run.param line 27: the file ends before the PSF image name for other instruments (27 "
         "lines are needed)"},
        {"not a number",
         {"run.param"},
         bad_number,
         "run.param line 13: expected a number (ratio limit), found 'one quarter'"},
        {"missing BCD image",
         {"run.param"},
         missing_bcd,
         "absent_bcd.fits: cannot open the BCD image of parameter line 1 (No such file or "
         "directory)"},
        {"BCD image that is not FITS",
         {"run.param"},
         not_fits,
         "notes.fits: cannot read the BCD image (not a FITS image with NAXIS1 and NAXIS2)",
         "notes.fits"},
    };
    // Each case gets a fresh Workspace, so files left by one case cannot change the result of the
    // next.
    for (const Case& c : cases) {
        Workspace ws(c.layout);
        if (c.text_file) testing::write_text(ws.dir.file(c.text_file), "observing notes\n");
        // The listing is taken after the optional text file is written, so that file does not
        // count as a new file made by the run.
        const auto before = files_in(ws.dir);
        const ProgramResult r = run_in(ws.dir, c.args);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, std::string(c.expected_error) + "\n") << c.name;
        // Even on an input error, the banner is still the first line on standard output.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), kBanner) << c.name;
        // No file is new: the run summary table is created only once the run is under way.
        EXPECT_EQ(files_in(ws.dir), before) << c.name;
    }
}

TEST(Program, NulCharacterInTheBcdNameStopsTheRunAndLeavesTheImageAlone) {
    // "r123_bcd.fits<NUL>x": read only up to the NUL, every product name would name the
    // BCD image itself.
    ParamFileLayout layout;
    // The explicit length of 15 keeps the NUL and the x after it: the 13 characters of
    // r123_bcd.fits, then the NUL, then x. Built from a plain char pointer, the string would stop
    // at the NUL.
    layout.lines[1] = std::string("r123_bcd.fits\0x", 15);
    Workspace ws(layout);
    const std::string image_before = testing::read_text(ws.dir.file("r123_bcd.fits"));
    const auto before = files_in(ws.dir);
    // A 60 s limit makes a hanging run fail the test instead of blocking the whole suite.
    const ProgramResult r =
        testing::run_program(PIXELSALVAGER_BIN, {"run.param"}, ws.dir.path().string(), 60);
    EXPECT_EQ(r.status, 1) << "-1: killed after 60 s";
    EXPECT_EQ(r.err,
              "run.param line 1: the BCD image name holds a NUL character, which no file name can "
              "hold\n");
    EXPECT_TRUE(testing::read_text(ws.dir.file("r123_bcd.fits")) == image_before)
        << "the BCD image was overwritten";
    auto after = files_in(ws.dir);
    // Unlike the input-error test above, the run summary table may appear here; every other file
    // must be exactly as it was before the run.
    std::erase(after, std::string(kSummaryTableName));
    EXPECT_EQ(after, before);
}

TEST(Program, RunSummaryTableThatCannotBeOpenedStopsTheRunWithStatusTwo) {
    // Status 2 (a product not written) is kept apart from status 1 (bad input).
    Workspace ws;
    // A folder that has the summary table's name makes opening it for appending fail with "Is a
    // directory", a failure to write a product and not bad input.
    std::filesystem::create_directory(ws.dir.file(kSummaryTableName));
    const ProgramResult r = run_in(ws.dir, {"run.param"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              std::string(kSummaryTableName) + ": cannot open for appending (Is a directory)\n");
    // No modified-pixel table exists afterwards, so the run stopped before writing any product.
    EXPECT_FALSE(std::filesystem::exists(ws.dir.file("r123_bcd.modpix.tbl")));
}

TEST(Program, DirectoryAsParameterFileIsNamedAsSuch) {
    Workspace ws;
    std::filesystem::create_directory(ws.dir.file("params"));
    const ProgramResult r = run_in(ws.dir, {"params"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "params: is a directory, not a parameter file\n");
}

// An earlier run's table is placed first, and then the BCD image is overwritten with nine bytes of
// text, so the image cannot be read.
TEST(Program, UnreadableBcdImageKeepsTheProductsOfAnEarlierRun) {
    ParamFileLayout layout;
    layout.lines[1] = "r123_bcd.fits";
    Workspace ws(layout);
    testing::write_text(ws.dir.file("r123_bcd.modpix.tbl"), "an earlier run's table\n");
    testing::write_text(ws.dir.file("r123_bcd.fits"), "truncated");
    const ProgramResult r = run_in(ws.dir, {"run.param"});
    EXPECT_EQ(r.status, 1);
    // The READIMAGE message goes to the console, while the one-line reason goes to standard error.
    EXPECT_NE(r.out.find("READIMAGE failed to read the NAXISn keywords.\n"), std::string::npos);
    EXPECT_EQ(
        r.err,
        "r123_bcd.fits: cannot read the BCD image (not a FITS image with NAXIS1 and NAXIS2)\n");
    // The earlier product keeps its text, so the failed run neither truncated nor replaced it.
    EXPECT_EQ(testing::read_text(ws.dir.file("r123_bcd.modpix.tbl")), "an earlier run's table\n");
    EXPECT_FALSE(std::filesystem::exists(ws.dir.file("log")));
}

TEST(Program, VerboseStartUpWritesItsHeadersExactly) {
    Workspace ws;
    const ProgramResult r = run_in(ws.dir, {"run.param"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(
        r.out.substr(0, r.out.find("reading image")),
        std::string(kBanner) + "\n** Verbose Mode On **\n warning:  color correction turned off\n");

    // The header lines are padded with blanks to fixed widths: 59 on the version line and 175 on
    // the column line. A run without stars writes n = 0 and npix = 0 in its row.
    const std::string summary = testing::read_text(ws.dir.file(kSummaryTableName));
    EXPECT_EQ(
        summary,
        "\\ Pixelsalvager summary file\n"
        "\\ version = June 12, 2008" +
            std::string(59, ' ') +
            "\n"
            "\\ where n == number of recovered sources; npix == total number of pixels modified\n"
            "| n |npix |   BCD,  log,  photometry table, recovered BCD" +
            std::string(175, ' ') +
            "|\n"
            "   0     0 r123_bcd.fits r123_bcd.phot.log r123_bcd.phot.tbl "
            "r123_bcd_SatFixed.fits\n");

    EXPECT_EQ(testing::read_text(ws.dir.file("r123_bcd.modpix.tbl")),
              "\\ Modified pixels for original image: r123_bcd.fits\n"
              "\\ Modified image == r123_bcd_SatFixed.fits\n"
              "|  i  |  j  |   original   |    modified  |\n");
    // The photometry table holds only the BCD name, padded with 79 blanks to 92 characters; the
    // log's first line has the same width.
    EXPECT_EQ(testing::read_text(ws.dir.file("r123_bcd.phot.tbl")),
              "\\ r123_bcd.fits" + std::string(79, ' ') + "\n");

    const std::string log = testing::read_text(ws.dir.file("log"));
    EXPECT_EQ(log.substr(0, log.find('\n')), "r123_bcd.fits" + std::string(79, ' '));
    // The flat frame is 64 by 64 and every pixel is 10, so the mean and median are 10 and the RMS
    // is 0.
    EXPECT_NE(log.find("\nImage info: \n  [  64  64] band =  1 exptime(sec) =   1.20 pscale =   "
                       "1.220 arcsec per pix\n"
                       "  gain (e-/dn) =    3.3000\n  fluxcon (MJy/sr/DN/s) =    0.1069\n"),
              std::string::npos);
    EXPECT_NE(
        log.find("\nimage statistics (mean,median,RMS):   10.0000  10.0000   0.0000 MJy/sr\n"),
        std::string::npos);
    // The 9-character star list name is padded with 51 blanks to 60 characters.
    EXPECT_NE(log.find("\n2mass stars file: stars.tbl" + std::string(51, ' ') + "\n"),
              std::string::npos);

    // A second run appends its row to the summary table without a second header.
    const ProgramResult again = run_in(ws.dir, {"run.param"});
    ASSERT_EQ(again.status, 0) << again.err;
    // rfind finds the end of the column header line, and the +2 steps past that "|\n". What
    // remains is the single data row, so the expected table is the first table with that row
    // repeated once.
    EXPECT_EQ(testing::read_text(ws.dir.file(kSummaryTableName)),
              summary + summary.substr(summary.rfind("|\n") + 2));
}

TEST(Program, QuietModeOpensNoLogAndNoPhotometryTable) {
    ParamFileLayout layout;
    layout.lines[3] = " -v";  // a leading blank: not the verbose switch
    // The uncertainty image is left out, so the run must report a caution and still go on.
    Workspace ws(layout, false);
    const ProgramResult r = run_in(ws.dir, {"run.param"});
    ASSERT_EQ(r.status, 0) << r.err;
    // In quiet mode the console holds only the banner, a blank line and the two display lines.
    EXPECT_EQ(r.out,
              std::string(kBanner) + "\n\ndisplay r123_bcd  1\ndisplay r123_bcd_SatFixed  2\n");
    // The missing uncertainty image is a caution on standard error, naming the file.
    EXPECT_EQ(r.err, "** caution: uncertainty image r123_bunc.fits does not exist\n");
    EXPECT_FALSE(std::filesystem::exists(ws.dir.file("log")));
    EXPECT_FALSE(std::filesystem::exists(ws.dir.file("r123_bcd.phot.tbl")));
    // The modified-pixel table is still written in quiet mode.
    EXPECT_TRUE(std::filesystem::exists(ws.dir.file("r123_bcd.modpix.tbl")));
}

TEST(Program, VerboseSwitchesAndTheirLines) {
    ParamFileLayout layout;
    layout.lines[3] = "-verbose";
    // The trailing blanks are dropped: the console echoes "my_stars.tbl" without them.
    layout.lines[2] = "my_stars.tbl   ";
    layout.lines[20] = "null and more";
    Workspace ws(layout);
    // Arguments after the parameter file are ignored, and the run still succeeds.
    const ProgramResult r = run_in(ws.dir, {"run.param", "ignored", "arguments"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("reading image")),
              std::string(kBanner) +
                  "\n** Verbose Mode On **\nInput table  my_stars.tbl\n warning:  color correction "
                  "turned off\n");
    const std::string log = testing::read_text(ws.dir.file("log"));
    EXPECT_NE(log.find("\n warning:  color correction turned off\n"), std::string::npos);
    EXPECT_NE(log.find("\nload user-supplied table\n"), std::string::npos);
    // The message about the user table goes both to the log and to the console.
    EXPECT_NE(r.out.find("\nload user-supplied table\n"), std::string::npos);
}

TEST(Program, BcdNameWithoutFitsEnding) {
    ParamFileLayout layout;
    layout.lines[1] = "r123_bcd";
    Workspace ws(layout);
    // The console echoes the name exactly as given, without the .fits ending.
    const ProgramResult r = run_in(ws.dir, {"run.param"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("reading image r123_bcd\n"), std::string::npos);
    // The first 51 characters run to the end of the image name, and they show that the table names
    // the image with .fits added.
    EXPECT_EQ(testing::read_text(ws.dir.file("r123_bcd.modpix.tbl")).substr(0, 51),
              "\\ Modified pixels for original image: r123_bcd.fits");
}

}  // namespace
}  // namespace pixelsalvager
