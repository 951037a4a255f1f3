#pragma once
// The plate solution: how pixel positions map to the sky.

namespace pixelsalvager {

/// Seven 32-bit values read from the image header. Note the sign of `cdelt1`: it is
/// positive when right ascension decreases as x grows (east to the left, the usual
/// orientation of sky images), the opposite of the FITS CDELT1 convention.
struct PlateSolution {
    float crval1 = 0.0f;  ///< right ascension of the reference point, degrees
    float crval2 = 0.0f;  ///< declination of the reference point, degrees
    float crpix1 = 0.0f;  ///< x of the reference point, pixels (first pixel centre is 1)
    float crpix2 = 0.0f;  ///< y of the reference point, pixels
    float cdelt1 = 0.0f;  ///< x scale, degrees per pixel (positive: RA decreases with x)
    float cdelt2 = 0.0f;  ///< y scale, degrees per pixel (positive: Dec grows with y)
    float crota2 = 0.0f;  ///< rotation of the y axis from north, degrees
};

}  // namespace pixelsalvager
