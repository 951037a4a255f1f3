/*
 * Reports the batch's progress in one of two ways, fixed at construction. On a terminal,
 * frame_done, note and tick redraw a single status line in place: "\r\033[K" returns to the line's
 * start and clears it, and failures and notes are printed as lines of their own above it.
 * Elsewhere each finished frame gets one flushed line and tick does nothing. The counters done_,
 * ran_ and failed_ feed every line, and finish must be called last to end a drawn terminal line.
 */
#include "batch/progress.h"

#include <cmath>
#include <cstdio>

#include "base/printable.h"

namespace pixelsalvager::batch {

// Rounds to whole seconds first: 3725.4 gives 3725, shown as "1:02:05"; 125 gives "2:05".
std::string duration_text(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return "--";
    const long long whole = std::llround(seconds);
    char text[48];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

Progress::Progress(std::ostream& out, std::size_t total, bool terminal)
    : out_(out), total_(total), terminal_(terminal) {}

double Progress::elapsed() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

std::string Progress::line(std::size_t done, std::size_t total, std::size_t failed, std::size_t ran,
                           double elapsed) {
    // The rate counts only frames that were run, so frames skipped as complete do not inflate it.
    // For example, 10 run in 20 s gives 0.5 frames/s, and 30 frames left then gives 60 s, shown as
    // "1:00".
    const double rate = ran > 0 && elapsed > 0 ? ran / elapsed : 0;
    // NaN when nothing has run yet, which duration_text shows as "--".
    const double left = rate > 0 ? (total - done) / rate : NAN;
    char text[160];
    // A finished batch shows "0:00" even when no rate could be measured.
    std::snprintf(text, sizeof text, "%zu/%zu frames  %zu failed  %.2f frames/s  %s left", done,
                  total, failed, rate, done == total ? "0:00" : duration_text(left).c_str());
    return text;
}

// A skipped frame still counts as done, and as failed when its recorded status is not ok.
void Progress::frame_done(const FrameRecord& row, bool skipped) {
    ++done_;
    if (!skipped) ++ran_;
    if (row.status != kStatusOk) ++failed_;
    if (terminal_) {
        if (row.status != kStatusOk) {
            // A failure gets a line of its own above the progress line.
            out_ << "\r\033[K" << row.status << ' ' << printable(row.frame) << ": "
                 << printable(row.message) << '\n';
        }
        tick();
        return;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", row.seconds);
    out_ << '[' << done_ << '/' << total_ << "] " << row.status << ' ' << printable(row.frame);
    if (skipped)
        out_ << " (complete already)";
    else
        out_ << ' ' << seconds;
    if (row.status != kStatusOk && !row.message.empty()) out_ << ": " << printable(row.message);
    // std::endl flushes, so a log file shows each line as soon as the frame ends.
    out_ << std::endl;
}

void Progress::note(const std::string& text) {
    out_ << (terminal_ ? "\r\033[K" : "") << printable(text) << std::endl;
    tick();
}

void Progress::tick() {
    if (!terminal_) return;
    out_ << "\r\033[K" << line(done_, total_, failed_, ran_, elapsed()) << std::flush;
    // Marks that a line without a newline is on screen; finish adds the newline only then.
    drawn_ = true;
}

void Progress::finish() {
    if (terminal_ && drawn_) out_ << '\n' << std::flush;
}

}  // namespace pixelsalvager::batch
