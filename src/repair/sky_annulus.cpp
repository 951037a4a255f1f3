#include "repair/sky_annulus.h"

#include <algorithm>
#include <cmath>

namespace pixelsalvager {
namespace {

// A bound truncated toward zero, held within [lo, hi] first so that no radius, however
// large, overflows the integer (the bounds only ever meet the image's 1 .. n). `v` is
// a number (see box_defined).
int truncated_bound(float v, int lo, int hi) {
    const float held = std::clamp(v, static_cast<float>(lo), static_cast<float>(hi));
    return static_cast<int>(held);
}

// True when a box round (xpos, ypos) reaching `r_out` has bounds that are numbers.
bool box_defined(float xpos, float ypos, float r_out) {
    return !std::isnan(xpos - r_out) && !std::isnan(xpos + r_out) && !std::isnan(ypos - r_out) &&
           !std::isnan(ypos + r_out);
}

// Bounds of annulus boxes reach at most a plane beyond the image on either side.
constexpr int kBoundLimit = 2 * kPlaneDim;

// Fewest annulus pixels from which the calibration takes a background: fewer are no
// sky distribution to clip.
constexpr std::size_t kMinAnnulusPixels = 10;

}  // namespace

PixelRect local_annulus_box(float xpos, float ypos, float r_out) {
    if (!box_defined(xpos, ypos, r_out)) return {};  // empty
    return {truncated_bound(xpos - r_out, -kBoundLimit, kBoundLimit),
            truncated_bound(xpos + r_out, -kBoundLimit, kBoundLimit),
            truncated_bound(ypos - r_out, -kBoundLimit, kBoundLimit),
            truncated_bound(ypos + r_out, -kBoundLimit, kBoundLimit)};
}

PixelRect large_annulus_box(float xpos, float ypos, float r_out, int nx, int ny) {
    if (!box_defined(xpos, ypos, r_out)) return {};  // empty
    return {truncated_bound(std::max(xpos - r_out, 1.0f), 1, kBoundLimit),
            truncated_bound(std::min(xpos + r_out, static_cast<float>(nx)), -kBoundLimit, nx),
            truncated_bound(std::max(ypos - r_out, 1.0f), 1, kBoundLimit),
            truncated_bound(std::min(ypos + r_out, static_cast<float>(ny)), -kBoundLimit, ny)};
}

void gather_annulus(const ImagePlane& image, int nx, int ny, const PixelRect& box, float xpos,
                    float ypos, float r_in, float r_out, std::vector<float>& values) {
    // Only pixels inside the image are gathered; bad pixels are gathered as they are
    // (the clipped statistics drop them).
    const int col_lo = std::max(box.x1, 1), col_hi = std::min(box.x2, nx);
    const int row_lo = std::max(box.y1, 1), row_hi = std::min(box.y2, ny);
    for (int k = row_lo; k <= row_hi; ++k) {
        const float dy = static_cast<float>(k) - ypos;
        for (int l = col_lo; l <= col_hi; ++l) {
            const float dx = static_cast<float>(l) - xpos;
            const float r = std::sqrt(dx * dx + dy * dy);
            if (r >= r_in && r <= r_out) values.push_back(image(l, k));
        }
    }
}

VecStats annulus_statistics(std::span<const float> values, std::vector<float>& work, int passes) {
    work.resize(values.size());
    float lo = kSkyClipLow, hi = kSkyClipHigh;
    return vecstats(values, work, passes, lo, hi);
}

std::optional<float> annulus_median(const ImagePlane& image, int nx, int ny, float xc, float yc,
                                    float r_in, float r_out) {
    // The centre is a whole pixel, so every distance is the square root of a whole
    // number, the same in any of the ways it may be computed.
    std::vector<float> values;
    gather_annulus(image, nx, ny, large_annulus_box(xc, yc, r_out, nx, ny), xc, yc, r_in, r_out,
                   values);
    if (values.size() < kMinAnnulusPixels) return std::nullopt;
    std::vector<float> work;
    const VecStats s = annulus_statistics(values, work, kLargeSkyPasses);
    if (s.median == kVecstatsNoResult) return std::nullopt;
    return s.median;
}

}  // namespace pixelsalvager
