#pragma once
// Opening the run's inputs. Only regular files are read: a FIFO or a device given by
// mistake would block the run at the open or feed it without end (/dev/zero), and a
// directory reads as an empty file. Failures name the operating system's reason.

#include <cstddef>
#include <string>

namespace pixelsalvager {

/// Why `path` cannot be read as a regular file: empty when it can; otherwise the
/// operating system's reason ("No such file or directory", "Permission denied") or
/// what the file is instead ("is a directory", "is a FIFO, not a regular file"). The
/// file is opened without blocking, so a FIFO without a writer is reported, not waited on.
std::string regular_file_problem(const std::string& path);

/// True when the problem text says the file does not exist.
bool is_missing_file_problem(const std::string& problem);

/// Opens `path` for reading when it is a regular file and returns the descriptor
/// (close-on-exec). Throws InputError "<path>: cannot open <what> (<reason>)".
int open_regular_file(const std::string& path, const std::string& what);

/// Opens `path` as open_regular_file does, for a reader that words its own message:
/// returns the descriptor, or -1 with `problem` set (see regular_file_problem).
int try_open_regular_file(const std::string& path, std::string& problem);

/// Reads a file line by line from a descriptor, refusing lines longer than a bound
/// so that a file without line ends cannot grow one line without limit.
class BoundedLineReader {
public:
    enum class Result { line, end, too_long };

    /// Takes ownership of `fd` and closes it when done.
    BoundedLineReader(int fd, std::size_t max_length) : fd_(fd), max_length_(max_length) {}
    BoundedLineReader(const BoundedLineReader&) = delete;
    BoundedLineReader& operator=(const BoundedLineReader&) = delete;
    ~BoundedLineReader();

    /// The next line without its "\n" ending. `too_long` once a line passes the
    /// bound (the rest of the file is not read); `end` at the end of the file.
    /// Throws InputError naming `path` on a read error.
    Result next(std::string& line, const std::string& path);

private:
    int fd_;
    std::size_t max_length_;
    char buffer_[65536];
    std::size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
};

}  // namespace pixelsalvager
