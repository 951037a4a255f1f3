#pragma once
// Whether two names stand for one file, and what kind of file a name holds. A product
// is renamed over its name when complete: a product name that is an input's (after
// links, "./", "..") would destroy the input, two products of one name would leave
// one of them lost, and a rename over a device node or a FIFO would replace the node
// itself with a plain file. These checks run before anything is written.

#include <sys/types.h>

#include <string>
#include <vector>

namespace pixelsalvager {

/// A file of the run and what it is, for messages ("the BCD image of line 1").
struct NamedFile {
    std::string path;
    std::string what;
};

/// True when `a` and `b` name the same file: both exist and are one file (device and
/// inode, after following links), or neither exists and both resolve to one name (the
/// existing part of each path resolved through its links, "." and ".." removed).
bool same_file(const std::string& a, const std::string& b);

/// The kind of file a stat mode names when it is not a regular file or a link: "a
/// directory", "a character device", "a block device", "a FIFO", "a socket"; "" for
/// the others.
std::string file_kind(mode_t mode);

/// What `path` holds when it is something a product must never be renamed over: "a
/// directory", "a character device", "a block device", "a FIFO", "a socket". Empty
/// when nothing holds the name, or a regular file or a symbolic link does (a rename
/// replaces the link, never what it points to).
std::string non_regular_kind(const std::string& path);

/// The first reason why the products cannot be written as named, or "" when they can:
/// a product that is one of the inputs, two products that are one file, or a product
/// name held by a device, a FIFO or a socket. Directories are left to the writers,
/// which find them when they put the products in place.
std::string product_paths_problem(const std::vector<NamedFile>& inputs,
                                  const std::vector<NamedFile>& products);

}  // namespace pixelsalvager
