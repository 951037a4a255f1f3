// The batch's pieces on their own: shards, frame names and folders, the per-frame
// parameter file, the ECSV record and its merge, the progress line.

#include <gtest/gtest.h>

#include <sstream>

#include "base/errors.h"
#include "batch/batch_record.h"
#include "batch/frame_list.h"
#include "batch/parameter_template.h"
#include "batch/progress.h"

namespace pixelsalvager::batch {
namespace {

TEST(BatchShard, ReadsKOfNAndRefusesTheRest) {
    const Shard shard = parse_shard("2/3");
    EXPECT_EQ(shard.index, 2u);
    EXPECT_EQ(shard.count, 3u);
    for (const std::string bad : {"3/3", "1/0", "-1/3", "1", "1/", "/3", "a/3", "1/3x", ""})
        EXPECT_THROW(parse_shard(bad), std::invalid_argument) << bad;
}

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

TEST(BatchFrames, ListSkipsBlankLinesAndCarriageReturns) {
    std::istringstream list("a_bcd.fits\r\n\n   \nsub dir/b_bcd.fits\n");
    EXPECT_EQ(read_frame_list(list),
              (std::vector<std::string>{"a_bcd.fits", "sub dir/b_bcd.fits"}));
}

TEST(BatchFrames, FoldersAreBesideTheFrameOrInTheOutputFolder) {
    const std::vector<Frame> beside =
        plan_frames({"d/r1_bcd.fits", "/abs/r2_bcd.fits"}, "/start", {});
    ASSERT_EQ(beside.size(), 2u);
    EXPECT_EQ(beside[0].source, "/start/d/r1_bcd.fits");
    EXPECT_EQ(beside[0].work_dir, "/start/d/r1");
    EXPECT_EQ(beside[0].unc_source, "/start/d/r1_bunc.fits");
    EXPECT_EQ(beside[0].unc_file_name, "r1_bunc.fits");
    EXPECT_EQ(beside[1].work_dir, "/abs/r2");
    EXPECT_EQ(beside[1].position, 1u);

    const std::vector<Frame> out = plan_frames({"d/r1_bcd.fits"}, "/start", "results");
    EXPECT_EQ(out[0].work_dir, "/start/results/r1");
}

TEST(BatchFrames, TwoFramesOfOneOutputFolderAreRefused) {
    // Listed twice, and one name from two folders gathered into one --out.
    EXPECT_THROW(plan_frames({"r1_bcd.fits", "./r1_bcd.fits"}, "/s", {}), std::invalid_argument);
    EXPECT_THROW(plan_frames({"a/r1_bcd.fits", "b/r1_bcd.fits"}, "/s", "out"),
                 std::invalid_argument);
    EXPECT_NO_THROW(plan_frames({"a/r1_bcd.fits", "b/r1_bcd.fits"}, "/s", {}));
    EXPECT_THROW(plan_frames({"a/.."}, "/s", {}), std::invalid_argument);
}

TEST(BatchParameters, PrefixesAreTakenFromTheStartFolderAndSeenFromTheRun) {
    // A run in /project/out/r1 reaching /project/psf/: "../../psf/" is shorter than
    // the absolute path; the name part after the last slash stays a prefix.
    const std::string start = "/project";
    const std::string run = "/project/out/r1";
    EXPECT_EQ(resolved_prefix("psf/", start, run), "../../psf/");
    EXPECT_EQ(resolved_prefix("psf/irac_", start, run), "../../psf/irac_");
    EXPECT_EQ(resolved_prefix("./", start, run), "../../");
    EXPECT_EQ(resolved_prefix("", start, run), "../../");
    EXPECT_EQ(resolved_prefix("stars.tbl", start, run), "../../stars.tbl");
    // Absolute wins when it is shorter, and on a tie (it does not depend on the run's
    // folder).
    EXPECT_EQ(resolved_prefix("/p/", "/data", "/data/a/b/c/d/e/r1"), "/p/");
    EXPECT_EQ(resolved_prefix("psf/", "/data", "/data/out/r1"), "/data/psf/");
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

TEST(BatchParameters, TemplateShorterThan27LinesIsRefused) {
    EXPECT_THROW(ParameterTemplate::read("/nonexistent/template.param"), InputError);
    EXPECT_THROW(ParameterTemplate::read("/"), InputError);
}

TEST(BatchRecord, FieldsAreQuotedWhereACsvReaderNeedsIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"say \"x\"", "\"say \"\"x\"\"\""},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& [text, field] : cases) {
        EXPECT_EQ(ecsv_field(text), field);
        std::vector<std::string> fields;
        ASSERT_TRUE(split_ecsv_line(ecsv_field(text) + " next", fields));
        EXPECT_EQ(fields, (std::vector<std::string>{text, "next"}));
    }
    std::vector<std::string> fields;
    EXPECT_FALSE(split_ecsv_line("\"open", fields));
}

Record sample_record() {
    Record record;
    record.meta = {Shard{1, 3}, 8};
    FrameRecord ok{"dir with blank/r1_bcd.fits", kStatusOk, 0, 3, 141, 1.25, ""};
    FrameRecord failed{"r4_bcd.fits", kStatusFailed, 139, {}, {}, 0.5, "killed by \"signal\"\n11"};
    record.rows = {ok, failed};
    return record;
}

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
    EXPECT_FALSE(back.rows[1].stars_repaired.has_value());
    EXPECT_EQ(back.rows[1].message, "killed by \"signal\" 11");
}

TEST(BatchRecord, MergeRestoresListOrderAndNamesMissingShards) {
    // 7 frames in 3 shards: shard 0 holds 0, 3, 6; shard 1 holds 1, 4; shard 2 holds 2, 5.
    std::vector<Record> shards(3);
    for (std::size_t k = 0; k < 3; ++k) {
        shards[k].meta = {Shard{k, 3}, 7};
        for (std::size_t p = k; p < 7; p += 3)
            shards[k].rows.push_back({"f" + std::to_string(p), kStatusOk, 0, {}, {}, 0, ""});
    }
    std::vector<std::size_t> missing;
    Record merged = merge_records({shards[2], shards[0], shards[1]}, missing);
    EXPECT_TRUE(missing.empty());
    ASSERT_EQ(merged.rows.size(), 7u);
    for (std::size_t p = 0; p < 7; ++p) EXPECT_EQ(merged.rows[p].frame, "f" + std::to_string(p));

    merged = merge_records({shards[0], shards[2]}, missing);
    EXPECT_EQ(missing, std::vector<std::size_t>{1});
    ASSERT_EQ(merged.rows.size(), 5u);
    EXPECT_EQ(merged.rows[1].frame, "f2");
}

TEST(BatchProgress, LineTellsDoneFailedRateAndTimeLeft) {
    EXPECT_EQ(Progress::line(10, 40, 1, 10, 5.0),
              "10/40 frames  1 failed  2.00 frames/s  0:15 left");
    EXPECT_EQ(Progress::line(0, 40, 0, 0, 1.0), "0/40 frames  0 failed  0.00 frames/s  -- left");
    EXPECT_EQ(Progress::line(40, 40, 0, 40, 20.0),
              "40/40 frames  0 failed  2.00 frames/s  0:00 left");
    EXPECT_EQ(duration_text(3725), "1:02:05");
    EXPECT_EQ(duration_text(59.6), "1:00");
}

}  // namespace
}  // namespace pixelsalvager::batch
