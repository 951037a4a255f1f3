#pragma once
// FITS fixture files for tests, built with CFITSIO inside the test (no binary files
// in the tree), a few readers to look at what a program wrote, and a wrapper around
// the fitsverify program that checks a file against the FITS standard.

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace pixelsalvager::testing {

/// One header keyword of a fixture: a name, a value of one of three kinds (string,
/// integer, floating point) and an optional comment.
struct FitsKeyword {
    using Value = std::variant<std::string, long long, double>;

    FitsKeyword(std::string name, const char* value, std::string comment = "")
        : name(std::move(name)), value(std::string(value)), comment(std::move(comment)) {}
    FitsKeyword(std::string name, std::string value, std::string comment = "")
        : name(std::move(name)), value(std::move(value)), comment(std::move(comment)) {}
    FitsKeyword(std::string name, int value, std::string comment = "")
        : name(std::move(name)),
          value(static_cast<long long>(value)),
          comment(std::move(comment)) {}
    FitsKeyword(std::string name, long long value, std::string comment = "")
        : name(std::move(name)), value(value), comment(std::move(comment)) {}
    FitsKeyword(std::string name, double value, std::string comment = "")
        : name(std::move(name)), value(value), comment(std::move(comment)) {}

    std::string name;
    Value value;
    std::string comment;
};

/// BITPIX values, as CFITSIO names them: 8, 16, 32, 64 (integers), -32, -64 (floats).
inline constexpr int kFloatImage = -32;
inline constexpr int kDoubleImage = -64;
inline constexpr int kShortImage = 16;
inline constexpr int kLongImage = 32;

/// Writes a new FITS file at `path` (replacing one that is there) holding a primary
/// image of `nx` x `ny` pixels of type `bitpix`, the `nx * ny` `values` packed row
/// after row, and the `keywords` in their order after the mandatory cards. Floating
/// keywords are written with 15 significant digits.
///
/// `values` are physical values: BSCALE/BZERO among the keywords apply. In an integer
/// image a non-finite value is stored as the BLANK value, which the keywords must
/// then define. Throws std::runtime_error on any CFITSIO failure.
void write_fits_image(const std::string& path, int nx, int ny, const std::vector<float>& values,
                      const std::vector<FitsKeyword>& keywords = {}, int bitpix = kFloatImage);

/// The same for an image of any number of axes (a cube: {nx, ny, nz}); `values`
/// holds the product of `axes` values, first axis fastest.
void write_fits_image(const std::string& path, const std::vector<long>& axes,
                      const std::vector<float>& values,
                      const std::vector<FitsKeyword>& keywords = {}, int bitpix = kFloatImage);

/// A primary image as stored: its BITPIX, axes and values (undefined pixels as NaN).
struct FitsImageContent {
    int bitpix = 0;
    std::vector<long> axes;
    std::vector<float> values;
};

/// Reads the primary image of `path` as 32-bit floats (BSCALE/BZERO applied). With
/// `mark_undefined`, every pixel CFITSIO counts as undefined (BLANK in integer images;
/// NaN and +-Inf in float images) comes back as NaN; without it the values are
/// returned as stored (an Inf stays Inf, BLANK comes back as its scaled number).
/// Throws std::runtime_error on failure.
FitsImageContent read_fits_image(const std::string& path, bool mark_undefined = true);

/// The primary header's cards in order, card 1 to the last before END, each as its
/// 80-column text without trailing blanks. Throws std::runtime_error on failure.
std::vector<std::string> read_header_cards(const std::string& path);

/// Compares the bytes of two FITS images made by runs whose entries differ only in
/// `entries` (e.g. "frame" for a frame given by another name): their header cards but
/// the HISTORY ones, their data, and their HISTORY cards but those of `entries`
/// ("HISTORY frame = ...") must be the same byte for byte. Returns "" when they are,
/// else what differs.
std::string image_difference(const std::string& a, const std::string& b,
                             const std::vector<std::string>& entries);

/// The first card of `cards` whose keyword (columns 1-8) is `keyword`, or "".
std::string find_card(const std::vector<std::string>& cards, const std::string& keyword);

/// What fitsverify said about one file.
struct FitsVerifyResult {
    bool passed = false;  ///< exit status 0 and a "verification OK" line
    int exit_status = -1;
    std::string output;  ///< its standard output and error, for the failure message
};

/// Runs `fitsverify -q -e <path>`: only errors are counted (no warnings) and the
/// summary is one line, "verification OK: <file>" or "verification FAILED: <file>,
/// <n> errors"; the exit status is the number of errors. The program is the Debian
/// package fitsverify, /usr/bin/fitsverify.
FitsVerifyResult run_fitsverify(const std::string& path);

}  // namespace pixelsalvager::testing
