#pragma once
// Finding a star's brightest pixel near where the catalogue puts it.
//
// The catalogue places a star within a couple of pixels; its peak pixel is the
// brightest one of a small box round that position. The star loop starts there (and
// widens the box when the star left no light in it); the PSF calibration finds each
// calibration star's peak in the same box. Both scan rows ascending, columns
// ascending, and keep the first of equal maxima, so a tie goes to the lower row, then
// the lower column.

#include <limits>

#include "base/image_plane.h"
#include "stats/clipped_stats.h"

namespace pixelsalvager {

/// Half-size of the first peak-search box: 7 x 7 pixels round the catalogue position
/// hold the core of a star placed within a couple of pixels by its catalogue position.
inline constexpr int kPeakHalfBox = 3;

/// The brightest pixel of a box.
struct PlanePeak {
    bool found = false;  ///< a value above the floor was seen
    float x = 0;         ///< its column (a whole number)
    float y = 0;         ///< its row
    float value = 0;     ///< its value; the floor when none was found
};

/// A value below every pixel value: with it as the floor, brightest_in finds the
/// brightest pixel of any box that holds a number.
inline constexpr float kNoFloor = -std::numeric_limits<float>::infinity();

/// The brightest pixel of `box` in `plane` (the box must lie within the plane's valid
/// area). Rows ascending, columns ascending; a value greater than the best so far,
/// which starts at `floor`, wins, so the first of equal maxima is kept and a value
/// that is not a number never wins.
PlanePeak brightest_in(const ImagePlane& plane, const PixelRect& box, float floor = 0.0f);

/// The first peak box: kPeakHalfBox round (ix, iy) each way, clipped to columns 1 .. nx
/// and rows 1 .. ny.
PixelRect first_peak_box(int ix, int iy, int nx, int ny);

/// The star loop's peak search: the brightest pixel of a box above 0.
struct PeakPixel {
    bool found = false;
    float max_value = 0;
    float max_x = 0, max_y = 0;
    PixelRect box;  ///< the box searched last
};

/// Searches the first peak box round (ix, iy), widening it (lower bounds x 0.8, upper
/// bounds x 1.2, truncated, clipped to the image) until a pixel above 0 is found or the
/// box can grow no more.
PeakPixel find_peak_pixel(const ImagePlane& image, int nx, int ny, int ix, int iy);
/// One widening of the peak box.
PixelRect widen_peak_box(const PixelRect& box, int nx, int ny);

}  // namespace pixelsalvager
