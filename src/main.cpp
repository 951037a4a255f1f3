// pixelsalvager: repairs saturated stars in IRAC BCD images.
// Argument handling only; the run itself is run_pixelsalvager.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <utility>

#include "base/errors.h"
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

}  // namespace

int main(int argc, char** argv) {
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
