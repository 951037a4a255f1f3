#pragma once
// Products are written under a temporary name in their own directory and renamed over
// their real name only once complete. A run that stops half-way (bad input, a full
// disk, an interrupt) therefore never leaves a half-written product behind and never
// destroys the one an earlier run wrote. The same directory keeps the rename atomic:
// it never crosses file systems.

#include <filesystem>

namespace pixelsalvager {

/// A name beside `target` (".<name>.tmp-<pid>-<n>") that nothing uses yet. The
/// process id keeps two runs writing into one directory apart; the counter keeps this
/// run's files apart; the leading dot hides the file from a listing while it grows.
/// Throws OutputError for a target holding a NUL character, which names no file.
std::filesystem::path unused_temporary_path(const std::filesystem::path& target);

/// A temporary file that is removed when the writer gives up on it, and renamed over
/// its target once it is complete.
class TemporaryFile {
public:
    /// Reserves a temporary name beside `target`. The writer creates the file itself
    /// (CFITSIO does), or has `create_exclusive` create it.
    explicit TemporaryFile(const std::filesystem::path& target)
        : target_(target), path_(unused_temporary_path(target)) {}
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

    /// Moves the file onto its target, replacing whatever file has that name. Throws
    /// OutputError (and removes the temporary file) when the rename fails.
    void commit();

    /// Removes the file now (nothing happens once it is committed or removed).
    void discard() noexcept;

private:
    std::filesystem::path target_;
    std::filesystem::path path_;  ///< empty once committed or discarded
};

}  // namespace pixelsalvager
