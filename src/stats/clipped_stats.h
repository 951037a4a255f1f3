#pragma once
// Iteratively clipped mean, rms and median: over a rectangle of an image (`stats`)
// and over a list of values (`vecstats`).
//
// Each pass gathers the values inside the current limits, takes their mean and rms
// (`moment`) and median, and derives the next pass's limits from them as median -/+ a
// multiple of the rms. Clipping about the median rather than the mean keeps a few
// bright stars or bad pixels from dragging the limits after them; a handful of passes
// converges on the sky distribution.
//
// No-result markers, which callers test for: -99 from `stats` (fewer than 10 values
// gathered), -9999 from `vecstats` (fewer than 3 values in its first pass).

#include <cstddef>
#include <optional>
#include <span>

#include "base/image_plane.h"

namespace pixelsalvager {

/// `stats` result when fewer than 10 pixels lie within the limits.
inline constexpr float kStatsNoResult = -99.0f;
/// `vecstats` results until a pass with at least 3 values succeeds.
inline constexpr float kVecstatsNoResult = -9999.0f;
/// Capacity of the list of gathered pixels of `stats`: one full 4096 x 4096 plane.
/// Further pixels within the limits are not gathered.
inline constexpr std::size_t kStatsScratchCapacity = kPlaneCapacity;

/// How the median of a pass is found. Both give bit-identical results.
enum class MedianMethod {
    heapsort,  ///< `mdian1`: a full heapsort of the gathered values, O(n log n)
    /// selection of the middle value(s), O(n): median_by_radix on long lists (which
    /// leaves them in gathering order, so that a pass whose limits lie within the last
    /// pass's filters that pass's list instead of the image), median_by_selection on
    /// short ones
    selection,
};

/// A rectangle of an image: columns x1..x2 and rows y1..y2, 1-based and inclusive.
/// x1 > x2 or y1 > y2 makes it empty.
struct PixelRect {
    int x1 = 1;
    int x2 = 0;
    int y1 = 1;
    int y2 = 0;
};

/// Results of a clipped statistics pass.
struct ClippedStats {
    float mean = 0.0f;
    float rms = 0.0f;
    float median = 0.0f;
};

/// Results of `vecstats`.
struct VecStats {
    int nused = 0;  ///< values accepted in the last pass made (0 when no pass is made)
    float mean = kVecstatsNoResult;
    float rms = kVecstatsNoResult;
    float median = kVecstatsNoResult;
};

/// Clipped mean, rms and median of the pixels of `rect` in `image`, a column-major
/// array with leading dimension `dimx` (pixel (i, j) is image[(i - 1) + (j - 1) * dimx]);
/// `dimy` is the second dimension, used only to check the rectangle in debug builds.
///
/// Pass 1 gathers, row by row, the pixels v with lo <= v <= hi (both limits
/// inclusive; NaN never qualifies); every later pass uses median -/+ 3 rms of the pass
/// before, evaluated in double from the stored 32-bit results. A pass that gathers
/// fewer than 10 pixels sets all three results to -99 and ends the call.
///
/// Returns no result (the caller keeps its values) when niter <= 0.
std::optional<ClippedStats> stats(const float* image, int dimx, int dimy, const PixelRect& rect,
                                  float lo, float hi, int niter,
                                  MedianMethod method = MedianMethod::selection);

/// `stats` over a rectangle of an image plane (leading dimension kPlaneDim).
std::optional<ClippedStats> stats(const ImagePlane& image, const PixelRect& rect, float lo,
                                  float hi, int niter,
                                  MedianMethod method = MedianMethod::selection);

/// Clipped mean, rms and median of `values`, in at most `niter` passes.
///
/// Each pass copies the values v with lo <= v < hi (upper limit exclusive), in order,
/// to `work`, which must hold values.size() values; its contents on return are the
/// last pass's accepted values (sorted with MedianMethod::heapsort, in no particular
/// order with MedianMethod::selection). After a successful pass the limits are
/// written back to `lo` and `hi`: median -/+ 2 rms after pass 1, median -/+ 3 rms
/// after later passes, each rounded to 32 bits.
///
/// A pass that accepts fewer than 3 values ends the call: the results, `lo` and `hi`
/// keep what the previous pass left (-9999 results and the caller's limits when it
/// was pass 1), while nused reports that pass's count.
VecStats vecstats(std::span<const float> values, std::span<float> work, int niter, float& lo,
                  float& hi, MedianMethod method = MedianMethod::selection);

}  // namespace pixelsalvager
