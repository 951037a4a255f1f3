#include "base/created_folders.h"

#include <system_error>

namespace pixelsalvager {

namespace fs = std::filesystem;

CreatedFolders::~CreatedFolders() {
    // fs::remove takes away an empty folder and refuses one that holds anything.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        std::error_code ignored;
        fs::remove(*it, ignored);
    }
}

bool CreatedFolders::make(const fs::path& dir, std::error_code& error) {
    error.clear();
    // The folders missing on the way to `dir`, the outermost first.
    std::vector<fs::path> missing;
    fs::path folder = dir.lexically_normal();
    if (folder.filename().empty()) folder = folder.parent_path();  // "out/" is "out"
    for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, error));
         p = p.parent_path()) {
        missing.insert(missing.begin(), p);
        if (p == p.parent_path()) break;
    }
    for (const fs::path& p : missing) {
        if (!fs::create_directory(p, error)) {
            if (error) return false;
            continue;  // made meanwhile by someone else: not ours to remove
        }
        made_.push_back(p);
    }
    error.clear();
    return true;
}

}  // namespace pixelsalvager
