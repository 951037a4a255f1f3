/*
 * Tests the simulator's command line, from parsing up to a full run of the program.
 * `parse_command_line` turns a word list into a `CommandLine` holding an action, an output
 * directory, the options and a one-line error. `options_text` writes options back as words that
 * parse to the same options. `usage_text` is checked against the table of every option. The
 * program is then run as a child process to check its exit statuses (2 for a bad command line, 1
 * for a write failure), what it prints and the files it makes.
 */
#include "sim/sim_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pixelsalvager::sim {
namespace {

using pixelsalvager::testing::run_program;
using pixelsalvager::testing::TempDir;

// With only an output directory given, every option takes its default. The star counts come from
// `field_star_count` and `saturated_star_count` rather than being stored fields.
TEST(SimOptions, DefaultsMakeAUsableFrame) {
    const CommandLine cl = parse_command_line({"out"});
    ASSERT_EQ(cl.action, CommandLine::Action::run) << cl.error;
    EXPECT_EQ(cl.outdir, "out");
    EXPECT_EQ(cl.options.size, 256);
    EXPECT_EQ(cl.options.band, 1);
    EXPECT_DOUBLE_EQ(cl.options.exptime_s, 10.4);
    EXPECT_EQ(field_star_count(cl.options), 50);
    EXPECT_EQ(saturated_star_count(cl.options), 3);
    EXPECT_TRUE(is_irac(cl.options));
}

TEST(SimOptions, ReadsEveryOption) {
    const CommandLine cl = parse_command_line({"--seed",
                                               "99",
                                               "--band=4",
                                               "--size",
                                               "512",
                                               "--exptime",
                                               "26.8",
                                               "--stars",
                                               "7",
                                               "--saturated",
                                               "2",
                                               "--crowded",
                                               "--edge-star",
                                               "--psf-mismatch",
                                               "1.05",
                                               "--cdelt",
                                               "--instrument",
                                               "IRACX",
                                               "--nan-patches",
                                               "--name",
                                               "r42_x",
                                               "--quiet",
                                               "frames"});
    ASSERT_EQ(cl.action, CommandLine::Action::run) << cl.error;
    const SimOptions& o = cl.options;
    EXPECT_EQ(o.seed, 99u);
    EXPECT_EQ(o.band, 4);
    EXPECT_EQ(o.size, 512);
    EXPECT_DOUBLE_EQ(o.exptime_s, 26.8);
    EXPECT_EQ(field_star_count(o), 42);  // crowded: six times 7
    EXPECT_EQ(o.saturated, 2);
    // `--cdelt` sets `cdelt_form` and `--quiet` sets `quiet_repair`, so the field names differ
    // from the switch names here.
    EXPECT_TRUE(o.crowded && o.edge_star && o.cdelt_form && o.nan_patches && o.quiet_repair);
    EXPECT_DOUBLE_EQ(o.psf_mismatch, 1.05);
    EXPECT_EQ(o.instrument, "IRACX");
    EXPECT_TRUE(is_irac(o));
    EXPECT_EQ(o.name, "r42_x");
    // The uncertainty file name is built from `--name` plus the `_bunc.fits` suffix, so a changed
    // name must reach every derived file name.
    EXPECT_EQ(frame_set_names(o).uncertainty, "r42_x_bunc.fits");
    EXPECT_EQ(cl.outdir, "frames");
}

// The options recorded in the frame's header make the same frame set again.
TEST(SimOptions, RecordedOptionsReadBackTheSame) {
    // With all defaults the text holds only the seed, so default values are left out of the
    // recorded options.
    EXPECT_EQ(options_text(SimOptions{}), "--seed 1");
    SimOptions o;
    // The seed is above 2^32 (about 4.29e9), so the round trip also checks that the text keeps all
    // 64 bits.
    o.seed = 123456789012345;
    o.band = 3;
    o.size = 300;
    o.exptime_s = 93.6;
    o.stars = 12;
    o.saturated = 4;
    o.crowded = o.edge_star = o.nan_patches = o.cdelt_form = o.quiet_repair = true;
    o.psf_mismatch = 1.0625;
    o.psf_radial = 0.75;
    o.psf_structure = 1.25;
    o.psf_file_oversampling = 4;
    o.marginal = 5;
    o.nan_cores = o.no_muxbleed = o.no_pulldown = o.no_banding = o.no_distortion = true;
    o.instrument = "MIPS";
    o.name = "r7_a";
    // The recorded text holds no output directory, so it is split on whitespace and one is
    // appended before parsing.
    std::vector<std::string> args;
    std::istringstream words(options_text(o));
    for (std::string w; words >> w;) args.push_back(w);
    args.push_back("out");
    const CommandLine cl = parse_command_line(args);
    ASSERT_EQ(cl.action, CommandLine::Action::run) << cl.error;
    const SimOptions& r = cl.options;
    EXPECT_EQ(r.seed, o.seed);
    EXPECT_EQ(r.band, o.band);
    EXPECT_EQ(r.size, o.size);
    // Exact equality is used on purpose: 93.6 has no exact binary form, so `options_text` must
    // print enough digits to read back the same double.
    EXPECT_EQ(r.exptime_s, o.exptime_s);
    EXPECT_EQ(r.stars, o.stars);
    EXPECT_EQ(r.saturated, o.saturated);
    EXPECT_EQ(r.psf_mismatch, o.psf_mismatch);
    EXPECT_EQ(r.psf_radial, o.psf_radial);
    EXPECT_EQ(r.psf_structure, o.psf_structure);
    EXPECT_EQ(r.psf_file_oversampling, 4);
    EXPECT_EQ(r.marginal, o.marginal);
    EXPECT_TRUE(r.nan_cores && r.no_muxbleed && r.no_pulldown && r.no_banding && r.no_distortion);
    EXPECT_EQ(r.instrument, o.instrument);
    EXPECT_EQ(r.name, o.name);
    EXPECT_TRUE(r.crowded && r.edge_star && r.nan_patches && r.cdelt_form && r.quiet_repair);
    // Writing the read-back options must give the same text, so write and read are inverses both
    // ways.
    EXPECT_EQ(options_text(r), options_text(o));
}

// The command line as the other programs read it: options before or after OUTDIR, "="
// or a separate value (a negative one too), "--" ending the options.
TEST(SimOptions, ReadsTheFormsEveryProgramReads) {
    // Each case gives its arguments, the output directory and the `--psf-file-shift` value
    // expected from them.
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* outdir;
        int shift;
    } cases[] = {
        {"options after OUTDIR", {"out", "--psf-file-shift", "-3", "--crowded"}, "out", -3},
        {"= form", {"--psf-file-shift=-2", "--crowded", "out"}, "out", -2},
        {"-- ends the options", {"--crowded", "--psf-file-shift", "1", "--", "-out"}, "-out", 1},
    };
    // Each case places the options differently around OUTDIR. The dash-led value "-3" must be
    // taken as a value, not an option, and "-out" after "--" must become the directory.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine cl = parse_command_line(c.args);
        ASSERT_EQ(cl.action, CommandLine::Action::run) << cl.error;
        EXPECT_EQ(cl.outdir, c.outdir);
        EXPECT_EQ(cl.options.psf_file_shift, c.shift);
        EXPECT_TRUE(cl.options.crowded);
    }
    // Help and version are recognised on either side of the output directory.
    EXPECT_EQ(parse_command_line({"out", "-h"}).action, CommandLine::Action::help);
    EXPECT_EQ(parse_command_line({"--version", "out"}).action, CommandLine::Action::version);
}

