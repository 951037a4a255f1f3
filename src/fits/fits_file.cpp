#include "fits/fits_file.h"

#include <utility>

namespace pixelsalvager {

std::string fits_error_text(int status) {
    char text[FLEN_STATUS] = {0};
    fits_get_errstatus(status, text);
    std::string message = text;
    // The error stack holds the detailed messages of the failed call; its first entry
    // is usually the most specific one. Read them all so the stack is left empty.
    char detail[FLEN_ERRMSG] = {0};
    std::string first_detail;
    while (fits_read_errmsg(detail)) {
        if (first_detail.empty()) first_detail = detail;
    }
    while (!first_detail.empty() && (first_detail.back() == ' ' || first_detail.back() == '\n'))
        first_detail.pop_back();
    if (!first_detail.empty() && first_detail != message) message += ": " + first_detail;
    return message;
}

void check(int status, const std::string& what, const std::string& path) {
    if (status != 0) throw InputError(path + ": " + what + " (" + fits_error_text(status) + ")");
}

FitsFile FitsFile::open_readonly(const std::string& path) {
    int status = 0;
    FitsFile file = try_open_readonly(path, status);
    check(status, "cannot open FITS file", path);
    return file;
}

FitsFile FitsFile::try_open_readonly(const std::string& path, int& status) {
    fitsfile* fptr = nullptr;
    status = 0;
    // fits_open_diskfile takes the name literally: CFITSIO's extended file-name
    // syntax (URLs, "|command" pipes, memory files, filters in brackets) is never
    // applied to a path that came from a parameter file.
    if (fits_open_diskfile(&fptr, path.c_str(), READONLY, &status) != 0) {
        if (fptr) {
            int ignored = 0;
            fits_close_file(fptr, &ignored);
        }
        return FitsFile();
    }
    return FitsFile(fptr, path);
}

FitsFile FitsFile::create(const std::string& path) {
    fitsfile* fptr = nullptr;
    int status = 0;
    // fits_create_diskfile takes the name literally: no "!" clobber prefix, no
    // extended-filename syntax.
    fits_create_diskfile(&fptr, path.c_str(), &status);
    check(status, "cannot create FITS file", path);
    return FitsFile(fptr, path);
}

FitsFile::FitsFile(FitsFile&& other) noexcept
    : fptr_(std::exchange(other.fptr_, nullptr)), path_(std::move(other.path_)) {}

FitsFile& FitsFile::operator=(FitsFile&& other) noexcept {
    if (this != &other) {
        if (fptr_) {
            int ignored = 0;
            fits_close_file(fptr_, &ignored);
        }
        fptr_ = std::exchange(other.fptr_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

FitsFile::~FitsFile() {
    if (fptr_) {
        int ignored = 0;
        fits_close_file(fptr_, &ignored);
    }
}

void FitsFile::close() {
    if (!fptr_) return;
    int status = 0;
    fits_close_file(std::exchange(fptr_, nullptr), &status);
    check(status, "cannot close FITS file", path_);
}

}  // namespace pixelsalvager
