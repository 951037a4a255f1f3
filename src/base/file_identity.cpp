/*
 * Decides whether two path names reach one file, and what kind of non-regular file a name holds.
 * product_paths_problem uses both checks over a run's inputs and products before anything is
 * written. Each product is compared with every input, then with each earlier product, then checked
 * for a device, FIFO or socket at its name. The first problem found is returned as a whole
 * message.
 */
#include "base/file_identity.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace pixelsalvager {
namespace {

/// The name a path that does not exist (yet) will have: its existing directories
/// resolved through their links, "." and ".." taken out.
std::string resolved_name(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    // When no absolute path can be formed, the name is compared as given.
    if (error) return path;
    const fs::path resolved = fs::weakly_canonical(absolute, error);
    // weakly_canonical resolves the existing leading part through its links; if it fails, the
    // lexically normal absolute path is used instead.
    return error ? absolute.lexically_normal().string() : resolved.string();
}

}  // namespace

std::string file_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "";
}

bool same_file(const std::string& a, const std::string& b) {
    // An empty name names no file, so two empty names are never one file.
    if (a.empty() || b.empty()) return false;
    struct stat sa {
    }, sb{};
    const bool a_exists = ::stat(a.c_str(), &sa) == 0;
    const bool b_exists = ::stat(b.c_str(), &sb) == 0;
    if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // When one name exists and the other does not, they cannot be one file.
    if (a_exists || b_exists) return false;
    return resolved_name(a) == resolved_name(b);
}

std::string non_regular_kind(const std::string& path) {
    struct stat st {};
    // lstat rather than stat judges a link itself, so a link to a FIFO gives "" and a rename
    // replaces only the link.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return "";
    return file_kind(st.st_mode);
}

std::string product_paths_problem(const std::vector<NamedFile>& inputs,
                                  const std::vector<NamedFile>& products) {
    for (std::size_t k = 0; k < products.size(); ++k) {
        const NamedFile& product = products[k];
        // A product with an empty path is skipped by every check.
        if (product.path.empty()) continue;
        for (const NamedFile& input : inputs)
            if (same_file(product.path, input.path))
                return product.path + ": the product would replace " + input.what + " (" +
                       input.path + "); nothing was written";
        // Only earlier products are compared, so each pair is checked once and the message names
        // the earlier of the two.
        for (std::size_t m = 0; m < k; ++m)
            if (same_file(product.path, products[m].path))
                return product.path + ": " + product.what + " and " + products[m].what + " (" +
                       products[m].path + ") would be one file; nothing was written";
        if (const std::string kind = non_regular_kind(product.path);
            !kind.empty() && kind != "a directory")
            return product.path + ": is " + kind + ", not a regular file: " + product.what +
                   " is written only as a regular file; nothing was written";
    }
    return "";
}

}  // namespace pixelsalvager
