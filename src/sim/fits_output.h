#pragma once
// Writing the simulator's files whole: every file is written under a temporary name in
// its directory and renamed into place once complete, so an interrupted or failed run
// never leaves a half-written file behind (nor destroys the previous one).
//
// The FITS files hold 32-bit float images (BITPIX -32) and nothing time-dependent (no
// DATE card), so the same inputs give the same bytes.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace pixelsalvager::sim {

/// One header card to write after the mandatory ones.
struct HeaderCard {
    enum class Kind { value, comment, history };

    /// A keyword with a value. Doubles are written with `digits` significant digits
    /// (9 holds a 32-bit float exactly; 12 is plenty for a double that matters less).
    HeaderCard(std::string key, std::string value, std::string comment = "")
        : key(std::move(key)), value(std::move(value)), comment(std::move(comment)) {}
    HeaderCard(std::string key, const char* value, std::string comment = "")
        : key(std::move(key)), value(std::string(value)), comment(std::move(comment)) {}
    HeaderCard(std::string key, long long value, std::string comment = "")
        : key(std::move(key)), value(value), comment(std::move(comment)) {}
    HeaderCard(std::string key, int value, std::string comment = "")
        : key(std::move(key)), value(static_cast<long long>(value)), comment(std::move(comment)) {}
    HeaderCard(std::string key, double value, std::string comment = "", int digits = 12)
        : key(std::move(key)), value(value), comment(std::move(comment)), digits(digits) {}
    HeaderCard(std::string key, bool value, std::string comment = "")
        : key(std::move(key)), value(value), comment(std::move(comment)) {}

    /// A COMMENT or HISTORY card carrying `text`.
    static HeaderCard comment_card(std::string text);
    static HeaderCard history_card(std::string text);

    Kind kind = Kind::value;
    std::string key;
    std::variant<std::string, long long, double, bool> value;
    std::string comment;
    int digits = 12;
};

/// Writes a 2-D float image (nx x ny values, row after row) with the given cards.
/// Throws OutputError naming the file when it cannot be written.
void write_float_image(const std::filesystem::path& path, int nx, int ny,
                       const std::vector<float>& pixels, const std::vector<HeaderCard>& cards);

/// Writes a text file. Throws OutputError naming the file when it cannot be written.
void write_text_file(const std::filesystem::path& path, const std::string& text);

}  // namespace pixelsalvager::sim
