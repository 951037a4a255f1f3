// Runs that are stopped from outside or started in an unusual way: closed standard
// streams, a full console, SIGINT and SIGTERM, SIGKILL at several moments of a large
// frame, stale temporary files of killed runs, and many runs appending to one run
// summary table at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/shared_table.h"
#include "products/product_names.h"
#include "products/run_summary.h"
#include "products/source_table.h"
#include "run/run_driver.h"
#include "run/startup.h"
#include "sim/frame_set.h"
#include "support/fits_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::TempDir;

/// How a child's standard streams are set up.
enum class Streams { devnull, stdout_closed, all_closed, stdout_full };

/// Starts the program in `dir` with one argument and returns its process id. Standard
/// error goes to `err_file` when one is given.
pid_t start_program(const fs::path& dir, const std::string& param, Streams streams,
                    const fs::path& err_file = {}) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    if (null_fd > 2) ::close(null_fd);
    if (streams == Streams::stdout_closed) ::close(1);
    if (streams == Streams::all_closed) {
        ::close(0);
        ::close(1);
        ::close(2);
    }
    if (streams == Streams::stdout_full) {
        const int full = ::open("/dev/full", O_WRONLY);
        ::dup2(full, 1);
    }
    if (!err_file.empty()) {
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
    }
    // The products carry the run's date: pinned as run_program pins it, so that a run
    // that completes before the kill writes the earlier run's bytes.
    ::setenv("SOURCE_DATE_EPOCH", testing::kPinnedSourceDateEpoch, 0);
    ::execl(PIXELSALVAGER_BIN, PIXELSALVAGER_BIN, param.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

/// Waits for the child; its exit status, or -signal when a signal ended it.
int wait_status(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WEXITSTATUS(status);
}

std::vector<std::string> temporary_files(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos)
            found.push_back(entry.path().filename().string());
    return found;
}

/// A frame set for the stopped runs, simulated once for the suite.
sim::FrameSetSummary make_frame_set(const fs::path& dir, int size, int saturated = 3) {
    sim::SimOptions options;
    options.size = size;
    options.saturated = saturated;
    options.seed = 5;
    return sim::write_frame_set(options, dir);
}

TEST(StoppedRun, ClosedStandardStreamsNeverReachAProduct) {
    for (const Streams streams : {Streams::stdout_closed, Streams::all_closed}) {
        TempDir dir;
        const auto set = make_frame_set(dir.path(), 64, 0);
        EXPECT_EQ(wait_status(start_program(dir.path(), set.names.param, streams)), 0);
        const std::string table = testing::read_text(dir.file(kSummaryTableName));
        EXPECT_EQ(table.find("running Pixelsalvager"), std::string::npos) << table;
        EXPECT_EQ(table.rfind(summary_table_header(), 0), 0u);
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(testing::read_text(entry.path().string()).find("running Pixelsalvager"),
                      std::string::npos)
                << entry.path();
    }
}

TEST(StoppedRun, AConsoleThatCannotBeWrittenEndsWithANonzeroStatus) {
    TempDir dir;
    const auto set = make_frame_set(dir.path(), 64, 0);
    TempDir errors;
    const fs::path err = errors.file("err");
    // The run's console fails at its first flush, long before the end: the reason is
    // not known then, and none is given rather than a stale one (once "No such file
    // or directory", left by the run's own file work).
    EXPECT_EQ(wait_status(start_program(dir.path(), set.names.param, Streams::stdout_full, err)),
              kStatusProductNotWritten);
    EXPECT_EQ(testing::read_text(err.string()), "pixelsalvager: cannot write to standard output\n");
    // --version writes one short line, which fails at the final flush: its reason is known.
    EXPECT_EQ(wait_status(start_program(dir.path(), "--version", Streams::stdout_full, err)),
              kStatusProductNotWritten);
    EXPECT_EQ(testing::read_text(err.string()),
              "pixelsalvager: cannot write to standard output (No space left on device)\n");
    EXPECT_NE(wait_status(start_program(dir.path(), "--help", Streams::stdout_full)), 0);
}

