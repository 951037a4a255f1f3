#include "astrometry/coord_pos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pixelsalvager {
namespace {

/// The plate solution of the worked examples: reference point (150, 30), 0.00034
/// degrees (1.22 arcsec) per pixel, north up, east left, reference pixel (128.5, 128.5).
PlateSolution example_plate() {
    PlateSolution plate;
    plate.crval1 = 150.0f;
    plate.crval2 = 30.0f;
    plate.crpix1 = 128.5f;
    plate.crpix2 = 128.5f;
    plate.cdelt1 = 0.00034f;
    plate.cdelt2 = 0.00034f;
    plate.crota2 = 0.0f;
    return plate;
}

// The worked positions are quoted to two decimals: they hold to half of that digit.
constexpr double quoted_px = 0.005;

/// A pixel position (x = column, y = row) and a sky position in degrees, as `find`
/// and `find2` leave them.
struct Pixel {
    float x = 0.0f;
    float y = 0.0f;
};
struct Sky {
    float ra = 0.0f;
    float dec = 0.0f;
};

Pixel pixel_of(const PlateSolution& plate, float ra, float dec) {
    Pixel p;
    find(p.x, p.y, plate, ra, dec);
    return p;
}

Sky sky_of(const PlateSolution& plate, float x, float y) {
    Sky sky;
    find2(x, y, plate, sky.ra, sky.dec);
    return sky;
}

TEST(CoordPos, StarNorthOfTheReferencePointIsAbove) {
    // 0.01 degrees north is 0.01 / 0.00034 = 29.41 pixels up (the sine projection
    // shortens it by cos(0.01 deg), a 1.5e-8 effect).
    const Pixel p = pixel_of(example_plate(), 150.0f, 30.01f);
    EXPECT_NEAR(p.x, 128.50, quoted_px);
    EXPECT_NEAR(p.y, 157.91, quoted_px);
}

TEST(CoordPos, StarEastOfTheReferencePointIsLeft) {
    // 0.01 degrees of right ascension at dec 30 is 0.01 cos 30 = 0.00866 degrees on
    // the sky, 25.47 pixels to the left. The float 150.01f is 150.0099945, 5.5e-6
    // degrees short, so a float position lands 0.014 pixels further right, at
    // 103.04; the exact right ascension, in double precision, at 103.03.
    const PlateSolution plate = example_plate();
    const Pixel p = pixel_of(plate, 150.01f, 30.0f);
    EXPECT_NEAR(p.x, 103.04, quoted_px);
    EXPECT_NEAR(p.y, 128.50, quoted_px);

    double x = 0.0, y = 0.0;
    skytog(150.01, 30.0, cte2g(150.0, 30.0, 0.0), plate, x, y);
    EXPECT_NEAR(x, 103.03, quoted_px);
    EXPECT_NEAR(y, 128.50, quoted_px);
}

TEST(CoordPos, StarNorthEastGoesToItsPixelAndBack) {
    const PlateSolution plate = example_plate();
    const float ra = 150.02f, dec = 30.01f;
    const Pixel p = pixel_of(plate, ra, dec);
    EXPECT_NEAR(p.x, 77.55, quoted_px);
    EXPECT_NEAR(p.y, 157.92, quoted_px);

    // Back to the sky: the two degree-radian factors differ by 1.2e-8, which moves
    // the position by about 6 milliarcseconds at ra 150; 0.01 arcsec is the bound.
    const Sky back = sky_of(plate, p.x, p.y);
    const double dra_arcsec = (back.ra - ra) * std::cos(dec / rtd_d) * 3600.0;
    const double ddec_arcsec = (back.dec - dec) * 3600.0;
    EXPECT_LT(std::hypot(dra_arcsec, ddec_arcsec), 0.01)
        << "back at " << back.ra << ", " << back.dec;
}

TEST(CoordPos, ReferencePixelIsTheReferencePointOnceRoundedToFloat) {
    const PlateSolution plate = example_plate();
    const Sky sky = sky_of(plate, 128.5f, 128.5f);
    EXPECT_EQ(sky.ra, 150.0f);
    EXPECT_EQ(sky.dec, 30.0f);

    // In double precision the mismatch of the two factors shows: the angles go into
    // radians with rtd_s = 57.295780181884766 and come back with rtd_d = 57.29577951,
    // so the result is the reference point scaled by rtd_d / rtd_s =
    // 0.99999998827339878 (worked out in 30-digit decimal arithmetic). The double
    // trigonometry adds errors of order 1e-14 degrees; 1e-10 leaves room and still
    // resolves a change of one unit in the last digit of either factor, which moves
    // ra by 2.6e-8 degrees.
    double ra = 0.0, dec = 0.0;
    gtosky(128.5, 128.5, cte2g(150.0, 30.0, 0.0), plate, ra, dec);
    EXPECT_NEAR(ra, 149.99999824100982, 1e-10);
    EXPECT_NEAR(dec, 29.999999648201963, 1e-10);
}

TEST(CoordPos, PixelJustWestOfRaZeroGivesRaJustBelow360) {
    PlateSolution plate = example_plate();
    plate.crval1 = 0.0f;
    plate.crval2 = 10.0f;
    // Three pixels to the right (west) of a reference point at ra 0: ra decreases by
    // 3 x 0.00034 / cos 10 = 0.0010357 degrees and wraps to the top of the range.
    const Sky sky = sky_of(plate, 131.5f, 128.5f);
    EXPECT_LT(sky.ra, 360.0f);
    EXPECT_NEAR(sky.ra, 360.0 - 0.0010357, 1e-5);  // a float ulp at 360 is 3e-5
    EXPECT_NEAR(sky.dec, 10.0, 1e-5);
}

TEST(CoordPos, ZeroSkyPositionAsksForTheSkyPositionOfThePixel) {
    const PlateSolution plate = example_plate();
    float x = 77.55f, y = 157.92f, ra = 0.0f, dec = 0.0f;
    coord_pos(x, y, plate, 256, 256, ra, dec);
    EXPECT_EQ(x, 77.55f);
    EXPECT_EQ(y, 157.92f);
    EXPECT_NEAR(ra, 150.02, 1e-4);
    EXPECT_NEAR(dec, 30.01, 1e-4);
}

TEST(CoordPos, NonZeroSkyPositionIsPlacedOnThePixels) {
    const PlateSolution plate = example_plate();
    float x = 0.0f, y = 0.0f, ra = 150.02f, dec = 30.01f;
    coord_pos(x, y, plate, 256, 256, ra, dec);
    EXPECT_EQ(ra, 150.02f);
    EXPECT_EQ(dec, 30.01f);
    const Pixel expected = pixel_of(plate, 150.02f, 30.01f);
    EXPECT_EQ(x, expected.x);
    EXPECT_EQ(y, expected.y);

    // Only one of the two need be non-zero: a star on the equator at ra 150.
    float x2 = 0.0f, y2 = 0.0f, ra2 = 150.0f, dec2 = 0.0f;
    coord_pos(x2, y2, plate, 256, 256, ra2, dec2);
    EXPECT_EQ(dec2, 0.0f);
    EXPECT_LT(y2, -80000.0f);  // 30 degrees south of the reference point
}

TEST(CoordPos, NotANumberCountsAsNonZero) {
    const PlateSolution plate = example_plate();
    float x = 10.0f, y = 20.0f, ra = std::numeric_limits<float>::quiet_NaN(), dec = 0.0f;
    coord_pos(x, y, plate, 256, 256, ra, dec);
    EXPECT_TRUE(std::isnan(x));
    EXPECT_TRUE(std::isnan(ra));
}

TEST(CoordPos, OffsetBeyondARadianHasNoSkyPosition) {
    // 200000 pixels of 0.00034 degrees is 68 degrees: the sine projection ends at 57.
    const Sky sky = sky_of(example_plate(), 200000.0f, 128.5f);
    EXPECT_TRUE(std::isnan(sky.ra));
    EXPECT_TRUE(std::isnan(sky.dec));
}

TEST(CoordPos, RotationMatrixIsOrthonormal) {
    const RotationMatrix r = cte2g(271.3, -23.7, 37.5);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double dot = 0.0;
            for (int k = 0; k < 3; ++k) dot += r[i][k] * r[j][k];
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-15) << "rows " << i << ", " << j;
        }
    }
}

