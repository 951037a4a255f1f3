// Peak resident memory and wall time of a whole run of the program on simulated
// frames of several sizes. The run holds a dozen 4096 x 4096 planes (64 MB each) but
// must only commit the pages of the image it processes: a 256 x 256 frame is to stay
// far below 100 MB resident.
//
// Each iteration runs the program as a child process, exactly as a user would, and
// reads the child's peak resident set from wait4(). Linux counts a forked child's
// pages from before its exec as well, so the benchmark process is kept small: the
// frames are simulated in a child of their own that exits before the runs begin.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "sim/frame_set.h"
#include "sim/sim_options.h"

namespace {

namespace fs = std::filesystem;

// One simulated frame set per size, made once for all iterations.
const fs::path& frame_dir(int size) {
    static std::map<int, fs::path> dirs;
    auto it = dirs.find(size);
    if (it == dirs.end()) {
        const fs::path dir =
            fs::temp_directory_path() / ("pixelsalvager-bench-" + std::to_string(size));
        const pid_t pid = fork();
        if (pid == 0) {
            pixelsalvager::sim::SimOptions options;
            options.size = size;
            options.seed = 7;
            try {
                pixelsalvager::sim::write_frame_set(options, dir);
            } catch (...) {
                _exit(1);
            }
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        it = dirs.emplace(size, dir).first;
    }
    return it->second;
}

// Runs the program on the frame set; returns the child's peak resident set in kB.
long run_once(const fs::path& dir, bool& ok) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl(PIXELSALVAGER_BIN, PIXELSALVAGER_BIN, "SIM_0000.param", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return usage.ru_maxrss;
}

void BM_WholeRun(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const fs::path& dir = frame_dir(size);
    long peak_kb = 0;
    for (auto _ : state) {
        bool ok = false;
        peak_kb = std::max(peak_kb, run_once(dir, ok));
        if (!ok) {
            state.SkipWithError("the program failed on the simulated frame");
            return;
        }
    }
    state.counters["peak_rss_MB"] = static_cast<double>(peak_kb) / 1024.0;
}
BENCHMARK(BM_WholeRun)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