TEST(StoppedRun, ABareRunInAnEmptyFolderLeavesNothing) {
    TempDir dir;
    const ProgramResult r = testing::run_program(PIXELSALVAGER_BIN, {}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// SIGINT and SIGTERM: the run's temporary files go, the earlier products stay as they
// were, and the status says which signal ended it (128 + signal).
TEST(StoppedRun, InterruptRemovesTemporaryFilesAndEndsWith130Or143) {
    TempDir base;
    const auto set = make_frame_set(base.path(), 2048);
    ASSERT_EQ(
        testing::run_program(PIXELSALVAGER_BIN, {set.names.param}, base.path().string()).status, 0);
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        TempDir dir;
        fs::copy(base.path(), dir.path(), fs::copy_options::recursive);
        std::map<std::string, std::string> before;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            before[entry.path().filename().string()] = testing::read_text(entry.path().string());
        const pid_t pid = start_program(dir.path(), set.names.param, Streams::devnull);
        // Wait until the run has temporary files (the log and tables exist from the
        // start), bounded: a run that finished first cannot show the clean-up.
        bool seen = false;
        for (int k = 0; k < 3000 && !seen; ++k) {
            seen = !temporary_files(dir.path()).empty();
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(seen);
        ::kill(pid, signal_number);
        EXPECT_EQ(wait_status(pid), 128 + signal_number);
        EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
        for (const auto& [name, content] : before)
            EXPECT_TRUE(testing::read_text(dir.file(name)) == content) << name;
    }
}

/// Starts the program in `dir` with its standard output on a pipe of one page, whose
/// reading end is returned in `out`, and its standard error on /dev/null. A run whose
/// console the test stops reading blocks once the pipe and its own output buffer are
/// full: it is held at a known point of the run without any timing.
pid_t start_program_on_pipe(const fs::path& dir, const std::string& param, int& out) {
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(ends[1]);
        out = ends[0];
        return pid;
    }
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(ends[1], 1);
    ::dup2(null_fd, 2);
    ::close(ends[0]);
    // The products carry the run's date: pinned as run_program pins it, so that a run
    // that completes before the kill writes the earlier run's bytes.
    ::setenv("SOURCE_DATE_EPOCH", testing::kPinnedSourceDateEpoch, 0);
    ::execl(PIXELSALVAGER_BIN, PIXELSALVAGER_BIN, param.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

/// Reads the console from `fd` up to and including the first line that `stop` accepts;
/// false when the console ends before.
template <typename Stop>
bool read_console_until(int fd, Stop&& stop) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (stop(line)) return true;
        line.clear();
    }
    return false;
}

// SIGTERM while the star loop runs, after stars have written their own tables and
// residual images under temporary names: those go with every other temporary file,
// and the earlier run's star products stay as they were. The run is held in its loop
// by its console: the test stops reading once a star's residual image is written (the
// line after its name), and the stars after it have more to say than the pipe and the
// run's output buffer hold, so the run cannot reach its products before the signal.
TEST(StoppedRun, TerminatedInTheStarLoopLeavesTheEarlierStarProducts) {
    TempDir dir;
    const auto set = make_frame_set(dir.path(), 512, 30);
    ASSERT_EQ(
        testing::run_program(PIXELSALVAGER_BIN, {set.names.param}, dir.path().string()).status, 0);
    int star_products = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (!is_source_product_name(name)) continue;
        testing::write_text(entry.path().string(), "an earlier run's " + name + "\n");
        ++star_products;
    }
    ASSERT_GE(star_products, 20);
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        before[entry.path().filename().string()] = testing::read_text(entry.path().string());

    int console = -1;
    const pid_t pid = start_program_on_pipe(dir.path(), set.names.param, console);
    ASSERT_GT(pid, 0);
    bool residual_named = false;
    const bool held = read_console_until(console, [&](const std::string& line) {
        if (residual_named) return true;
        residual_named = line.rfind("residual image: ", 0) == 0;
        return false;
    });
    EXPECT_TRUE(held) << "the console ended before a star's residual image was written";
    // Both products of the first repaired star wait under temporary names.
    std::vector<std::string> waiting;
    for (const std::string& name : temporary_files(dir.path())) {
        const std::string target = name.substr(1, name.rfind(".tmp-") - 1);
        if (is_source_product_name(target)) waiting.push_back(target);
    }
    EXPECT_GE(waiting.size(), 2u);

    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_status(pid), 128 + SIGTERM);
    ::close(console);
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        after[entry.path().filename().string()] = testing::read_text(entry.path().string());
    EXPECT_TRUE(after == before) << "a product was replaced";
}

/// Every product in the folder with its content: the files the simulator did not write,
/// the temporary files left out.
std::map<std::string, std::string> products(const fs::path& dir,
                                            const std::vector<std::string>& inputs) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp-") == std::string::npos &&
            std::find(inputs.begin(), inputs.end(), name) == inputs.end())
            files[name] = testing::read_text(entry.path().string());
    }
    return files;
}

