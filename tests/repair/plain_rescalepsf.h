#pragma once
// The PSF resampling done the plain way, for the tests and the benchmark: every grid
// pixel maps to its PSF position and averages its block, counting the pixels as it
// goes. The product's rescalepsf must give the same values bit for bit.

#include <algorithm>

#include "base/image_plane.h"
#include "base/rounding.h"
#include "repair/psf_resample.h"

namespace pixelsalvager::testing {

/// Block means of the PSF over the grid, one pixel at a time.
inline void plain_rescalepsf(int nx_out, int ny_out, ImagePlane& grid, const ImagePlane& psf_plane,
                             const PsfModel& psf, PsfShift shift) {
    const int cx = round_nearest(0.5f * static_cast<float>(nx_out));
    const int cy = round_nearest(0.5f * static_cast<float>(ny_out));
    const int half = static_cast<int>(0.5f * psf.psf_scale);
    for (int j = 1; j <= ny_out; ++j) {
        const float y =
            static_cast<float>(static_cast<double>(j - cy) * psf.psf_scale + psf.psf_yc);
        const int py = round_nearest(y) + shift.y;
        const int row_lo = std::max(py, 5);
        const int row_hi = std::min(py + half, psf.psf_ny - 5);
        for (int i = 1; i <= nx_out; ++i) {
            const float x =
                static_cast<float>(static_cast<double>(i - cx) * psf.psf_scale + psf.psf_xc);
            const int px = round_nearest(x) + shift.x;
            const int col_lo = std::max(px, 5);
            const int col_hi = std::min(px + half, psf.psf_nx - 5);
            if (row_lo > row_hi || col_lo > col_hi) {
                grid(i, j) = -999.0f;
                continue;
            }
            double sum = 0.0;
            double count = 0.0;
            for (int k = row_lo; k <= row_hi; ++k)
                for (int l = col_lo; l <= col_hi; ++l) {
                    sum += psf_plane(l, k);
                    count += 1.0;
                }
            grid(i, j) = static_cast<float>(sum / count);
        }
    }
}

}  // namespace pixelsalvager::testing
