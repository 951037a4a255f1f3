// The options after the parameter file.

#include "run/run_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/errors.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

// parse_run_options takes a word after --psf-calibration as its table only when that word does not
// start like an option, so "--psf-calibration --record r" sets the flag with an empty file. The
// "=" form sets the flag and the file at once, and the option may come before or after the
// parameter file.
TEST(RunOptions, PsfCalibrationWithAndWithoutItsTable) {
    const struct {
        // args is argv as parse_run_options sees it, program name first; an empty file means the
        // run calibrates with no table named.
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
        // Options may come before the parameter file, and take a value after "=".
        {{"pixelsalvager", "--psf-calibration", "--record", "r", "p.param"}, true, ""},
        {{"pixelsalvager", "--psf-calibration=c", "p.param"}, true, "c"},
    };
    // argc is the vector's size and argv its data, so the arrays need no closing null. The count
    // streamed after each check is the only label a failure carries.
    for (const auto& c : cases) {
        const RunOptions o = parse_run_options(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(o.psf_calibration, c.calibrate) << c.args.size();
        EXPECT_EQ(o.psf_calibration_file, c.file) << c.args.size();
    }
}

TEST(RunOptions, CalibrationOnlyModesTakeTheirFilesAndTables) {
    testing::TempDir dir;
    // The list mixes a CR-LF ending, an empty line and a line of spaces, so the third case below
    // shows that only "a.ecsv" and "sub/b.ecsv" survive from it.
    testing::write_text(dir.file("list"), "a.ecsv\r\n\n  \nsub/b.ecsv\n");
    // The "@" prefix makes the parser read the path as a list. list stays a std::string here so
    // that the pointer its c_str() gives the cases array lives as long as they do.
    const std::string list = "@" + dir.file("list");
    // stars and curve are the output paths of the two calibration-only modes. tables is the
    // expanded list of inputs, compared element by element, so order counts: a list file's lines
    // stand where the "@" word stood.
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
        {{"p", "p.param", "--psf-calibration-combine", "c.ecsv", "x.ecsv", "--stars", "y"},
         "",
         "c.ecsv",
         {"x.ecsv"}},
    };
    // Each row, whichever mode it names, must make calibration_only() true while psf_calibration
    // stays false: neither mode also switches on a calibrating run.
    for (const auto& c : cases) {
        const RunOptions o = parse_run_options(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(o.calibration_stars_path, c.stars);
        EXPECT_EQ(o.combined_curve_path, c.curve);
        EXPECT_EQ(o.calibration_tables, c.tables);
        EXPECT_TRUE(o.calibration_only());
        EXPECT_FALSE(o.psf_calibration);
    }
}

/// Arguments that parse_run_options refuses, with its message.
struct Refused {
    // A command line whose parse must throw InputError with exactly message as its text.
    std::vector<const char*> args;
    const char* message;
};

// A row that parses without throwing is a failure, noted with its expected message. A row that
// throws InputError must match the message in full, not just its start.
void expect_refused(const std::vector<Refused>& cases) {
    for (const Refused& c : cases) {
        try {
            parse_run_options(static_cast<int>(c.args.size()), c.args.data());
            ADD_FAILURE() << c.message;
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// The refusals cover a missing value, a combine with a curve but no table, an unreadable list (its
// message names the path without the "@"), a mode given twice, both modes together, and a mode
// with an option that writes another product. That last message is the same whichever of --record,
// --out or --psf-calibration brought it.
TEST(RunOptions, CalibrationOnlyModesRefuseWhatTheyCannotDo) {
    expect_refused({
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
    });
}

// The default blank value is NaN, checked with std::isnan because NaN never compares equal. "-inf"
// is consumed as the value even though it begins with a dash.
TEST(RunOptions, BlankValueIsNanUnlessNegativeInfinityIsAskedFor) {
    const struct {
        std::vector<const char*> args;
        bool negative_infinity;
    } cases[] = {
        {{"p", "p.param"}, false},
        {{"p", "p.param", "--blank-value", "nan"}, false},
        {{"p", "p.param", "--blank-value", "-inf"}, true},
        // "-inf" starts like an option but is the value; what follows is read on.
        {{"p", "p.param", "--blank-value", "-inf", "--record", "r.ecsv"}, true},
    };
    for (const auto& c : cases) {
        const RunOptions o = parse_run_options(static_cast<int>(c.args.size()), c.args.data());
        if (c.negative_infinity)
            EXPECT_EQ(o.blank_value, -std::numeric_limits<float>::infinity()) << c.args.size();
        else
            EXPECT_TRUE(std::isnan(o.blank_value)) << c.args.size();
    }
}

// Only the lowercase spellings "nan" and "-inf" pass; "NaN" and "inf" are refused. A following
// "--record" is taken as the bad value rather than as a missing one, so the message quotes it.
TEST(RunOptions, BlankValueRefusesAnythingButNanAndNegativeInfinity) {
    expect_refused({
        {{"p", "p.param", "--blank-value"}, "pixelsalvager: --blank-value needs a value"},
        {{"p", "p.param", "--blank-value", "0"},
         "pixelsalvager: --blank-value takes nan or -inf, not '0'"},
        {{"p", "p.param", "--blank-value", "inf"},
         "pixelsalvager: --blank-value takes nan or -inf, not 'inf'"},
        {{"p", "p.param", "--blank-value", "NaN"},
         "pixelsalvager: --blank-value takes nan or -inf, not 'NaN'"},
        {{"p", "p.param", "--blank-value", "--record", "r"},
         "pixelsalvager: --blank-value takes nan or -inf, not '--record'"},
        {{"p", "p.param", "--blank-value", "nan", "--blank-value", "-inf"},
         "pixelsalvager: --blank-value given twice"},
    });
}

// threads is 1 when not given. "0256" reads as 256, so leading zeros do not make it octal. The
// check on arguments shows that the value after --threads, in either form, is not left among the
// positional arguments.
TEST(RunOptions, ThreadsAreOneUnlessAskedFor) {
    const struct {
        std::vector<const char*> args;
        int threads;
    } cases[] = {
        {{"p", "p.param"}, 1},
        {{"p", "p.param", "--threads", "2"}, 2},
        {{"p", "--threads=4", "p.param"}, 4},
        {{"p", "p.param", "--threads", "0256"}, 256},
    };
    for (const auto& c : cases) {
        const RunOptions o = parse_run_options(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(o.threads, c.threads) << c.args.back();
        EXPECT_EQ(o.arguments, std::vector<std::string>{"p.param"}) << c.args.back();
    }
}

// The range is 1 to 256 inclusive: 0 and 257 fail, as do a number too large for an int, a sign, a
// fraction, a leading space and a word. Each message quotes the value unchanged, and a repeat
// fails even when both values agree.
TEST(RunOptions, ThreadsRefuseAnythingButAWholeNumberFromOneTo256) {
    expect_refused({
        {{"p", "p.param", "--threads"}, "pixelsalvager: --threads needs a value"},
        {{"p", "p.param", "--threads", "0"},
         "pixelsalvager: --threads takes a whole number from 1 to 256, not '0'"},
        {{"p", "p.param", "--threads", "257"},
         "pixelsalvager: --threads takes a whole number from 1 to 256, not '257'"},
        {{"p", "p.param", "--threads", "99999999999"},
         "pixelsalvager: --threads takes a whole number from 1 to 256, not '99999999999'"},
        {{"p", "p.param", "--threads", "-2"},
         "pixelsalvager: --threads takes a whole number from 1 to 256, not '-2'"},
        {{"p", "p.param", "--threads", "2.5"},
         "pixelsalvager: --threads takes a whole number from 1 to 256, not '2.5'"},
        {{"p", "p.param", "--threads", " 2"},
         "pixelsalvager: --threads takes a whole number from 1 to 256, not ' 2'"},
        {{"p", "p.param", "--threads", "all"},
         "pixelsalvager: --threads takes a whole number from 1 to 256, not 'all'"},
        {{"p", "p.param", "--threads", "2", "--threads", "2"},
         "pixelsalvager: --threads given twice"},
    });
}

// Every option is known or refused: a misspelt one used to be ignored, and the run
// went on without the product it asked for.
TEST(RunOptions, ArgumentsAreReadInAnyOrderAndUnknownOptionsRefused) {
    // arguments and record are checked only when error is empty; when parsing throws, only the
    // message is. A "did you mean" hint appears only when a known option is near the misspelt one
    // ("--reprot" gives "--report"). For the "=" form the message quotes only the part before "=".
    const struct {
        const char* name;
        std::vector<const char*> args;
        std::vector<std::string> arguments;  ///< the positional arguments read
        const char* record;
        const char* error;  ///< "" when the command line is good
    } cases[] = {
        {"record after", {"p", "a.param", "--record", "r.ecsv"}, {"a.param"}, "r.ecsv", ""},
        {"record before", {"p", "--record", "r.ecsv", "a.param"}, {"a.param"}, "r.ecsv", ""},
        {"equals form", {"p", "a.param", "--record=r.ecsv"}, {"a.param"}, "r.ecsv", ""},
        {"dash dash ends the options",
         {"p", "--record", "r", "--", "--odd.param"},
         {"--odd.param"},
         "r",
         ""},
        {"misspelt option",
         {"p", "a.param", "--reprot", "x.html"},
         {},
         "",
         "pixelsalvager: unknown option '--reprot' (did you mean '--report'?)"},
        {"misspelt with equals",
         {"p", "a.param", "--recrod=x.ecsv"},
         {},
         "",
         "pixelsalvager: unknown option '--recrod' (did you mean '--record'?)"},
        {"nothing near",
         {"p", "a.param", "--zzzzzzzzzz"},
         {},
         "",
         "pixelsalvager: unknown option '--zzzzzzzzzz'"},
        {"unknown short option",
         {"p", "a.param", "-x"},
         {},
         "",
         "pixelsalvager: unknown option '-x'"},
        {"record without its file",
         {"p", "a.param", "--record"},
         {},
         "",
         "pixelsalvager: --record needs a file name"},
        {"record twice",
         {"p", "a.param", "--record", "r", "--record=s"},
         {},
         "",
         "pixelsalvager: --record given twice"},
        {"set without equals",
         {"p", "a.fits", "--set", "cutout_radius"},
         {},
         "",
         "pixelsalvager: --set wants NAME=VALUE, not 'cutout_radius'"},
        {"set of an unknown name",
         {"p", "a.fits", "--set", "cutout_radios=3"},
         {},
         "",
         "pixelsalvager: --set: unknown parameter 'cutout_radios' (did you mean "
         "'cutout_radius'?)"},
        {"an entry set twice",
         {"p", "a.fits", "--cutout-radius", "3", "--set", "cutout_radius=4"},
         {},
         "",
         "pixelsalvager: cutout_radius given twice (--cutout-radius, --set cutout_radius)"},
    };
    // SCOPED_TRACE puts the row's name on every failure in the loop. A row expecting an error that
    // parses anyway fails on EXPECT_STREQ; a good row that throws fails because its message is not
    // "".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const RunOptions o = parse_run_options(static_cast<int>(c.args.size()), c.args.data());
            EXPECT_STREQ(c.error, "");
            EXPECT_EQ(o.arguments, c.arguments);
            EXPECT_EQ(o.record_path, c.record);
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

// The named entries arrive as settings, in the order of the table, each with the
// option that gave it; the named form's own options are kept for the run.
TEST(RunOptions, NamedEntriesBecomeSettings) {
    // A named-form line: options and the one positional file interleave, "-v" is a short option,
    // and "--aperture_radius" is spelt with an underscore.
    const std::vector<const char*> args = {"p",
                                           "--stars",
                                           "2mass.tbl",
                                           "f_bcd.fits",
                                           "--psf-dir",
                                           "psf",
                                           "-v",
                                           "--set",
                                           "ratio_limit=2",
                                           "--unc",
                                           "u.fits",
                                           "--out",
                                           "res",
                                           "--columns",
                                           "ra=RAJ2000",
                                           "--aperture_radius",
                                           "5"};
    const RunOptions o = parse_run_options(static_cast<int>(args.size()), args.data());
    // Four settings come out of this line: --aperture_radius, --psf-dir, -v and --set
    // ratio_limit=2. --unc, --out, --stars and --columns are kept as fields of RunOptions instead.
    ASSERT_EQ(o.settings.size(), 4u);
    // The expected order is not the command line's: aperture_radius, last on the line, comes first
    // here. origin is the option's hyphenated long spelling, so "-v" is recorded as "--verbose"
    // with the value "yes", and the underscore form as "--aperture-radius".
    const struct {
        const char* name;
        const char* value;
        const char* origin;
    } expected[] = {
        {"aperture_radius", "5", "--aperture-radius"},
        {"psf_dir", "psf", "--psf-dir"},
        {"verbose", "yes", "--verbose"},
        {"ratio_limit", "2", "--set ratio_limit"},
    };
    for (std::size_t k = 0; k < o.settings.size(); ++k) {
        EXPECT_EQ(o.settings[k].name, expected[k].name);
        EXPECT_EQ(o.settings[k].value, expected[k].value);
        EXPECT_EQ(o.settings[k].origin, expected[k].origin);
    }
    // Only f_bcd.fits is positional; "2mass.tbl", "psf", "u.fits", "res" and "5" were all consumed
    // as option values.
    EXPECT_EQ(o.arguments, std::vector<std::string>{"f_bcd.fits"});
    EXPECT_EQ(o.unc_file, "u.fits");
    EXPECT_EQ(o.out_dir, "res");
    EXPECT_EQ(o.stars_path, "2mass.tbl");
    EXPECT_EQ(o.column_map, "ra=RAJ2000");
    EXPECT_TRUE(o.named_form());
}

// Each of --out, --stars and --columns takes its value after a space or after "=". In the "=" form
// only the first "=" splits, since "ra=RAJ2000,dec=DEJ2000" keeps its own signs, and "results/"
// keeps its slash. Unset, each is empty. The last row shows --stars is allowed with
// --psf-calibration-stars, which --out is not.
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
        {{"p", "p.param", "--record", "r.ecsv", "--out", "dir", "--stars", "s", "--columns",
          "k_m=Ks"},
         "dir",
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

// --columns without --stars is refused, since it names columns of that table; --out refuses a
// missing value and a repeat like the other options that take a value.
TEST(RunOptions, StarsColumnsAndOutRefuseMissingOrRepeatedValues) {
    expect_refused({
        {{"p", "p.param", "--out"}, "pixelsalvager: --out needs a value"},
        {{"p", "p.param", "--out", "a", "--out=b"}, "pixelsalvager: --out given twice"},
        {{"p", "p.param", "--columns", "ra=RAJ2000"},
         "pixelsalvager: --columns names the columns of the --stars table: give --stars FILE "
         "too"},
    });
}

}  // namespace
}  // namespace pixelsalvager
