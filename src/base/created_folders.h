#pragma once
// A product folder the run makes (--out) is the run's own: a run refused before it
// put anything there takes it away again, so that a mistake leaves no empty folders
// behind. A folder that existed before the run is never removed.

#include <filesystem>
#include <vector>

namespace pixelsalvager {

/// The folders this run made, removed again when the holder goes out of scope if they
/// are still empty.
class CreatedFolders {
public:
    CreatedFolders() = default;
    CreatedFolders(const CreatedFolders&) = delete;
    CreatedFolders& operator=(const CreatedFolders&) = delete;
    /// Removes each folder made through this holder that is empty now, the deepest
    /// first; a folder holding anything (a product, a file of another process) stays.
    ~CreatedFolders();

    /// Makes `dir` and its missing parents, as `mkdir -p` does, and remembers those it
    /// made. Returns false, with `error` set, when they cannot be made.
    bool make(const std::filesystem::path& dir, std::error_code& error);

    /// The folders made, the deepest last.
    const std::vector<std::filesystem::path>& folders() const { return made_; }

private:
    std::vector<std::filesystem::path> made_;
};

}  // namespace pixelsalvager
