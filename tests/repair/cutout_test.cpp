#include "repair/cutout.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "repair/pixel_markers.h"

namespace pixelsalvager {
namespace {

// An image whose pixel (c, r) holds c + 1000 r, so every cut-out value names the image
// pixel it came from.
struct Frame {
    int nx = 100, ny = 120;
    std::unique_ptr<ImagePlane> image = std::make_unique<ImagePlane>();
    std::unique_ptr<ImagePlane> mask = std::make_unique<ImagePlane>();
    std::unique_ptr<ImagePlane> cutout = std::make_unique<ImagePlane>();
    Frame() {
        for (int r = 1; r <= ny; ++r)
            for (int c = 1; c <= nx; ++c) (*image)(c, r) = static_cast<float>(c + 1000 * r);
    }
    static float value(int c, int r) { return static_cast<float>(c + 1000 * r); }
};

TEST(Extract, RadiusTenPointFourGivesA21PixelSquareRoundTheNearestPixel) {
    Frame f;
    // (50.3, 60.6) rounds to pixel (50, 61); rc = 10.
    const Cutout cut = extract(f.nx, f.ny, *f.image, *f.mask, 50.3f, 60.6f, 10.4f, 5.0f, *f.cutout);
    EXPECT_EQ(cut.sub_nx, 21);
    EXPECT_EQ(cut.sub_ny, 21);
    EXPECT_EQ((*f.cutout)(1, 1), Frame::value(40, 51) - 5.0f);
    EXPECT_EQ((*f.cutout)(11, 11), Frame::value(50, 61) - 5.0f);  // the star's pixel
    EXPECT_EQ((*f.cutout)(21, 21), Frame::value(60, 71) - 5.0f);
    EXPECT_EQ(cut.cutout_bounds.first_col, 40);
    EXPECT_EQ(cut.cutout_bounds.last_col, 60);
    EXPECT_EQ(cut.cutout_bounds.first_row, 51);
    EXPECT_EQ(cut.cutout_bounds.last_row, 71);
}

TEST(Extract, PixelsOutsideTheImageHoldTheMaskedValue) {
    Frame f;
    // A star at column 5 with rc = 10 reaches columns -5 .. 15.
    const Cutout cut = extract(f.nx, f.ny, *f.image, *f.mask, 5.0f, 60.0f, 10.0f, 0.0f, *f.cutout);
    // Cut-out columns 1..6 are image columns -5..0.
    for (int i = 1; i <= 6; ++i) EXPECT_EQ((*f.cutout)(i, 11), kMaskedPixel) << "column " << i;
    EXPECT_EQ((*f.cutout)(7, 11), Frame::value(1, 60));
    EXPECT_EQ((*f.cutout)(11, 11), Frame::value(5, 60));
    EXPECT_EQ(cut.cutout_bounds.first_col, -5);
    EXPECT_EQ(cut.cutout_bounds.last_col, 15);
}

TEST(Extract, BadImagePixelsHoldTheMaskedValue) {
    Frame f;
    (*f.image)(50, 60) = -99.0f;   // at the limit: bad
    (*f.image)(51, 60) = -98.5f;   // above it: data
    (*f.image)(52, 60) = -998.0f;  // a blank input pixel
    extract(f.nx, f.ny, *f.image, *f.mask, 50.0f, 60.0f, 3.0f, 1.5f, *f.cutout);
    EXPECT_EQ((*f.cutout)(4, 4), kMaskedPixel);
    EXPECT_EQ((*f.cutout)(5, 4), -100.0f);
    EXPECT_EQ((*f.cutout)(6, 4), kMaskedPixel);
}

TEST(Extract, MaskPlaneMarksPixelsAndTheCheckPixel) {
    Frame f;
    // rc = 10 round (50, 60): the check pixel (10, 10) is image pixel (49, 59).
    (*f.mask)(49, 59) = -0.5f;  // any value below 0 marks a pixel
    (*f.mask)(55, 65) = -947.0f;
    (*f.mask)(56, 65) = 0.0f;
    extract(f.nx, f.ny, *f.image, *f.mask, 50.0f, 60.0f, 10.0f, 0.0f, *f.cutout);
    EXPECT_EQ((*f.cutout)(10, 10), kMaskedCheckPixel);
    EXPECT_EQ((*f.cutout)(16, 16), kMaskedPixel);
    EXPECT_EQ((*f.cutout)(17, 16), Frame::value(56, 65));
    // The star's own pixel is not the check pixel: masked there, it holds -947.
    (*f.mask)(49, 59) = 0.0f;
    (*f.mask)(50, 60) = -947.0f;
    extract(f.nx, f.ny, *f.image, *f.mask, 50.0f, 60.0f, 10.0f, 0.0f, *f.cutout);
    EXPECT_EQ((*f.cutout)(10, 10), Frame::value(49, 59));
    EXPECT_EQ((*f.cutout)(11, 11), kMaskedPixel);
}

TEST(Extract, MaskPlaneIsNotConsultedOutsideTheImage) {
    Frame f;
    // Star at column nx + 2: the check pixel is column nx + 1, inside the plane but
    // outside the image. A stray mark there must not reject the star.
    (*f.mask)(f.nx + 1, 59) = -947.0f;
    extract(f.nx, f.ny, *f.image, *f.mask, static_cast<float>(f.nx + 2), 60.0f, 10.0f, 0.0f,
            *f.cutout);
    EXPECT_EQ((*f.cutout)(10, 10), kMaskedPixel);
}

TEST(Extract, RefusesCutOutsLargerThanAPlane) {
    Frame f;
    EXPECT_THROW(extract(f.nx, f.ny, *f.image, *f.mask, 50.0f, 60.0f, 2048.0f, 0.0f, *f.cutout),
                 std::invalid_argument);
    const Cutout cut = extract(f.nx, f.ny, *f.image, *f.mask, 50.0f, 60.0f, 0.0f, 0.0f, *f.cutout);
    EXPECT_EQ(cut.sub_nx, 1);
    EXPECT_EQ((*f.cutout)(1, 1), Frame::value(50, 60));
}

}  // namespace
}  // namespace pixelsalvager
