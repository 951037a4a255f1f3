#include "sim/photcorr.h"

namespace pixelsalvager::sim {
namespace {

// Per channel: depth of the bowl (corner minus centre is twice this) and the tilts
// along x and y. The bowl is deepest in channel 1, as on the real arrays.
struct Shape {
    double bowl, tilt_x, tilt_y;
};
constexpr Shape kShapes[4] = {
    {0.030, 0.010, -0.006},
    {0.025, -0.008, 0.007},
    {0.020, 0.006, -0.004},
    {0.015, -0.005, 0.004},
};

}  // namespace

double photcorr(int band, double x, double y, int nx, int ny) {
    const Shape& s = kShapes[(band >= 1 && band <= 4) ? band - 1 : 0];
    // Coordinates -1 .. 1 across the array; the mean of u^2 + v^2 over the square is
    // 2/3, so the correction averages 1 over the frame.
    const double u = (x - 0.5 * (nx + 1)) / (0.5 * nx);
    const double v = (y - 0.5 * (ny + 1)) / (0.5 * ny);
    return 1.0 + s.bowl * (u * u + v * v - 2.0 / 3.0) + s.tilt_x * u + s.tilt_y * v;
}

std::vector<float> photcorr_image(int band, int nx, int ny) {
    std::vector<float> image(static_cast<std::size_t>(nx) * ny);
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i)
            image[static_cast<std::size_t>(j - 1) * nx + (i - 1)] =
                static_cast<float>(photcorr(band, i, j, nx, ny));
    return image;
}

}  // namespace pixelsalvager::sim
