/*
 * Turns float images into 8-bit RGB pictures and packs them as PNG data URIs. The render template
 * paints NaN pixels with kNoDataRgb and every other value through a colour functor: an
 * asinh-stretched grey from render_grey, a blue-white-red scale from render_diverging.
 * finite_quantile picks display limits from finite values, and reduce_image shrinks large frames
 * before rendering. encode_png compresses the RGB buffer in memory with libpng, and png_data_uri
 * wraps its base64 form for an HTML src attribute.
 */
#include "report/png_image.h"

#include <png.h>

#include <algorithm>
#include <cmath>

#include "base/errors.h"

namespace pixelsalvager {
namespace {

// x must lie in 0 .. width - 1 and y in 0 .. height - 1, which the loops in render keep.
void put(RgbImage& out, int x, int y, const std::uint8_t rgb[3]) {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) +
                            static_cast<std::size_t>(x)) *
                           3;
    out.rgb[at] = rgb[0];
    out.rgb[at + 1] = rgb[1];
    out.rgb[at + 2] = rgb[2];
}

std::uint8_t to_byte(float fraction) {
    // Clamps to 0 .. 1 and rounds to nearest: 0.5 gives lround(127.5) = 128.
    return static_cast<std::uint8_t>(std::lround(std::clamp(fraction, 0.0f, 1.0f) * 255.0f));
}

// Fills `out` from `image`, each pixel a zoom x zoom block coloured by `colour`, the
// image's last row at the top.
template <typename Colour>
RgbImage render(const FloatImage& image, int zoom, Colour colour) {
    RgbImage out;
    if (image.empty()) return out;
    zoom = std::max(zoom, 1);
    out.width = image.nx * zoom;
    out.height = image.ny * zoom;
    out.rgb.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3,
                   0);
    for (int j = 0; j < image.ny; ++j) {
        // With ny = 3 and zoom 4, image row 0 fills output rows 8 to 11 at the bottom and row 2
        // fills rows 0 to 3 at the top.
        const int top = (image.ny - 1 - j) * zoom;
        for (int i = 0; i < image.nx; ++i) {
            std::uint8_t rgb[3];
            const float v = image.at(i, j);
            if (std::isnan(v))
                std::copy(kNoDataRgb, kNoDataRgb + 3, rgb);
            else
                colour(v, rgb);
            for (int dy = 0; dy < zoom; ++dy)
                for (int dx = 0; dx < zoom; ++dx) put(out, i * zoom + dx, top + dy, rgb);
        }
    }
    return out;
}

}  // namespace

float asinh_stretch(float value, const DisplayLimits& limits, float softening) {
    const float span = limits.hi - limits.lo;
    // A zero, negative or NaN span turns the stretch into a step at lo instead of dividing by it.
    if (!(span > 0.0f)) return value > limits.lo ? 1.0f : 0.0f;
    const float t = std::clamp((value - limits.lo) / span, 0.0f, 1.0f);
    // With softening 1e-4, t = 0.01 gives about 5.30 / 9.90 = 0.535, so a value one percent up the
    // range shows just above mid-grey.
    return std::asinh(t / softening) / std::asinh(1.0f / softening);
}

RgbImage render_grey(const FloatImage& image, const DisplayLimits& limits, float softening,
                     int zoom) {
    return render(image, zoom, [&](float v, std::uint8_t rgb[3]) {
        const std::uint8_t g = to_byte(asinh_stretch(v, limits, softening));
        rgb[0] = rgb[1] = rgb[2] = g;
    });
}

RgbImage render_diverging(const FloatImage& image, float limit, int zoom) {
    const float l = limit > 0.0f ? limit : 1.0f;
    return render(image, zoom, [&](float v, std::uint8_t rgb[3]) {
        const float t = std::clamp(v / l, -1.0f, 1.0f);
        // White at 0, fading to pure red (positive) or blue (negative) at the limits.
        const std::uint8_t fade = to_byte(1.0f - std::fabs(t));
        // At t = 0.5, fade is 128 and the pixel is (255, 128, 128); at t = 0 all three channels
        // are 255.
        rgb[0] = t >= 0 ? 255 : fade;
        rgb[1] = fade;
        rgb[2] = t <= 0 ? 255 : fade;
    });
}

float finite_quantile(const std::vector<const FloatImage*>& images, float q, float fallback) {
    std::vector<float> values;
    for (const FloatImage* image : images)
        for (const float v : image->values)
            if (std::isfinite(v)) values.push_back(v);
    if (values.empty()) return fallback;
    // Nearest rank round(q * (n - 1)). With 5 values, q = 0.95 gives 4.3, truncated to index 4,
    // the largest; q = 0.01 gives index 0, the smallest.
    const auto k = static_cast<std::size_t>(
        std::clamp(q, 0.0f, 1.0f) * static_cast<float>(values.size() - 1) + 0.5f);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

FloatImage reduce_image(const FloatImage& image, int max_side, int& factor) {
    const int side = std::max(image.nx, image.ny);
    // Ceiling division: a 1000 x 600 image with max_side 512 gets factor 2 and becomes 500 x 300.
    // An empty or small enough image gets factor 1 and comes back unchanged.
    factor = std::max(1, (side + max_side - 1) / std::max(max_side, 1));
    if (factor == 1) return image;
    FloatImage out;
    out.nx = (image.nx + factor - 1) / factor;
    out.ny = (image.ny + factor - 1) / factor;
    out.values.assign(static_cast<std::size_t>(out.nx) * static_cast<std::size_t>(out.ny), NAN);
    for (int bj = 0; bj < out.ny; ++bj) {
        for (int bi = 0; bi < out.nx; ++bi) {
            double sum = 0;
            int n = 0;
            for (int j = bj * factor; j < std::min((bj + 1) * factor, image.ny); ++j)
                for (int i = bi * factor; i < std::min((bi + 1) * factor, image.nx); ++i)
                    if (const float v = image.at(i, j); std::isfinite(v)) {
                        sum += v;
                        ++n;
                    }
            if (n > 0)
                out.values[static_cast<std::size_t>(bj) * static_cast<std::size_t>(out.nx) +
                           static_cast<std::size_t>(bi)] = static_cast<float>(sum / n);
        }
    }
    return out;
}

std::vector<std::uint8_t> encode_png(const RgbImage& image) {
    // libpng's simplified interface: no setjmp, errors come back as a zero return and
    // a message in the image structure.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // The size query encodes once to learn the length, and the write below encodes again into a
    // buffer that large; row stride 0 means packed rows of width * 3 bytes.
    if (!png_image_write_get_memory_size(png, size, 0, image.rgb.data(), 0, nullptr))
        throw OutputError(std::string("PNG encoding failed: ") + png.message);
    std::vector<std::uint8_t> bytes(size);
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgb.data(), 0, nullptr))
        throw OutputError(std::string("PNG encoding failed: ") + png.message);
    bytes.resize(size);
    return bytes;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for every started group of three bytes, padding included: 5 bytes reserve (5
    // + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // A leftover single byte gives two digits and "==", two bytes give three digits and "=".
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned v = bytes[i] << 16;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string png_data_uri(const RgbImage& image) {
    return "data:image/png;base64," + base64(encode_png(image));
}

}  // namespace pixelsalvager
