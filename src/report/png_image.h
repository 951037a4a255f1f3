#pragma once
// Pictures for the quick-look report: float images turned into 8-bit colour with a
// stretch, encoded as PNG (libpng) and written into the page as data URIs.

#include <cstdint>
#include <string>
#include <vector>

#include "report/star_entry.h"

namespace pixelsalvager {

/// An 8-bit RGB picture, top row first.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  ///< width * height * 3 bytes
};

/// The display range of a picture.
struct DisplayLimits {
    float lo = 0, hi = 1;
};

/// Colour of a pixel without data (not a number: blank, masked, or not used by the fit).
inline constexpr std::uint8_t kNoDataRgb[3] = {150, 120, 40};

/// asinh stretch: the fraction t of the way from lo to hi (held to 0 .. 1) becomes
/// asinh(t / softening) / asinh(1 / softening), which keeps faint wings visible beside
/// a bright core; a small softening stretches the faint end more.
float asinh_stretch(float value, const DisplayLimits& limits, float softening);

/// The image in grey with the asinh stretch, each pixel enlarged to zoom x zoom, the
/// image's first row at the bottom (as astronomers show images).
RgbImage render_grey(const FloatImage& image, const DisplayLimits& limits, float softening,
                     int zoom);

/// The image linear from -limit (blue) through 0 (white) to +limit (red), enlarged to
/// zoom x zoom, first row at the bottom.
RgbImage render_diverging(const FloatImage& image, float limit, int zoom);

/// The value at fraction `q` (0 .. 1) of the sorted finite values of `images`; `fallback`
/// when none is finite.
float finite_quantile(const std::vector<const FloatImage*>& images, float q, float fallback);

/// The image reduced to at most `max_side` pixels on its longer side by averaging
/// blocks of factor x factor pixels (NaN values left out; a block without a number
/// stays NaN). Returns the factor used through `factor`.
FloatImage reduce_image(const FloatImage& image, int max_side, int& factor);

/// The PNG file of `image`. Throws OutputError when libpng cannot encode it.
std::vector<std::uint8_t> encode_png(const RgbImage& image);

/// Base64 (RFC 4648, with padding) of `bytes`.
std::string base64(const std::vector<std::uint8_t>& bytes);

/// "data:image/png;base64,..." of `image`.
std::string png_data_uri(const RgbImage& image);

}  // namespace pixelsalvager