// SIGKILL cannot be caught: whatever moment it strikes, every file under a product's
// name must be complete (an earlier run's, or this run's written whole), and the next
// run clears the temporary files the killed one left. The repair is deterministic, so
// a product this run completed equals the earlier run's byte for byte.
TEST(StoppedRun, SigkillAtAnyMomentLeavesEveryProductCompleteOnALargeFrame) {
    TempDir dir;
    const auto set = make_frame_set(dir.path(), 4096);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(
        testing::run_program(PIXELSALVAGER_BIN, {set.names.param}, dir.path().string()).status, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto earlier = products(dir.path(), set.files);
    const std::string earlier_table = earlier.at(kSummaryTableName);
    const std::string row = earlier_table.substr(summary_table_header().size());
    // The earlier products are valid FITS; a file equal to one of them is too.
    for (const auto& [name, content] : earlier) {
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".fits") == 0) {
            const auto verified = testing::run_fitsverify(dir.file(name));
            EXPECT_TRUE(verified.passed) << verified.output;
        }
    }

    for (const double fraction : {0.05, 0.3, 0.6, 0.85, 0.97}) {
        SCOPED_TRACE(fraction);
        const pid_t pid = start_program(dir.path(), set.names.param, Streams::devnull);
        std::this_thread::sleep_for(std::chrono::duration<double>(fraction * seconds));
        ::kill(pid, SIGKILL);
        wait_status(pid);
        const auto now = products(dir.path(), set.files);
        for (const auto& [name, content] : earlier) {
            ASSERT_TRUE(now.count(name)) << name << " vanished";
            if (name == kSummaryTableName) {
                // Rows may have been added, whole ones only.
                const std::string& table = now.at(name);
                ASSERT_EQ(table.rfind(earlier_table, 0), 0u);
                for (std::size_t at = earlier_table.size(); at < table.size(); at += row.size())
                    EXPECT_EQ(table.substr(at, row.size()), row);
                continue;
            }
            EXPECT_TRUE(now.at(name) == content) << name << " differs from the earlier run's";
        }
        EXPECT_EQ(now.size(), earlier.size());
    }
    const ProgramResult last =
        testing::run_program(PIXELSALVAGER_BIN, {set.names.param}, dir.path().string());
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
}

TEST(StoppedRun, ALaterRunRemovesStaleTemporariesOfItsOwnProductsOnly) {
    TempDir dir;
    const auto set = make_frame_set(dir.path(), 64, 0);
    const std::string stem = set.names.bcd.substr(0, set.names.bcd.size() - 5);
    // A process id that cannot exist (above the kernel's limit of 2^22), one that does
    // (this test's), and names that are not this run's products.
    // A star's own products are named after its sky position, known only once it is
    // measured: their stale temporary files are told by the name's form.
    const std::vector<std::string> stale = {
        "." + stem + ".modpix.tbl.tmp-99999999-0", "." + stem + "_SatFixed.fits.tmp-99999999-3",
        ".log.tmp-99999999-1", ".150.12345_-30.12345_1.tbl.tmp-99999999-4",
        ".150.12345_-30.12345_1.res.fits.tmp-99999999-5"};
    const std::vector<std::string> kept = {
        "." + stem + ".modpix.tbl.tmp-" + std::to_string(::getpid()) + "-0",
        ".other_bcd.modpix.tbl.tmp-99999999-0",
        "." + stem + ".modpix.tbl.tmp-99999999-x",
        "notes.tmp-99999999-0",
        ".150.12345_-30.12345_1.tbl.tmp-" + std::to_string(::getpid()) + "-6",
        ".notes_2024_1.tbl.tmp-99999999-0",
        ".150.12345_-30.12345_1.txt.tmp-99999999-0"};
    for (const auto& name : stale) testing::write_text(dir.file(name), "stale");
    for (const auto& name : kept) testing::write_text(dir.file(name), "keep");
    const ProgramResult r =
        testing::run_program(PIXELSALVAGER_BIN, {set.names.param}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir.file(name))) << name;
    for (const auto& name : kept) EXPECT_EQ(testing::read_text(dir.file(name)), "keep") << name;
}

// The products asked for on the command line are written under temporary names too:
// a killed run's leftovers of the record, the report and the PSF calibration curve go
// like those of the frame's products.
TEST(StoppedRun, ALaterRunRemovesStaleTemporariesOfTheRecordReportAndCurve) {
    TempDir dir;
    const auto set = make_frame_set(dir.path(), 64, 0);
    const std::string stem = set.names.bcd.substr(0, set.names.bcd.size() - 5);
    fs::create_directory(dir.path() / "out");
    const std::vector<std::string> stale = {".rec.ecsv.tmp-99999999-0",
                                            "out/.rep.html.tmp-99999999-2",
                                            "." + stem + ".psfcal.ecsv.tmp-99999999-1"};
    const std::vector<std::string> kept = {".rep.html.tmp-99999999-2",  // not in out/
                                           ".rec.ecsv.tmp-" + std::to_string(::getpid()) + "-0"};
    for (const auto& name : stale) testing::write_text(dir.file(name), "stale");
    for (const auto& name : kept) testing::write_text(dir.file(name), "keep");
    const ProgramResult r = testing::run_program(
        PIXELSALVAGER_BIN,
        {set.names.param, "--record", "rec.ecsv", "--report", "out/rep.html", "--psf-calibration"},
        dir.path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir.file(name))) << name;
    for (const auto& name : kept) EXPECT_EQ(testing::read_text(dir.file(name)), "keep") << name;
}

