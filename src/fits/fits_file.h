#pragma once
// The FITS file handle the reader and the writer share: it closes the file when it
// goes out of scope, and it knows whether the file is read or written, so that a
// CFITSIO failure becomes an InputError for a file being read and an OutputError for
// a product being written, with a message naming the file.

#include <fitsio.h>

#include <string>
#include <utility>

#include "base/errors.h"

namespace pixelsalvager {

/// CFITSIO's text for a status code, with the oldest message of its error stack when
/// there is one (that message usually says which keyword or HDU was at fault).
std::string fits_error_text(int status);

/// An open FITS file, closed when the handle goes out of scope.
class FitsFile {
public:
    enum class Direction { read, write };

    /// Opens an existing file read-only. On failure the handle holds no file (it still
    /// knows `path`, so that `check` can report the failure) and `status` stays set.
    static FitsFile try_open_readonly(const std::string& path, int& status);
    /// Creates a new file at `path`, which must not exist, for writing. `name` is the
    /// name errors give: the product's own name when `path` is its temporary file.
    /// Throws OutputError when the file cannot be created.
    static FitsFile create(const std::string& path, const std::string& name);
    /// Opens an existing file at `path` for adding to it; `name` as for create.
    /// Throws OutputError when the file cannot be opened.
    static FitsFile open_for_update(const std::string& path, const std::string& name);

    FitsFile() = default;
    FitsFile(const FitsFile&) = delete;
    FitsFile& operator=(const FitsFile&) = delete;
    FitsFile(FitsFile&& other) noexcept;
    FitsFile& operator=(FitsFile&& other) noexcept;
    ~FitsFile();

    explicit operator bool() const { return fptr_ != nullptr; }
    fitsfile* get() const { return fptr_; }
    /// The name errors give.
    const std::string& name() const { return name_; }

    /// Throws "<name>: <what> (<CFITSIO's message>)" when status is nonzero: an
    /// InputError for a file being read, an OutputError for one being written.
    void check(int status, const std::string& what) const;

    /// Closes the file, reporting a failure (for a written file, data that could not
    /// be flushed) as `check` does. The destructor closes silently.
    void close();

private:
    FitsFile(fitsfile* fptr, std::string name, Direction direction)
        : fptr_(fptr), name_(std::move(name)), direction_(direction) {}
    fitsfile* fptr_ = nullptr;
    std::string name_;
    Direction direction_ = Direction::read;
};

}  // namespace pixelsalvager
