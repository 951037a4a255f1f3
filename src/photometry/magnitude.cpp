#include "photometry/magnitude.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace pixelsalvager {
namespace {

/// Gain divisor of the photon-noise term (before the integer multiplier).
constexpr float kElectronsDivisor = 5.2f;
/// 2.5 / ln 10: magnitudes per unit of fractional error.
constexpr float kMagPerFraction = 1.0857f;
/// Stand-in for a sum of exactly zero, whose logarithm does not exist.
constexpr float kZeroSum = -0.001f;
/// Offset that puts the magnitude of a non-positive sum far below any real one.
constexpr float kNonPositiveOffset = 99.0f;
/// Largest error reported for a non-positive sum.
constexpr float kErrorCap = 9.9f;

float magnitude_of(float positive_flux, float zero_point) {
    return zero_point - 2.5f * std::log10(positive_flux);
}

}  // namespace

float photom_error(int aperture_pixels, float flux, float sigma, int gain_factor) {
    // A multiplier of 0 would divide by zero and a negative one would make the
    // photon noise negative; no caller has either.
    if (gain_factor < 1)
        throw std::invalid_argument("aperture photometry: gain factor " +
                                    std::to_string(gain_factor) + " is not a positive integer");
    const float n = static_cast<float>(aperture_pixels);
    const float sky_level_term = (n * sigma) * (n * sigma);
    const float pixel_noise_term = n * (sigma * sigma);
    const float photon_term = flux / (kElectronsDivisor * static_cast<float>(gain_factor));
    const float noise = std::sqrt(sky_level_term + pixel_noise_term + photon_term);
    return std::fabs(kMagPerFraction * noise / flux);
}

MagnitudeResult patchit(float flux, int aperture_pixels, float zero_point, float sigma,
                        int gain_factor) {
    MagnitudeResult result;
    result.flux = flux == 0.0f ? kZeroSum : flux;
    const float magnitude = std::fabs(result.flux);
    result.mag = kNonPositiveOffset - magnitude_of(magnitude, zero_point);
    result.mag_err = photom_error(aperture_pixels, magnitude, sigma, gain_factor);
    if (result.mag_err > kErrorCap) result.mag_err = kErrorCap;
    return result;
}

MagnitudeResult sum_magnitude(float flux, int aperture_pixels, float zero_point, float sigma,
                              int gain_factor) {
    if (flux > 0.0f)
        return {flux, magnitude_of(flux, zero_point),
                photom_error(aperture_pixels, flux, sigma, gain_factor)};
    return patchit(flux, aperture_pixels, zero_point, sigma, gain_factor);
}

}  // namespace pixelsalvager
