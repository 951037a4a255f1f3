#pragma once
// Products that could not be written. A product that cannot be written does not stop
// the run: every other product is still written, and each failure is told on
// standard error, one line per product, naming the file and the reason. The run
// driver then ends the run with a status that says some product is missing, never 0.

#include <ostream>
#include <string>

#include "base/errors.h"
#include "base/messages.h"

namespace pixelsalvager {

class ProductFailures {
public:
    ProductFailures(Messages& messages, std::ostream& errors)
        : messages_(messages), errors_(errors) {}

    /// Runs `write`, which puts the product `file` in place. A failure becomes one
    /// line naming the file and the reason; returns whether the product was written.
    template <typename Write>
    bool attempt(const std::string& file, Write&& write) {
        try {
            write();
            return true;
        } catch (const OutputError& error) {
            // The output layer's messages begin with the product's name.
            report(error.what());
        } catch (const InputError& error) {
            // An input the product needs (the header template) has become unreadable
            // since it was read: the message names the input, so name the product too.
            report(file + ": not written: " + error.what());
        }
        return false;
    }

    /// Tells one product that was not written, after the console lines so far.
    void report(const std::string& line) {
        messages_.console_stream().flush();
        errors_ << line << '\n';
        errors_.flush();
        ++count_;
    }

    /// Products not written so far.
    int count() const { return count_; }

private:
    Messages& messages_;
    std::ostream& errors_;
    int count_ = 0;
};

}  // namespace pixelsalvager
