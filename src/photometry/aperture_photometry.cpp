#include "photometry/aperture_photometry.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "base/rounding.h"
#include "photometry/elliptical_aperture.h"
#include "photometry/magnitude.h"

namespace pixelsalvager {
namespace {

/// A sky-subtracted value at or below this is no signal but a marker (masked -947,
/// undefined -998, anything at or below -99) and is left out of the sums; it lies far
/// below the noise of any sky-subtracted pixel.
constexpr float kExcludedAtOrBelow = -50.0f;

}  // namespace

ApertureResult elphot(const ImagePlane& image, int nx, int ny, const ApertureOptions& options) {
    // The axis ratio is checked first, the gain factor second.
    static_cast<void>(EllipseShape(options.axis_ratio, options.position_angle));
    if (options.gain_factor < 1)
        throw std::invalid_argument("aperture photometry: gain factor " +
                                    std::to_string(options.gain_factor) +
                                    " is not a positive integer");

    // Both sums are 32-bit floats, rounded after every addition.
    float flux = 0.0f;
    float area = 0.0f;
    visit_aperture(nx, ny, options, [&](int i, int j, float weight) {
        const float value = image(i, j) - options.sky;
        if (value > kExcludedAtOrBelow) {  // false for NaN as well
            const float contribution = value * weight;
            flux += contribution;
            area += weight;
        }
    });

    const int aperture_pixels = round_nearest(area);
    const MagnitudeResult m = sum_magnitude(flux, aperture_pixels, options.zero_point,
                                            options.sigma, options.gain_factor);
    return {m.flux, aperture_pixels, m.mag, m.mag_err};
}

}  // namespace pixelsalvager
