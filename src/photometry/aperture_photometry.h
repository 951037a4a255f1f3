#pragma once
// Elliptical aperture photometry: the sky-subtracted signal inside an ellipse, with
// the pixels that the aperture edge cuts weighted by the share of their area inside.
//
// Pixels whose centre lies deeper than 1.25 pixels inside the edge count whole; those
// within 1.25 of the edge (the edge zone) get the weight of a 9 x 9 sub-pixel grid
// (`fracpix`). For a circle that is exact: a pixel reaches at most sqrt(2)/2 = 0.71 from
// its centre, so every pixel outside the zone lies wholly inside or wholly outside. A
// pixel whose value after sky subtraction is -50 or below (or not a number) is left out
// of the sum and of the area: masked pixels (-947) and undefined ones (-998) drop out
// of every measurement this way.

#include "base/image_plane.h"

namespace pixelsalvager {

/// Where and how to measure.
struct ApertureOptions {
    float xc = 0;              ///< aperture centre, column (pixel centres at whole numbers)
    float yc = 0;              ///< aperture centre, row
    float radius = 0;          ///< semi-major axis, pixels; held within 0.5 ... 1800
    float axis_ratio = 1.0f;   ///< minor / major, in (0, 1]
    float position_angle = 0;  ///< major axis from +column towards +row, degrees
    float sky = 0;             ///< sky level per pixel, subtracted from every value
    float sigma = 0;           ///< noise per pixel, image units
    float zero_point = 20.0f;  ///< magnitude zero point
    int gain_factor = 1;       ///< integer multiplier of the error model's gain divisor 5.2
};

/// What the aperture holds.
struct ApertureResult {
    float flux = 0;           ///< weighted sum of sky-subtracted values; -0.001 for a sum of 0
    int aperture_pixels = 0;  ///< sum of the weights, rounded to the nearest integer
    float mag = 0;            ///< magnitude (99 - magnitude of |flux| for a sum <= 0)
    float mag_err = 0;        ///< magnitude error (capped at 9.9 for a sum <= 0)
};

/// `elphot`: measures `image` in the aperture of `options`, using only columns 1 ... `nx`
/// and rows 1 ... `ny` (each also held within the plane's capacity). Pixels are visited
/// row by row, columns ascending, and summed in 32-bit floats. Throws
/// std::invalid_argument when the axis ratio is not positive or the gain factor is
/// below 1.
ApertureResult elphot(const ImagePlane& image, int nx, int ny, const ApertureOptions& options);

}  // namespace pixelsalvager
