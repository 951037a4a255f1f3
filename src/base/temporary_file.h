#pragma once
// Products are written under a temporary name in their own directory and renamed over
// their real name only once complete. A run that stops half-way (bad input, a full
// disk, an interrupt) therefore never leaves a half-written product behind and never
// destroys the one an earlier run wrote. The same directory keeps the rename atomic:
// it never crosses file systems.

#include <filesystem>
#include <functional>
#include <string_view>

namespace pixelsalvager {

/// A name beside `target` (".<name>.tmp-<pid>-<n>") that nothing uses yet. The
/// process id keeps two runs writing into one directory apart; the counter keeps this
/// run's files apart; the leading dot hides the file from a listing while it grows.
/// Throws OutputError for a target holding a NUL character, which names no file.
std::filesystem::path unused_temporary_path(const std::filesystem::path& target);

/// Removes every temporary file this process has reserved and not yet committed or
/// discarded. Async-signal-safe: the interrupt handler calls it before the process ends.
void remove_registered_temporaries() noexcept;

/// Makes SIGINT and SIGTERM (and SIGHUP, SIGPIPE) remove the process's temporary files
/// (see remove_registered_temporaries) and end it with status 128 + signal (130, 143,
/// 129, 141), the shell's convention for a process ended by a signal. A signal the
/// process was started with ignored stays ignored.
void install_interrupt_cleanup();

/// Removes the temporary files beside `target` that an earlier run left behind when it
/// was killed (SIGKILL, power loss): names ".<name>.tmp-<pid>-<n>" of this target whose
/// process <pid> no longer exists. Files of a living process, of another target, and
/// anything that is not a regular file are left alone. Returns how many were removed.
/// On a directory shared by several machines a process id names a process of this
/// machine only: runs sharing one folder across machines must not use this.
int remove_stale_temporaries(const std::filesystem::path& target);

/// Removes, as remove_stale_temporaries does, the stale temporary files in `dir` of
/// every target whose name `is_target` accepts: for products whose names are known
/// only once they are written (a star's own table, named after its sky position).
/// `is_target` is given the target's name as the temporary name holds it (its first
/// 200 characters).
int remove_stale_temporaries_of(const std::filesystem::path& dir,
                                const std::function<bool(std::string_view)>& is_target);

/// A temporary file that is removed when the writer gives up on it, and renamed over
/// its target once it is complete. Its name is registered for the interrupt handler
/// until then.
class TemporaryFile {
public:
    /// Reserves a temporary name beside `target`. The writer creates the file itself
    /// (CFITSIO does), or has `create_exclusive` create it.
    explicit TemporaryFile(const std::filesystem::path& target)
        : target_(target), path_(unused_temporary_path(target)) {
        register_path();
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    /// Removes the file unless it was committed.
    ~TemporaryFile();

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& target() const { return target_; }

    /// Creates the file for writing and returns its descriptor. It is created
    /// exclusively (O_EXCL), so it never writes through a file or a link that appeared
    /// under the reserved name meanwhile; such a name is given up for a fresh one.
    /// Throws OutputError naming the target when no file can be created.
    int create_exclusive();

    /// Moves the file onto its target, replacing the regular file (or the link) of that
    /// name. Throws OutputError (and removes the temporary file) when the rename fails
    /// or the name holds anything else: a directory, a device, a FIFO or a socket.
    void commit();

    /// Removes the file now (nothing happens once it is committed or removed).
    void discard() noexcept;

private:
    void register_path() noexcept;
    void unregister_path() noexcept;
    std::filesystem::path target_;
    std::filesystem::path path_;  ///< empty once committed or discarded
    int slot_ = -1;               ///< the interrupt handler's registry slot, -1 for none
};

}  // namespace pixelsalvager
