#pragma once
// The one place the pipeline meets CFITSIO: an owning file handle and a status check
// that turns CFITSIO's status and message into an exception naming the file.

#include <fitsio.h>

#include <string>

#include "base/errors.h"

namespace pixelsalvager {

/// CFITSIO's text for a status code, with the oldest message of its error stack when
/// there is one (that message usually says which keyword or HDU was at fault).
std::string fits_error_text(int status);

/// Throws InputError "<path>: <what> (<CFITSIO's message>)" when status is nonzero.
void check(int status, const std::string& what, const std::string& path);

/// An open FITS file, closed when the handle goes out of scope.
class FitsFile {
public:
    /// Opens an existing file read-only; throws InputError when it cannot be opened.
    static FitsFile open_readonly(const std::string& path);
    /// Opens read-only; returns an empty handle (and leaves `status` set) on failure.
    static FitsFile try_open_readonly(const std::string& path, int& status);
    /// Creates a new file; the path must not exist. Throws InputError on failure.
    static FitsFile create(const std::string& path);

    FitsFile() = default;
    FitsFile(const FitsFile&) = delete;
    FitsFile& operator=(const FitsFile&) = delete;
    FitsFile(FitsFile&& other) noexcept;
    FitsFile& operator=(FitsFile&& other) noexcept;
    ~FitsFile();

    explicit operator bool() const { return fptr_ != nullptr; }
    fitsfile* get() const { return fptr_; }
    const std::string& path() const { return path_; }

    /// Closes the file, reporting a failure (a write that could not be flushed) as an
    /// InputError. The destructor closes silently.
    void close();

private:
    FitsFile(fitsfile* fptr, std::string path) : fptr_(fptr), path_(std::move(path)) {}
    fitsfile* fptr_ = nullptr;
    std::string path_;
};

}  // namespace pixelsalvager