// Four times the area of the default 256 frame gives four times its 50 stars.
TEST(SimOptions, DefaultStarCountFollowsTheArea) {
    SimOptions o;
    o.size = 512;
    EXPECT_EQ(field_star_count(o), 200);
}

// `message_part` is a substring searched for in the error, so the wording around it may change
// freely.
struct BadCase {
    std::vector<std::string> args;
    const char* message_part;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    for (const std::string& a : c.args) *os << "[" << a << "]";
}

class SimOptionsBad : public ::testing::TestWithParam<BadCase> {};

// Each bad command line must give the error action and an error with no newline in it.
TEST_P(SimOptionsBad, IsRefusedWithOneLine) {
    const CommandLine cl = parse_command_line(GetParam().args);
    EXPECT_EQ(cl.action, CommandLine::Action::error);
    EXPECT_NE(cl.error.find(GetParam().message_part), std::string::npos) << cl.error;
    EXPECT_EQ(cl.error.find('\n'), std::string::npos);
}

// The cases cover these checks. Misspellings name the nearest option. A repeat of an option is
// refused. After "--" a dash word is a second directory. Both ends of each range are checked: 32
// and 4097 are refused for `--size`, and 0 and 11 for `--psf-file-oversampling`. Text where a
// number belongs is refused. `--no-saturated` with `--edge-star` or `--saturated` is a
// contradiction. A switch refuses any "=" value, even 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimOptionsBad,
    ::testing::Values(
        BadCase{{"--bogus", "out"}, "unknown option '--bogus'"}, BadCase{{}, "no output directory"},
        BadCase{{"--crowdde", "out"}, "unknown option '--crowdde' (did you mean '--crowded'?"},
        BadCase{{"--sead=3", "out"}, "unknown option '--sead' (did you mean '--seed'?"},
        BadCase{{"--seed", "3", "--seed", "4", "out"}, "--seed given twice"},
        BadCase{{"out", "--", "--size"}, "more than one output directory"},
        BadCase{{"a", "b"}, "more than one output directory"},
        BadCase{{"--band", "5", "out"}, "--band"}, BadCase{{"--band", "x", "out"}, "whole number"},
        BadCase{{"--size", "4097", "out"}, "--size"}, BadCase{{"--size", "32", "out"}, "--size"},
        BadCase{{"--exptime", "0", "out"}, "--exptime"},
        BadCase{{"--exptime", "nan", "out"}, "--exptime"},
        BadCase{{"--seed", "-1", "out"}, "--seed"}, BadCase{{"--seed", "12x", "out"}, "--seed"},
        BadCase{{"--stars", "-3", "out"}, "--stars"},
        BadCase{{"--saturated", "51", "out"}, "--saturated"},
        BadCase{{"--psf-mismatch", "0.9", "out"}, "--psf-mismatch"},
        BadCase{{"--psf-radial", "2.01", "out"}, "--psf-radial"},
        BadCase{{"--psf-structure", "2.5", "out"}, "--psf-structure"},
        BadCase{{"--psf-structure", "-0.1", "out"}, "--psf-structure"},
        BadCase{{"--psf-structure", "one", "out"}, "needs a number"},
        BadCase{{"--marginal", "51", "out"}, "--marginal"},
        BadCase{{"--psf-file-oversampling", "0", "out"}, "--psf-file-oversampling must be 1 to 10"},
        BadCase{{"--psf-file-oversampling", "11", "out"},
                "--psf-file-oversampling must be 1 to 10"},
        BadCase{{"--psf-file-oversampling", "4.5", "out"}, "whole number"},
        BadCase{{"--no-saturated", "--edge-star", "out"}, "--edge-star"},
        BadCase{{"--no-saturated", "--saturated", "2", "out"}, "contradict"},
        BadCase{{"--name", "a/b", "out"}, "--name"}, BadCase{{"--name", "", "out"}, "--name"},
        BadCase{{"--instrument", "it's", "out"}, "--instrument"},
        BadCase{{"--crowded=1", "out"}, "takes no value"},
        BadCase{{"--crowded=0", "out"}, "takes no value"},
        BadCase{{"out", "--seed"}, "needs a value"}));

