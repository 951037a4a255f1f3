/*
 * Runs jobs as child processes, keeping at most `jobs` running and starting the next whenever one
 * ends. Each round fills free slots in job order, reaps every ended child without blocking, and
 * waits up to a second for a signal only when none ended. A stop signal halts starting and sends
 * SIGTERM to each running child, but the loop still reaps them until none is left. The hooks
 * decide what each job is and what its end means.
 */
#include "batch/child_pool.h"

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <exception>
#include <map>

namespace pixelsalvager::batch {
namespace {

using Clock = std::chrono::steady_clock;

struct Running {
    std::size_t job;
    Clock::time_point started;
};

}  // namespace

int run_child_pool(std::size_t count, std::size_t jobs, BlockedSignals& signals,
                   const ChildPoolHooks& hooks, std::ostream& progress) {
    std::map<pid_t, Running> running;
    std::size_t next = 0;
    bool stopping = false;
    int stop_signal = 0;
    while (true) {
        // `next` advances even when the hook gives no child, so a settled job is never asked for
        // again.
        while (!stopping && running.size() < jobs && next < count) {
            const std::size_t k = next++;
            const std::optional<ChildSpec> child = hooks.child(k);
            if (!child) continue;
            try {
                running.emplace(start_child(*child), Running{k, Clock::now()});
            } catch (const std::exception& e) {
                hooks.not_started(k, e.what());
            }
        }
        if (running.empty()) break;

        // SIGCHLD is blocked, so every child that ended is reaped here, and the wait
        // below wakes for the next one.
        bool reaped = false;
        int status = 0;
        pid_t pid;
        while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
            const auto it = running.find(pid);
            // A pid missing from the map is reaped but not reported.
            if (it == running.end()) continue;
            const Running job = it->second;
            running.erase(it);
            hooks.ended(job.job, decode_wait_status(status),
                        std::chrono::duration<double>(Clock::now() - job.started).count(),
                        stopping);
            reaped = true;
        }
        if (reaped) {
            if (hooks.reaped) hooks.reaped();
            continue;
        }
        const int sig = signals.wait(std::chrono::milliseconds(1000));
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
            // Only the first stop signal sends SIGTERM and becomes the return value; later ones
            // change nothing.
            if (!stopping) {
                progress << "\nsignal " << sig << ": stopping; asking " << running.size()
                         << " run(s) to end\n";
                for (const auto& entry : running) ::kill(entry.first, SIGTERM);
                stop_signal = sig;
            }
            stopping = true;
        } else if (sig == 0 && hooks.idle) {
            hooks.idle();
        }
    }
    return stop_signal;
}

}  // namespace pixelsalvager::batch
