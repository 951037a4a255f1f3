#pragma once
// Runs a list of jobs as child processes, at most a given number at a time, and reaps
// them as they end. The batch's repairs and its calibration's measuring runs share it:
// what a job is, and what its end means, stay with the caller through the hooks.

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "batch/blocked_signals.h"
#include "batch/child_process.h"

namespace pixelsalvager::batch {

struct ChildPoolHooks {
    /// The child of job k, or nothing when the job is settled without one (already
    /// done, or it failed before a child was needed). Called in job order.
    std::function<std::optional<ChildSpec>(std::size_t)> child;
    /// Job k's child could not be started: why.
    std::function<void(std::size_t, const std::string&)> not_started;
    /// Job k's child ended after `seconds`; `stopping` once the pool was told to stop.
    std::function<void(std::size_t, const ChildEnd&, double seconds, bool stopping)> ended;
    /// After each round that reaped one child or more (optional).
    std::function<void()> reaped;
    /// After each second with no child ending and no signal (optional).
    std::function<void()> idle;
};

/// Runs jobs 0 .. count - 1 with up to `jobs` children at a time. A signal to stop
/// (SIGINT, SIGTERM or SIGHUP) starts no more jobs, says so on `progress` and asks the
/// running children to end (SIGTERM); the pool still waits for them and reports each
/// end. Returns 0 when every job was started or settled, or the signal that stopped it.
int run_child_pool(std::size_t count, std::size_t jobs, BlockedSignals& signals,
                   const ChildPoolHooks& hooks, std::ostream& progress);

}  // namespace pixelsalvager::batch
