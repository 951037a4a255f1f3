#pragma once
// Marker values that pixels carry instead of data. They all lie far below any sky or
// star value of a calibrated frame, so one comparison with kBadPixelLimit tells every
// consumer that a pixel holds no usable measurement.

namespace pixelsalvager {

/// A pixel at or below this value is bad (blank, masked, or without data).
inline constexpr float kBadPixelLimit = -99.0f;
/// A masked pixel: a neighbouring star, a band disc, a finished star's disc in the mask
/// plane, or a cut-out pixel without data.
inline constexpr float kMaskedPixel = -947.0f;
/// The check pixel of a cut-out when the mask plane marks it: the star's centre lies
/// on a star that was already worked on.
inline constexpr float kMaskedCheckPixel = -9947.0f;

}  // namespace pixelsalvager
