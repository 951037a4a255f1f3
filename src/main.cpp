// pixelsalvager: repairs saturated stars in IRAC BCD images.
// Argument handling only; the run itself is run_pixelsalvager.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <streambuf>
#include <string>
#include <utility>

#include "base/errors.h"
#include "base/run_outcome.h"
#include "base/temporary_file.h"
#include "products/product_names.h"
#include "run/run_driver.h"
#include "run/run_options.h"

namespace {

// A process started with standard input, output or error closed would hand those
// descriptors to the first files it opens: the console lines would then be written
// into a product. Each closed one is opened on /dev/null first.
bool open_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) return false;  // open() takes the lowest free descriptor: this one
    }
    return true;
}

// The console is the run's report: a run whose report could not be written (a full
// disk, a closed pipe) does not end with status 0.
// The system's reason is given only when this last flush is the write that failed:
// after an earlier failure, errno has long been overwritten by the run's own file work
// and would name a reason that is not the console's.
int with_console_checked(int status) {
    const bool was_good = std::cout.good();
    errno = 0;
    std::cout.flush();
    if (std::cout.good()) std::fflush(stdout);
    const int reason = errno;
    if (std::cout.good() && !std::ferror(stdout)) return status;
    std::cerr << "pixelsalvager: cannot write to standard output";
    if (was_good && reason != 0) std::cerr << " (" << std::strerror(reason) << ")";
    std::cerr << '\n';
    return status != 0 ? status : pixelsalvager::kStatusProductNotWritten;
}

// Passes everything written to a stream on to its own buffer unchanged and keeps the
// last line of more than blanks (spaces, tabs, carriage returns): the line a reader of
// the console file would take as the run's last word.
class LastLineKeeper : public std::streambuf {
public:
    explicit LastLineKeeper(std::streambuf* target) : target_(target) {}

    std::string last_line() const { return has_text(current_) ? current_ : last_; }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (traits_type::eq_int_type(target_->sputc(traits_type::to_char_type(c)),
                                     traits_type::eof()))
            return traits_type::eof();
        keep(traits_type::to_char_type(c));
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        const std::streamsize written = target_->sputn(text, n);
        for (std::streamsize k = 0; k < written; ++k) keep(text[k]);
        return written;
    }
    int sync() override { return target_->pubsync(); }

private:
    // A reader looks at a console file's last 4 KiB only: a longer line is kept by its end.
    static constexpr std::size_t kLongestLine = 4096;

    static bool has_text(const std::string& line) {
        return line.find_first_not_of(" \t\r") != std::string::npos;
    }
    void keep(char c) {
        if (c != '\n') {
            current_ += c;
            if (current_.size() > 2 * kLongestLine) current_.erase(0, kLongestLine);
            return;
        }
        if (has_text(current_))
            last_ = current_.size() > kLongestLine ? current_.substr(current_.size() - kLongestLine)
                                                   : current_;
        current_.clear();
    }

    std::streambuf* target_;
    std::string current_;  ///< the line being written
    std::string last_;     ///< the last complete line of more than blanks
};

int run_main(int argc, char** argv) {
    using namespace pixelsalvager;
    if (!open_standard_descriptors()) return kStatusRunStopped;
    RunOptions options;
    try {
        options = parse_run_options(argc, argv);
    } catch (const InputError& e) {
        std::cerr << e.what() << '\n';
        return kStatusRunStopped;
    }
    if (options.help) {
        std::cout << usage_text();
        return with_console_checked(0);
    }
    if (options.version) {
        std::cout << "pixelsalvager " << PIXELSALVAGER_VERSION << " (" << kVersionText << ")\n";
        return with_console_checked(0);
    }
    // SIGINT and SIGTERM remove the run's temporary files and end it with 130 or 143.
    install_interrupt_cleanup();
    int status = kStatusRunStopped;
    try {
        status = run_command_line(std::move(options), std::cout, std::cerr);
    } catch (const InputError& e) {
        std::cout.flush();
        std::cerr << e.what() << '\n';
    } catch (const OutputError& e) {
        std::cout.flush();
        std::cerr << e.what() << '\n';
        status = kStatusProductNotWritten;
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        std::cerr << "pixelsalvager: out of memory\n";
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "pixelsalvager: " << e.what() << '\n';
    }
    return with_console_checked(status);
}

}  // namespace

// With the environment naming an outcome file (the batch names one for each run it
// starts), the run tells there how it ended: its status and its last lines on the
// console, so that the batch need not read its console files.
int main(int argc, char** argv) {
    const char* outcome_path = std::getenv(pixelsalvager::kOutcomeVariable);
    if (outcome_path == nullptr || *outcome_path == '\0') return run_main(argc, argv);
    LastLineKeeper console(std::cout.rdbuf());
    LastLineKeeper errors(std::cerr.rdbuf());
    std::streambuf* const console_target = std::cout.rdbuf(&console);
    std::streambuf* const errors_target = std::cerr.rdbuf(&errors);
    const int status = run_main(argc, argv);
    std::cout.rdbuf(console_target);
    std::cerr.rdbuf(errors_target);
    try {
        pixelsalvager::write_outcome(outcome_path,
                                     {status, errors.last_line(), console.last_line()});
    } catch (const std::exception&) {
        // The outcome file only saves the batch reading the console files, which it then
        // does: a run whose products are in place does not fail for want of it.
    }
    return status;
}
