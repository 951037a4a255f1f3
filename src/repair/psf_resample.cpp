#include "repair/psf_resample.h"

#include <algorithm>

#include "base/rounding.h"

namespace pixelsalvager {
namespace {

/// The PSF index that grid index `g` maps to: the nearest integer to
/// (g - centre) * scale + psf_centre, the sum held as a 32-bit value first.
int mapped_index(int g, int centre, float scale, float psf_centre) {
    const float position = static_cast<float>(static_cast<double>(g - centre) * scale + psf_centre);
    return round_nearest(position);
}

}  // namespace

void rescalepsf(int nx_out, int ny_out, ImagePlane& grid, const ImagePlane& psf_plane,
                const PsfModel& psf, PsfShift psf_shift) {
    const int cx = round_nearest(0.5f * static_cast<float>(nx_out));
    const int cy = round_nearest(0.5f * static_cast<float>(ny_out));
    const int half = static_cast<int>(0.5f * psf.psf_scale);

    for (int j = 1; j <= ny_out; ++j) {
        const int py = mapped_index(j, cy, psf.psf_scale, psf.psf_yc) + psf_shift.y;
        const int row_lo = std::max(py, 5);
        const int row_hi = std::min(py + half, psf.psf_ny - 5);
        for (int i = 1; i <= nx_out; ++i) {
            const int px = mapped_index(i, cx, psf.psf_scale, psf.psf_xc) + psf_shift.x;
            const int col_lo = std::max(px, 5);
            const int col_hi = std::min(px + half, psf.psf_nx - 5);
            if (row_lo > row_hi || col_lo > col_hi) {
                grid(i, j) = kNoPsfData;
                continue;
            }
            double sum = 0.0;
            for (int k = row_lo; k <= row_hi; ++k)
                for (int l = col_lo; l <= col_hi; ++l) sum += psf_plane(l, k);
            const double count = static_cast<double>(row_hi - row_lo + 1) * (col_hi - col_lo + 1);
            grid(i, j) = static_cast<float>(sum / count);
        }
    }
}

}  // namespace pixelsalvager
