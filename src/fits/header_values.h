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
};

}  // namespace pixelsalvager
