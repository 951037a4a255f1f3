// The PSF image's check when it is loaded: each broken PSF of the table once gave a
// wrong flux or no repair without a word (NaNs in the core: a star 52 % too faint; a
// total of zero or less, an all-NaN, 1 x 1 or off-centre PSF: nothing repaired).

#include "run/psf_image_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace pixelsalvager {
namespace {

constexpr float kUndefined = -999.0f;  // the reader's value for NaN and blank pixels

/// A Gaussian star of sigma 5 PSF pixels peaking on the 1-based pixel (pi, pj) of an
/// n x n image.
std::vector<float> gaussian(int n, int pi, int pj) {
    std::vector<float> v(static_cast<std::size_t>(n) * n);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            v[static_cast<std::size_t>(j - 1) * n + (i - 1)] =
                static_cast<float>(std::exp(-((i - pi) * (i - pi) + (j - pj) * (j - pj)) / 50.0));
    return v;
}

PsfModel model(int n, float scale) {
    return {n, n, 0.5f * static_cast<float>(n), 0.5f * static_cast<float>(n), scale};
}

struct Case {
    const char* name;
    int n;  ///< PSF columns and rows
    float cutout_radius_px;
    std::function<std::vector<float>(int n)> pixels;
    std::string expected;  ///< the start of the problem, "" for none
};

TEST(PsfImageCheck, APsfThatCannotDescribeAStarIsToldWhy) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 200 x 200 pixels, 5 per image pixel, centre (100, 100): a cut-out of radius 10
    // maps onto PSF columns 50 to 152 (the last block reaching 2 further).
    const auto centred = [](int n) { return gaussian(n, n / 2, n / 2); };
    const Case cases[] = {
        {"a sound PSF", 200, 10.0f, centred, ""},
        {"an undefined core pixel", 200, 10.0f,
         [&](int n) {
             auto v = centred(n);
             v[99 * 200 + 99] = kUndefined;
             return v;
         },
         "has 1 undefined pixel (NaN, infinite or blank), the first at (100, 100)"},
        {"scattered NaNs (1 %)", 200, 10.0f,
         [&](int n) {
             auto v = centred(n);
             for (std::size_t k = 7; k < v.size(); k += 100) v[k] = nan;
             return v;
         },
         "has 400 undefined pixels (NaN, infinite or blank), the first at (8, 1)"},
        {"all NaN", 200, 10.0f, [&](int n) { return std::vector<float>(n * n, nan); },
         "has 40000 undefined pixels"},
        {"all zero", 200, 10.0f, [](int n) { return std::vector<float>(n * n, 0.0f); },
         "adds up to 0: "},
        {"a negative total", 200, 10.0f,
         [&](int n) {
             auto v = centred(n);
             for (float& x : v) x = -x;
             return v;
         },
         "adds up to -"},
        {"1 x 1", 1, 10.0f, [](int) { return std::vector<float>{1.0f}; },
         "of 1 x 1 pixels does not cover the cut-out"},
        {"too small for the cut-out", 60, 10.0f, centred,
         "of 60 x 60 pixels does not cover the cut-out: 10 image pixels around its centre "
         "reach PSF pixels -20 to 82"},
        // A radius the cut-out refuses itself (with the parameter line) is not judged here.
        {"a cut-out radius out of range", 1, 1e30f, [](int) { return std::vector<float>{1.0f}; },
         ""},
        // The fit moves the PSF 2 image pixels (10 PSF pixels) at most: a peak 11 PSF
        // pixels off passes (one for the rounding of the centre), 12 fail.
        {"peak 11 pixels off", 200, 10.0f, [](int n) { return gaussian(n, 111, 100); }, ""},
        {"peak 12 pixels off", 200, 10.0f, [](int n) { return gaussian(n, 112, 100); },
         "peaks at pixel (112, 100), more than 11 PSF pixels from its centre (100, 100)"},
        {"off-centre", 200, 10.0f, [](int n) { return gaussian(n, 60, 150); },
         "peaks at pixel (60, 150)"},
    };
    for (const Case& c : cases) {
        const std::vector<float> pixels = c.pixels(c.n);
        const std::string problem =
            psf_image_problem(pixels, model(c.n, 5.0f), c.cutout_radius_px, kUndefined);
        if (c.expected.empty())
            EXPECT_EQ(problem, "") << c.name;
        else
            EXPECT_EQ(problem.rfind(c.expected, 0), 0u) << c.name << ": " << problem;
    }
}

}  // namespace
}  // namespace pixelsalvager
