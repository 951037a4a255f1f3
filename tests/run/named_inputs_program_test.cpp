// Whole runs given their inputs and products by name: the star list as downloaded
// (--stars, --columns) gives the products of the parameter file's 2MASS list byte for
// byte, and --out puts every product into a folder of its own, so that a frame in a
// folder the run cannot write to (a read-only archive) can be repaired.

#include <fitsio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/frame_set.h"
#include "support/fits_fixture.h"
#include "support/run_program.h"
#include "support/star_table_forms.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

/// A verbose simulated frame set (so that every product is written, the stars' own
/// tables and residual images too) with saturated stars to repair.
sim::FrameSetSummary simulated_frame(const fs::path& dir) {
    sim::SimOptions options;
    options.seed = 11;
    options.size = 128;
    options.saturated = 2;
    return sim::write_frame_set(options, dir);
}

/// The files in `dir` but those of `leave_out`, each with its bytes.
std::map<std::string, std::string> files_with_bytes(const fs::path& dir,
                                                    const std::set<std::string>& leave_out = {}) {
    std::map<std::string, std::string> files;
    for (const std::string& name : testing::files_in(dir))
        if (!leave_out.contains(name)) files[name] = testing::read_text((dir / name).string());
    return files;
}

// ---------------------------------------------------------------- --stars, --columns

struct FormRun {
    const char* name;
    const char* file;  ///< the downloaded table's name
    std::string (*text)(const std::string& plain);
    const char* columns;  ///< --columns, or nullptr
};

const testing::Renames kVizierNames = {
    {"ra", "RAJ2000"}, {"dec", "DEJ2000"}, {"j_m", "Jmag"}, {"k_m", "Kmag"}};

const FormRun kForms[] = {
    {"ipac_after_150_keyword_lines", "2mass_all_columns.tbl",
     [](const std::string& plain) { return testing::ipac_after_preamble(plain, 150); }, nullptr},
    {"csv", "2mass.csv",
     [](const std::string& plain) { return testing::csv_table(testing::pipe_table_of(plain)); },
     nullptr},
    {"ecsv", "2mass.ecsv",
     [](const std::string& plain) {
         return testing::ecsv_table(testing::pipe_table_of(plain), ' ');
     },
     nullptr},
    {"ecsv_with_vizier_names", "vizier.ecsv",
     [](const std::string& plain) {
         return testing::ecsv_table(testing::pipe_table_of(plain), ',', kVizierNames);
     },
     "ra=RAJ2000,dec=DEJ2000,j_m=Jmag,k_m=Kmag"},
};

TEST(DownloadedStarsProgram, EveryFormGivesTheProductsOfThePlainList) {
    TempDir plain_dir;
    const sim::FrameSetSummary truth = simulated_frame(plain_dir.path());
    const std::set<std::string> inputs = testing::files_in(plain_dir.path());
    const testing::ProgramResult plain =
        testing::run_program(PIXELSALVAGER_BIN, {truth.names.param}, plain_dir.path().string());
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::map<std::string, std::string> expected = files_with_bytes(plain_dir.path(), inputs);
    // The repaired images, the tables, the log and its copy, and each star's files.
    ASSERT_GE(expected.size(), 7u);
    const std::string plain_list = testing::read_text(plain_dir.file(truth.names.star_list));

    for (const FormRun& form : kForms) {
        SCOPED_TRACE(form.name);
        TempDir dir;
        for (const std::string& name : inputs)
            fs::copy_file(plain_dir.path() / name, dir.path() / name);
        // Line 15's list is gone: the run can only have read the table given.
        fs::remove(dir.path() / truth.names.star_list);
        testing::write_text(dir.file(form.file), form.text(plain_list));
        std::vector<std::string> args = {truth.names.param, "--stars", form.file};
        if (form.columns) args.insert(args.end(), {"--columns", form.columns});
        const testing::ProgramResult run =
            testing::run_program(PIXELSALVAGER_BIN, args, dir.path().string());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, plain.out);
        std::set<std::string> form_inputs = inputs;
        form_inputs.erase(truth.names.star_list);
        form_inputs.insert(form.file);
        const std::map<std::string, std::string> got = files_with_bytes(dir.path(), form_inputs);
        ASSERT_EQ(got.size(), expected.size());
        for (const auto& [name, bytes] : expected) {
            ASSERT_TRUE(got.contains(name)) << name;
            // The images' HISTORY names the star table read and its column names.
            if (name.ends_with(".fits"))
                EXPECT_EQ(testing::image_difference(got.at(name), bytes, {"stars", "columns"}), "")
                    << name;
            else
                EXPECT_TRUE(got.at(name) == bytes) << name << " differs";
        }
    }
}

