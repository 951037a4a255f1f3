#include "repair/peak_search.h"

#include <algorithm>

namespace pixelsalvager {
namespace {

// The peak box grows by a fifth of its bounds' values each widening.
constexpr float kPeakWidenLow = 0.8f;
constexpr float kPeakWidenHigh = 1.2f;

}  // namespace

PlanePeak brightest_in(const ImagePlane& plane, const PixelRect& box, float floor) {
    PlanePeak peak;
    peak.value = floor;
    for (int j = box.y1; j <= box.y2; ++j) {
        for (int i = box.x1; i <= box.x2; ++i) {
            if (plane(i, j) > peak.value) {
                peak.value = plane(i, j);
                peak.x = static_cast<float>(i);
                peak.y = static_cast<float>(j);
                peak.found = true;
            }
        }
    }
    return peak;
}

PixelRect first_peak_box(int ix, int iy, int nx, int ny) {
    return {std::max(ix - kPeakHalfBox, 1), std::min(ix + kPeakHalfBox, nx),
            std::max(iy - kPeakHalfBox, 1), std::min(iy + kPeakHalfBox, ny)};
}

PixelRect widen_peak_box(const PixelRect& box, int nx, int ny) {
    const auto lower = [](int v) { return std::max(static_cast<int>(v * kPeakWidenLow), 1); };
    const auto upper = [](int v, int n) {
        return std::min(static_cast<int>(v * kPeakWidenHigh), n);
    };
    return {lower(box.x1), upper(box.x2, nx), lower(box.y1), upper(box.y2, ny)};
}

PeakPixel find_peak_pixel(const ImagePlane& image, int nx, int ny, int ix, int iy) {
    // The first box is clipped to the image too; for a star that passed the edge test
    // it lies inside it anyway.
    PeakPixel peak;
    peak.box = first_peak_box(ix, iy, nx, ny);
    while (true) {
        const PlanePeak brightest = brightest_in(image, peak.box);
        if (brightest.found) {
            peak.found = true;
            peak.max_value = brightest.value;
            peak.max_x = brightest.x;
            peak.max_y = brightest.y;
            return peak;
        }
        // Nothing above 0: search a wider box, until it covers the image (or can grow
        // no more), where a star without light is given up.
        const PixelRect& b = peak.box;
        const PixelRect wider = widen_peak_box(b, nx, ny);
        if (wider.x1 == b.x1 && wider.x2 == b.x2 && wider.y1 == b.y1 && wider.y2 == b.y2)
            return peak;
        peak.box = wider;
    }
}

}  // namespace pixelsalvager
