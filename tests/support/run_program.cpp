/*
 * Starts the program in a child process with its output and error on two pipes, its input from
 * /dev/null and its working directory set. The parent then reads both pipes until each reaches end
 * of file, and waits for the child to get its exit status. Polling both pipes together keeps the
 * child from blocking on one full pipe while the parent reads the other.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace pixelsalvager::testing {

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& working_dir, unsigned timeout_seconds) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The write ends become standard output and error; all four original ends are then closed,
        // so only the duplicates stay open.
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, STDIN_FILENO);
        // Exit status 127 here and after a failed execv marks a child that never ran the program.
        if (chdir(working_dir.c_str()) != 0) _exit(127);
        // The products carry the run's date: pinned, so that the products of two runs
        // compare byte for byte (a test may pin its own).
        setenv("SOURCE_DATE_EPOCH", kPinnedSourceDateEpoch, 0);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The alarm outlives execv: the program itself is killed when it is due.
        if (timeout_seconds > 0) alarm(timeout_seconds);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // Without closing the parent's write ends, read would never return 0 and the loop would not
    // end.
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProgramResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[k]->append(buffer, static_cast<std::size_t>(n));
            } else {
                // End of file or a read error retires that pipe; poll ignores a negative
                // descriptor.
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_count;
            }
        }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A child ended by a signal, such as the alarm, gives -1.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return result;
}

}  // namespace pixelsalvager::testing
