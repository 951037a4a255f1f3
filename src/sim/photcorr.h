#pragma once
// Point-source colour correction across the array.
//
// The pipeline calibrates a BCD for extended sources. A point source measured on it
// comes out a few per cent too bright or too faint depending on where it falls on the
// array (the illumination and the spectral response change across the field), and the
// repair multiplies the frame by a correction image before it measures stars. The
// simulator models the correction as a smooth bowl with a gentle tilt, within about
// +-5 per cent of 1, and bakes its inverse into the frame: the BCD holds the true scene
// divided by the correction, so that the corrected frame shows the true sky.

#include <vector>

namespace pixelsalvager::sim {

/// The correction of channel `band` at the 1-based pixel (x, y) of an nx x ny frame.
double photcorr(int band, double x, double y, int nx, int ny);

/// The whole correction image, row after row.
std::vector<float> photcorr_image(int band, int nx, int ny);

}  // namespace pixelsalvager::sim
