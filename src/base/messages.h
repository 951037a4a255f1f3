#pragma once
// Where the run reports: the console (standard output) always, and the log while it
// is open (verbose mode). Every stage writes its lines through one of these.
//
// A caution is a line about something the run went on without (an optional input
// that could not be read, a table read with an assumption): it goes to standard
// error, where a user (and the batch, which keeps a frame's last error line) sees it
// even in a quiet run, into the log, and into the run's record.

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/text_product.h"

namespace pixelsalvager {

class Messages {
public:
    /// Cautions go to `errors`, or to the console when there is none.
    explicit Messages(std::ostream& console, std::ostream* errors = nullptr)
        : console_(console), errors_(errors) {}

    /// A line on the console.
    void console(const std::string& line) { console_ << line << '\n'; }
    /// A line in the log; nothing while the log is not open (and no log watcher is set).
    void log(const std::string& line) {
        if (log_) log_->line(line);
        if (log_watcher_) log_watcher_(line);
    }
    /// Hands every log line to `watcher` as well (the library's verbose repair, which
    /// writes no log file).
    void watch_log(std::function<void(const std::string&)> watcher) {
        log_watcher_ = std::move(watcher);
    }
    /// The same line on the console, then in the log.
    void both(const std::string& line) {
        console(line);
        log(line);
    }

    /// A caution: one line on standard error, in the log (unless `logged` is false),
    /// and kept for the record.
    void caution(const std::string& line, bool logged = true) {
        (errors_ ? *errors_ : console_) << line << '\n';
        if (logged) log(line);
        cautions_.push_back(line);
    }

    /// Whether console lines name what their numbers are (column headers that match
    /// their rows, labels before bare numbers). Off: the console as it always was.
    bool labelled() const { return labelled_; }
    void set_labelled(bool labelled) { labelled_ = labelled; }
    /// Every caution of the run so far, in order.
    const std::vector<std::string>& cautions() const { return cautions_; }

    /// Starts the log at `path` with its first line.
    void open_log(const std::string& path, const std::string& first_line) {
        log_.emplace(path);
        log_->line(first_line);
    }
    bool log_open() const { return log_.has_value() && log_->is_open(); }
    /// Puts the finished log in place (see TextProduct::commit).
    void commit_log() {
        if (log_) log_->commit();
    }
    /// Closes the finished log and hands over its complete temporary file (see
    /// TextProduct::finish). Only while the log is open.
    TemporaryFile finish_log() { return log_->finish(); }

    std::ostream& console_stream() { return console_; }

private:
    std::ostream& console_;
    std::ostream* errors_;
    std::optional<TextProduct> log_;
    std::function<void(const std::string&)> log_watcher_;
    std::vector<std::string> cautions_;
    bool labelled_ = false;
};

}  // namespace pixelsalvager
