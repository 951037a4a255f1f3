// pixelsalvager-batch as a user runs it, over simulated frames: a bad frame among good
// ones, a batch killed half way and run again, shards that share a list, a run ended
// by a signal.

#include <fcntl.h>
#include <fitsio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "batch/batch_record.h"
#include "batch/frame_job.h"
#include "fits/image_reader.h"
#include "sim/frame_set.h"
#include "support/pipe_table.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pixelsalvager::batch {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

/// A batch folder: simulated frames in frames/, a template that reads each frame's
/// own star list ("frames/{stem}_2mass.tbl") and the PSFs from frames/, both relative
/// to the batch's start folder (the temporary folder).
class BatchFolder {
public:
    explicit BatchFolder(int frames, bool quiet = false) {
        // Frame "T" only gives the template (with no frames, the folder still has one).
        for (int k = frames > 0 ? 0 : -1; k < frames; ++k) {
            sim::SimOptions options;
            options.seed = k + 1;
            options.size = 128;
            options.saturated = 1;
            options.quiet_repair = quiet;
            options.name = k < 0 ? "T" : "F" + std::to_string(k);
            const sim::FrameSetSummary summary =
                sim::write_frame_set(options, dir_.path() / "frames");
            if (k >= 0) names_.push_back("frames/" + summary.names.bcd);
            if (k <= 0) first_param_ = dir_.file("frames/" + summary.names.param);
        }
        std::string text = read_text(first_param_);
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        lines[14] = "frames/{stem}_2mass.tbl";
        lines[18] = "frames/";
        lines[19] = "frames/";
        std::string param;
        for (const std::string& line : lines) param += line + '\n';
        write_text(dir_.file("template.param"), param);
    }

    const TempDir& dir() const { return dir_; }
    const std::vector<std::string>& frames() const { return names_; }

    void write_list(const std::vector<std::string>& frames) const {
        std::string list;
        for (const std::string& frame : frames) list += frame + '\n';
        write_text(dir_.file("list"), list);
    }

    testing::ProgramResult batch(std::vector<std::string> options) const {
        std::vector<std::string> args{"template.param", "--list", "list", "--out", "out"};
        args.insert(args.end(), options.begin(), options.end());
        return testing::run_program(PIXELSALVAGER_BATCH_BIN, args, dir_.path().string(), 300);
    }

    Record record(const std::string& name = kRecordName) const {
        return read_record(dir_.path() / "out" / name);
    }

private:
    TempDir dir_;
    std::vector<std::string> names_;
    std::string first_param_;
};

std::string stem_of(const std::string& frame) {
    return fs::path(frame).filename().string().substr(
        0, fs::path(frame).filename().string().size() - 9);
}

/// True when every repaired image and table of the frame is in place and the images
/// read as whole FITS images of the frame's size.
void expect_products_whole(const fs::path& work_dir, const std::string& stem) {
    for (const std::string& name : {stem + "_bcd_SatFixed.fits", stem + "_bunc_SatFixed.fits"}) {
        std::vector<float> pixels;
        std::ostringstream quiet;
        ASSERT_TRUE(readimage((work_dir / name).string(), pixels, quiet)) << name;
        EXPECT_EQ(pixels.size(), 128u * 128u) << name;
    }
    EXPECT_TRUE(fs::exists(work_dir / (stem + "_bcd.modpix.tbl")));
}

