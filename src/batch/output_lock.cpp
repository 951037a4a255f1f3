#include "batch/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "base/printable.h"

namespace pixelsalvager::batch {
namespace {

namespace fs = std::filesystem;

/// The lock file's text: who holds it.
std::string holder_text() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "unknown");
    return "pid " + std::to_string(::getpid()) + " on " + host + "\n";
}

/// What the lock file says of its holder: its first line, escaped; empty when it says
/// nothing (the shards of a batch hold the folder's lock together and write nothing).
std::string holder_of(int fd) {
    char text[300] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return "";
    std::string line(text, static_cast<std::size_t>(got));
    line = line.substr(0, line.find('\n'));
    return printable(line);
}

}  // namespace

OutputLock::OutputLock(const fs::path& dir, const std::optional<Shard>& shard) {
    std::vector<Wanted> wanted{{dir / kLockName, !shard}};
    if (shard)
        wanted.push_back({dir / ("pixelsalvager-batch." + std::to_string(shard->index) + "-of-" +
                                 std::to_string(shard->count) + ".lock"),
                          true});
    try {
        take(wanted);
    } catch (...) {
        for (const int fd : fds_) ::close(fd);
        throw;
    }
}

void OutputLock::take(const std::vector<Wanted>& wanted) {
    for (const Wanted& lock : wanted) {
        // No O_TRUNC: the text of a holder stays readable until this batch holds the lock.
        const int fd = ::open(lock.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0)
            throw OutputError(printable(lock.path.string()) + ": cannot open the lock file (" +
                              std::strerror(errno) + ")");
        fds_.push_back(fd);
        int taken;
        while ((taken = ::flock(fd, (lock.exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB)) != 0 &&
               errno == EINTR) {
        }
        if (taken != 0) {
            if (errno != EWOULDBLOCK)
                throw OutputError(printable(lock.path.string()) + ": cannot lock (" +
                                  std::strerror(errno) + ")");
            const std::string holder = holder_of(fd);
            throw FolderInUse(printable(lock.path.string()) +
                              ": the output folder is in use by another batch (" +
                              (holder.empty() ? "the shards of a batch" : holder) + ")");
        }
        exclusive_.push_back(lock.exclusive);
        if (lock.exclusive) {
            const std::string text = holder_text();
            if (::ftruncate(fd, 0) != 0 ||
                ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
                throw OutputError(printable(lock.path.string()) + ": cannot write the lock file (" +
                                  std::strerror(errno) + ")");
        }
    }
}

OutputLock::~OutputLock() {
    // Emptied while still held: a batch turned away later by the shards of another
    // one must not quote this holder, long gone.
    for (std::size_t k = 0; k < fds_.size(); ++k) {
        if (k < exclusive_.size() && exclusive_[k] && ::ftruncate(fds_[k], 0) != 0) {
            // Nothing to do: the lock goes with the close all the same.
        }
        ::close(fds_[k]);
    }
}

}  // namespace pixelsalvager::batch
