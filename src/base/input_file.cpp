/*
 * Opens the run's input files only when they are regular files, and reads them line by line. Every
 * opener goes through open_checked, which refuses empty or NUL-holding names, opens without
 * blocking, checks the type on the open descriptor and restores blocking mode. The public
 * functions differ only in how they report a problem: as text, as -1 with a reason, or as an
 * InputError. BoundedLineReader owns a descriptor and hands out lines from a 64 KB buffer,
 * refilling it with read until it finds a line end, passes the bound or reaches the end of the
 * file.
 */
#include "base/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "base/file_identity.h"

namespace pixelsalvager {
namespace {

// A directory gets its own wording; other kinds use file_kind's name, or a general wording when
// that name is empty.
std::string file_kind_problem(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    const std::string kind = file_kind(mode);
    return kind.empty() ? "is not a regular file" : "is " + kind + ", not a regular file";
}

// Opens without blocking (a FIFO without a writer would otherwise stop the run at the
// open) and checks the type on the open descriptor, so that the file checked is the
// file read. Returns the descriptor in blocking mode, or -1 with `problem` set.
int open_checked(const std::string& path, std::string& problem) {
    if (path.empty()) {
        problem = "the name is empty";
        return -1;
    }
    // c_str() would end the name at the NUL, so the file opened would not be the file named.
    if (path.find('\0') != std::string::npos) {
        problem = "a file name cannot hold a NUL character";
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        problem = std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        problem = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = file_kind_problem(st.st_mode);
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    problem.clear();
    return fd;
}

}  // namespace

std::string regular_file_problem(const std::string& path) {
    std::string problem;
    const int fd = open_checked(path, problem);
    if (fd >= 0) ::close(fd);
    return problem;
}

// Matches only the text open_checked stores for ENOENT, never the wordings of file_kind_problem.
bool is_missing_file_problem(const std::string& problem) {
    return problem == std::strerror(ENOENT);
}

int try_open_regular_file(const std::string& path, std::string& problem) {
    return open_checked(path, problem);
}

int open_regular_file(const std::string& path, const std::string& what) {
    std::string problem;
    const int fd = open_checked(path, problem);
    if (fd < 0) throw InputError(path + ": cannot open " + what + " (" + problem + ")");
    return fd;
}

BoundedLineReader::~BoundedLineReader() {
    if (fd_ >= 0) ::close(fd_);
}

// Example: with "ab\ncd" and no final line end, the first call returns "ab"; the second keeps
// "cd", reads 0 bytes, sets eof_ and returns "cd" as a line; the third returns end.
BoundedLineReader::Result BoundedLineReader::next(std::string& line, const std::string& path) {
    line.clear();
    for (;;) {
        for (std::size_t k = begin_; k < end_; ++k) {
            if (buffer_[k] == '\n') {
                line.append(buffer_ + begin_, k - begin_);
                begin_ = k + 1;
                // The bound is checked once the line is complete, so a line found inside one
                // buffer is gathered in full before it is refused.
                return line.size() > max_length_ ? Result::too_long : Result::line;
            }
        }
        line.append(buffer_ + begin_, end_ - begin_);
        begin_ = end_ = 0;
        // Across refills a line can grow by at most one buffer (64 KB) past the bound before it is
        // refused.
        if (line.size() > max_length_) return Result::too_long;
        if (eof_) return line.empty() ? Result::end : Result::line;
        const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
        if (n < 0) {
            // A read interrupted by a signal is tried again rather than reported as a read error.
            if (errno == EINTR) continue;
            throw InputError(path + ": read error (" + std::strerror(errno) + ")");
        }
        if (n == 0)
            eof_ = true;
        else
            end_ = static_cast<std::size_t>(n);
    }
}

}  // namespace pixelsalvager
