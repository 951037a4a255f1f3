#pragma once
// Histogram-based robust median and width of a list of values (`histstats`).
//
// The values within the limits are binned into a fixed histogram of 50,000 bins; the
// 16 %, 50 % and 84 % points are read off its cumulative count by linear
// interpolation between bin centres. For a normal distribution the 16 % and 84 %
// points lie one sigma either side of the median, so half their distance estimates
// sigma without being pulled by a tail of outliers. The fixed bin count bounds the
// cost and sets the resolution: binsize is the accuracy of the points.

#include <span>

namespace pixelsalvager {

/// `histstats` median when a pass accepts fewer than 3 values.
inline constexpr float kHiststatsNoResult = -999.0f;
/// Number of bin counters. Bins 1..49,999 can be filled; the last always stays empty.
inline constexpr int kHiststatsBins = 50000;

/// Clipped histogram median and rms of `values`, in at most `niter` passes; returns
/// the number of values accepted in the last pass made (0 when no pass is made).
///
/// On entry `binsize` (> 0) is doubled until (hi - lo) / binsize rounds to at most
/// 49,999 bins; the doubled width is written back and kept for every pass. Each pass
/// copies the values v with lo <= v < hi (upper limit exclusive), in order, to `work`
/// (which must hold values.size() values) and bins them; a value whose bin lies
/// beyond 49,999 is accepted but not binned. Then `median` is the interpolated 50 %
/// point, `rms` half the distance between the 16 % and 84 % points, and `lo`, `hi`
/// become median -/+ 3 rms.
///
/// A pass that accepts fewer than 3 values sets `median` to -999 and ends the call;
/// `rms`, `lo` and `hi` keep what they held (the caller's values if it was pass 1).
int histstats(std::span<const float> values, std::span<float> work, int niter, float& lo, float& hi,
              float& binsize, float& median, float& rms);

}  // namespace pixelsalvager
