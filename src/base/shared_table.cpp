#include "base/shared_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/descriptor.h"
#include "base/errors.h"
#include "base/temporary_file.h"

namespace pixelsalvager {
namespace {

/// A run that finds the table replaced under it (another run gave an empty table its
/// header) opens it again; this many tries are far more than any real contention.
constexpr int kOpenAttempts = 1000;

std::string os_reason(int error) { return std::strerror(error); }

/// Writes all of `text`; false (errno set) when some of it could not be written.
bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

/// Writes `text` as a complete file under a temporary name beside `path`.
TemporaryFile written_whole(const std::string& path, const std::string& text) {
    TemporaryFile temporary{std::filesystem::path(path)};
    Descriptor fd(temporary.create_exclusive());
    if (!write_all(fd.get(), text) || ::fsync(fd.get()) != 0 || !fd.close()) {
        const int error = errno;
        throw OutputError(path + ": cannot write the table (" + os_reason(error) + ")");
    }
    return temporary;
}

}  // namespace

void append_to_shared_table(const std::string& path, const std::string& header,
                            const std::string& rows) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // O_NONBLOCK: a FIFO in the table's place is reported, not waited on.
        Descriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0) {
            if (errno != ENOENT)
                throw OutputError(path + ": cannot open for appending (" + os_reason(errno) + ")");
            // A new table: complete under a temporary name, then linked to its name.
            // link() fails when the name exists, so of two runs creating the table at
            // once one wins and the other appends to it.
            TemporaryFile temporary = written_whole(path, header + rows);
            if (::link(temporary.path().c_str(), path.c_str()) == 0)
                return;  // discards the temporary name
            const int error = errno;
            if (error == EEXIST) continue;
            if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK) {
                // A file system without hard links: rename instead (the window in
                // which another run could create the table too is a few microseconds).
                temporary.commit();
                return;
            }
            throw OutputError(path + ": cannot create the table (" + os_reason(error) + ")");
        }
        int locked = 0;
        while ((locked = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0)
            throw OutputError(path + ": cannot lock the table (" + os_reason(errno) + ")");
        struct stat held {
        }, named{};
        if (::fstat(fd.get(), &held) != 0)
            throw OutputError(path + ": cannot examine the table (" + os_reason(errno) + ")");
        if (!S_ISREG(held.st_mode))
            throw OutputError(path + ": the run summary table is not a regular file");
        // Another run may have replaced the table (giving an empty one its header)
        // while this one waited for the lock: then append to the new one.
        if (::stat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
            named.st_ino != held.st_ino)
            continue;
        if (held.st_size == 0) {
            TemporaryFile temporary = written_whole(path, header + rows);
            temporary.commit();
            return;  // closing the old file releases the lock; waiting runs reopen
        }
        if (rows.empty()) return;
        if (!write_all(fd.get(), rows)) {
            const int error = errno;
            // Take back a partial row: the lock is still held, so the table's earlier
            // length is still its last complete row.
            if (::ftruncate(fd.get(), held.st_size) != 0) {
            }
            throw OutputError(path + ": cannot append the run summary row (" + os_reason(error) +
                              ")");
        }
        if (!fd.close())
            throw OutputError(path + ": cannot append the run summary row (" + os_reason(errno) +
                              ")");
        return;
    }
    throw OutputError(path + ": cannot append the run summary row (the table keeps changing)");
}

}  // namespace pixelsalvager
