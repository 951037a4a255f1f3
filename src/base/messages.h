#pragma once
// Where the run reports: the console (standard output) always, and the log while it
// is open (verbose mode). Every stage writes its lines through one of these.

#include <optional>
#include <ostream>
#include <string>

#include "base/text_product.h"

namespace pixelsalvager {

class Messages {
public:
    explicit Messages(std::ostream& console) : console_(console) {}

    /// A line on the console.
    void console(const std::string& line) { console_ << line << '\n'; }
    /// A line in the log; nothing while the log is not open.
    void log(const std::string& line) {
        if (log_) log_->line(line);
    }
    /// The same line on the console, then in the log.
    void both(const std::string& line) {
        console(line);
        log(line);
    }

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
    std::optional<TextProduct> log_;
};

}  // namespace pixelsalvager
