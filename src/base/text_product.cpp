#include "base/text_product.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/errors.h"
#include "base/temporary_file.h"

namespace pixelsalvager {

TextProduct::TextProduct(std::string path) : path_(std::move(path)) {
    // O_EXCL: never write through a file (or a link) that is already there.
    for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
        temp_path_ = unused_temporary_path(path_).string();
        const int fd = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw OutputError(path_ + ": cannot create the file (" + std::strerror(errno) + ")");
        }
        file_ = ::fdopen(fd, "w");
        if (!file_) {
            ::close(fd);
            ::unlink(temp_path_.c_str());
            throw OutputError(path_ + ": cannot create the file (" + std::strerror(errno) + ")");
        }
    }
    if (!file_) throw OutputError(path_ + ": cannot create a temporary file beside it");
}

TextProduct::TextProduct(TextProduct&& other) noexcept
    : path_(std::move(other.path_)),
      temp_path_(std::move(other.temp_path_)),
      file_(std::exchange(other.file_, nullptr)),
      failed_(other.failed_) {}

TextProduct& TextProduct::operator=(TextProduct&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        temp_path_ = std::move(other.temp_path_);
        file_ = std::exchange(other.file_, nullptr);
        failed_ = other.failed_;
    }
    return *this;
}

TextProduct::~TextProduct() { discard(); }

void TextProduct::discard() noexcept {
    if (file_) {
        std::fclose(std::exchange(file_, nullptr));
        ::unlink(temp_path_.c_str());
    }
}

void TextProduct::line(const std::string& text) {
    if (!file_) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() ||
        std::fputc('\n', file_) == EOF)
        failed_ = true;
}

void TextProduct::commit() {
    if (!file_) return;
    const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
    const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
    if (failed_ || !flushed || !closed) {
        const int error = errno;
        ::unlink(temp_path_.c_str());
        throw OutputError(path_ + ": cannot write the file (" + std::strerror(error) + ")");
    }
    std::error_code ec;
    std::filesystem::rename(temp_path_, path_, ec);
    if (ec) {
        ::unlink(temp_path_.c_str());
        throw OutputError(path_ + ": cannot put the file in place (" + ec.message() + ")");
    }
}

}  // namespace pixelsalvager
