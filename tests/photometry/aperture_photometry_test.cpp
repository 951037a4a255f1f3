#include "photometry/aperture_photometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>

#include "photometry/elliptical_aperture.h"

namespace pixelsalvager {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kPi = std::numbers::pi;
/// Unit roundoff of a 32-bit float.
constexpr double kFloatEps = 0x1p-24;

/// A zero-filled plane with helpers to paint it.
struct Image {
    std::unique_ptr<ImagePlane> plane = std::make_unique<ImagePlane>();
    void fill(int nx, int ny, float value) {
        for (int j = 1; j <= ny; ++j)
            for (int i = 1; i <= nx; ++i) (*plane)(i, j) = value;
    }
    float& operator()(int i, int j) { return (*plane)(i, j); }
};

ApertureOptions circle(float xc, float yc, float radius, float sky = 0.0f) {
    ApertureOptions o;
    o.xc = xc;
    o.yc = yc;
    o.radius = radius;
    o.sky = sky;
    o.sigma = 1.0f;
    return o;
}

ApertureOptions ellipse(float xc, float yc, float radius, float axis_ratio, float angle) {
    ApertureOptions o = circle(xc, yc, radius);
    o.axis_ratio = axis_ratio;
    o.position_angle = angle;
    return o;
}

// ---------------------------------------------------------------------------------
// Brute-force reference: every pixel of the valid area (no bounding box), in double
// precision. A pixel whose centre lies more than radius + 1.2 beyond the edge counts
// nothing, one deeper than 1.25 inside the edge counts whole, and every other pixel
// is weighted by counting its 81 grid points (i + a/9, j + b/9) one by one. For a circle
// the first two rules change nothing (a pixel reaches only 0.71 from its centre), so
// there the reference is the plain fine-grid count of every pixel.

struct ReferenceSum {
    double flux = 0;
    double area = 0;
    double abs_terms = 0;  // sum of |value * weight|, for the rounding bound
    int terms = 0;         // number of additions
};

ReferenceSum reference_sum(const ImagePlane& image, int nx, int ny, const ApertureOptions& o) {
    const double radius = std::clamp(static_cast<double>(o.radius), 0.5, 1800.0);
    const double q = o.axis_ratio;
    const double theta = o.position_angle * kPi / 180.0;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const auto elliptical_radius = [&](double dx, double dy) {
        const double x = dx * c + dy * s;
        const double y = (-dx * s + dy * c) / q;
        return std::sqrt(x * x + y * y);
    };
    const bool sub_elliptical = o.axis_ratio < 0.99f;
    ReferenceSum sum;
    for (int j = 1; j <= std::min(ny, kPlaneDim); ++j) {
        for (int i = 1; i <= std::min(nx, kPlaneDim); ++i) {
            const double r = elliptical_radius(i - o.xc, j - o.yc);
            if (r > radius + 1.2) continue;
            double weight = 1.0;
            if (std::fabs(r - radius) <= 1.25) {
                int inside = 0;
                for (int b = -4; b <= 4; ++b) {
                    for (int a = -4; a <= 4; ++a) {
                        const double dx = i + a / 9.0 - o.xc;
                        const double dy = j + b / 9.0 - o.yc;
                        const double rr =
                            sub_elliptical ? elliptical_radius(dx, dy) : std::hypot(dx, dy);
                        if (rr <= radius) ++inside;
                    }
                }
                weight = inside / 81.0;
            }
            if (weight == 0.0) continue;
            const float value = image(i, j) - o.sky;  // the same 32-bit subtraction
            if (!(value > -50.0f)) continue;
            sum.flux += value * weight;
            sum.area += weight;
            sum.abs_terms += std::fabs(value * weight);
            ++sum.terms;
        }
    }
    return sum;
}

/// Bound on the difference between a 32-bit running sum of `terms` products and the
/// exact sum: each product and each addition is rounded by at most one unit roundoff of
/// a partial sum, which never exceeds the sum of the absolute terms.
double float_sum_bound(const ReferenceSum& ref) {
    return (ref.terms + 1) * kFloatEps * ref.abs_terms + 1e-30;
}

// ---------------------------------------------------------------------------------
// Known answers.

TEST(Elphot, FlatImageGivesItsAreaWithinTheSubPixelGridError) {
    // On an image of ones the sum is the aperture's area as the 9 x 9 grid sees it:
    // 1/81 times the number of points of the lattice (Z/9)^2 inside the disc, since for
    // a circle every pixel of the edge zone is counted point by point and every other
    // pixel is wholly inside or outside. The cells of side h = 1/9 around the inside
    // points cover the disc of radius r - s and lie within the disc of radius r + s,
    // s = h sqrt(2) / 2 their half-diagonal, so the area is within
    //     pi ((r + s)^2 - r^2) = pi (sqrt(2) r / 9 + 1/162)
    // of pi r^2. Adding the weights in floats costs at most (n + 1) 2^-24 times the
    // area more.
    Image image;
    image.fill(200, 200, 1.0f);
    struct Case {
        float xc, yc, radius;
    };
    for (const Case c :
         {Case{100.0f, 100.0f, 3.0f}, Case{100.3f, 99.8f, 3.0f}, Case{100.5f, 100.5f, 7.25f},
          Case{101.17f, 98.61f, 12.0f}, Case{99.9f, 100.05f, 40.0f}, Case{100.0f, 100.0f, 0.5f}}) {
        const ApertureResult result = elphot(*image.plane, 200, 200, circle(c.xc, c.yc, c.radius));
        const double area = kPi * c.radius * c.radius;
        const double grid_bound = kPi * (std::sqrt(2.0) * c.radius / 9.0 + 1.0 / 162.0);
        const double terms = (2.0 * c.radius + 3.0) * (2.0 * c.radius + 3.0);
        const double tolerance = grid_bound + (terms + 1.0) * kFloatEps * (area + grid_bound);
        EXPECT_NEAR(result.flux, area, tolerance)
            << "centre (" << c.xc << ", " << c.yc << "), radius " << c.radius;
        EXPECT_EQ(result.aperture_pixels, static_cast<int>(std::lround(result.flux)))
            << "on ones the area is the sum";
    }
}

TEST(Elphot, MagnitudeAndErrorOfTheSum) {
    // A single pixel of 1000 at the centre of a radius-3 aperture on a zero image: the
    // sum is 1000, the area that of the whole aperture, the magnitude
    // 20 - 2.5 log10 1000 = 12.5.
    Image image;
    image(50, 50) = 1000.0f;
    ApertureOptions o = circle(50.0f, 50.0f, 3.0f);
    o.sigma = 0.5f;
    const ApertureResult r = elphot(*image.plane, 100, 100, o);
    EXPECT_EQ(r.flux, 1000.0f);
    EXPECT_EQ(r.mag, 12.5f);
    const ReferenceSum ref = reference_sum(*image.plane, 100, 100, o);
    EXPECT_EQ(r.aperture_pixels, static_cast<int>(std::lround(ref.area)));
    const double n = r.aperture_pixels;
    const double expected_err =
        1.0857 * std::sqrt(n * 0.5 * n * 0.5 + n * 0.25 + 1000.0 / 5.2) / 1000.0;
    EXPECT_NEAR(r.mag_err, expected_err, 1e-6 * expected_err) << "float evaluation";
}

// ---------------------------------------------------------------------------------
// Worked cases of the rules.

TEST(Elphot, RadiusIsHeldWithinHalfAPixelAnd1800) {
    // Results must be identical, bit for bit, to those of the limit itself.
    Image image;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(0.0f, 10.0f);
    for (int j = 40; j <= 60; ++j)
        for (int i = 40; i <= 60; ++i) image(i, j) = value(rng);
    for (float small : {0.3f, 0.0f, -4.0f, 0.4999f}) {
        const ApertureResult a = elphot(*image.plane, 100, 100, circle(50.2f, 49.9f, small));
        const ApertureResult b = elphot(*image.plane, 100, 100, circle(50.2f, 49.9f, 0.5f));
        EXPECT_EQ(a.flux, b.flux) << "radius " << small;
        EXPECT_EQ(a.aperture_pixels, b.aperture_pixels) << "radius " << small;
    }
    // Two marker pixels: one 1700 from the centre, one 1900 (beyond 1800 + 1.2).
    Image wide;
    wide(2048 + 1700, 2048) = 1.0f;
    wide(2048, 2048 + 1900) = 2.0f;
    for (float large : {2500.0f, 1800.5f}) {
        const ApertureResult a =
            elphot(*wide.plane, kPlaneDim, kPlaneDim, circle(2048.0f, 2048.0f, large));
        EXPECT_EQ(a.flux, 1.0f) << "radius " << large;
    }
    EXPECT_EQ(elphot(*wide.plane, kPlaneDim, kPlaneDim, circle(2048.0f, 2048.0f, 1800.0f)).flux,
              1.0f);
}

TEST(Elphot, HalfPixelApertureOnAPixelCentre) {
    // 69 of the 81 grid points lie within 0.5 of the centre; the neighbours have none.
    Image image;
    image.fill(20, 20, 1.0f);
    const ApertureResult r = elphot(*image.plane, 20, 20, circle(10.0f, 10.0f, 0.5f));
    EXPECT_EQ(r.flux, 69.0f / 81.0f);
    EXPECT_EQ(r.aperture_pixels, 1);
    // A neighbour's value does not enter.
    image(11, 10) = 1e6f;
    image(10, 9) = 1e6f;
    EXPECT_EQ(elphot(*image.plane, 20, 20, circle(10.0f, 10.0f, 0.5f)).flux, 69.0f / 81.0f);
}

TEST(Elphot, EdgeZoneAndVisitingLimitOfACircle) {
    // Pixel (55, 50) lies 5 from the centre (50, 50). The rest of the image is 0.
    struct Case {
        float radius;
        float expected;
        const char* why;
    };
    const Case cases[] = {
        {3.9f, 0.0f, "R = radius + 1.1: visited, every grid point outside, weight 0"},
        {3.7f, 0.0f, "R = radius + 1.3: never visited"},
        {6.3f, 100.0f, "R = radius - 1.3: counted whole without sub-sampling"},
        // Grid columns a = -4 ... -1 lie within 5 (36 points); of column a = 0, at
        // exactly 5 on the centre's row, only that point.
        {5.0f, 100.0f * (37.0f / 81.0f), "R = radius: 37 of the 81 grid points"},
    };
    for (const auto& c : cases) {
        Image image;
        image(55, 50) = 100.0f;
        const ApertureResult r = elphot(*image.plane, 100, 100, circle(50.0f, 50.0f, c.radius));
        const float got = r.flux == -0.001f ? 0.0f : r.flux;
        EXPECT_EQ(got, c.expected) << c.why;
    }
}

TEST(Elphot, ElongatedApertureKeepsTheWholePixelAndVisitingRules) {
    // q 0.2, radius 5, major axis along the columns: the elliptical radius of an offset
    // straight along a row is 5 times the offset. The whole-pixel and visiting rules
    // look only at the pixel centre, so a thin ellipse counts pixels that its edge cuts
    // (deep by their centre) whole, and leaves out pixels just beyond +1.2 that it still
    // touches.
    const ApertureOptions deep = ellipse(50.0f, 50.26f, 5.0f, 0.2f, 0.0f);
    // Pixel (50, 51): offset 0.74, R = 3.7 = radius - 1.3; its grid rows b = 3, 4 lie
    // outside (63 of 81 points inside), yet it counts whole.
    EXPECT_EQ(fracpix(deep.xc, deep.yc, 50, 51, deep.radius, EllipseShape(0.2f, 0.0f)),
              63.0f / 81.0f);
    {
        Image image;
        image(50, 51) = 100.0f;
        EXPECT_EQ(elphot(*image.plane, 100, 100, deep).flux, 100.0f);
    }
    const ApertureOptions beyond = ellipse(50.0f, 49.7f, 5.0f, 0.2f, 0.0f);
    // Pixel (50, 51): offset 1.3, R = 6.5 > radius + 1.2; its grid rows b = -4, -3 lie
    // inside (18 points), yet it is never visited.
    EXPECT_EQ(fracpix(beyond.xc, beyond.yc, 50, 51, beyond.radius, EllipseShape(0.2f, 0.0f)),
              18.0f / 81.0f);
    {
        Image image;
        image(50, 51) = 100.0f;
        EXPECT_EQ(elphot(*image.plane, 100, 100, beyond).flux, -0.001f) << "nothing summed";
    }
}

TEST(Elphot, ExclusionAtMinusFiftyAfterSkySubtraction) {
    // A flat sky with one test pixel at the centre of a radius-3 aperture: every other
    // pixel contributes 0 to the sum and its weight to the area. An excluded test pixel
    // leaves a sum of 0 (reported as -0.001) and one pixel less of area.
    struct Case {
        float value;
        float sky;
        bool included;
        const char* why;
    };
    const Case cases[] = {
        {-947.0f, 10.0f, false, "masked pixel on a sky of 10"},
        {-998.0f, 0.0f, false, "undefined pixel"},
        {-50.0f, 0.0f, false, "exactly -50 after subtraction"},
        {-40.0f, 10.0f, false, "-40 - 10 is exactly -50"},
        {-49.9f, 0.0f, true, "-49.9 is above -50"},
        {-39.9f, 10.0f, true, "-39.9 - 10 = -49.9"},
        {kNaN, 0.0f, false, "not a number"},
    };
    Image image;
    for (const auto& c : cases) {
        image.fill(30, 30, c.sky);
        const ApertureOptions o = circle(15.0f, 15.0f, 3.0f, c.sky);
        const int full_area = elphot(*image.plane, 30, 30, o).aperture_pixels;
        image(15, 15) = c.value;
        const ApertureResult r = elphot(*image.plane, 30, 30, o);
        if (c.included) {
            EXPECT_EQ(r.flux, c.value - c.sky) << c.why;
            EXPECT_EQ(r.aperture_pixels, full_area) << c.why;
        } else {
            EXPECT_EQ(r.flux, -0.001f) << c.why;
            EXPECT_EQ(r.aperture_pixels, full_area - 1) << c.why;
        }
    }
}

TEST(Elphot, AllPixelsExcluded) {
    // 99 - (20 + 7.5) = 71.5; the error of |-0.001| over 0 pixels, 15.06, is capped.
    Image image;
    image.fill(30, 30, -947.0f);
    const ApertureResult r = elphot(*image.plane, 30, 30, circle(15.0f, 15.0f, 4.0f));
    EXPECT_EQ(r.flux, -0.001f);
    EXPECT_EQ(r.aperture_pixels, 0);
    EXPECT_EQ(r.mag, 71.5f);
    EXPECT_EQ(r.mag_err, 9.9f);
}

TEST(Elphot, NegativeSum) {
    // A sum of -100 with zero point 20: 99 - (20 - 5) = 84.
    Image image;
    image(15, 15) = -10.0f;  // sky 0: above -50, included
    image(16, 15) = -45.0f;
    image(15, 16) = -45.0f;
    const ApertureResult r = elphot(*image.plane, 30, 30, circle(15.0f, 15.0f, 3.0f));
    EXPECT_EQ(r.flux, -100.0f);
    EXPECT_EQ(r.mag, 84.0f);
}

TEST(Elphot, ApertureOutsideTheImage) {
    Image image;
    image.fill(30, 30, 5.0f);
    for (const ApertureOptions& o :
         {circle(-20.0f, 15.0f, 4.0f), circle(15.0f, 60.0f, 4.0f), circle(1e30f, 15.0f, 4.0f),
          circle(-1e30f, -1e30f, 4.0f), circle(kNaN, 15.0f, 4.0f), circle(15.0f, 15.0f, kNaN)}) {
        const ApertureResult r = elphot(*image.plane, 30, 30, o);
        EXPECT_EQ(r.flux, -0.001f) << o.xc << ", " << o.yc << " radius " << o.radius;
        EXPECT_EQ(r.aperture_pixels, 0);
        EXPECT_EQ(r.mag, 71.5f);
    }
}

TEST(Elphot, BoxIsClippedToTheImage) {
    // Centred on column 2.0 with radius 5, the box starts at column 1; beyond the valid
    // area (columns > nx, rows > ny) large values must never enter.
    Image image;
    image.fill(20, 20, 1.0f);
    for (int k = 1; k <= 21; ++k) {
        image(21, k) = 1e6f;
        image(k, 21) = 1e6f;
    }
    for (const ApertureOptions& o :
         {circle(2.0f, 10.0f, 5.0f), circle(19.0f, 19.5f, 5.0f), circle(20.0f, 1.0f, 8.0f)}) {
        const ApertureResult r = elphot(*image.plane, 20, 20, o);
        const ReferenceSum ref = reference_sum(*image.plane, 20, 20, o);
        EXPECT_NEAR(r.flux, ref.flux, float_sum_bound(ref)) << o.xc << ", " << o.yc;
        EXPECT_LT(r.flux, 1000.0f);
    }
}

TEST(Elphot, PlaneCornersStayWithinCapacity) {
    // Apertures reaching past every side of the 4096 x 4096 plane; the sanitizer build
    // checks that nothing outside it is touched.
    Image image;
    image(kPlaneDim, kPlaneDim) = 3.0f;
    image(1, 1) = 2.0f;
    EXPECT_EQ(elphot(*image.plane, kPlaneDim, kPlaneDim, circle(4096.0f, 4096.0f, 10.0f)).flux,
              3.0f);
    EXPECT_EQ(elphot(*image.plane, kPlaneDim, kPlaneDim, circle(1.0f, 1.0f, 10.0f)).flux, 2.0f);
    // Bounds larger than the plane are held to it.
    EXPECT_EQ(elphot(*image.plane, 10000, 10000, circle(4096.0f, 4096.0f, 10.0f)).flux, 3.0f);
    // No valid area at all.
    EXPECT_EQ(elphot(*image.plane, 0, 0, circle(1.0f, 1.0f, 10.0f)).flux, -0.001f);
}

TEST(Elphot, InfiniteValueOutsideTheApertureDoesNotSpoilTheSum) {
    // Pixel (55, 50) sits 1.1 beyond the edge of a radius-3.9 aperture: visited, weight
    // 0. Infinity times 0 would be NaN; the pixel is outside and must add nothing.
    Image image;
    image(50, 50) = 7.0f;
    image(55, 50) = kInf;
    EXPECT_EQ(elphot(*image.plane, 100, 100, circle(50.0f, 50.0f, 3.9f)).flux, 7.0f);
}

TEST(Elphot, AxisRatioThatIsNotPositiveIsTheCallersError) {
    Image image;
    for (float q : {0.0f, -1.0f, kNaN})
        EXPECT_THROW(elphot(*image.plane, 10, 10, ellipse(5.0f, 5.0f, 3.0f, q, 0.0f)),
                     std::invalid_argument)
            << "axis ratio " << q;
    // Also when the aperture lies outside the image: the mistake is reported, not hidden.
    EXPECT_THROW(elphot(*image.plane, 10, 10, ellipse(-500.0f, 5.0f, 3.0f, 0.0f, 0.0f)),
                 std::invalid_argument);
}

TEST(Elphot, GainFactorBelowOneIsTheCallersError) {
    Image image;
    ApertureOptions o = circle(5.0f, 5.0f, 3.0f);
    o.gain_factor = 0;
    EXPECT_THROW(elphot(*image.plane, 10, 10, o), std::invalid_argument);
}

// ---------------------------------------------------------------------------------
// Against the brute-force reference.

TEST(Elphot, AgreesWithTheFineGridReferenceOnRandomApertures) {
    // Random images (some pixels below the -50 limit) and apertures of every shape,
    // partly off the image. The sums differ only by the rounding of the 32-bit running
    // sums (float_sum_bound); the rounded area must agree exactly unless the exact area
    // lies that close to a half.
    constexpr int nx = 40;
    constexpr int ny = 36;
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<float> pixel(-80.0f, 300.0f);
    std::uniform_real_distribution<float> centre(-4.0f, 44.0f);
    std::uniform_real_distribution<float> radius(0.2f, 16.0f);
    std::uniform_real_distribution<float> angle(0.0f, 360.0f);
    const float ratios[] = {1.0f, 0.995f, 0.99f, 0.9f, 0.6f, 0.3f, 0.1f};
    Image image;
    for (int j = 1; j <= ny + 1; ++j)
        for (int i = 1; i <= nx + 1; ++i) image(i, j) = pixel(rng);
    for (int n = 0; n < 300; ++n) {
        ApertureOptions o =
            ellipse(centre(rng), centre(rng), radius(rng),
                    ratios[static_cast<std::size_t>(n) % std::size(ratios)], angle(rng));
        o.sky = static_cast<float>(n % 3) * 7.5f;
        const ApertureResult r = elphot(*image.plane, nx, ny, o);
        const ReferenceSum ref = reference_sum(*image.plane, nx, ny, o);
        const double bound = float_sum_bound(ref);
        const auto where = [&] {
            return testing::Message()
                   << "case " << n << ": centre (" << o.xc << ", " << o.yc << "), radius "
                   << o.radius << ", q " << o.axis_ratio << ", angle " << o.position_angle;
        };
        if (ref.flux == 0.0) {
            EXPECT_EQ(r.flux, -0.001f) << where();
        } else {
            EXPECT_NEAR(r.flux, ref.flux, bound) << where();
        }
        const double area_bound = (ref.terms + 1) * kFloatEps * ref.area;
        const double frac = ref.area - std::floor(ref.area);
        if (std::fabs(frac - 0.5) > area_bound) {
            EXPECT_EQ(r.aperture_pixels, static_cast<int>(std::lround(ref.area))) << where();
        }
    }
}

}  // namespace
}  // namespace pixelsalvager