/// Temporary files left anywhere under `dir` (".NAME.tmp-PID-N").
std::vector<std::string> leftover_temporaries(const fs::path& dir) {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.' && name.find(".tmp-") != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

TEST(BatchProgram, BadFrameIsRecordedWithItsMessageAndTheOthersAreRepaired) {
    BatchFolder folder(3);
    write_text(folder.dir().file("frames/BROKEN_bcd.fits"), "this is not a FITS file\n");
    std::vector<std::string> list = folder.frames();
    list.insert(list.begin() + 1, "frames/BROKEN_bcd.fits");
    folder.write_list(list);

    const testing::ProgramResult run = folder.batch({"--jobs", "2"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("4 frames: 3 ok, 1 failed\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("frames that were not repaired:\n  frames/BROKEN_bcd.fits  [failed] "),
              std::string::npos)
        << run.out;

    const Record record = folder.record();
    EXPECT_EQ(record.meta.frames_in_list, 4u);
    ASSERT_EQ(record.rows.size(), 4u);
    for (std::size_t k = 0; k < list.size(); ++k) EXPECT_EQ(record.rows[k].frame, list[k]);
    const FrameRecord& bad = record.rows[1];
    EXPECT_EQ(bad.status, kStatusFailed);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.message.find("BROKEN_bcd.fits"), std::string::npos) << bad.message;
    for (std::size_t k : {0u, 2u, 3u}) {
        EXPECT_EQ(record.rows[k].status, kStatusOk) << record.rows[k].message;
        EXPECT_EQ(record.rows[k].exit_code, 0);
        EXPECT_TRUE(record.rows[k].pixels_modified.has_value());
        expect_products_whole(folder.dir().path() / "out" / stem_of(list[k]), stem_of(list[k]));
    }
    // Each run worked in its own folder, which holds the products, not the input folder.
    EXPECT_FALSE(fs::exists(folder.dir().path() / "frames" / "F0_bcd_SatFixed.fits"));
    EXPECT_FALSE(fs::exists(folder.dir().path() / "frames" / "Pixelsalvager.meta.tbl"));

    // --failed lists exactly the frame to run again.
    const testing::ProgramResult failed =
        testing::run_program(PIXELSALVAGER_BATCH_BIN, {"--failed", "out/pixelsalvager-batch.ecsv"},
                             folder.dir().path().string(), 60);
    EXPECT_EQ(failed.status, 0);
    EXPECT_EQ(failed.out, "frames/BROKEN_bcd.fits\n");
}

TEST(BatchProgram, RecordReadsWithAstropy) {
    BatchFolder folder(1);
    // Names a careless reader takes for a comment or splits at a blank or a quote.
    folder.write_list({folder.frames()[0], "frames/MISSING_bcd.fits", "#frames/H_bcd.fits",
                       "frames/q\"uote d_bcd.fits"});
    ASSERT_EQ(folder.batch({"--jobs", "1"}).status, 1);
    // Debian's python3 with python3-astropy (scripts/setup installs both).
    const std::string script =
        "from astropy.table import Table\n"
        "t = Table.read('out/pixelsalvager-batch.ecsv', format='ascii.ecsv')\n"
        "print(len(t), list(t.colnames))\n"
        "print(list(t['status']), list(t['exit_code']), t['seconds'].unit)\n"
        "print(t['frame'][1], '|', t['message'][1])\n"
        "print(list(t['frame'][2:]))\n";
    const testing::ProgramResult python =
        testing::run_program("/usr/bin/python3", {"-c", script}, folder.dir().path().string(), 120);
    ASSERT_EQ(python.status, 0) << "astropy could not read the record (is python3-astropy "
                                   "installed?)\n"
                                << python.err;
    EXPECT_EQ(python.out.substr(0, python.out.find('\n')),
              "4 ['frame', 'status', 'exit_code', 'stars_repaired', 'pixels_modified', "
              "'seconds', 'message']");
    EXPECT_NE(python.out.find("['ok', 'failed', 'failed', 'failed'] [0, 1, 1, 1] s\n"),
              std::string::npos)
        << python.out;
    EXPECT_NE(python.out.find("frames/MISSING_bcd.fits | MISSING_bcd.fits"), std::string::npos)
        << python.out;
    EXPECT_NE(python.out.find("['#frames/H_bcd.fits', 'frames/q\"uote d_bcd.fits']\n"),
              std::string::npos)
        << python.out;
    // --failed gives them back as a list reads them.
    const testing::ProgramResult failed =
        testing::run_program(PIXELSALVAGER_BATCH_BIN, {"--failed", "out/pixelsalvager-batch.ecsv"},
                             folder.dir().path().string(), 60);
    EXPECT_EQ(failed.out,
              "frames/MISSING_bcd.fits\n#frames/H_bcd.fits\nframes/q\"uote d_bcd.fits\n");
}

TEST(BatchProgram, KilledBatchRunAgainRepairsEveryFrameOnceAndLeavesNothingHalfWritten) {
    constexpr int kFrames = 8;
    BatchFolder folder(kFrames);
    folder.write_list(folder.frames());
    const fs::path out = folder.dir().path() / "out";

    // The batch in a process group of its own, so that SIGKILL ends it and its run
    // together, as a node that fails or a job killed outright would.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setpgid(0, 0);
        if (::chdir(folder.dir().path().c_str()) != 0) ::_exit(127);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(PIXELSALVAGER_BATCH_BIN, PIXELSALVAGER_BATCH_BIN, "template.param", "--list",
                "list", "--out", "out", "--jobs", "1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    auto done_markers = [&] {
        std::set<std::string> done;
        for (const std::string& frame : folder.frames())
            if (fs::exists(out / stem_of(frame) / kFrameDoneName)) done.insert(frame);
        return done;
    };
    // Half way: once three frames are marked done (a bound of two minutes keeps a
    // broken batch from hanging the test).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (done_markers().size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the batch ended before it was killed";
    const std::set<std::string> done_before = done_markers();
    ASSERT_GE(done_before.size(), 3u);
    ASSERT_LT(done_before.size(), static_cast<std::size_t>(kFrames));
    // Whatever was killed, no final name holds a partial product.
    for (const std::string& frame : done_before)
        expect_products_whole(out / stem_of(frame), stem_of(frame));

    const testing::ProgramResult again = folder.batch({"--jobs", "2"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    const Record record = folder.record();
    ASSERT_EQ(record.rows.size(), static_cast<std::size_t>(kFrames));
    for (std::size_t k = 0; k < record.rows.size(); ++k) {
        const FrameRecord& row = record.rows[k];
        EXPECT_EQ(row.frame, folder.frames()[k]);
        EXPECT_EQ(row.status, kStatusOk);
        // A frame done before the kill is not run again; every other one is run now.
        const bool earlier = done_before.count(row.frame) > 0;
        EXPECT_EQ(row.message == "complete from an earlier batch", earlier) << row.frame;
        expect_products_whole(out / stem_of(row.frame), stem_of(row.frame));
    }
    EXPECT_EQ(leftover_temporaries(out), std::vector<std::string>{});

    // A third run finds everything complete and runs nothing; --force runs them all.
    const testing::ProgramResult third = folder.batch({});
    EXPECT_EQ(third.status, 0);
    for (const FrameRecord& row : folder.record().rows)
        EXPECT_EQ(row.message, "complete from an earlier batch");
    const testing::ProgramResult forced = folder.batch({"--force", "--jobs", "2"});
    EXPECT_EQ(forced.status, 0);
    for (const FrameRecord& row : folder.record().rows) EXPECT_EQ(row.message, "");
}

TEST(BatchProgram, ThreeShardsCoverTheListExactlyOnceAndMerge) {
    BatchFolder folder(0);
    // Missing frames fail at once: what is tested is which shard takes which frame.
    std::vector<std::string> list;
    for (int k = 0; k < 8; ++k) list.push_back("frames/M" + std::to_string(k) + "_bcd.fits");
    folder.write_list(list);
    std::multiset<std::string> taken;
    for (int k = 0; k < 3; ++k) {
        const testing::ProgramResult run =
            folder.batch({"--shard", std::to_string(k) + "/3", "--jobs", "2"});
        EXPECT_EQ(run.status, 1);
        const Record shard =
            folder.record("pixelsalvager-batch." + std::to_string(k) + "-of-3.ecsv");
        EXPECT_EQ(shard.meta.shard.text(), std::to_string(k) + "/3");
        EXPECT_EQ(shard.meta.frames_in_list, 8u);
        for (std::size_t r = 0; r < shard.rows.size(); ++r) {
            EXPECT_EQ(shard.rows[r].frame, list[k + 3 * r]);
            taken.insert(shard.rows[r].frame);
        }
    }
    EXPECT_EQ(taken, std::multiset<std::string>(list.begin(), list.end()));

    const testing::ProgramResult merge = testing::run_program(
        PIXELSALVAGER_BATCH_BIN, {"--merge", "--out", "out"}, folder.dir().path().string(), 60);
    EXPECT_EQ(merge.status, 1);
    EXPECT_NE(merge.out.find("8 frames: 0 ok, 8 failed\n"), std::string::npos) << merge.out;
    const Record merged = folder.record();
    ASSERT_EQ(merged.rows.size(), 8u);
    for (std::size_t p = 0; p < 8; ++p) EXPECT_EQ(merged.rows[p].frame, list[p]);

    fs::remove(folder.dir().path() / "out" / "pixelsalvager-batch.1-of-3.ecsv");
    const testing::ProgramResult partial = testing::run_program(
        PIXELSALVAGER_BATCH_BIN, {"--merge", "--out", "out"}, folder.dir().path().string(), 60);
    EXPECT_EQ(partial.status, 1);
    EXPECT_NE(partial.out.find("shard 1/3 left no record"), std::string::npos) << partial.out;
    EXPECT_EQ(folder.record().rows.size(), 5u);
}

TEST(BatchProgram, RunEndedBySignalIsRecordedAndMissingProductsAreFailures) {
    BatchFolder folder(2);
    folder.write_list(folder.frames());
    // Stand-ins for pixelsalvager: one crashes, one exits 0 without products.
    write_text(folder.dir().file("crash"), "#!/bin/sh\necho about to crash >&2\nkill -SEGV $$\n");
    write_text(folder.dir().file("idle"), "#!/bin/sh\nexit 0\n");
    fs::permissions(folder.dir().file("crash"), fs::perms::owner_all);
    fs::permissions(folder.dir().file("idle"), fs::perms::owner_all);

    EXPECT_EQ(folder.batch({"--program", "crash"}).status, 1);
    for (const FrameRecord& row : folder.record().rows) {
        EXPECT_EQ(row.status, kStatusFailed);
        EXPECT_EQ(row.exit_code, 128 + SIGSEGV);
        EXPECT_EQ(row.message.rfind("killed by signal 11 (", 0), 0u) << row.message;
        EXPECT_NE(row.message.find("): about to crash"), std::string::npos) << row.message;
    }
    EXPECT_EQ(folder.batch({"--program", "idle"}).status, 1);
    for (const FrameRecord& row : folder.record().rows) {
        EXPECT_EQ(row.status, kStatusFailed);
        EXPECT_EQ(row.exit_code, 0);
        EXPECT_EQ(row.message.rfind("exit status 0 but missing: ", 0), 0u) << row.message;
    }
    const testing::ProgramResult missing = folder.batch({"--program", "no-such-program"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(folder.record().rows[0].message.find("cannot run"), std::string::npos);
}

/// Starts the batch in `dir` as a child of the test (arguments after the program's
/// name), its output sent to /dev/null; returns its process id.
pid_t start_batch(const fs::path& dir, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{PIXELSALVAGER_BATCH_BIN};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(PIXELSALVAGER_BATCH_BIN, argv.data());
        ::_exit(127);
    }
    return pid;
}

/// Waits (at most a minute) until every one of `files` exists, then a moment more.
void wait_for_files(const std::vector<fs::path>& files) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    auto all_there = [&] {
        for (const fs::path& file : files)
            if (!fs::exists(file)) return false;
        return true;
    };
    while (!all_there() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

TEST(BatchProgram, SignalStopsTheRunsRecordsThemInterruptedAndTheFramesNotRun) {
    // SIGINT (Ctrl-C) and SIGTERM (a job's end) alike; the exit status is the shell's
    // 128 + N, so a script tells a stopped batch from one whose frames failed.
    for (const int sig : {SIGINT, SIGTERM}) {
        BatchFolder folder(0);
        folder.write_list({"frames/A_bcd.fits", "frames/B_bcd.fits", "frames/C_bcd.fits"});
        write_text(folder.dir().file("slow"), "#!/bin/sh\nexec sleep 60\n");
        fs::permissions(folder.dir().file("slow"), fs::perms::owner_all);
        const pid_t pid =
            start_batch(folder.dir().path(), {"template.param", "--list", "list", "--out", "out",
                                              "--jobs", "2", "--program", "slow"});
        ASSERT_GE(pid, 0);
        // Once both runs have started (their error files exist and a moment has passed).
        const fs::path out = folder.dir().path() / "out";
        wait_for_files({out / "A" / kFrameErrName, out / "B" / kFrameErrName});
        ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        const Record record = folder.record();
        ASSERT_EQ(record.rows.size(), 3u);
        for (std::size_t k : {0u, 1u}) {
            EXPECT_EQ(record.rows[k].status, kStatusInterrupted);
            EXPECT_EQ(record.rows[k].exit_code, 128 + SIGTERM);
            EXPECT_EQ(
                record.rows[k].message.rfind("the batch was interrupted; killed by signal 15", 0),
                0u)
                << record.rows[k].message;
        }
        EXPECT_EQ(record.rows[2].status, kStatusNotRun);
        EXPECT_EQ(record.rows[2].message, "the batch was interrupted");
    }
}

/// The targets of the page's links, in page order, percent-decoded back to paths.
std::vector<std::string> linked_paths(const std::string& page) {
    std::vector<std::string> paths;
    const std::string start = "<a href=\"";
    for (std::size_t at = page.find(start); at != std::string::npos; at = page.find(start, at)) {
        at += start.size();
        const std::string url = page.substr(at, page.find('"', at) - at);
        std::string path;
        for (std::size_t k = 0; k < url.size(); ++k) {
            if (url[k] == '%' && k + 2 < url.size()) {
                path += static_cast<char>(std::stoi(url.substr(k + 1, 2), nullptr, 16));
                k += 2;
            } else {
                path += url[k];
            }
        }
        paths.push_back(path);
    }
    return paths;
}

TEST(BatchProgram, ReportOptionGivesEveryFrameItsReportAndAnIndexLinkingThem) {
    BatchFolder folder(2);
    // A third frame whose name means something in HTML and in a URL ('&', '#'): the
    // second frame's files under that name.
    const fs::path frames = folder.dir().path() / "frames";
    for (const char* end : {"_bcd.fits", "_bunc.fits", "_2mass.tbl"})
        fs::create_symlink(frames / (std::string("F1") + end),
                           frames / (std::string("G#1&x") + end));
    std::vector<std::string> list = folder.frames();
    list.push_back("frames/G#1&x_bcd.fits");
    list.push_back("frames/MISSING_bcd.fits");
    folder.write_list(list);
    const fs::path out = folder.dir().path() / "out";
    const std::vector<std::string> stems{"F0", "F1", "G#1&x"};

    // Without the option: the runs write neither, and there is no index.
    ASSERT_EQ(folder.batch({"--jobs", "2"}).status, 1);
    EXPECT_FALSE(fs::exists(out / "index.html"));
    EXPECT_FALSE(fs::exists(out / "F0" / "F0.report.html"));

    // With it, frames complete but without their reports are run again.
    const testing::ProgramResult run = folder.batch({"--jobs", "2", "--report"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("index: " + (out / "index.html").string() + "\n"), std::string::npos)
        << run.out;
    const Record record = folder.record();
    ASSERT_EQ(record.rows.size(), 4u);
    for (std::size_t k = 0; k < stems.size(); ++k) {
        EXPECT_EQ(record.rows[k].status, kStatusOk) << record.rows[k].message;
        EXPECT_EQ(record.rows[k].message, "");
        const fs::path dir = out / stems[k];
        EXPECT_EQ(read_text((dir / (stems[k] + ".record.ecsv")).string()).rfind("# %ECSV 1.0\n", 0),
                  0u)
            << stems[k];
        EXPECT_NE(read_text((dir / (stems[k] + ".report.html")).string()).find("</html>"),
                  std::string::npos)
            << stems[k];
    }
    EXPECT_EQ(record.rows[3].status, kStatusFailed);

    auto check_index = [&](const fs::path& index, std::size_t rows) {
        const std::string page = read_text(index.string());
        // Every frame has its row, the missing one without a link.
        std::size_t row_count = 0;
        for (std::size_t at = page.find("<tr class="); at != std::string::npos;
             at = page.find("<tr class=", at + 1))
            ++row_count;
        EXPECT_EQ(row_count, rows);
        EXPECT_NE(page.find("<td>frames/MISSING_bcd.fits</td>"), std::string::npos);
        EXPECT_NE(page.find(">frames/G#1&amp;x_bcd.fits</a>"), std::string::npos) << page;
        EXPECT_EQ(page.find("G#1&x"), std::string::npos);
        // The counts are the record's.
        const auto cell = [](const std::optional<long long>& count) {
            return "<td class=\"n\">" + (count ? std::to_string(*count) : "") + "</td>";
        };
        for (std::size_t k = 0; k < stems.size(); ++k)
            EXPECT_NE(page.find("<td>ok</td>" + cell(record.rows[k].stars_repaired) +
                                cell(record.rows[k].pixels_modified)),
                      std::string::npos)
                << stems[k];
        // Each link, taken from the index's folder, is that frame's report.
        const std::vector<std::string> links = linked_paths(page);
        ASSERT_EQ(links.size(), stems.size()) << page;
        for (std::size_t k = 0; k < stems.size(); ++k) {
            EXPECT_EQ(links[k], stems[k] + "/" + stems[k] + ".report.html");
            EXPECT_TRUE(fs::is_regular_file(index.parent_path() / links[k])) << links[k];
        }
    };
    check_index(out / "index.html", 4);

    // Run again, the complete frames are skipped and still linked.
    fs::remove(out / "index.html");
    ASSERT_EQ(folder.batch({"--report"}).status, 1);
    for (std::size_t k = 0; k < stems.size(); ++k)
        EXPECT_EQ(folder.record().rows[k].message, "complete from an earlier batch");
    check_index(out / "index.html", 4);

    // Shards write their own index; the merge writes the whole list's.
    fs::remove(out / "index.html");
    for (const char* shard : {"0/2", "1/2"}) folder.batch({"--report", "--shard", shard});
    EXPECT_NE(read_text((out / "index.1-of-2.html").string()).find("2 frames: 1 ok, 1 failed"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(out / "index.html"));
    const testing::ProgramResult merge = testing::run_program(
        PIXELSALVAGER_BATCH_BIN, {"--merge", "--out", "out"}, folder.dir().path().string(), 60);
    EXPECT_EQ(merge.status, 1);
    check_index(out / "index.html", 4);
}

TEST(BatchProgram, CommandLineAndTemplateErrorsStopBeforeAnyRun) {
    BatchFolder folder(0);
    folder.write_list({"frames/a_bcd.fits", "frames/./a_bcd.fits"});
    const std::vector<std::vector<std::string>> cases = {
        {"template.param", "--list", "list"},  // two frames, one output folder
        {"template.param"},                    // no frames
        {"template.param", "x_bcd.fits", "--jobs", "0"},
        {"template.param", "x_bcd.fits", "--shard", "3/3"},
        {"no-template.param", "x_bcd.fits"},
        {"template.param", "x_bcd.fits", "--bogus"},
    };
    for (const std::vector<std::string>& args : cases) {
        const testing::ProgramResult run =
            testing::run_program(PIXELSALVAGER_BATCH_BIN, args, folder.dir().path().string(), 60);
        EXPECT_EQ(run.status, 2) << args.back() << run.err;
        EXPECT_EQ(run.err.rfind("pixelsalvager-batch: ", 0), 0u) << run.err;
        EXPECT_FALSE(fs::exists(folder.dir().path() / "pixelsalvager-batch.ecsv"));
    }
}

}  // namespace
}  // namespace pixelsalvager::batch

namespace pixelsalvager::batch {
namespace {

/// Every regular file under `dir` with its content, for checking that inputs are left
/// byte for byte as they were.
std::map<std::string, std::string> files_under(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && !entry.is_symlink())
            files[entry.path().string()] = read_text(entry.path().string());
    return files;
}

TEST(BatchProgram, InputsAreNeverRemovedNorReplaced) {
    BatchFolder folder(1);
    const fs::path dir = folder.dir().path();
    auto copy_frame = [&](const fs::path& to_dir, const std::string& stem) {
        fs::create_directories(dir / to_dir);
        fs::copy_file(dir / "frames/F0_bcd.fits", dir / to_dir / (stem + "_bcd.fits"));
        fs::copy_file(dir / "frames/F0_bunc.fits", dir / to_dir / (stem + "_bunc.fits"));
    };
    // One folder per frame; a ".." stem; a frame in a folder that another frame's run
    // works in; a user's copy of the frame where the batch puts its link.
    copy_frame("data/F0", "F0");
    copy_frame("nested", "X");
    copy_frame("nested/X", "X");
    copy_frame("dots", ".");
    copy_frame("in_the_way/F0", "F0");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> named;  ///< what standard error or the record must name
    };
    const Case cases[] = {
        {{"data/F0/F0_bcd.fits", "--out", "data"}, 2, {"'data/F0/F0_bcd.fits'", "data/F0"}},
        {{"dots/.._bcd.fits", "--out", "results"}, 2, {"'dots/.._bcd.fits'", "'..'"}},
        {{"nested/X_bcd.fits", "nested/X/X_bcd.fits"},
         2,
         {"'nested/X/X_bcd.fits'", "'nested/X_bcd.fits'"}},
        {{"frames/F0_bcd.fits", "--out", "in_the_way"},
         1,
         {"in_the_way/F0/F0_bcd.fits is in the way"}},
    };
    for (const Case& c : cases) {
        const std::map<std::string, std::string> before = files_under(dir);
        std::vector<std::string> arguments{"template.param"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const testing::ProgramResult run =
            testing::run_program(PIXELSALVAGER_BATCH_BIN, arguments, dir.string(), 120);
        EXPECT_EQ(run.status, c.status) << c.arguments[0] << run.err;
        const std::string told = run.err + run.out;
        for (const std::string& name : c.named)
            EXPECT_NE(told.find(name), std::string::npos) << told << "\nlacks " << name;
        // Every file there before is there still, byte for byte.
        const std::map<std::string, std::string> after = files_under(dir);
        for (const auto& [path, content] : before) {
            const auto it = after.find(path);
            ASSERT_NE(it, after.end()) << path << " was removed by " << c.arguments[0];
            EXPECT_TRUE(it->second == content) << path << " was changed by " << c.arguments[0];
        }
    }
}

TEST(BatchProgram, ASecondBatchOnTheFolderIsTurnedAwayNamingTheHolder) {
    BatchFolder folder(0);
    folder.write_list({"frames/A_bcd.fits", "frames/B_bcd.fits"});
    const fs::path out = folder.dir().path() / "out";
    fs::create_directories(out);
    struct Case {
        std::string lock;                   ///< the lock file held by "another batch"
        std::vector<std::string> turned;    ///< options of a batch turned away
        std::vector<std::string> admitted;  ///< options of a batch that runs beside it
    };
    const Case cases[] = {
        {"pixelsalvager-batch.lock", {}, {}},
        {"pixelsalvager-batch.0-of-2.lock", {"--shard", "0/2"}, {"--shard", "1/2"}},
    };
    for (const Case& c : cases) {
        const int fd = ::open((out / c.lock).c_str(), O_RDWR | O_CREAT, 0666);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ASSERT_EQ(::write(fd, "pid 4242 on otherhost\n", 22), 22);
        const testing::ProgramResult turned = folder.batch(c.turned);
        EXPECT_EQ(turned.status, 3) << turned.err;
        EXPECT_NE(turned.err.find((out / c.lock).string() +
                                  ": the output folder is in use by another batch "
                                  "(pid 4242 on otherhost)\n"),
                  std::string::npos)
            << turned.err;
        EXPECT_FALSE(fs::exists(out / "A")) << "a run started beside the holder";
        if (!c.admitted.empty()) {
            EXPECT_EQ(folder.batch(c.admitted).status, 1);
        }
        ::close(fd);
        // Once the holder is gone, the folder is free (the lock file stays).
        EXPECT_EQ(folder.batch(c.turned).status, 1);
        fs::remove_all(out / "A");
    }
}

TEST(BatchProgram, AFailedRecordSaveIsToldAndTheBatchGoesOnToTheEnd) {
    BatchFolder folder(0);
    std::vector<std::string> list;
    for (const char* stem : {"A", "B", "C", "D"})
        list.push_back(std::string("frames/") + stem + "_bcd.fits");
    folder.write_list(list);
    // Runs of 3.4 s: the record is saved 10 s in, while the fourth run is still to come.
    write_text(folder.dir().file("slow"), "#!/bin/sh\nsleep 3.4\nexit 1\n");
    fs::permissions(folder.dir().file("slow"), fs::perms::owner_all);
    fs::create_directories(folder.dir().path() / "record-is-a-folder");
    const testing::ProgramResult run =
        folder.batch({"--jobs", "1", "--program", "slow", "--record", "record-is-a-folder"});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("; trying again every 10 s\n"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("4 frames: 0 ok, 4 failed\n"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_directory(folder.dir().path() / "record-is-a-folder"));
    for (const char* stem : {"A", "B", "C", "D"})
        EXPECT_TRUE(fs::exists(folder.dir().path() / "out" / stem / kFrameErrName)) << stem;
}

/// True while process `pid` runs (a zombie does not count: it has ended).
bool process_runs(pid_t pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(BatchProgram, RunsEndWithTheBatchEvenWhenItIsKilledOutright) {
    BatchFolder folder(0);
    folder.write_list({"frames/A_bcd.fits"});
    write_text(folder.dir().file("slow"), "#!/bin/sh\necho $$ > run.pid\nexec sleep 60\n");
    fs::permissions(folder.dir().file("slow"), fs::perms::owner_all);
    const pid_t pid = start_batch(folder.dir().path(), {"template.param", "--list", "list", "--out",
                                                        "out", "--program", "slow"});
    ASSERT_GE(pid, 0);
    const fs::path pid_file = folder.dir().path() / "out" / "A" / "run.pid";
    wait_for_files({pid_file});
    const pid_t run = static_cast<pid_t>(std::stol(read_text(pid_file.string())));
    ASSERT_TRUE(process_runs(run));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (process_runs(run) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(process_runs(run)) << "the run outlived the batch";
    if (process_runs(run)) ::kill(run, SIGKILL);
}

TEST(BatchProgram, RecordCountsOnlyWhatThisRunWroteAndTheSummaryHoldsEachRunOnce) {
    BatchFolder folder(1);
    folder.write_list(folder.frames());
    const fs::path work = folder.dir().path() / "out" / "F0";
    ASSERT_EQ(folder.batch({}).status, 0);
    const FrameRecord first = folder.record().rows[0];
    ASSERT_TRUE(first.stars_repaired.has_value());
    ASSERT_GT(*first.stars_repaired, 0);
    // Forced again: the frame's run summary table holds this run's row alone.
    ASSERT_EQ(folder.batch({"--force"}).status, 0);
    EXPECT_EQ(folder.record().rows[0].stars_repaired, first.stars_repaired);
    EXPECT_EQ(
        testing::pipe_table_rows(read_text((work / "Pixelsalvager.meta.tbl").string())).size(), 1u);
    // A forced run that fails writes no table: the earlier run's are not its counts.
    write_text(folder.dir().file("fail"), "#!/bin/sh\necho no good >&2\nexit 1\n");
    fs::permissions(folder.dir().file("fail"), fs::perms::owner_all);
    EXPECT_EQ(folder.batch({"--force", "--program", "fail"}).status, 1);
    const FrameRecord failed = folder.record().rows[0];
    EXPECT_EQ(failed.status, kStatusFailed);
    EXPECT_FALSE(failed.stars_repaired.has_value());
    EXPECT_FALSE(failed.pixels_modified.has_value());
    EXPECT_EQ(failed.message, "no good");
}

// Stand-ins for pixelsalvager that fail with "from stderr" as their last error line;
// some tell another message in the outcome file the batch names in their environment.
struct OutcomeScript {
    const char* what;
    const char* script;
    const char* message;  ///< the failed frame's message in the batch record
};

class BatchOutcome : public ::testing::TestWithParam<OutcomeScript> {};

TEST_P(BatchOutcome, MessageComesFromTheOutcomeFileWhenItTellsOfThisEnding) {
    BatchFolder folder(1);
    folder.write_list(folder.frames());
    write_text(folder.dir().file("run"), GetParam().script);
    fs::permissions(folder.dir().file("run"), fs::perms::owner_all);
    EXPECT_EQ(folder.batch({"--program", "run"}).status, 1) << GetParam().what;
    const FrameRecord row = folder.record().rows[0];
    EXPECT_EQ(row.status, kStatusFailed);
    EXPECT_EQ(row.message, GetParam().message) << GetParam().what;
    // Read and removed: the frame's folder holds what it held before.
    EXPECT_FALSE(fs::exists(folder.dir().path() / "out" / "F0" / kFrameOutcomeName))
        << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchOutcome,
    ::testing::Values(OutcomeScript{"outcome file", R"(#!/bin/sh
printf '# pixelsalvager run outcome\nstatus 1\nmessage from the outcome\nconsole \n' > "$PIXELSALVAGER_OUTCOME"
echo from stderr >&2
exit 1
)",
                                    "from the outcome"},
                      OutcomeScript{"no outcome file", "#!/bin/sh\necho from stderr >&2\nexit 1\n",
                                    "from stderr"},
                      OutcomeScript{"outcome of another ending", R"(#!/bin/sh
printf 'status 0\nmessage from the outcome\n' > "$PIXELSALVAGER_OUTCOME"
echo from stderr >&2
exit 1
)",
                                    "from stderr"},
                      OutcomeScript{"not an outcome file", R"(#!/bin/sh
echo garbage > "$PIXELSALVAGER_OUTCOME"
echo from stderr >&2
exit 1
)",
                                    "from stderr"}));

TEST(BatchProgram, UnusableUncertaintyImageLeavesTheFrameCompleteAndSaysWhy) {
    BatchFolder folder(1);
    folder.write_list(folder.frames());
    write_text(folder.dir().file("frames/F0_bunc.fits"), "not a FITS image\n");
    const testing::ProgramResult run = folder.batch({});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const FrameRecord row = folder.record().rows[0];
    EXPECT_EQ(row.status, kStatusOk);
    EXPECT_EQ(row.message.rfind(kNoUncertaintyNote, 0), 0u) << row.message;
    EXPECT_FALSE(fs::exists(folder.dir().path() / "out" / "F0" / "F0_bunc_SatFixed.fits"));
    // Complete: a second batch runs it no more, and still says why.
    EXPECT_EQ(folder.batch({}).status, 0);
    const std::string again = folder.record().rows[0].message;
    EXPECT_EQ(again, "complete from an earlier batch; " + row.message);
}

TEST(BatchProgram, AChangedTemplateRunsTheFramesAgainAndSaysSo) {
    BatchFolder folder(1);
    folder.write_list(folder.frames());
    ASSERT_EQ(folder.batch({}).status, 0);
    EXPECT_EQ(folder.batch({}).status, 0);
    EXPECT_EQ(folder.record().rows[0].message, "complete from an earlier batch");
    // Another value on a line the run reads (line 13, the ratio limit: 1.20 to 1.25).
    std::string text = read_text(folder.dir().file("template.param"));
    std::size_t at = 0;
    for (int line = 1; line < 13; ++line) at = text.find('\n', at) + 1;
    ASSERT_EQ(text.compare(at, 5, "1.20 "), 0) << text.substr(at, 20);
    text.replace(at, 4, "1.25");
    write_text(folder.dir().file("template.param"), text);
    const testing::ProgramResult changed = folder.batch({});
    EXPECT_EQ(changed.status, 0) << changed.err;
    EXPECT_NE(changed.err.find(folder.frames()[0] +
                               ": the template's parameters changed since its complete run: "
                               "running it again"),
              std::string::npos)
        << changed.err;
    EXPECT_EQ(folder.record().rows[0].message, "");
    EXPECT_EQ(folder.batch({}).status, 0);
    EXPECT_EQ(folder.record().rows[0].message, "complete from an earlier batch");
}

TEST(BatchProgram, StarListsAreReadAsDownloadedAndTheBlankValueReachesEveryRun) {
    TempDir dir;
    sim::SimOptions options;
    options.seed = 4;
    options.size = 128;
    options.saturated = 1;
    options.nan_patches = true;
    options.name = "F0";
    const sim::FrameSetSummary summary = sim::write_frame_set(options, dir.path() / "frames");
    // The star list as an IRSA "all columns" download gives it: its header after 150
    // "\" lines, past the 99 lines a parameter file's star list may have.
    const std::string list = "frames/" + summary.names.star_list;
    std::string preamble;
    for (int k = 1; k <= 150; ++k) preamble += "\\ note " + std::to_string(k) + "\n";
    write_text(dir.file(list), preamble + read_text(dir.file(list)));
    write_text(dir.file("run.cfg"),
               "stars = frames/{stem}_2mass.tbl\npsf_dir = frames\ncolorcorr_dir = frames\n"
               "verbose = yes  # the runs' counts come from the verbose console\n");
    std::string text = read_text(dir.file("frames/" + summary.names.param));
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines[14] = "frames/{stem}_2mass.tbl";
    lines[18] = lines[19] = "frames/";
    std::string param;
    for (const std::string& line : lines) param += line + '\n';
    write_text(dir.file("template.param"), param);
    const std::string frame = "frames/" + summary.names.bcd;
    const std::string image =
        "out/F0/" + summary.names.bcd.substr(0, summary.names.bcd.size() - 5) + "_SatFixed.fits";

    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* blank;  ///< the blank value the repaired image holds
    } cases[] = {
        {"the keyword file's stars entry", {"--config", "run.cfg", frame}, 0, "nan"},
        {"--blank-value -inf passed to the runs",
         {"--config=run.cfg", frame, "--blank-value", "-inf"},
         0,
         "-inf"},
        {"a template's line 15 keeps its 99-line rule", {"template.param", frame}, 1, ""},
        {"a template with --stars",
         {"template.param", frame, "--stars", "frames/{stem}_2mass.tbl"},
         0,
         "nan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.path() / "out");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", "out", "--jobs", "1"});
        const testing::ProgramResult run =
            testing::run_program(PIXELSALVAGER_BATCH_BIN, args, dir.path().string(), 300);
        EXPECT_EQ(run.status, c.status) << run.err;
        const Record record = read_record(dir.path() / "out" / kRecordName);
        ASSERT_EQ(record.rows.size(), 1u);
        if (c.status != 0) {
            EXPECT_NE(record.rows[0].message.find("--stars"), std::string::npos)
                << record.rows[0].message;
            continue;
        }
        EXPECT_EQ(record.rows[0].status, kStatusOk) << record.rows[0].message;
        ASSERT_TRUE(record.rows[0].stars_repaired.has_value());
        EXPECT_GE(*record.rows[0].stars_repaired, 1);
        // Read as stored: null checking off, so NaN and -inf come through as they are.
        std::vector<float> pixels(128 * 128);
        fitsfile* fptr = nullptr;
        int status = 0, anynull = 0;
        fits_open_diskfile(&fptr, dir.file(image).c_str(), READONLY, &status);
        fits_read_img_flt(fptr, 0, 1, static_cast<LONGLONG>(pixels.size()), 0.0f, pixels.data(),
                          &anynull, &status);
        fits_close_file(fptr, &status);
        ASSERT_EQ(status, 0);
        const auto blanks = std::count_if(pixels.begin(), pixels.end(), [&](float v) {
            return std::string(c.blank) == "nan" ? std::isnan(v) : std::isinf(v) && v < 0;
        });
        EXPECT_GT(blanks, 0) << "no " << c.blank << " pixel for the blank patches";
        EXPECT_NE(read_text(dir.file(image)).find(std::string("HISTORY blank_value = ") + c.blank),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace pixelsalvager::batch
