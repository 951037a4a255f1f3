#pragma once
// Magnitudes of aperture sums and their errors.
//
// A sum F over N pixels has the magnitude m = zero_point - 2.5 log10(F). Its noise
// combines the sky noise sigma of the N pixels, counted twice over (once as the
// correlated error of the sky level, (N sigma)^2, once as the independent noise of each
// pixel, N sigma^2), with the source's own photon noise, the variance F / (5.2 g): 5.2 is
// the model's fixed gain divisor and the integer g a multiplier of it. The magnitude
// error is the fractional error times 2.5 / ln 10 = 1.0857.
//
// A sum of zero or below has no magnitude; it is given 99 minus the magnitude of its
// absolute value, so that such rows sort far below every real measurement yet keep the
// size of the sum readable, and its error is capped at 9.9.

namespace pixelsalvager {

/// A sum with its magnitude and magnitude error.
struct MagnitudeResult {
    float flux = 0;     ///< the sum as reported (0 is reported as -0.001)
    float mag = 0;      ///< magnitude
    float mag_err = 0;  ///< magnitude error
};

/// Magnitude error of a sum `flux` (> 0) over `aperture_pixels` pixels of noise `sigma`:
/// |1.0857 sqrt((N sigma)^2 + N sigma^2 + flux / (5.2 gain_factor)) / flux|.
/// Throws std::invalid_argument unless `gain_factor` >= 1.
float photom_error(int aperture_pixels, float flux, float sigma, int gain_factor);

/// Magnitude and error of a sum `flux` <= 0. A sum of exactly 0 becomes -0.001 (and is
/// returned as the flux); the magnitude is 99 - (zero_point - 2.5 log10|flux|) and the
/// error that of |flux|, capped at 9.9.
MagnitudeResult patchit(float flux, int aperture_pixels, float zero_point, float sigma,
                        int gain_factor);

/// Magnitude and error of any sum: zero_point - 2.5 log10(flux) with `photom_error` for
/// a positive sum, `patchit` otherwise (also for a sum that is not a number).
MagnitudeResult sum_magnitude(float flux, int aperture_pixels, float zero_point, float sigma,
                              int gain_factor);

}  // namespace pixelsalvager
