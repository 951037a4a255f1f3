#include "batch/child_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "base/descriptor.h"
#include "base/run_outcome.h"

extern char** environ;

namespace pixelsalvager::batch {
namespace {

int open_or_throw(const std::filesystem::path& path, int flags, const char* what) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::runtime_error("cannot open " + std::string(what) + " " + path.string() + " (" +
                                 std::strerror(errno) + ")");
    return fd;
}

// The batch's own environment with the child's outcome file named in it (in place of
// any outcome file the batch itself was given).
std::vector<std::string> child_environment(const std::filesystem::path& outcome_file) {
    const std::string name = std::string(kOutcomeVariable) + "=";
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::string_view(*entry).rfind(name, 0) != 0) entries.emplace_back(*entry);
    entries.push_back(name + std::filesystem::absolute(outcome_file).string());
    return entries;
}

bool is_executable_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

pid_t start_child(const ChildSpec& child) {
    Descriptor input(open_or_throw("/dev/null", O_RDONLY, "the input"));
    Descriptor output(
        open_or_throw(child.out_file, O_WRONLY | O_CREAT | O_TRUNC, "the console file"));
    Descriptor errors(
        open_or_throw(child.err_file, O_WRONLY | O_CREAT | O_TRUNC, "the error file"));
    // The child tells a failed chdir or exec through this pipe, whose write end the
    // exec closes: an empty read means the program is running.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot create a pipe (") + std::strerror(errno) +
                                 ")");
    Descriptor report_read(report[0]);

    // Everything the child needs is made before the fork: between fork and exec only
    // async-signal-safe calls are allowed.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(child.program.c_str()));
    for (const std::string& argument : child.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string work_dir = child.work_dir.string();
    std::vector<std::string> environment;
    std::vector<char*> envp;
    if (!child.outcome_file.empty()) {
        // An earlier run's outcome must not be taken for this one's.
        std::error_code removed;
        std::filesystem::remove(child.outcome_file, removed);
        if (removed)
            throw std::runtime_error("cannot remove the earlier " + child.outcome_file.string() +
                                     " (" + removed.message() + ")");
        environment = child_environment(child.outcome_file);
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[1]);
        throw std::runtime_error(std::string("cannot fork (") + std::strerror(errno) + ")");
    }
    if (pid == 0) {
        int step = 0;  // 1: chdir, 2: exec
        sigset_t none;
        sigemptyset(&none);
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &plain, nullptr);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // A run never outlives the batch, however the batch ends (kill -9 included): it
        // is then told to end as by an interrupt, removing its temporary files. A batch
        // gone before this line leaves the child to the init process: it ends at once.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
        if (::dup2(input.get(), 0) >= 0 && ::dup2(output.get(), 1) >= 0 &&
            ::dup2(errors.get(), 2) >= 0) {
            step = 1;
            if (::chdir(work_dir.c_str()) == 0) {
                step = 2;
                if (envp.empty())
                    ::execv(child.program.c_str(), argv.data());
                else
                    ::execve(child.program.c_str(), argv.data(), envp.data());
            }
        }
        const int failure[2] = {step, errno};
        [[maybe_unused]] const ssize_t written = ::write(report[1], failure, sizeof failure);
        ::_exit(127);
    }
    ::close(report[1]);
    int failure[2] = {0, 0};
    ssize_t got;
    do {
        got = ::read(report_read.get(), failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        const char* what = failure[0] == 0   ? "cannot redirect the output"
                           : failure[0] == 1 ? "cannot enter the output folder"
                                             : "cannot run ";
        std::string message = what;
        if (failure[0] == 2) message += child.program;
        throw std::runtime_error(message + " (" + std::strerror(failure[1]) + ")");
    }
    return pid;
}

ChildEnd decode_wait_status(int status) {
    ChildEnd end;
    if (WIFEXITED(status)) {
        end.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
        end.exit_code = 128 + end.signal;
    }
    return end;
}

std::string find_program(const std::string& name) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && is_executable_file(self.parent_path() / name))
        return (self.parent_path() / name).string();
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        const std::filesystem::path candidate = std::filesystem::absolute(
            std::filesystem::path(folder.empty() ? "." : folder) / name, error);
        if (!error && is_executable_file(candidate)) return candidate.string();
        start = end + 1;
    }
    return "";
}

}  // namespace pixelsalvager::batch