TEST(DownloadedStarsProgram, UnusableTablesStopTheRunWithOneLine) {
    TempDir dir;
    const sim::FrameSetSummary truth = simulated_frame(dir.path());
    const std::set<std::string> inputs = testing::files_in(dir.path());
    testing::write_text(dir.file("vizier.csv"), "RAJ2000,DEJ2000,Jmag,Kmag\n150.0,30.0,8.0,6.0\n");
    testing::write_text(dir.file("bad.csv"), "ra,dec,j_m,k_m\n150.0,30.0,8.0,6.0\n150.0,x,8,6\n");
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--stars", "vizier.csv"},
         "vizier.csv: no column named ra, dec, k_m (expected ra, dec, k_m and, if present, j_m; "
         "found RAJ2000, DEJ2000, Jmag, Kmag; names are case-sensitive; --columns "
         "ra=NAME,dec=NAME,j_m=NAME,k_m=NAME gives other names)\n"},
        {{"--stars", "vizier.csv", "--columns", "ra=RAJ2000,dec=DEJ2000,k_m=kmag"},
         "vizier.csv: no column named kmag (expected RAJ2000, DEJ2000, kmag and, if present, "
         "j_m; found RAJ2000, DEJ2000, Jmag, Kmag; names are case-sensitive; --columns "
         "ra=NAME,dec=NAME,j_m=NAME,k_m=NAME gives other names)\n"},
        {{"--stars", "bad.csv"}, "bad.csv line 3: dec value 'x' is not a number\n"},
        {{"--stars", "absent.csv"}, "absent.csv: no such star table (the star list of --stars)\n"},
        {{"--stars", "bad.csv", "--columns", "ra"},
         "--columns ra: 'ra' is not NAME=COLUMN (as ra=RAJ2000,dec=DEJ2000,j_m=Jmag,k_m=Kmag)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {truth.names.param};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const testing::ProgramResult run =
            testing::run_program(PIXELSALVAGER_BIN, args, dir.path().string());
        EXPECT_EQ(run.status, 1) << c.error;
        EXPECT_EQ(run.err, c.error);
    }
    // No product of a refused run; the tables written above are the only new files.
    std::set<std::string> now = testing::files_in(dir.path());
    now.erase("vizier.csv");
    now.erase("bad.csv");
    for (const std::string& name : now)
        EXPECT_TRUE(inputs.contains(name) || name == "Pixelsalvager.meta.tbl" || name == "log")
            << name;
}

// ---------------------------------------------------------------- --out

/// Makes the folder read-only for the test and writable again when it ends (so that
/// TempDir can remove it).
struct ReadOnlyFolder {
    fs::path dir;
    explicit ReadOnlyFolder(fs::path d) : dir(std::move(d)) {
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec);
    }
    ~ReadOnlyFolder() { fs::permissions(dir, fs::perms::owner_all); }
};

