#pragma once
// What the batch tells while it runs: on a terminal one line rewritten in place
// (frames done of total, failures, rate, time left); otherwise one plain line per
// finished frame, which a log file or a Slurm output file keeps readable.

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

#include "batch/batch_record.h"

namespace pixelsalvager::batch {

/// "1:02:03" for hours, "2:03" below an hour; "--" for an unknown time.
std::string duration_text(double seconds);

class Progress {
public:
    using Clock = std::chrono::steady_clock;
    Progress(std::ostream& out, std::size_t total, bool terminal);

    /// A frame finished (or was found complete: `skipped`).
    void frame_done(const FrameRecord& row, bool skipped);
    /// A line of its own between the progress lines (the terminal line is redrawn after).
    void note(const std::string& text);
    /// Redraws the terminal line (the time moves on while runs go on).
    void tick();
    /// Ends the terminal line.
    void finish();

    /// The line for `done` of `total` frames, `failed` of them failed, `ran` of them
    /// run (not skipped) in `elapsed` seconds.
    static std::string line(std::size_t done, std::size_t total, std::size_t failed,
                            std::size_t ran, double elapsed);

private:
    double elapsed() const;
    std::ostream& out_;
    std::size_t total_;
    bool terminal_;
    Clock::time_point start_ = Clock::now();
    std::size_t done_ = 0;
    std::size_t failed_ = 0;
    std::size_t ran_ = 0;
    bool drawn_ = false;
};

}  // namespace pixelsalvager::batch
