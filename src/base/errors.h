#pragma once
// Errors that stop the run. Per-star trouble is data, never an exception; these are
// for input the run cannot go on without (a missing parameter file, an unreadable
// image, a malformed star list). `main` catches them once, prints the message as one
// line on standard error and exits with status 1 (InputError) or 2 (OutputError).

#include <stdexcept>
#include <string>

namespace pixelsalvager {

/// An input the run cannot use. The message is the whole line shown to the user and
/// names the file (and the line number where there is one).
class InputError : public std::runtime_error {
public:
    explicit InputError(const std::string& message) : std::runtime_error(message) {}
};

/// A product that could not be written (disk full, directory not writable). The
/// message names the file.
class OutputError : public std::runtime_error {
public:
    explicit OutputError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace pixelsalvager
