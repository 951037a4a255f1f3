#pragma once
// The batch's hold on its output folder. Two batches writing into one folder would
// remove each other's temporary files, fail each other's frames and overwrite each
// other's record, so a batch holds a lock on the folder while it runs:
//   - a whole batch (and --merge) holds "pixelsalvager-batch.lock" exclusively;
//   - shard K of N holds it shared, with "pixelsalvager-batch.K-of-N.lock" exclusively,
//     so the tasks of a Slurm array work side by side but never twice on one shard.
// The locks are flock locks on files that stay in the folder: the system drops them
// when the holder ends, however it ends, so a killed batch never leaves the folder
// locked. Each exclusive holder writes its process id and host into its lock file,
// which a batch turned away quotes.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/frame_list.h"

namespace pixelsalvager::batch {

/// The lock of the whole folder: "pixelsalvager-batch.lock".
inline constexpr const char* kLockName = "pixelsalvager-batch.lock";

/// Exit status of a batch turned away because another one holds its output folder.
inline constexpr int kExitFolderInUse = 3;

/// Another batch holds the folder; the message names the lock file and the holder.
class FolderInUse : public std::runtime_error {
public:
    explicit FolderInUse(const std::string& message) : std::runtime_error(message) {}
};

class OutputLock {
public:
    /// Takes the folder `dir` (which must exist) for a whole batch, or for one shard.
    /// Never waits: throws FolderInUse when another batch holds it, OutputError when
    /// the lock file cannot be made.
    OutputLock(const std::filesystem::path& dir, const std::optional<Shard>& shard);
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;
    /// Lets the folder go (the lock files stay, empty of meaning once unlocked).
    ~OutputLock();

private:
    struct Wanted {
        std::filesystem::path path;
        bool exclusive;
    };
    void take(const std::vector<Wanted>& wanted);
    std::vector<int> fds_;         ///< the lock files held, in the order taken
    std::vector<bool> exclusive_;  ///< whether each is held exclusively
};

}  // namespace pixelsalvager::batch
