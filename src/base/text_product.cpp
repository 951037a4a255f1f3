/*
 * A text product keeps an open stdio stream on the descriptor of its own TemporaryFile. The
 * constructor creates the file exclusively, line appends text and remembers the first write error,
 * and commit or finish flushes and closes the stream, then renames the file or hands it over.
 * Destruction or move-assignment over an unfinished product closes the stream and resets the
 * TemporaryFile, which removes the file.
 */
#include "base/text_product.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/errors.h"

namespace pixelsalvager {

TextProduct::TextProduct(std::string path)
    : path_(std::move(path)), temporary_(std::in_place, path_) {
    const int fd = temporary_->create_exclusive();
    file_ = ::fdopen(fd, "w");
    if (!file_) {
        // errno is saved before close, which may change it, so the message gives fdopen's reason.
        const int error = errno;
        ::close(fd);
        throw OutputError(path_ + ": cannot create the file (" + std::strerror(error) + ")");
    }
}

TextProduct::TextProduct(TextProduct&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      file_(std::exchange(other.file_, nullptr)),
      failed_(other.failed_),
      error_(other.error_) {
    // A moved-from optional stays engaged with a moved-from TemporaryFile; resetting it leaves the
    // source with nothing to remove or commit.
    other.temporary_.reset();
}

TextProduct& TextProduct::operator=(TextProduct&& other) noexcept {
    if (this != &other) {
        // This product's own uncommitted file is removed before the other's is taken over.
        discard();
        path_ = std::move(other.path_);
        temporary_ = std::move(other.temporary_);
        other.temporary_.reset();
        file_ = std::exchange(other.file_, nullptr);
        failed_ = other.failed_;
        error_ = other.error_;
    }
    return *this;
}

TextProduct::~TextProduct() { discard(); }

void TextProduct::discard() noexcept {
    if (file_) std::fclose(std::exchange(file_, nullptr));
    temporary_.reset();  // removes the file unless it was committed
}

void TextProduct::line(const std::string& text) {
    if (!file_) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() ||
        std::fputc('\n', file_) == EOF) {
        // The first failure's reason (a full disk): later calls may set errno anew.
        if (!failed_) error_ = errno;
        failed_ = true;
    }
}

void TextProduct::commit() {
    if (!file_) return;
    finish().commit();
}

TemporaryFile TextProduct::finish() {
    if (!file_) throw OutputError(path_ + ": the file is not open");
    const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
    const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
    if (failed_ || !flushed || !closed) {
        // The first failed line's errno wins; without one, the reason is whatever the failed flush
        // or close left in errno.
        const int error = error_ != 0 ? error_ : errno;
        temporary_.reset();
        throw OutputError(path_ + ": cannot write the file (" + std::strerror(error) + ")");
    }
    TemporaryFile finished = std::move(*temporary_);
    temporary_.reset();
    return finished;
}

}  // namespace pixelsalvager
