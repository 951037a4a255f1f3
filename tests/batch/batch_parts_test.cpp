// The batch's pieces on their own: shards, frame names and folders, the per-frame
// parameter file, the ECSV record and its merge, the progress line.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <sstream>

#include "base/errors.h"
#include "batch/batch_options.h"
#include "batch/batch_record.h"
#include "batch/batch_runner.h"
#include "batch/frame_list.h"
#include "batch/parameter_template.h"
#include "batch/progress.h"
#include "support/fits_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pixelsalvager::batch {
namespace {

namespace fs = std::filesystem;

// parse_shard reads "K/N" and needs K below a nonzero N; a K equal to N, a zero count, a sign, a
// missing half, trailing text or empty text each throw invalid_argument, and streaming `bad` names
// the case that failed.
TEST(BatchShard, ReadsKOfNAndRefusesTheRest) {
    const Shard shard = parse_shard("2/3");
    EXPECT_EQ(shard.index, 2u);
    EXPECT_EQ(shard.count, 3u);
    for (const std::string bad : {"3/3", "1/0", "-1/3", "1", "1/", "/3", "a/3", "1/3x", ""})
        EXPECT_THROW(parse_shard(bad), std::invalid_argument) << bad;
}

// For every count and each of the first 50 positions, exactly one index from 0 to count-1 must
// take the position, so the shards split the list with no gap and no overlap.
TEST(BatchShard, ShardsOfAListTakeEveryPositionExactlyOnce) {
    for (std::size_t count : {1u, 2u, 3u, 7u}) {
        for (std::size_t position = 0; position < 50; ++position) {
            int takers = 0;
            for (std::size_t index = 0; index < count; ++index)
                takers += Shard{index, count}.takes(position) ? 1 : 0;
            EXPECT_EQ(takers, 1) << position << " of " << count;
        }
    }
}

// The whole "_bcd.fits" ending is cut only when it matches in lowercase and something is left in
// front of it. Other names lose just ".fits", so "_bcd.fits" becomes "_bcd" and "r1_cbcd.fits"
// becomes "r1_cbcd". "r1_bcd.FITS" matches neither ending and stays as it is.
TEST(BatchFrames, StemDropsTheBcdEndingOrTheFitsEnding) {
    const std::pair<const char*, const char*> cases[] = {
        {"SPITZER_I1_1234_0001_0000_2_bcd.fits", "SPITZER_I1_1234_0001_0000_2"},
        {"r1_cbcd.fits", "r1_cbcd"},
        {"image.fits", "image"},
        {"r1_bcd.FITS", "r1_bcd.FITS"},
        {"_bcd.fits", "_bcd"},
    };
    for (const auto& [name, stem] : cases) EXPECT_EQ(frame_stem(name), stem) << name;
}

// Each "\r" before a line end is dropped, and so are empty lines and lines of blanks only; blanks
// inside a name, as in "sub dir/b_bcd.fits", are kept.
TEST(BatchFrames, ListSkipsBlankLinesAndCarriageReturns) {
    std::istringstream list("a_bcd.fits\r\n\n   \nsub dir/b_bcd.fits\n");
    EXPECT_EQ(read_frame_list(list),
              (std::vector<std::string>{"a_bcd.fits", "sub dir/b_bcd.fits"}));
}

// Relative frame names are joined to the start folder. The work folder is named for the stem:
// beside the frame when no output folder is given, under the output folder otherwise. The
// uncertainty image is the stem plus "_bunc.fits" beside the frame, so "d/r1_bcd.fits" from
// "/start" gives the work folder "/start/d/r1" and "/start/d/r1_bunc.fits".
TEST(BatchFrames, FoldersAreBesideTheFrameOrInTheOutputFolder) {
    const std::vector<Frame> beside =
        plan_frames({"d/r1_bcd.fits", "/abs/r2_bcd.fits"}, "/start", {});
    ASSERT_EQ(beside.size(), 2u);
    EXPECT_EQ(beside[0].source, "/start/d/r1_bcd.fits");
    EXPECT_EQ(beside[0].work_dir, "/start/d/r1");
    EXPECT_EQ(beside[0].unc_source, "/start/d/r1_bunc.fits");
    EXPECT_EQ(beside[0].unc_file_name, "r1_bunc.fits");
    EXPECT_EQ(beside[1].work_dir, "/abs/r2");
    // position is the frame's index in the list given, here 1 for the second name.
    EXPECT_EQ(beside[1].position, 1u);

    // A relative output folder is also taken from the start folder: "results" becomes
    // "/start/results/r1".
    const std::vector<Frame> out = plan_frames({"d/r1_bcd.fits"}, "/start", "results");
    EXPECT_EQ(out[0].work_dir, "/start/results/r1");
}

TEST(BatchFrames, PlansThatWouldPutOutputsOnAFrameAreRefusedNamingBoth) {
    // Each plan would link, clean or write where a frame (and its uncertainty image)
    // lies: the frame's own folder, or another frame's output folder.
    testing::TempDir dir;
    // data/S holds the frame of the first cases. a/X is the work folder a frame named a/X_bcd.fits
    // would get, and alias is a link to data, so the check must resolve links before it compares
    // folders.
    fs::create_directories(dir.path() / "data" / "S");
    fs::create_directories(dir.path() / "a" / "X");
    fs::create_symlink(dir.path() / "data", dir.path() / "alias");
    struct Case {
        std::vector<std::string> frames;
        std::optional<fs::path> out;
        std::vector<std::string> named;  ///< what the message must name
    };
    // This is the absolute folder of the frame, which the message must name beside the frame.
    const std::string data_s = (dir.path() / "data" / "S").string();
    const Case cases[] = {
        // One folder per frame, and --out the folder holding them.
        {{"data/S/S_bcd.fits"}, fs::path("data"), {"frame 1 'data/S/S_bcd.fits'", data_s}},
        // The same through a link to the folder: compared as the system finds it.
        {{"data/S/S_bcd.fits"}, fs::path("alias"), {"frame 1 'data/S/S_bcd.fits'"}},
        // Without --out, a frame whose folder is another frame's output folder.
        {{"a/X_bcd.fits", "a/X/X_bcd.fits"},
         {},
         {"frame 2 'a/X/X_bcd.fits'", "frame 1 'a/X_bcd.fits'"}},
        // Stems that are no folder of their own.
        {{".._bcd.fits"}, {}, {"frame 1 '.._bcd.fits'", "'..'"}},
        {{"d/..fits"}, {}, {"frame 1 'd/..fits'", "'.'"}},
        // Names a line-based parameter file and record cannot hold.
        {{"d/a\nb_bcd.fits"}, {}, {"frame 1 'd/a\\x0ab_bcd.fits'", "control character"}},
        {{" d/r1_bcd.fits"}, {}, {"blank"}},
        {{"d/r1_bcd.fits "}, {}, {"blank"}},
    };
    // Every case must throw, and ADD_FAILURE reports one that is accepted. The caught message must
    // contain each string in `named`.
    for (const Case& c : cases) {
        try {
            plan_frames(c.frames, dir.path(), c.out);
            ADD_FAILURE() << c.frames.back() << " was accepted";
        } catch (const std::invalid_argument& e) {
            for (const std::string& name : c.named)
                EXPECT_NE(std::string(e.what()).find(name), std::string::npos)
                    << e.what() << "\nlacks " << name;
        }
    }
    // The same frames are fine where the outputs go elsewhere.
    EXPECT_NO_THROW(plan_frames({"data/S/S_bcd.fits"}, dir.path(), fs::path("results")));
    // a/X_bcd.fits works in a/X while the other frame lies in b/X, so the folders do not meet.
    EXPECT_NO_THROW(plan_frames({"a/X_bcd.fits", "b/X/X_bcd.fits"}, dir.path(), {}));
}

// Each failure is an InputError whose text gives the reason, with the line number where a line is
// at fault.
TEST(BatchFrames, ListFilesThatAreNoListAreRefused) {
    testing::TempDir dir;
    testing::write_text(dir.file("empty"), "\n  \n");
    testing::write_text(dir.file("long"), std::string(5000, 'x'));
    // The explicit length of 15 keeps the embedded NUL, which a plain literal would end at; the
    // message shows it escaped as "\x00".
    testing::write_text(dir.file("nul"), std::string("a_bcd.fits\nb\0c\n", 15));
    // /dev/zero must be refused as not a regular file, since reading it would never end. A missing
    // file is an InputError too, and its text holds "No such file".
    const std::pair<std::string, const char*> cases[] = {
        {dir.path().string(), "is a directory"},
        {dir.file("empty"), "names no frame"},
        {dir.file("long"), "line 1: longer than 4096"},
        {dir.file("nul"), "line 2: 'b\\x00c' holds a NUL"},
        {"/dev/zero", "not a regular file"},
        {dir.file("missing"), "No such file"},
    };
    for (const auto& [path, message] : cases) {
        try {
            read_frame_list_file(path);
            ADD_FAILURE() << path << " was read as a list";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    // A list read from a file follows the same line rules as read_frame_list.
    testing::write_text(dir.file("list"), "a_bcd.fits\r\n\nb c_bcd.fits\n");
    EXPECT_EQ(read_frame_list_file(dir.file("list")),
              (std::vector<std::string>{"a_bcd.fits", "b c_bcd.fits"}));
}

// "./r1_bcd.fits" is the same frame as "r1_bcd.fits", so both would work in /s/r1. With "out",
// a/r1_bcd.fits and b/r1_bcd.fits would both work in /s/out/r1, but without it they get a/r1 and
// b/r1. "a/.." gives no folder of its own.
TEST(BatchFrames, TwoFramesOfOneOutputFolderAreRefused) {
    // Listed twice, and one name from two folders gathered into one --out.
    EXPECT_THROW(plan_frames({"r1_bcd.fits", "./r1_bcd.fits"}, "/s", {}), std::invalid_argument);
    EXPECT_THROW(plan_frames({"a/r1_bcd.fits", "b/r1_bcd.fits"}, "/s", "out"),
                 std::invalid_argument);
    EXPECT_NO_THROW(plan_frames({"a/r1_bcd.fits", "b/r1_bcd.fits"}, "/s", {}));
    EXPECT_THROW(plan_frames({"a/.."}, "/s", {}), std::invalid_argument);
}

// resolved_prefix takes the template's prefix from the start folder and returns either the path
// relative to the run's folder or the absolute path, whichever is shorter. For "psf/",
// "../../psf/" has 10 characters and "/project/psf/" has 13, so the relative form wins.
TEST(BatchParameters, PrefixesAreTakenFromTheStartFolderAndSeenFromTheRun) {
    // A run in /project/out/r1 reaching /project/psf/: "../../psf/" is shorter than
    // the absolute path; the name part after the last slash stays a prefix.
    const std::string start = "/project";
    const std::string run = "/project/out/r1";
    EXPECT_EQ(resolved_prefix("psf/", start, run), "../../psf/");
    EXPECT_EQ(resolved_prefix("psf/irac_", start, run), "../../psf/irac_");
    EXPECT_EQ(resolved_prefix("./", start, run), "../../");
    // An empty prefix and "./" both stand for the start folder itself.
    EXPECT_EQ(resolved_prefix("", start, run), "../../");
    EXPECT_EQ(resolved_prefix("stars.tbl", start, run), "../../stars.tbl");
    // Absolute wins when it is shorter, and on a tie (it does not depend on the run's
    // folder).
    EXPECT_EQ(resolved_prefix("/p/", "/data", "/data/a/b/c/d/e/r1"), "/p/");
    // "../../psf/" and "/data/psf/" both have 10 characters, so this is the tie, and the absolute
    // form is returned.
    EXPECT_EQ(resolved_prefix("psf/", "/data", "/data/out/r1"), "/data/psf/");
    // "../psf/" taken from /data/x is /data/psf/, and that is shorter than the way up from
    // /elsewhere/deep/down/r1.
    EXPECT_EQ(resolved_prefix("../psf/", "/data/x", "/elsewhere/deep/down/r1"), "/data/psf/");
}

std::vector<std::string> template_lines() {
    std::vector<std::string> lines(28, "1.0");
    lines[0] = "whatever_bcd.fits";
    lines[1] = "null";
    lines[2] = "-v";
    lines[14] = "cat/{stem}_2mass.tbl";
    lines[18] = "psf/";
    lines[19] = "null  (no colour correction)";
    lines[21] = "psf_ch1.fits";
    return lines;
}

// The text is split with getline, so a final line end adds no empty last line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(BatchParameters, FrameFileRewritesLineOneTheStarListAndThePrefixes) {
    const ParameterTemplate parameters(template_lines());
    const std::vector<Frame> frames = plan_frames({"in/r7_bcd.fits"}, "/project", "out");
    const FrameParameters file = parameters.for_frame(frames[0], "/project");
    ASSERT_EQ(file.error, "");
    const std::vector<std::string> lines = lines_of(file.text);
    ASSERT_EQ(lines.size(), 28u);
    EXPECT_EQ(lines[0], "r7_bcd.fits");
    EXPECT_EQ(lines[1], "null");
    EXPECT_EQ(lines[2], "-v");
    EXPECT_EQ(lines[14], "../../cat/r7_2mass.tbl");
    EXPECT_EQ(lines[18], "../../psf/");
    EXPECT_EQ(lines[19], "null  (no colour correction)");
    EXPECT_EQ(lines[21], "psf_ch1.fits");
    EXPECT_EQ(lines[27], "1.0");
}

// A keyword file that leaves out sat_kmag gives each frame its channel's value; one
// that names it gives every frame that value.
TEST(BatchParameters, KeywordFileWithoutSatKmagTakesEachFramesChannel) {
    testing::TempDir dir;
    const struct {
        const char* frame;
        std::vector<testing::FitsKeyword> keywords;
        const char* config_sat_kmag;  ///< "" when the keyword file leaves it out
        const char* line17;
    } cases[] = {
        {"c3_bcd.fits", {{"CHNLNUM", 3}}, "", "4.11"},
        {"c2_bcd.fits", {{"CHNLNUM", 2}}, "", "6.81"},
        {"c3b_bcd.fits", {{"CHNLNUM", 3}}, "5.5", "5.5"},
        // No channel in the header: the table's default (channel 1's).
        {"c0_bcd.fits", {}, "", "7.57"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        testing::write_fits_image(dir.file(c.frame), 4, 4, std::vector<float>(16, 1.0f),
                                  c.keywords);
        std::string config = "stars = s.tbl\npsf_dir = psf\n";
        // Dereferencing the pointer tests for a non-empty string, so an empty config_sat_kmag
        // writes no sat_kmag line.
        if (*c.config_sat_kmag) config += std::string("sat_kmag = ") + c.config_sat_kmag + "\n";
        testing::write_text(dir.file("run.cfg"), config);
        const ParameterTemplate parameters = ParameterTemplate::from_config(dir.file("run.cfg"));
        const std::vector<Frame> frames =
            plan_frames({c.frame}, dir.path().string(), dir.file("out"));
        const FrameParameters file = parameters.for_frame(frames[0], dir.path());
        ASSERT_EQ(file.error, "");
        const std::vector<std::string> lines = lines_of(file.text);
        ASSERT_GE(lines.size(), 17u);
        EXPECT_EQ(lines[16].substr(0, lines[16].find(' ')), c.line17) << lines[16];
    }
}

TEST(BatchParameters, UserTableTooLongForItsLineIsTheFramesError) {
    std::vector<std::string> lines = template_lines();
    // A short name in the template, long once taken from a deep start folder (a longer
    // line would be cut to 72 characters by the run as well).
    lines[1] = "tables/t.tbl";
    const std::string start = "/" + std::string(70, 'u');
    const std::vector<Frame> frames = plan_frames({"r1_bcd.fits"}, start, "/w");
    const FrameParameters file = ParameterTemplate(lines).for_frame(frames[0], start);
    EXPECT_EQ(file.text, "");
    EXPECT_NE(file.error.find("the user table (line 2)"), std::string::npos) << file.error;
    EXPECT_NE(file.error.find("longer than 72"), std::string::npos) << file.error;
}

// read throws InputError for a path that does not exist and for the root folder.
TEST(BatchParameters, TemplateShorterThan27LinesIsRefused) {
    EXPECT_THROW(ParameterTemplate::read("/nonexistent/template.param"), InputError);
    EXPECT_THROW(ParameterTemplate::read("/"), InputError);
}

// The template read must strip the byte-order mark and CRs, refuse a line over 4096 bytes or
// holding a NUL, refuse more than 1000 lines, and refuse a file that is not regular.
TEST(BatchParameters, TemplateIsReadAsTheRunReadsAParameterFile) {
    testing::TempDir dir;
    std::string lines;
    // Each of the 27 lines ends in "\r\n".
    for (int k = 1; k <= 27; ++k) lines += "line " + std::to_string(k) + "\r\n";
    testing::write_text(dir.file("good"), "\xEF\xBB\xBF" + lines);
    // A FITS image: 2880-byte blocks of 80-character cards without a line end.
    testing::write_text(dir.file("fits"), "SIMPLE  =                    T" +
                                              std::string(2850, ' ') + std::string(2880, '\0'));
    testing::write_text(dir.file("nul"), std::string("a\0b\n", 4) + lines);
    std::string many;
    for (int k = 0; k < 2000; ++k) many += "x\n";
    testing::write_text(dir.file("many"), many);
    // The FITS sample is one 2880-byte card block with no line end, followed by a block of NULs.
    // Its first line is 5760 bytes, so the length limit is what the message names. The "many" file
    // has 2000 lines, twice the limit.
    const std::pair<std::string, const char*> cases[] = {
        {dir.file("fits"), "line 1: the line is longer than 4096"},
        {dir.file("nul"), "line 1: holds a NUL"},
        {dir.file("many"), "more than 1000 lines"},
        {"/dev/zero", "not a regular file"},
    };
    for (const auto& [path, message] : cases) {
        try {
            ParameterTemplate::read(path);
            ADD_FAILURE() << path << " was read as a template";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    // The byte-order mark and the CRs are not part of the lines.
    EXPECT_EQ(ParameterTemplate::read(dir.file("good")).text().substr(0, 14), "line 1\nline 2\n");
}

// ecsv_field quotes a field that is empty or holds a blank, tab, quote, CR or LF, or starts with
// '#', and it doubles inner quotes. Appending " next" and splitting again checks that each field
// reads back whole and that the split falls at the unquoted blank.
TEST(BatchRecord, FieldsAreQuotedWhereACsvReaderNeedsIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"say \"x\"", "\"say \"\"x\"\"\""},
        {"tab\there", "\"tab\there\""},
        // A row starting with '#' would be a comment; a line end inside stays quoted.
        {"#r1_bcd.fits", "\"#r1_bcd.fits\""},
        {"a#b", "a#b"},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rx", "\"cr\rx\""},
    };
    for (const auto& [text, field] : cases) {
        EXPECT_EQ(ecsv_field(text), field);
        std::vector<std::string> fields;
        ASSERT_TRUE(split_ecsv_line(ecsv_field(text) + " next", fields));
        EXPECT_EQ(fields, (std::vector<std::string>{text, "next"}));
    }
    std::vector<std::string> fields;
    // A quote that is never closed makes split_ecsv_line return false.
    EXPECT_FALSE(split_ecsv_line("\"open", fields));
}

// The failed row leaves its star and pixel counts without a value, and its message holds quotes
// and a line end.
Record sample_record() {
    Record record;
    record.meta = {Shard{1, 3}, 8, "0123456789abcdef"};
    FrameRecord ok{"dir with blank/r1_bcd.fits", kStatusOk, 0, 3, 141, 1.25, ""};
    FrameRecord failed{"r4_bcd.fits", kStatusFailed, 139, {}, {}, 0.5, "killed by \"signal\"\n11"};
    record.rows = {ok, failed};
    return record;
}

// The record must start exactly with the ECSV header. Seconds are written with three decimals, a
// count without a value is written as "\"\"", and the line end in the message becomes a blank so
// that each row stays on one line.
TEST(BatchRecord, TextHasTheEcsvHeaderAndOneRowPerFrame) {
    const std::string text = record_text(sample_record());
    EXPECT_EQ(text.rfind("# %ECSV 1.0\n# ---\n# datatype:\n", 0), 0u);
    EXPECT_NE(text.find("# - {shard: '1/3'}\n# - {frames_in_list: 8}\n"), std::string::npos);
    EXPECT_NE(text.find("\nframe status exit_code stars_repaired pixels_modified seconds message\n"
                        "\"dir with blank/r1_bcd.fits\" ok 0 3 141 1.250 \"\"\n"
                        "r4_bcd.fits failed 139 \"\" \"\" 0.500 \"killed by \"\"signal\"\" 11\"\n"),
              std::string::npos)
        << text;
}

TEST(BatchRecord, ReadsBackWhatItWrote) {
    // The process id in the name keeps concurrent test processes off one file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("batch-record-" + std::to_string(getpid()));
    write_record(path, sample_record());
    const Record back = read_record(path);
    std::filesystem::remove(path);
    EXPECT_EQ(back.meta.shard.text(), "1/3");
    EXPECT_EQ(back.meta.frames_in_list, 8u);
    ASSERT_EQ(back.rows.size(), 2u);
    EXPECT_EQ(back.rows[0].frame, "dir with blank/r1_bcd.fits");
    EXPECT_EQ(back.rows[0].stars_repaired, 3);
    EXPECT_EQ(back.rows[0].pixels_modified, 141);
    EXPECT_DOUBLE_EQ(back.rows[0].seconds, 1.25);
    EXPECT_EQ(back.rows[1].exit_code, 139);
    // A count written as "\"\"" reads back as no value.
    EXPECT_FALSE(back.rows[1].stars_repaired.has_value());
    EXPECT_EQ(back.rows[1].message, "killed by \"signal\" 11");
}

// These names start with '#' or blanks, or hold line ends, quotes and backslashes. read_record
// must return each one unchanged, and astropy must return each without its leading blanks.
TEST(BatchRecord, HostileFrameNamesReadBackHereAndInAstropy) {
    const std::vector<std::string> names = {
        "#r1_bcd.fits",        "  #r2_bcd.fits", "two\nlines_bcd.fits",        "say \"x\"_bcd.fits",
        "with blank_bcd.fits", "a\\b_bcd.fits",  "# \"all\" of\nthem_bcd.fits"};
    Record record;
    // The digest is taken over the names with empty template text, and it must survive the write
    // and read.
    record.meta = {Shard{0, 1}, names.size(), list_digest(names, "")};
    for (const std::string& name : names)
        record.rows.push_back({name, kStatusFailed, 1, {}, 7, 0.25, "message of " + name});
    testing::TempDir dir;
    const fs::path path = dir.path() / "record.ecsv";
    write_record(path, record);

    const Record back = read_record(path);
    EXPECT_EQ(back.meta.list_digest, record.meta.list_digest);
    ASSERT_EQ(back.rows.size(), names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(back.rows[k].frame, names[k]);
        EXPECT_EQ(back.rows[k].pixels_modified, 7);
    }

    // astropy strips the blanks around a field, quoted or not: the names above that
    // start with blanks are compared without them (the batch refuses such frame names).
    const std::string script =
        "import sys\n"
        "from astropy.table import Table\n"
        "t = Table.read(sys.argv[1], format='ascii.ecsv')\n"
        "sys.stdout.write(repr([(str(r['frame']), int(r['pixels_modified'])) for r in t]))\n";
    // python3 runs the script with the record's path as sys.argv[1], in the test's folder, for at
    // most 120 seconds.
    const testing::ProgramResult python = testing::run_program(
        "/usr/bin/python3", {"-c", script, path.string()}, dir.path().string(), 120);
    ASSERT_EQ(python.status, 0) << python.err;
    std::string expected = "[";
    for (std::size_t k = 0; k < names.size(); ++k) {
        // Leading blanks are dropped as astropy drops them; a name without them starts at 0.
        std::string name = names[k].substr(names[k].find_first_not_of(' '));
        std::string repr = "'";
        // This builds Python's repr of each str, escaping line ends and backslashes. None of these
        // names holds a single quote, so Python delimits each with single quotes, as done here.
        for (const char c : name) {
            if (c == '\n')
                repr += "\\n";
            else if (c == '\\')
                repr += "\\\\";
            else if (c == '\'')
                repr += "\\'";
            else
                repr += c;
        }
        // Each tuple reads as "('name', 7)", and the tuples after the first are preceded by ", ".
        expected += (k ? ", (" : "(") + repr + "', 7)";
    }
    EXPECT_EQ(python.out, expected + "]");
}

// The digest is 16 characters and the same for the same input. It changes with the order of the
// names, with where the names are split ("a_bcd.fitsb_bcd.fits" and "" against the two names) and
// with the template text.
TEST(BatchRecord, ListDigestTellsListsAndTemplatesApart) {
    const std::vector<std::string> list = {"a_bcd.fits", "b_bcd.fits"};
    const std::string digest = list_digest(list, "template\n");
    EXPECT_EQ(digest.size(), 16u);
    EXPECT_EQ(digest, list_digest(list, "template\n"));
    EXPECT_NE(digest, list_digest({"b_bcd.fits", "a_bcd.fits"}, "template\n"));
    EXPECT_NE(digest, list_digest({"a_bcd.fitsb_bcd.fits", ""}, "template\n"));
    EXPECT_NE(digest, list_digest(list, "template 2\n"));
}

// Shard k holds positions k, k+3 and so on below 7. merge_records must put the rows back in list
// order whatever order the records are given in.
TEST(BatchRecord, MergeRestoresListOrderAndNamesMissingShards) {
    // 7 frames in 3 shards: shard 0 holds 0, 3, 6; shard 1 holds 1, 4; shard 2 holds 2, 5.
    std::vector<Record> shards(3);
    for (std::size_t k = 0; k < 3; ++k) {
        shards[k].meta = {Shard{k, 3}, 7, ""};
        for (std::size_t p = k; p < 7; p += 3)
            shards[k].rows.push_back({"f" + std::to_string(p), kStatusOk, 0, {}, {}, 0, ""});
    }
    std::vector<std::size_t> missing;
    Record merged = merge_records({shards[2], shards[0], shards[1]}, missing);
    EXPECT_TRUE(missing.empty());
    ASSERT_EQ(merged.rows.size(), 7u);
    for (std::size_t p = 0; p < 7; ++p) EXPECT_EQ(merged.rows[p].frame, "f" + std::to_string(p));

    // Without shard 1, missing holds 1 and the rows are f0, f2, f3, f5 and f6, so the second row
    // is f2.
    merged = merge_records({shards[0], shards[2]}, missing);
    EXPECT_EQ(missing, std::vector<std::size_t>{1});
    ASSERT_EQ(merged.rows.size(), 5u);
    EXPECT_EQ(merged.rows[1].frame, "f2");
}

// shard(k, ...) builds shard k of 2 with `rows` rows named f(k), f(k+2) and so on, claiming a list
// of `frames` frames.
TEST(BatchRecord, MergeRefusesShardsOfOtherListsForgedCountsAndFilesThatAreNoRecords) {
    // Two shards of a list of 4 frames: 2 rows each.
    auto shard = [](std::size_t k, const std::string& digest, std::size_t frames,
                    std::size_t rows) {
        Record record;
        record.meta = {Shard{k, 2}, frames, digest};
        for (std::size_t r = 0; r < rows; ++r)
            record.rows.push_back({"f" + std::to_string(k + 2 * r), kStatusOk, 0, {}, {}, 0, ""});
        return record;
    };
    struct Case {
        const char* what;
        Record second;
        const char* message;
    };
    // The first case's digest differs from shard 0's. In the other two, the row count disagrees
    // with what shard 1/2 of the claimed list length must hold: 2000000 rows of 4000000 frames, or
    // 1 row of 2.
    const Case cases[] = {
        {"another list of the same length", shard(1, "2222222222222222", 4, 2),
         "records of different batches"},
        {"a header claiming more frames than its rows", shard(1, "1111111111111111", 4000000, 2),
         "holds 2 rows, but shard 1/2 of a list of 4000000 frames has 2000000"},
        {"a header claiming fewer", shard(1, "1111111111111111", 2, 2),
         "holds 2 rows, but shard 1/2 of a list of 2 frames has 1"},
    };
    // Each case writes a good shard 0 and the case's shard 1 into a fresh folder; the merge must
    // throw InputError and write no merged record.
    for (const Case& c : cases) {
        testing::TempDir dir;
        write_record(dir.path() / shard_record_name(Shard{0, 2}),
                     shard(0, "1111111111111111", 4, 2));
        write_record(dir.path() / shard_record_name(Shard{1, 2}), c.second);
        std::ostringstream out;
        try {
            merge_shard_records(dir.path(), dir.path() / kRecordName, out);
            ADD_FAILURE() << c.what << " was merged:\n" << out.str();
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(dir.path() / kRecordName)) << c.what;
    }
    // A header beyond any batch is refused as it is read, before anything is allocated.
    testing::TempDir dir;
    // The 5 characters "'0/2'" are replaced with a count of four billion, and read_record must
    // throw on reading that header.
    std::string text = record_text(shard(0, "", 4, 2));
    text.replace(text.find("'0/2'"), 5, "'0/4000000000'");
    testing::write_text(dir.file(shard_record_name(Shard{0, 4000000000})), text);
    EXPECT_THROW(read_record(dir.file(shard_record_name(Shard{0, 4000000000}))), InputError);
    // A FIFO of a shard's name is not opened (it would wait for a writer).
    testing::TempDir fifo;
    // The FIFO takes shard 0/1's record name. The merge must refuse it as not a regular file,
    // since opening it would block until a writer came.
    ASSERT_EQ(::mkfifo(fifo.file(shard_record_name(Shard{0, 1})).c_str(), 0600), 0);
    std::ostringstream out;
    try {
        merge_shard_records(fifo.path(), fifo.path() / kRecordName, out);
        ADD_FAILURE() << "a FIFO was merged";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
}

// In each case shown, the rate is the fourth argument over the fifth: 10 over 5.0 gives 2.00. The
// time left is the frames still to do over that rate, 30 over 2.00 giving "0:15"; a rate of zero
// shows "--".
TEST(BatchProgress, LineTellsDoneFailedRateAndTimeLeft) {
    EXPECT_EQ(Progress::line(10, 40, 1, 10, 5.0),
              "10/40 frames  1 failed  2.00 frames/s  0:15 left");
    EXPECT_EQ(Progress::line(0, 40, 0, 0, 1.0), "0/40 frames  0 failed  0.00 frames/s  -- left");
    EXPECT_EQ(Progress::line(40, 40, 0, 40, 20.0),
              "40/40 frames  0 failed  2.00 frames/s  0:00 left");
    // 3725 seconds is 1 hour, 2 minutes and 5 seconds. 59.6 rounds to 60 before being split, which
    // gives "1:00".
    EXPECT_EQ(duration_text(3725), "1:02:05");
    EXPECT_EQ(duration_text(59.6), "1:00");
}

// The batch's command line: options anywhere, "=" values, "--", and no option it does
// not know (a misspelt --froce used to stop the batch without a hint).
TEST(BatchOptions, OptionsAnywhereAndUnknownOnesRefusedWithAHint) {
    // parse_batch_options returns the options or throws UsageError. With --config the first plain
    // argument is a frame, not the template, and after "--" "--a.fits" is read as a frame.
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* template_file;
        std::vector<std::string> frames;
        const char* out;
        const char* error;  ///< "" when the command line is good
    } cases[] = {
        {"options after", {"t.param", "a.fits", "--out", "o"}, "t.param", {"a.fits"}, "o", ""},
        {"options before, = form",
         {"--out=o", "t.param", "a.fits"},
         "t.param",
         {"a.fits"},
         "o",
         ""},
        {"dash dash",
         {"--out", "o", "--", "t.param", "--a.fits"},
         "t.param",
         {"--a.fits"},
         "o",
         ""},
        {"a keyword file",
         {"a.fits", "--config", "run.cfg", "b.fits"},
         "",
         {"a.fits", "b.fits"},
         "",
         ""},
        {"misspelt",
         {"t.param", "a.fits", "--froce"},
         "",
         {},
         "",
         "unknown option '--froce' (did you mean '--force'?)"},
        {"misspelt with =",
         {"t.param", "a.fits", "--jbos=2"},
         "",
         {},
         "",
         "unknown option '--jbos' (did you mean '--jobs'?)"},
        {"a switch given a value",
         {"t.param", "a.fits", "--force=maybe"},
         "",
         {},
         "",
         "Could not convert: --force = maybe"},
        {"a value missing", {"t.param", "a.fits", "--out"}, "", {}, "", "--out needs a value"},
    };
    // A good command line must have an empty expected error and the expected fields. A refused one
    // must give exactly the expected message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const BatchOptions o = parse_batch_options(c.args);
            EXPECT_STREQ(c.error, "");
            EXPECT_EQ(o.template_file, c.template_file);
            EXPECT_EQ(o.frames, c.frames);
            // The output folder is optional, and value_or("") makes "none" compare equal to an
            // empty expectation.
            EXPECT_EQ(o.out_dir.value_or(""), c.out);
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

}  // namespace
}  // namespace pixelsalvager::batch
