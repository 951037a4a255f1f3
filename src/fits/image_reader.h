#pragma once
// Reading 2-D images from FITS files: the size, the header values the pipeline needs
// (with a default for every missing keyword) and the pixels as 32-bit floats.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/image_plane.h"
#include "fits/header_values.h"

namespace pixelsalvager {

/// Value CFITSIO substitutes for undefined pixels (NaN, or BLANK in integer images).
inline constexpr float kUndefinedPixel = -999.0f;
/// Value an undefined input pixel holds in the image planes.
inline constexpr float kBlankPixel = -998.0f;

/// What readimage learned about a file besides its pixels.
struct ImageInfo {
    int nx = 0;  ///< NAXIS1
    int ny = 0;  ///< NAXIS2
    HeaderValues header;
};

/// Reads the primary image of `file_name` (used unchanged) into `pixels`, packed row
/// after row (nx * ny values; the vector is resized to that). Returns nullopt after
/// printing "READIMAGE failed to read the NAXISn keywords." on `out` when the file
/// cannot be opened or lacks NAXIS1/NAXIS2; `pixels` is then untouched. A third axis
/// is ignored (a cube is read as its first plane). Throws InputError for a file that
/// exists but is not a readable regular file (naming the operating system's reason),
/// and for an image wider or taller than a plane or holding more than `capacity` pixels.
std::optional<ImageInfo> readimage(const std::string& file_name, std::vector<float>& pixels,
                                   std::ostream& out, std::size_t capacity = kPlaneCapacity);

/// The number that `keyword` holds in the primary header of `file_name`; nullopt when
/// the file is not a readable FITS file or the keyword is missing or not a number.
std::optional<double> read_header_number(const std::string& file_name, const char* keyword);

/// The header values of an image whose primary header is `cards` (FITS cards of 80
/// characters, held in memory), each read as readimage reads it from a file, with the
/// same default when it is missing. The cards describing the header's layout (SIMPLE,
/// BITPIX, NAXISn, END ...) are passed over. No file is touched.
HeaderValues header_values_of_cards(const std::vector<std::string>& cards);

/// The number that `keyword` holds among `cards`, read as read_header_number reads it
/// from a file; nullopt when it is missing or not a number.
std::optional<double> header_number_of_cards(const std::vector<std::string>& cards,
                                             const char* keyword);

/// Places the nx * ny packed BCD pixels in pixels (1..nx, 1..ny) of `image` and
/// `image_copy`, storing every value not above -999 (and NaN) as -998.
void place_bcd_pixels(std::span<const float> packed, int nx, int ny, ImagePlane& image,
                      ImagePlane& image_copy);

/// A 32-bit float pixel value as readimage returns it: CFITSIO reads NaN and +-Inf as
/// undefined, -999, and denormal numbers and -0 as 0; every other value as it is.
float as_read_from_file(float value);

/// Reads the BCD image: appends ".fits" to `file_name` (in place, cut to 152
/// characters) when its trimmed form lacks it, reads it with readimage into
/// `scratch`, and unpacks it into `image` and `image_copy`, storing every value not
/// above -999 (and NaN) as -998. Verbose mode prints "reading image <name>".
std::optional<ImageInfo> loadimage(std::string& file_name, std::vector<float>& scratch,
                                   ImagePlane& image, ImagePlane& image_copy, bool verbose,
                                   std::ostream& out, std::size_t capacity = kPlaneCapacity);

}  // namespace pixelsalvager