// The program itself: one line on standard error and status 2 for a bad command line,
// the help on standard output, a frame set for a good one.
TEST(SimCli, RejectsABadOptionWithStatus2) {
    // The program runs inside the temporary directory, so "out" is relative to it. Its absence
    // afterwards shows the refusal came before anything was written.
    TempDir dir;
    const auto result =
        run_program(PIXELSALVAGER_SIM_BIN, {"--band", "7", "out"}, dir.path().string());
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.out.empty());
    EXPECT_NE(result.err.find("--band"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));

    // The output directory is missing here too, yet the error names the unknown option.
    const auto unknown = run_program(PIXELSALVAGER_SIM_BIN, {"--frobnicate"}, dir.path().string());
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown option"), std::string::npos) << unknown.err;
}

// The help must mention the suffixes and names of the files a run writes, as well as key options.
TEST(SimCli, HelpSaysWhatItWrites) {
    TempDir dir;
    const auto result = run_program(PIXELSALVAGER_SIM_BIN, {"--help"}, dir.path().string());
    EXPECT_EQ(result.status, 0);
    for (const char* part :
         {"_bcd.fits", "_bunc.fits", "_truth.fits", "_truth.tbl", "_2mass.tbl", ".param",
          "sim_psf_ch1.fits", "photcorr_rj.fits", "--psf-mismatch", "--seed"})
        EXPECT_NE(result.out.find(part), std::string::npos) << part;
}

