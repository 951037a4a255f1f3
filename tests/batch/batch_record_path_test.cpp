// The batch's record is renamed over its name each time it is saved: a --record that
// names the template, a frame, a frame's uncertainty image or the frame list is refused
// before anything runs, and the record's and the index's temporary files that a killed
// batch left behind are removed by the next batch.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sim/frame_set.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;

/// One simulated frame in frames/, its parameter file as the template.
struct OneFrame {
    OneFrame() {
        sim::SimOptions options;
        options.size = 128;
        options.saturated = 1;
        options.name = "F0";
        names = sim::write_frame_set(options, dir.path() / "frames").names;
        // The template's names are taken from the batch's start folder.
        const std::string param = read_text((dir.path() / "frames" / names.param).string());
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < param.size();) {
            const std::size_t end = param.find('\n', start);
            lines.push_back(param.substr(start, end - start));
            start = end == std::string::npos ? param.size() : end + 1;
        }
        lines[14] = "frames/" + names.star_list;
        lines[18] = "frames/";
        lines[19] = "frames/";
        std::string text;
        for (const std::string& line : lines) text += line + '\n';
        testing::write_text(dir.file("template.param"), text);
        testing::write_text(dir.file("list"), "frames/" + names.bcd + "\n");
    }
    std::map<std::string, std::string> inputs() const {
        std::map<std::string, std::string> files;
        for (const std::string& name : {std::string("template.param"), std::string("list"),
                                        "frames/" + names.bcd, "frames/" + names.uncertainty})
            files[name] = read_text(dir.file(name));
        return files;
    }
    TempDir dir;
    sim::FrameSetNames names;
};

TEST(BatchRecordPath, ARecordNamingAnInputIsRefusedAndTheInputKept) {
    OneFrame set;
    const std::string bcd = "frames/" + set.names.bcd;
    const std::string unc = "frames/" + set.names.uncertainty;
    const struct {
        std::string record;
        std::string word;
    } cases[] = {
        {"template.param", "would replace the parameter template"},
        {"./frames/../template.param", "would replace the parameter template"},
        {bcd, "would replace the frame " + bcd},
        {unc, "would replace the uncertainty image of " + bcd},
        {"list", "would replace the frame list"},
        {"/dev/null", "/dev/null: is a character device"},
    };
    const auto before = set.inputs();
    for (const auto& c : cases) {
        const testing::ProgramResult r = testing::run_program(
            PIXELSALVAGER_BATCH_BIN,
            {"template.param", "--list", "list", "--out", "out", "--record", c.record},
            set.dir.path().string(), 120);
        EXPECT_EQ(r.status, 2) << c.record << ": " << r.err;
        EXPECT_NE(r.err.find(c.word), std::string::npos) << c.record << ": " << r.err;
        EXPECT_FALSE(fs::exists(set.dir.path() / "out" / "F0")) << c.record << ": a frame ran";
        for (const auto& [name, content] : set.inputs())
            EXPECT_TRUE(content == before.at(name)) << c.record << ": " << name << " changed";
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
}

TEST(BatchRecordPath, StaleTemporariesOfTheRecordAndIndexAreRemoved) {
    OneFrame set;
    fs::create_directory(set.dir.path() / "out");
    const std::vector<std::string> stale = {"out/.pixelsalvager-batch.ecsv.tmp-99999999-0",
                                            "out/.index.html.tmp-99999999-3"};
    for (const std::string& name : stale) testing::write_text(set.dir.file(name), "stale");
    const testing::ProgramResult r = testing::run_program(
        PIXELSALVAGER_BATCH_BIN, {"template.param", "--list", "list", "--out", "out"},
        set.dir.path().string(), 300);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& name : stale) EXPECT_FALSE(fs::exists(set.dir.file(name))) << name;
}

}  // namespace
}  // namespace pixelsalvager