TEST(ProductFolder, AReadOnlyArchiveIsRepairedIntoTheFolderGiven) {
    // The reference: the same frame repaired beside its inputs.
    TempDir reference;
    const sim::FrameSetSummary truth = simulated_frame(reference.path());
    const std::set<std::string> inputs = testing::files_in(reference.path());
    const testing::ProgramResult plain =
        testing::run_program(PIXELSALVAGER_BIN, {truth.names.param}, reference.path().string());
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::map<std::string, std::string> expected = files_with_bytes(reference.path(), inputs);

    TempDir work;
    const fs::path archive = work.path() / "archive";
    simulated_frame(archive);
    const std::map<std::string, std::string> archive_before = files_with_bytes(archive);
    // A folder two levels down that does not exist yet: made as mkdir -p makes it.
    const fs::path out = work.path() / "results" / "frame1";
    testing::ProgramResult run;
    {
        const ReadOnlyFolder read_only(archive);
        // Run from inside the archive, so the working folder is read-only too (for root,
        // who may write anyway, the comparison of the archive below still tells).
        run = testing::run_program(PIXELSALVAGER_BIN, {truth.names.param, "--out", out.string()},
                                   archive.string());
    }
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(files_with_bytes(archive), archive_before)
        << "something was written beside the inputs";

    const std::map<std::string, std::string> got = files_with_bytes(out);
    std::set<std::string> got_names, expected_names;
    for (const auto& [name, bytes] : got) got_names.insert(name);
    for (const auto& [name, bytes] : expected) expected_names.insert(name);
    // Every product: images, tables, the log, its copy, the stars' files, the run summary.
    EXPECT_EQ(got_names, expected_names);
    EXPECT_TRUE(got_names.contains("Pixelsalvager.meta.tbl"));
    EXPECT_TRUE(got_names.contains("log"));
    // The images, the photometry table and the stars' own files are the same bytes;
    // the modified-pixel table, the log (and its copy) and the run summary name the
    // products where they are.
    const std::string base = truth.names.bcd.substr(0, truth.names.bcd.size() - 5);
    const std::set<std::string> naming_paths = {base + ".modpix.tbl", base + ".phot.log", "log",
                                                "Pixelsalvager.meta.tbl"};
    for (const auto& [name, bytes] : expected) {
        if (got.contains(name) && !naming_paths.contains(name)) {
            EXPECT_TRUE(got.at(name) == bytes) << name << " differs";
        }
    }
    const std::string modpix = got.at(base + ".modpix.tbl");
    EXPECT_NE(modpix.find("\\ Modified image == " + (out / base).string() + "_SatFixed.fits\n"),
              std::string::npos);
}

TEST(ProductFolder, ProductsInTheFolderMustNotMeetInputsOrEachOther) {
    TempDir dir;
    const sim::FrameSetSummary truth = simulated_frame(dir.path());
    const std::string base = truth.names.bcd.substr(0, truth.names.bcd.size() - 5);
    testing::write_text(dir.file("a_file"), "not a folder\n");
    const struct {
        std::vector<std::string> args;
        const char* error_start;
    } cases[] = {
        // The record given into the folder under the repaired image's name.
        {{"--out", "results", "--record", "results/" + base + "_SatFixed.fits"}, "results/"},
        // The folder is the input folder: the products are those of a run without --out,
        // and the record may not take an input's name.
        {{"--out", ".", "--record", truth.names.bcd}, ""},
        {{"--out", "a_file"}, "--out a_file: not a folder"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {truth.names.param};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const testing::ProgramResult run =
            testing::run_program(PIXELSALVAGER_BIN, args, dir.path().string());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(run.err.starts_with(c.error_start)) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "results" / (base + "_SatFixed.fits")));
}

TEST(ProductFolder, ARunRefusedAtImageSetUpTakesAwayTheFoldersItMade) {
    TempDir dir;
    const sim::FrameSetSummary truth = simulated_frame(dir.path());
    // A channel no IRAC frame has: the image set-up refuses the frame, after start-up
    // made the product folder and (verbose) opened the log in it.
    {
        fitsfile* fptr = nullptr;
        int status = 0;
        fits_open_diskfile(&fptr, dir.file(truth.names.bcd).c_str(), READWRITE, &status);
        fits_update_key_lng(fptr, "CHNLNUM", 7, "not an IRAC channel", &status);
        fits_close_file(fptr, &status);
        ASSERT_EQ(status, 0);
    }
    fs::create_directory(dir.path() / "existing");
    const struct {
        const char* name;
        std::string out;
        const char* stays;  ///< the folder that must still be there, or ""
    } cases[] = {
        {"two levels made", "made/deeper", ""},
        {"one level made inside a folder that was there", "existing/made", "existing"},
        {"a folder that was there, empty", "existing", "existing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ProgramResult run = testing::run_program(
            PIXELSALVAGER_BIN, {truth.names.param, "--out", c.out}, dir.path().string());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("CHNLNUM = 7"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir.path() / "made")) << "a folder the run made is left";
        if (*c.stays) {
            EXPECT_TRUE(fs::is_directory(dir.path() / c.stays));
            EXPECT_TRUE(fs::is_empty(dir.path() / c.stays));
        }
    }
}

}  // namespace
}  // namespace pixelsalvager