// Every option the program takes is read and has its own line in --help (a line
// starting with the option); the table holds one usable value for each.
TEST(SimCli, HelpDocumentsEverySwitch) {
    // `value` holds one accepted value per option, so each entry alone must parse to the run
    // action.
    struct Option {
        const char* name;
        const char* value;  // nullptr: a switch without a value
    };
    const Option options[] = {
        {"--seed", "4"},
        {"--band", "2"},
        {"--size", "128"},
        {"--exptime", "26.8"},
        {"--stars", "9"},
        {"--saturated", "2"},
        {"--no-saturated", nullptr},
        {"--edge-star", nullptr},
        {"--crowded", nullptr},
        {"--marginal", "3"},
        {"--psf-mismatch", "1.1"},
        {"--psf-radial", "0.5"},
        {"--psf-structure", "1"},
        {"--psf-file-box", "30"},
        {"--psf-file-peak", nullptr},
        {"--psf-file-shift", "2"},
        {"--psf-file-oversampling", "4"},
        {"--nan-cores", nullptr},
        {"--no-muxbleed", nullptr},
        {"--no-pulldown", nullptr},
        {"--no-banding", nullptr},
        {"--no-distortion", nullptr},
        {"--nan-patches", nullptr},
        {"--cdelt", nullptr},
        {"--instrument", "MIPS"},
        {"--name", "r1"},
        {"--quiet", nullptr},
    };
    // An option counts as documented only when a help line starts with a newline, two spaces, the
    // exact name and a space. This keeps "--psf-file-box" from matching inside a longer name.
    const std::string help = usage_text();
    for (const Option& option : options) {
        std::vector<std::string> args = {option.name};
        if (option.value != nullptr) args.emplace_back(option.value);
        args.emplace_back("out");
        const CommandLine cl = parse_command_line(args);
        EXPECT_EQ(cl.action, CommandLine::Action::run) << option.name << ": " << cl.error;
        EXPECT_NE(help.find(std::string("\n  ") + option.name + " "), std::string::npos)
            << option.name << " has no line in --help";
    }
    // `--help` and `--version` are checked only for their help lines, since parsing them gives the
    // help or version action rather than run.
    for (const char* name : {"--help", "--version"})
        EXPECT_NE(help.find(std::string("\n  ") + name + " "), std::string::npos) << name;
}

TEST(SimCli, WritesAFrameSetIntoANewDirectory) {
    TempDir dir;
    // The output directory is two levels deep and neither level exists, so the program must create
    // the parents as well.
    const auto result = run_program(
        PIXELSALVAGER_SIM_BIN, {"--size", "64", "--stars", "5", "--saturated", "1", "frames/a"},
        dir.path().string());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;
    // With no `--name` the files start with SIM_0000, and standard output reports the written
    // parameter file.
    EXPECT_NE(result.out.find("pixelsalvager SIM_0000.param"), std::string::npos) << result.out;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "frames/a/SIM_0000_bcd.fits"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "frames/a/SIM_0000.param"));
}

// The output path is an existing plain file, so writing fails after the command line parsed. That
// failure gives status 1, distinct from status 2 for a bad command line, and the error names the
// path.
TEST(SimCli, ReportsAnUnwritableDirectoryWithStatus1) {
    TempDir dir;
    pixelsalvager::testing::write_text(dir.file("plain_file"), "x");
    const auto result =
        run_program(PIXELSALVAGER_SIM_BIN, {"--size", "64", "plain_file"}, dir.path().string());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("plain_file"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace pixelsalvager::sim
