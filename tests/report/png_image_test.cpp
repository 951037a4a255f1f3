// The report's pictures: base64, the PNG encoding (decoded back with libpng), the
// stretches, the orientation (an image's first row at the bottom) and the reduction
// of a large frame to a thumbnail.

#include "report/png_image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <limits>
#include <vector>

namespace pixelsalvager {
namespace {

TEST(Base64, KnownAnswersOfRfc4648) {
    const auto b64 = [](const std::string& s) {
        return base64(std::vector<std::uint8_t>(s.begin(), s.end()));
    };
    EXPECT_EQ(b64(""), "");
    EXPECT_EQ(b64("f"), "Zg==");
    EXPECT_EQ(b64("fo"), "Zm8=");
    EXPECT_EQ(b64("foo"), "Zm9v");
    EXPECT_EQ(b64("foob"), "Zm9vYg==");
    EXPECT_EQ(b64("fooba"), "Zm9vYmE=");
    EXPECT_EQ(b64("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64({0xff, 0xfe, 0x00}), "//4A");
}

FloatImage image_of(int nx, int ny, std::vector<float> values) {
    FloatImage image;
    image.nx = nx;
    image.ny = ny;
    image.values = std::move(values);
    return image;
}

std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& png_bytes, int& width,
                                 int& height) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&png, png_bytes.data(), png_bytes.size()));
    png.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(png));
    EXPECT_TRUE(png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr));
    width = static_cast<int>(png.width);
    height = static_cast<int>(png.height);
    return rgb;
}

TEST(PngPicture, DecodesBackToThePixelsWithTheFirstRowAtTheBottomAndEachPixelZoomed) {
    // Row 1 (first in the values): black, white. Row 2: a blank, mid-way.
    const FloatImage image = image_of(2, 2, {0.0f, 1.0f, NAN, 0.5f});
    // softening 1e6: asinh(t / s) / asinh(1 / s) is t to 1 part in 1e12, a linear map.
    const RgbImage rgb = render_grey(image, {0.0f, 1.0f}, 1.0e6f, 3);
    ASSERT_EQ(rgb.width, 6);
    ASSERT_EQ(rgb.height, 6);
    const std::vector<std::uint8_t> png = encode_png(rgb);
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');
    EXPECT_EQ(png[2], 'N');
    EXPECT_EQ(png[3], 'G');
    int w = 0, h = 0;
    const std::vector<std::uint8_t> back = decode(png, w, h);
    ASSERT_EQ(w, 6);
    ASSERT_EQ(h, 6);
    const auto pixel = [&](int x, int y) {
        return &back[(static_cast<std::size_t>(y) * 6 + x) * 3];
    };
    // The top rows show the image's row 2: "no data", then 0.5 (128 of 255).
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(pixel(x, y)[0], kNoDataRgb[0]);
            EXPECT_EQ(pixel(x, y)[2], kNoDataRgb[2]);
            EXPECT_EQ(pixel(x + 3, y)[1], 128);
        }
    }
    for (int y = 3; y < 6; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(pixel(x, y)[0], 0);
            EXPECT_EQ(pixel(x + 3, y)[0], 255);
        }
    }
    EXPECT_EQ(png_data_uri(rgb).rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
}

TEST(PngPicture, DivergingColoursAreWhiteAtZeroRedAboveBlueBelow) {
    const FloatImage image = image_of(3, 1, {-2.0f, 0.0f, 5.0f});
    const RgbImage rgb = render_diverging(image, 2.0f, 1);
    const std::vector<std::uint8_t> expected = {0, 0, 255, 255, 255, 255, 255, 0, 0};
    EXPECT_EQ(rgb.rgb, expected);
}

TEST(Stretch, AsinhKeepsTheEndsAndLiftsTheFaintEnd) {
    const DisplayLimits l{10.0f, 110.0f};
    EXPECT_FLOAT_EQ(asinh_stretch(10.0f, l, 0.01f), 0.0f);
    EXPECT_FLOAT_EQ(asinh_stretch(110.0f, l, 0.01f), 1.0f);
    EXPECT_FLOAT_EQ(asinh_stretch(-5.0f, l, 0.01f), 0.0f);  // held to the limits
    EXPECT_FLOAT_EQ(asinh_stretch(500.0f, l, 0.01f), 1.0f);
    // One per cent of the way up shows at asinh(1) / asinh(100), about 0.167.
    EXPECT_NEAR(asinh_stretch(11.0f, l, 0.01f), std::asinh(1.0f) / std::asinh(100.0f), 1e-6f);
    // Equal limits: a step at the limit instead of a division by zero.
    EXPECT_EQ(asinh_stretch(3.0f, {2.0f, 2.0f}, 0.1f), 1.0f);
    EXPECT_EQ(asinh_stretch(2.0f, {2.0f, 2.0f}, 0.1f), 0.0f);
}

TEST(Quantile, OfTheFiniteValuesOnly) {
    const FloatImage a = image_of(3, 1, {5.0f, NAN, 1.0f});
    const FloatImage b = image_of(2, 1, {std::numeric_limits<float>::infinity(), 3.0f});
    EXPECT_EQ(finite_quantile({&a, &b}, 0.0f, -1.0f), 1.0f);
    EXPECT_EQ(finite_quantile({&a, &b}, 0.5f, -1.0f), 3.0f);
    EXPECT_EQ(finite_quantile({&a, &b}, 1.0f, -1.0f), 5.0f);
    const FloatImage blank = image_of(1, 1, {NAN});
    EXPECT_EQ(finite_quantile({&blank}, 0.5f, -1.0f), -1.0f);
}

TEST(Thumbnail, ReducesByBlockMeansLeavingBlanksOut) {
    // 5 x 2 to at most 3 on a side: factor 2, blocks of 2 x 2 (the last column alone).
    const FloatImage image = image_of(5, 2,
                                      {1.0f, 3.0f, NAN, NAN, 7.0f,  //
                                       5.0f, 7.0f, NAN, NAN, 9.0f});
    int factor = 0;
    const FloatImage small = reduce_image(image, 3, factor);
    EXPECT_EQ(factor, 2);
    ASSERT_EQ(small.nx, 3);
    ASSERT_EQ(small.ny, 1);
    EXPECT_FLOAT_EQ(small.values[0], 4.0f);
    EXPECT_TRUE(std::isnan(small.values[1]));
    EXPECT_FLOAT_EQ(small.values[2], 8.0f);
    const FloatImage same = reduce_image(image, 8, factor);
    EXPECT_EQ(factor, 1);
    EXPECT_EQ(same.nx, 5);
}

}  // namespace
}  // namespace pixelsalvager
