#pragma once
// A star's background from an annulus round it.
//
// The pixels between two radii round the star are gathered (rows ascending, columns
// ascending, only those inside the image) and their clipped median taken: the first
// pass keeps kSkyClipLow ... kSkyClipHigh MJy/sr, which drops bad and masked pixels
// (-99 and below) and saturated cores, then median -/+ 2 and 3 rms. The star loop
// measures a local and a large annulus this way; the PSF calibration measures each
// calibration star's background at the edge of its cut-out with the same clipping.

#include <optional>
#include <span>
#include <vector>

#include "base/image_plane.h"
#include "repair/pixel_markers.h"
#include "stats/clipped_stats.h"

namespace pixelsalvager {

/// First-pass limits of the annulus statistics, MJy/sr: bad and masked pixels lie at
/// or below the bad-pixel limit, saturated cores above 9999.
inline constexpr float kSkyClipLow = kBadPixelLimit;
inline constexpr float kSkyClipHigh = 9999.0f;
/// Clipping passes of the local annulus and of the large one (whose wider, fainter
/// ring of sky takes one pass more to settle).
inline constexpr int kLocalSkyPasses = 7;
inline constexpr int kLargeSkyPasses = 8;

/// The box of the local annulus (outer radius r_out round (xpos, ypos)), each bound
/// truncated toward zero: it may reach outside the image.
PixelRect local_annulus_box(float xpos, float ypos, float r_out);
/// The box of the large annulus, clipped to the image before truncation.
PixelRect large_annulus_box(float xpos, float ypos, float r_out, int nx, int ny);
/// Appends to `values`, rows outer and columns inner, every pixel of `box` inside the
/// image whose distance from (xpos, ypos) lies within [r_in, r_out], both inclusive.
void gather_annulus(const ImagePlane& image, int nx, int ny, const PixelRect& box, float xpos,
                    float ypos, float r_in, float r_out, std::vector<float>& values);

/// The clipped statistics of gathered annulus values (vecstats from kSkyClipLow ...
/// kSkyClipHigh, `passes` passes); `work` is resized to hold them.
VecStats annulus_statistics(std::span<const float> values, std::vector<float>& work, int passes);

/// The background round a star centred on a whole pixel (xc, yc), as the PSF
/// calibration takes it: the clipped median (kLargeSkyPasses) of the annulus r_in ..
/// r_out; none when the annulus holds fewer than 10 image pixels or the clipping keeps
/// too few.
std::optional<float> annulus_median(const ImagePlane& image, int nx, int ny, float xc, float yc,
                                    float r_in, float r_out);

}  // namespace pixelsalvager
