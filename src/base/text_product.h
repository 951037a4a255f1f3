#pragma once
// A text product (table or log) written under a temporary name in its own directory
// and put in place by rename only when the run commits it. A run that stops on an
// input error therefore never leaves a half-written table behind, and never destroys
// the table an earlier run wrote under the same name.

#include <cstdio>
#include <optional>
#include <string>

#include "base/temporary_file.h"

namespace pixelsalvager {

class TextProduct {
public:
    TextProduct() = default;
    /// Starts a new product that will replace `path` when committed. Throws
    /// OutputError when the temporary file cannot be created.
    explicit TextProduct(std::string path);
    TextProduct(const TextProduct&) = delete;
    TextProduct& operator=(const TextProduct&) = delete;
    TextProduct(TextProduct&& other) noexcept;
    TextProduct& operator=(TextProduct&& other) noexcept;
    /// An uncommitted product is discarded: its temporary file is removed.
    ~TextProduct();

    bool is_open() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }

    /// Writes `line` and a newline.
    void line(const std::string& text);

    /// Flushes and closes the file and renames it over `path`. Throws OutputError
    /// when the data cannot be written or the rename fails.
    void commit();

    /// Flushes and closes the file and hands over the complete temporary file without
    /// renaming it, for a writer that puts several products in place together. Throws
    /// OutputError (and removes the file) when the data cannot be written.
    TemporaryFile finish();

private:
    void discard() noexcept;
    std::string path_;
    std::optional<TemporaryFile> temporary_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    int error_ = 0;  ///< the system's reason for the first failed write, 0 for none
};

}  // namespace pixelsalvager