TEST(StoppedRun, AnEmptySummaryTableIsGivenItsHeader) {
    TempDir dir;
    const auto set = make_frame_set(dir.path(), 64, 0);
    testing::write_text(dir.file(kSummaryTableName), "");
    ASSERT_EQ(
        testing::run_program(PIXELSALVAGER_BIN, {set.names.param}, dir.path().string()).status, 0);
    const std::string table = testing::read_text(dir.file(kSummaryTableName));
    EXPECT_EQ(table.rfind(summary_table_header(), 0), 0u);
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 5);  // four header lines, one row
}

// Many processes appending to one table at once, the table missing at the start: one
// header, every row once and whole.
TEST(SharedTable, ConcurrentAppendsLoseNoRowAndNeverInterleave) {
    TempDir dir;
    const std::string table = dir.file("shared.tbl");
    const std::string header = "\\ header\n";
    constexpr int kProcesses = 12;
    constexpr int kRowsEach = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int k = 0; k < kRowsEach; ++k) {
                // Rows longer than a pipe buffer's atomic write, so that only the lock
                // keeps them whole.
                const std::string row = "row " + std::to_string(p) + " " + std::to_string(k) + " " +
                                        std::string(6000, static_cast<char>('a' + p)) + "\n";
                try {
                    append_to_shared_table(table, header, row);
                } catch (...) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) EXPECT_EQ(wait_status(pid), 0);
    const std::string text = testing::read_text(table);
    ASSERT_EQ(text.rfind(header, 0), 0u);
    std::set<std::string> seen;
    std::size_t at = header.size();
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(at, end - at);
        int p = -1, k = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "row %d %d", &p, &k), 2) << line.substr(0, 40);
        const std::string prefix = "row " + std::to_string(p) + " " + std::to_string(k) + " ";
        EXPECT_EQ(line, prefix + std::string(6000, static_cast<char>('a' + p)));
        EXPECT_TRUE(seen.insert(prefix).second) << prefix;
        at = end + 1;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProcesses * kRowsEach));
}

// Many runs of the program in one folder at once, each on its own frame: the run
// summary table holds its header once and one whole row per run.
TEST(SharedTable, ConcurrentRunsInOneFolderEachAppendOneRow) {
    TempDir dir;
    const auto set = make_frame_set(dir.path(), 64, 0);
    const std::string param = testing::read_text(dir.file(set.names.param));
    constexpr int kRuns = 12;
    std::vector<pid_t> runs;
    for (int k = 0; k < kRuns; ++k) {
        const std::string bcd = "f" + std::to_string(k) + "_bcd.fits";
        fs::copy_file(dir.file(set.names.bcd), dir.file(bcd));
        const std::string text = bcd + param.substr(param.find('\n'));
        const std::string name = "f" + std::to_string(k) + ".param";
        testing::write_text(dir.file(name), text);
    }
    for (int k = 0; k < kRuns; ++k)
        runs.push_back(
            start_program(dir.path(), "f" + std::to_string(k) + ".param", Streams::devnull));
    for (const pid_t pid : runs) EXPECT_EQ(wait_status(pid), 0);
    const std::string table = testing::read_text(dir.file(kSummaryTableName));
    ASSERT_EQ(table.rfind(summary_table_header(), 0), 0u);
    std::set<std::string> frames;
    std::size_t at = summary_table_header().size();
    while (at < table.size()) {
        const std::size_t end = table.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string row = table.substr(at, end - at);
        const std::size_t f = row.find(" f");
        ASSERT_NE(f, std::string::npos) << row;
        const std::string frame = row.substr(f + 1, row.find(' ', f + 1) - f - 1);
        EXPECT_NE(row.find(frame.substr(0, frame.size() - 5) + "_SatFixed.fits"), std::string::npos)
            << row;
        EXPECT_TRUE(frames.insert(frame).second) << frame;
        at = end + 1;
    }
    EXPECT_EQ(frames.size(), static_cast<std::size_t>(kRuns));
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace pixelsalvager