/// The same projection written in the standard coordinates (xi, eta), with the
/// program's degree-radian factor so that only the evaluation order differs.
Pixel closed_form(const PlateSolution& plate, float ra, float dec) {
    const double a = ra / rtd_s, d = dec / rtd_s;
    const double a0 = plate.crval1 / rtd_s, d0 = plate.crval2 / rtd_s, rho = plate.crota2 / rtd_s;
    const double xi = std::cos(d) * std::sin(a - a0);
    const double eta = std::cos(d0) * std::sin(d) - std::sin(d0) * std::cos(d) * std::cos(a - a0);
    const double x =
        plate.crpix1 - rtd_s * (xi * std::cos(rho) + eta * std::sin(rho)) / plate.cdelt1;
    const double y =
        plate.crpix2 + rtd_s * (eta * std::cos(rho) - xi * std::sin(rho)) / plate.cdelt2;
    return {static_cast<float>(x), static_cast<float>(y)};
}

TEST(CoordPos, RotatedPlateAgreesWithTheStandardCoordinates) {
    PlateSolution plate;
    plate.crval1 = 271.25f;
    plate.crval2 = -23.5f;
    plate.crpix1 = 128.5f;
    plate.crpix2 = 127.0f;
    plate.cdelt1 = 0.000336f;
    plate.cdelt2 = 0.000339f;
    plate.crota2 = 37.5f;
    // Positions over and around a 256 x 256 image, corners included.
    const float offsets_deg[] = {-0.06f, -0.031f, 0.0f, 0.0123f, 0.05f};
    for (const float da : offsets_deg) {
        for (const float dd : offsets_deg) {
            const float ra = plate.crval1 + da, dec = plate.crval2 + dd;
            const Pixel p = pixel_of(plate, ra, dec);
            const Pixel q = closed_form(plate, ra, dec);
            // Both round the same double value (up to ~1e-10 px of evaluation order)
            // to float: they may differ by one float ulp, 3e-5 px below 512.
            EXPECT_NEAR(p.x, q.x, 3.1e-5) << "ra " << ra << " dec " << dec;
            EXPECT_NEAR(p.y, q.y, 3.1e-5) << "ra " << ra << " dec " << dec;

            // And back. The factor mismatch moves the double result by 1.2e-8 of the
            // angle: 11 mas in ra at 271, well under half a float step there (55 mas),
            // so ra rounds back onto its input; 1 mas in dec, which may round to the
            // neighbouring float (7 mas away at dec -23.5). 0.01 arcsec bounds both.
            const Sky back = sky_of(plate, p.x, p.y);
            const double dra_arcsec = (back.ra - ra) * std::cos(dec / rtd_d) * 3600.0;
            const double ddec_arcsec = (back.dec - dec) * 3600.0;
            EXPECT_LT(std::hypot(dra_arcsec, ddec_arcsec), 0.01) << "ra " << ra << " dec " << dec;
        }
    }
}

TEST(CoordPos, RotationByNinetyDegreesPutsNorthAlongMinusX) {
    // With the y axis turned 90 degrees from north, a star north of the reference
    // point lies along -x: x = crpix1 - rtd eta / cdelt1 (eta > 0, xi = 0).
    PlateSolution plate = example_plate();
    plate.crota2 = 90.0f;
    const Pixel p = pixel_of(plate, 150.0f, 30.01f);
    EXPECT_NEAR(p.x, 128.5 - 29.41, quoted_px);
    EXPECT_NEAR(p.y, 128.5, quoted_px);
}

}  // namespace
}  // namespace pixelsalvager
