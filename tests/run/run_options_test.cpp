// The options after the parameter file.

#include "run/run_options.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

/// Arguments the parser refuses, with its message.
struct Refusal {
    std::vector<const char*> args;
    const char* message;
};

void expect_refusals(const std::vector<Refusal>& cases) {
    for (const auto& c : cases) {
        try {
            parse_run_options(static_cast<int>(c.args.size()), c.args.data());
            ADD_FAILURE() << c.message;
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(RunOptions, PsfCalibrationWithAndWithoutItsTable) {
    const struct {
        std::vector<const char*> args;
        bool calibrate;
        const char* file;
    } cases[] = {
        {{"pixelsalvager", "p.param"}, false, ""},
        {{"pixelsalvager", "p.param", "--psf-calibration"}, true, ""},
        {{"pixelsalvager", "p.param", "--psf-calibration", "c.ecsv"}, true, "c.ecsv"},
        // An option that follows is not taken for the table; others' options are left.
        {{"pixelsalvager", "p.param", "--psf-calibration", "--record", "r"}, true, ""},
        {{"pixelsalvager", "p.param", "--record", "r", "--psf-calibration", "c"}, true, "c"},
        // The parameter file itself is never an option.
        {{"pixelsalvager", "--psf-calibration"}, false, ""},
    };
    for (const auto& c : cases) {
        const RunOptions o = parse_run_options(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(o.psf_calibration, c.calibrate) << c.args.size();
        EXPECT_EQ(o.psf_calibration_file, c.file) << c.args.size();
    }
}

TEST(RunOptions, CalibrationOnlyModesTakeTheirFilesAndTables) {
    testing::TempDir dir;
    testing::write_text(dir.file("list"), "a.ecsv\r\n\n  \nsub/b.ecsv\n");
    const std::string list = "@" + dir.file("list");
    const struct {
        std::vector<const char*> args;
        const char* stars;
        const char* curve;
        std::vector<std::string> tables;
    } cases[] = {
        {{"p", "p.param", "--psf-calibration-stars", "s.ecsv"}, "s.ecsv", "", {}},
        {{"p", "p.param", "--psf-calibration-combine", "c.ecsv", "x.ecsv", "y.ecsv"},
         "",
         "c.ecsv",
         {"x.ecsv", "y.ecsv"}},
        // A list file stands for its lines (CR and blank lines dropped), in place.
        {{"p", "p.param", "--psf-calibration-combine", "c.ecsv", "x.ecsv", list.c_str(), "z"},
         "",
         "c.ecsv",
         {"x.ecsv", "a.ecsv", "sub/b.ecsv", "z"}},
        // The tables end at the next option.
        {{"p", "p.param", "--psf-calibration-combine", "c.ecsv", "x.ecsv", "--other", "y"},
         "",
         "c.ecsv",
         {"x.ecsv"}},
    };
    for (const auto& c : cases) {
        const RunOptions o = parse_run_options(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(o.calibration_stars_path, c.stars);
        EXPECT_EQ(o.combined_curve_path, c.curve);
        EXPECT_EQ(o.calibration_tables, c.tables);
        EXPECT_TRUE(o.calibration_only());
        EXPECT_FALSE(o.psf_calibration);
    }
}

TEST(RunOptions, CalibrationOnlyModesRefuseWhatTheyCannotDo) {
    const std::vector<Refusal> cases = {
        {{"p", "p.param", "--psf-calibration-stars"},
         "pixelsalvager: --psf-calibration-stars needs a file name"},
        {{"p", "p.param", "--psf-calibration-combine", "c.ecsv"},
         "pixelsalvager: --psf-calibration-combine needs the curve's file and the calibration "
         "star tables to pool"},
        {{"p", "p.param", "--psf-calibration-combine", "c.ecsv", "@no/such/list"},
         "no/such/list: cannot read the list of calibration star tables"},
        {{"p", "p.param", "--psf-calibration-stars", "s", "--psf-calibration-stars", "t"},
         "pixelsalvager: --psf-calibration-stars given twice"},
        {{"p", "p.param", "--psf-calibration-stars", "s", "--psf-calibration-combine", "c", "t"},
         "pixelsalvager: --psf-calibration-stars and --psf-calibration-combine are separate runs"},
        {{"p", "p.param", "--psf-calibration-stars", "s", "--record", "r"},
         "pixelsalvager: --psf-calibration-stars and --psf-calibration-combine write no other "
         "product: not with --psf-calibration, --record, --report or --out"},
        {{"p", "p.param", "--psf-calibration-stars", "s", "--out", "dir"},
         "pixelsalvager: --psf-calibration-stars and --psf-calibration-combine write no other "
         "product: not with --psf-calibration, --record, --report or --out"},
        {{"p", "p.param", "--psf-calibration", "--psf-calibration-combine", "c", "t"},
         "pixelsalvager: --psf-calibration-stars and --psf-calibration-combine write no other "
         "product: not with --psf-calibration, --record, --report or --out"},
    };
    expect_refusals(cases);
}

TEST(RunOptions, StarsColumnsAndOutTakeTheirValueInBothForms) {
    const struct {
        std::vector<const char*> args;
        const char* out;
        const char* stars;
        const char* columns;
    } cases[] = {
        {{"p", "p.param"}, "", "", ""},
        {{"p", "p.param", "--out", "results", "--stars", "2mass.csv"}, "results", "2mass.csv", ""},
        {{"p", "p.param", "--out=results/", "--stars=s.ecsv", "--columns=ra=RAJ2000,dec=DEJ2000"},
         "results/",
         "s.ecsv",
         "ra=RAJ2000,dec=DEJ2000"},
        // The value may start with '-' (a folder so named), and stands beside the others.
        {{"p", "p.param", "--record", "r.ecsv", "--out", "-dir", "--stars", "s", "--columns",
          "k_m=Ks"},
         "-dir",
         "s",
         "k_m=Ks"},
        // The calibration's own star tables may be measured on a downloaded list.
        {{"p", "p.param", "--psf-calibration-stars", "c.ecsv", "--stars", "s.csv"},
         "",
         "s.csv",
         ""},
    };
    for (const auto& c : cases) {
        const RunOptions o = parse_run_options(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(o.out_dir, c.out);
        EXPECT_EQ(o.stars_path, c.stars);
        EXPECT_EQ(o.column_map, c.columns);
    }
}

TEST(RunOptions, StarsColumnsAndOutRefuseMissingOrRepeatedValues) {
    const std::vector<Refusal> cases = {
        {{"p", "p.param", "--out"}, "pixelsalvager: --out needs a value"},
        {{"p", "p.param", "--out="}, "pixelsalvager: --out needs a value"},
        {{"p", "p.param", "--stars", ""}, "pixelsalvager: --stars needs a value"},
        {{"p", "p.param", "--out", "a", "--out=b"}, "pixelsalvager: --out given twice"},
        {{"p", "p.param", "--columns", "ra=RAJ2000"},
         "pixelsalvager: --columns names the columns of the --stars table: give --stars FILE "
         "too"},
    };
    expect_refusals(cases);
}

}  // namespace
}  // namespace pixelsalvager
