#include "fits/fits_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace pixelsalvager {
namespace {

/// Why a file cannot be created at `path`, in words more telling than CFITSIO's
/// (which reports every failure of open() as "already exists?").
std::string why_not_creatable(const std::filesystem::path& path, const std::string& cfitsio_text) {
    namespace fs = std::filesystem;
    const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::error_code error;
    const fs::file_status status = fs::status(dir, error);
    if (!fs::exists(status)) return "the directory " + dir.string() + " does not exist";
    if (!fs::is_directory(status)) return dir.string() + " is not a directory";
    if (::access(dir.c_str(), W_OK) != 0)
        return "the directory " + dir.string() +
               " is not writable: " + std::error_code(errno, std::generic_category()).message();
    return cfitsio_text;
}

void close_quietly(fitsfile* fptr) {
    if (fptr) {
        int ignored = 0;
        fits_close_file(fptr, &ignored);
    }
}

}  // namespace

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

FitsFile FitsFile::try_open_readonly(const std::string& path, int& status) {
    fitsfile* fptr = nullptr;
    status = 0;
    // fits_open_diskfile takes the name literally: CFITSIO's extended file-name
    // syntax (URLs, "|command" pipes, memory files, filters in brackets) is never
    // applied to a path that came from a parameter file.
    if (fits_open_diskfile(&fptr, path.c_str(), READONLY, &status) != 0) {
        close_quietly(fptr);
        fptr = nullptr;
    }
    return FitsFile(fptr, path, Direction::read);
}

FitsFile FitsFile::create(const std::string& path, const std::string& name) {
    fitsfile* fptr = nullptr;
    int status = 0;
    // fits_create_diskfile takes the name literally: no "!" clobber prefix, no
    // extended-filename syntax.
    if (fits_create_diskfile(&fptr, path.c_str(), &status) != 0) {
        close_quietly(fptr);
        throw OutputError(name + ": cannot create the file (" +
                          why_not_creatable(path, fits_error_text(status)) + ")");
    }
    return FitsFile(fptr, name, Direction::write);
}

FitsFile FitsFile::open_for_update(const std::string& path, const std::string& name) {
    fitsfile* fptr = nullptr;
    int status = 0;
    if (fits_open_diskfile(&fptr, path.c_str(), READWRITE, &status) != 0) {
        close_quietly(fptr);
        throw OutputError(name + ": cannot open the file to add to it (" + fits_error_text(status) +
                          ")");
    }
    return FitsFile(fptr, name, Direction::write);
}

FitsFile::FitsFile(FitsFile&& other) noexcept
    : fptr_(std::exchange(other.fptr_, nullptr)),
      name_(std::move(other.name_)),
      direction_(other.direction_) {}

FitsFile& FitsFile::operator=(FitsFile&& other) noexcept {
    if (this != &other) {
        close_quietly(fptr_);
        fptr_ = std::exchange(other.fptr_, nullptr);
        name_ = std::move(other.name_);
        direction_ = other.direction_;
    }
    return *this;
}

FitsFile::~FitsFile() { close_quietly(fptr_); }

void FitsFile::check(int status, const std::string& what) const {
    if (status == 0) return;
    // CFITSIO reports a failed write ("Error writing data buffer to file:") without the
    // system's reason; errno still holds it, as the failed write or close is the last
    // system call CFITSIO made before returning. A full disk is then named as such.
    const int reason = errno;
    std::string message = name_ + ": " + what + " (" + fits_error_text(status);
    if (direction_ == Direction::write && reason != 0 &&
        (status == WRITE_ERROR || status == FILE_NOT_CLOSED))
        message += ": " + std::string(std::strerror(reason));
    message += ")";
    if (direction_ == Direction::write) throw OutputError(message);
    throw InputError(message);
}

void FitsFile::close() {
    if (!fptr_) return;
    int status = 0;
    fits_close_file(std::exchange(fptr_, nullptr), &status);
    check(status,
          direction_ == Direction::write ? "cannot complete the file" : "cannot close the file");
}

}  // namespace pixelsalvager
