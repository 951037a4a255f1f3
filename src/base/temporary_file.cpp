#include "base/temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "base/errors.h"

namespace pixelsalvager {
namespace {

/// At most this many characters of the target's name go into the temporary name, so
/// that ".<name>.tmp-<pid>-<n>" stays within the 255-byte limit of a file name.
constexpr std::size_t kTemporaryStemLength = 200;

/// How many reserved names create_exclusive tries before it gives up: another
/// process would have to take each of them between the check and the creation.
constexpr int kCreateAttempts = 100;

}  // namespace

std::filesystem::path unused_temporary_path(const std::filesystem::path& target) {
    // The file system reads a name only up to a NUL: every candidate below would stand
    // for the same truncated name, and once that existed the search would never end.
    if (target.native().find('\0') != std::string::npos)
        throw OutputError(target.native().substr(0, target.native().find('\0')) +
                          "...: a file name cannot hold a NUL character");
    static std::atomic<unsigned> counter{0};
    const std::string stem = target.filename().string().substr(0, kTemporaryStemLength);
    for (;;) {
        const std::filesystem::path candidate =
            target.parent_path() /
            ("." + stem + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::error_code error;
        // symlink_status: a dangling link counts as taken as well.
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error)))
            return candidate;
    }
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : target_(std::move(other.target_)), path_(std::exchange(other.path_, {})) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TemporaryFile::~TemporaryFile() { discard(); }

void TemporaryFile::discard() noexcept {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

int TemporaryFile::create_exclusive() {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        if (attempt > 0) path_ = unused_temporary_path(target_);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) {
            const int error = errno;
            path_.clear();  // nothing was created: nothing to remove
            throw OutputError(target_.string() + ": cannot create the file (" +
                              std::strerror(error) + ")");
        }
    }
    path_.clear();
    throw OutputError(target_.string() + ": cannot create a temporary file beside it");
}

void TemporaryFile::commit() {
    std::error_code error;
    std::filesystem::rename(path_, target_, error);
    if (error) {
        discard();
        throw OutputError(target_.string() + ": cannot move the written file into place (" +
                          error.message() + ")");
    }
    path_.clear();
}

}  // namespace pixelsalvager
