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
    /// Reserves a temporary name beside `target` (the file itself is created by the
    /// writer).
    explicit TemporaryFile(const std::filesystem::path& target)
        : target_(target), path_(unused_temporary_path(target)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& target() const { return target_; }

    /// Moves the file onto its target, replacing whatever file has that name. Throws
    /// OutputError (and removes the temporary file) when the rename fails.
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path path_;
};

}  // namespace pixelsalvager
