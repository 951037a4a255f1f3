#pragma once
// A small IRAC-like BCD frame for tests of the run's set-up: the header keywords the
// reader uses and a flat sky, so that every derived number is known exactly.

#include <string>
#include <vector>

#include "support/fits_fixture.h"

namespace pixelsalvager::testing {

struct IracFrame {
    int nx = 64;
    int ny = 64;
    float sky = 10.0f;  ///< MJy/sr in every pixel not set otherwise
    double exptime = 1.2;
    int band = 1;
    const char* instrument = "IRAC";
    double x_scale_deg = 1.22 / 3600.0;  ///< pixel width: 1.22 arcsec (-CD1_1)
    double y_scale_deg = 1.22 / 3600.0;  ///< pixel height: 1.22 arcsec (CD2_2)
};

/// Keywords of an IRAC BCD header: instrument, channel, exposure, calibration and a
/// CD matrix without rotation.
inline std::vector<FitsKeyword> irac_keywords(const IracFrame& frame) {
    return {
        {"INSTRUME", frame.instrument},
        {"CHNLNUM", frame.band},
        {"EXPTIME", frame.exptime},
        {"FLUXCONV", 0.1069},
        {"GAIN", 3.3},
        {"CRVAL1", 150.0},
        {"CRVAL2", 30.0},
        {"CRPIX1", frame.nx / 2.0 + 0.5},
        {"CRPIX2", frame.ny / 2.0 + 0.5},
        {"CD1_1", -frame.x_scale_deg},
        {"CD1_2", 0.0},
        {"CD2_1", 0.0},
        {"CD2_2", frame.y_scale_deg},
    };
}

/// Pixel values of a flat frame, packed row after row.
inline std::vector<float> flat_values(const IracFrame& frame) {
    return std::vector<float>(static_cast<std::size_t>(frame.nx) * frame.ny, frame.sky);
}

}  // namespace pixelsalvager::testing
