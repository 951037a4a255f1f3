#pragma once
// The header values the pipeline needs from an image, with their defaults for
// keywords that are missing or unreadable.

#include <string>

#include "base/plate_solution.h"

namespace pixelsalvager {

struct HeaderValues {
    PlateSolution plate;              ///< CRVALn, CRPIXn, -CDELT1, CDELT2, CROTA2 or the CD matrix
    float exptime = 0.0f;             ///< EXPTIME, seconds
    float fluxconv = 0.0f;            ///< FLUXCONV, MJy/sr per DN/s
    float gain = 0.0f;                ///< GAIN, electrons per DN
    int band = 0;                     ///< CHNLNUM, the IRAC channel 1..4
    std::string instrument = "IRAC";  ///< first four characters of INSTRUME
    /// EXPTIME, FLUXCONV and GAIN as the header writes them ("" when missing), for a
    /// message about a value that could not be read or used: 1e300 reads as 0 in a
    /// 32-bit float, and "EXPTIME = 0" would not be what the header says.
    std::string exptime_text, fluxconv_text, gain_text;
};

}  // namespace pixelsalvager
