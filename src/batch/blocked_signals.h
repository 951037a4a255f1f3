#pragma once
// The signals the batch waits for, blocked while it runs so that it can wait for them
// with sigtimedwait instead of handlers: the loop that starts and reaps the runs stays
// free of races.

#include <signal.h>

#include <chrono>
#include <ctime>

namespace pixelsalvager::batch {

/// Blocks SIGCHLD, SIGINT, SIGTERM and SIGHUP, and restores the mask when done.
class BlockedSignals {
public:
    BlockedSignals() {
        sigemptyset(&set_);
        for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&set_, sig);
        ::sigprocmask(SIG_BLOCK, &set_, &old_);
    }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;
    ~BlockedSignals() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

    /// The next of the signals, or 0 after `timeout` without one.
    int wait(std::chrono::milliseconds timeout) {
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(timeout.count() / 1000);
        ts.tv_nsec = static_cast<long>(timeout.count() % 1000) * 1000000L;
        const int sig = ::sigtimedwait(&set_, nullptr, &ts);
        return sig > 0 ? sig : 0;
    }

private:
    sigset_t set_;
    sigset_t old_;
};

}  // namespace pixelsalvager::batch
