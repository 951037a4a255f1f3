#include "repair/star_masks.h"

#include <algorithm>
#include <cmath>

#include "repair/pixel_markers.h"

namespace pixelsalvager {
namespace {

/// One axis of a disc's box: [round(centre) - round(radius), round(centre) +
/// round(radius)] clipped to [1, n]. Worked in double so that no radius, however
/// large, overflows an integer; lo > hi means the box is empty.
struct AxisRange {
    int lo = 1;
    int hi = 0;
};

AxisRange disc_range(float centre, float radius, int n) {
    // std::round rounds halves away from zero, like round_nearest.
    const double c = std::round(static_cast<double>(centre));
    const double r = std::round(static_cast<double>(radius));
    const double lo = std::max(c - r, 1.0);
    const double hi = std::min(c + r, static_cast<double>(n));
    if (!(lo <= hi)) return {};
    return {static_cast<int>(lo), static_cast<int>(hi)};
}

// The band discs of channels 3 and 4: centres to the right of the star on its row,
// shrinking with distance as the artefacts fade.
struct BandDisc {
    float dx;
    float radius;
};
constexpr BandDisc kBandDiscs[] = {{4.0f, 2.75f}, {8.0f, 2.5f}, {13.0f, 2.0f}};

}  // namespace

void mask_radial(int nx, int ny, ImagePlane& image, float xc, float yc, float radius) {
    if (!(radius > 0.0f)) return;  // also a radius that is not a number
    if (!std::isfinite(xc) || !std::isfinite(yc)) return;
    nx = std::min(nx, kPlaneDim);
    ny = std::min(ny, kPlaneDim);
    const AxisRange cols = disc_range(xc, radius, nx);
    const AxisRange rows = disc_range(yc, radius, ny);
    const double r = radius;
    for (int j = rows.lo; j <= rows.hi; ++j) {
        const double dy = static_cast<double>(yc) - j;
        for (int i = cols.lo; i <= cols.hi; ++i) {
            const double dx = static_cast<double>(xc) - i;
            if (std::sqrt(dx * dx + dy * dy) <= r) image(i, j) = kMaskedPixel;
        }
    }
}

void maskstars(int nx, int ny, ImagePlane& image, const StarList& stars, float target_x,
               float target_y, float centre_x, float centre_y) {
    for (int k = 0; k < stars.nstars(); ++k) {
        const float dx = stars.star_x[k] - target_x;
        const float dy = stars.star_y[k] - target_y;
        if (std::fabs(dx) < kNeighbourMinOffset && std::fabs(dy) < kNeighbourMinOffset) continue;
        const float x = dx + centre_x;
        if (x < 1.0f || x > static_cast<float>(nx)) continue;
        const float y = dy + centre_y;
        if (y < 1.0f || y > static_cast<float>(ny)) continue;
        mask_radial(nx, ny, image, x, y, kNeighbourMaskRadius);
    }
}

void maskbandy(int nx, int ny, ImagePlane& image, float centre_x, float centre_y,
               FlagPlane& flags) {
    for (const BandDisc& disc : kBandDiscs)
        mask_radial(nx, ny, image, centre_x + disc.dx, centre_y, disc.radius);
    nx = std::min(nx, kPlaneDim);
    ny = std::min(ny, kPlaneDim);
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i)
            if (image(i, j) < kBadPixelLimit) flags(i, j) = -1;
}

}  // namespace pixelsalvager
