#pragma once
// The report's section on the PSF calibration: the correction curve drawn as a small
// plot (star light over PSF model light against radius, with the scatter's error bars
// and the line of no correction) and as a table, with the number of stars it rests on
// and whether it was applied.

#include <string>

#include "report/calibration_summary.h"
#include "report/png_image.h"

namespace pixelsalvager {

/// Size of the plot, pixels.
inline constexpr int kCurvePlotWidth = 420;
inline constexpr int kCurvePlotHeight = 220;

/// The plot's axes: radius from 0 to x_max (pixels), c from y_lo to y_hi.
struct CurveAxes {
    float x_max = 1, y_lo = 0, y_hi = 2;
};

/// Axes that hold the line c = 1, every ring's c and each measured ring's error bar,
/// with a margin.
CurveAxes curve_axes(const CalibrationSummary& cal);

/// The plot of the curve on `axes`: white ground, a grey dashed line at c = 1, the
/// curve in blue between the rings' mean radii, an error bar at each, a filled square
/// for a measured ring and a hollow orange one for a ring filled from its neighbours.
/// Empty (0 x 0) without rings.
RgbImage curve_plot(const CalibrationSummary& cal, const CurveAxes& axes);

/// The section: a heading, a line on what was done, the plot and the table of rings.
std::string calibration_section_html(const CalibrationSummary& cal);

}  // namespace pixelsalvager
