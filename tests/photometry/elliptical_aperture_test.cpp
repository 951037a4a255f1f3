#include "photometry/elliptical_aperture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace pixelsalvager {
namespace {

struct RadiusCase {
    float axis_ratio;
    float position_angle;
    float dx;
    float dy;
    float expected;
    const char* why;
};

TEST(WEll, KnownRadii) {
    const RadiusCase cases[] = {
        {0.5f, 90.0f, 0.0f, 3.0f, 3.0f, "major axis along +row: (0, 3) lies on it"},
        {0.5f, 90.0f, 3.0f, 0.0f, 6.0f, "(3, 0) lies on the minor axis, stretched by 1 / 0.5"},
        {0.5f, 0.0f, 3.0f, 0.0f, 3.0f, "major axis along +column"},
        {0.5f, 0.0f, 0.0f, 3.0f, 6.0f, "minor axis along +row"},
        {0.5f, 45.0f, 1.0f, 1.0f, std::sqrt(2.0f), "diagonal major axis"},
        {0.5f, 45.0f, 1.0f, -1.0f, 2.0f * std::sqrt(2.0f), "diagonal minor axis"},
        {0.5f, 135.0f, -1.0f, 1.0f, std::sqrt(2.0f), "angle 135: major axis towards (-1, 1)"},
        {1.0f, 0.0f, 3.0f, 4.0f, 5.0f, "circle: plain distance"},
        {1.0f, 37.0f, 3.0f, 4.0f, 5.0f, "circle: any angle"},
        {1.0f, 200.0f, -3.0f, 4.0f, 5.0f, "circle: any angle"},
        {0.3f, 17.0f, 0.0f, 0.0f, 0.0f, "the centre"},
    };
    for (const auto& c : cases) {
        // The rotation is done in 32-bit floats and cos(90 degrees) comes out as -4.4e-8
        // rather than 0, so results agree with the exact ones to a few float roundings
        // (EXPECT_FLOAT_EQ: within 4 units in the last place).
        EXPECT_FLOAT_EQ(w_ell(c.axis_ratio, c.position_angle, c.dx, c.dy), c.expected)
            << c.why << ": q " << c.axis_ratio << ", angle " << c.position_angle << ", offset ("
            << c.dx << ", " << c.dy << ")";
    }
}

TEST(WEll, ShapeAndFreeFunctionAgreeExactly) {
    const EllipseShape shape(0.4f, 33.0f);
    for (float dx : {-2.5f, 0.1f, 7.0f})
        for (float dy : {-1.0f, 0.0f, 3.3f})
            EXPECT_EQ(shape.w_ell(dx, dy), w_ell(0.4f, 33.0f, dx, dy)) << dx << ", " << dy;
}

TEST(WEll, AxisRatioThatIsNotPositiveIsTheCallersError) {
    // The minor-axis offset is divided by the axis ratio: 0 would be a division by zero.
    for (float q : {0.0f, -0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_THROW(EllipseShape(q, 0.0f), std::invalid_argument) << "axis ratio " << q;
        EXPECT_THROW(w_ell(q, 0.0f, 1.0f, 1.0f), std::invalid_argument) << "axis ratio " << q;
    }
    try {
        EllipseShape(0.0f, 0.0f);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("axis ratio"), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(EllipseShape(1e-6f, 0.0f));
}

TEST(Fracpix, HalfPixelCircleOnAPixelCentre) {
    // Grid points (a/9, b/9) within 0.5 of the centre: a^2 + b^2 <= 20.25, which 69 of
    // the 81 pairs satisfy (9 + 2*9 + 2*9 + 2*7 + 2*5 over |a| = 0 ... 4).
    const EllipseShape circle(1.0f, 0.0f);
    EXPECT_EQ(fracpix(10.0f, 20.0f, 10, 20, 0.5f, circle), 69.0f / 81.0f);
    // Every neighbour's nearest grid point lies 1 - 4/9 = 0.56 away.
    for (const auto& [i, j] : {std::pair{11, 20}, {9, 20}, {10, 21}, {10, 19}, {11, 21}})
        EXPECT_EQ(fracpix(10.0f, 20.0f, i, j, 0.5f, circle), 0.0f) << i << ", " << j;
}

TEST(Fracpix, PixelsWhollyInsideOrOutside) {
    const EllipseShape circle(1.0f, 0.0f);
    EXPECT_EQ(fracpix(10.0f, 10.0f, 10, 10, 3.0f, circle), 1.0f);
    // The farthest grid points of (12, 10) and (11, 11) lie 2.48 and 2.04 away.
    EXPECT_EQ(fracpix(10.0f, 10.0f, 12, 10, 3.0f, circle), 1.0f);
    EXPECT_EQ(fracpix(10.0f, 10.0f, 11, 11, 3.0f, circle), 1.0f);
    // (12, 12) reaches from 1.56 * sqrt 2 = 2.2 to 2.44 * sqrt 2 = 3.46: cut by the edge.
    EXPECT_GT(fracpix(10.0f, 10.0f, 12, 12, 3.0f, circle), 0.0f);
    EXPECT_LT(fracpix(10.0f, 10.0f, 12, 12, 3.0f, circle), 1.0f);
    EXPECT_EQ(fracpix(10.0f, 10.0f, 15, 10, 3.0f, circle), 0.0f);
}

TEST(Fracpix, PointOnTheEdgeCountsAsInside) {
    // On the row of the centre the grid point a = 4 lies at dx = (i + 4/9) - xc, and
    // sqrt(dx * dx) == |dx| exactly in IEEE arithmetic: a radius equal to dx puts that
    // point exactly on the edge. One float step less leaves it out.
    const EllipseShape circle(1.0f, 0.0f);
    const float xc = 10.0f;
    const float radius = (10.0f + 4.0f / 9.0f) - xc;
    const float on_edge = fracpix(xc, 10.0f, 10, 10, radius, circle);
    const float inside_only = fracpix(xc, 10.0f, 10, 10, std::nextafter(radius, 0.0f), circle);
    EXPECT_GE(on_edge - inside_only, 1.0f / 81.0f - 1e-7f);
}

TEST(Fracpix, EllipseBelowAxisRatio099CircleFromIt) {
    // Circle of radius 3 around (10, 10), pixel (10, 13) on the +row side. With the
    // plain distance the rows b = -4 ... -1 lie inside (9 points each) and of row b = 0
    // only the point straight above the centre, at exactly 3: 37 points. Measured
    // elliptically with a minor axis along the rows, (Y / q) > 3 for that point: 36.
    const float q_below = std::nextafter(0.99f, 0.0f);
    EXPECT_EQ(fracpix(10.0f, 10.0f, 10, 13, 3.0f, EllipseShape(1.0f, 0.0f)), 37.0f / 81.0f);
    EXPECT_EQ(fracpix(10.0f, 10.0f, 10, 13, 3.0f, EllipseShape(0.99f, 0.0f)), 37.0f / 81.0f);
    EXPECT_EQ(fracpix(10.0f, 10.0f, 10, 13, 3.0f, EllipseShape(q_below, 0.0f)), 36.0f / 81.0f);
}

TEST(Fracpix, ElongatedEllipseFollowsItsOrientation) {
    // q 0.2, radius 5: the aperture reaches 5 along its major axis and 1 along its
    // minor axis. A pixel 3 away along the major axis lies inside; rotated by 90
    // degrees the same pixel lies on the minor axis and far outside.
    EXPECT_EQ(fracpix(10.0f, 10.0f, 13, 10, 5.0f, EllipseShape(0.2f, 0.0f)), 1.0f);
    EXPECT_EQ(fracpix(10.0f, 10.0f, 13, 10, 5.0f, EllipseShape(0.2f, 90.0f)), 0.0f);
    EXPECT_EQ(fracpix(10.0f, 10.0f, 10, 13, 5.0f, EllipseShape(0.2f, 90.0f)), 1.0f);
}

}  // namespace
}  // namespace pixelsalvager
