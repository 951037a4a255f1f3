#include "repair/psf_resample.h"

#include <algorithm>

#include "base/rounding.h"

namespace pixelsalvager {
namespace {

// PSF pixels closer than this to the low side of an axis are never used, nor those at
// or beyond psf_n - kPsfEdge + 1 on the high side.
constexpr int kPsfEdge = 5;

/// The PSF index that grid index `g` maps to: the nearest integer to
/// (g - centre) * scale + psf_centre, the sum held as a 32-bit value first.
int mapped_index(int g, int centre, float scale, float psf_centre) {
    const float position = static_cast<float>(static_cast<double>(g - centre) * scale + psf_centre);
    return round_nearest(position);
}

}  // namespace

PsfGridMap::PsfGridMap(int nx_out, int ny_out, const PsfModel& model)
    : cx(round_nearest(0.5f * static_cast<float>(nx_out))),
      cy(round_nearest(0.5f * static_cast<float>(ny_out))),
      psf(model) {}

int PsfGridMap::column_start(int i) const { return mapped_index(i, cx, psf.psf_scale, psf.psf_xc); }

int PsfGridMap::row_start(int j) const { return mapped_index(j, cy, psf.psf_scale, psf.psf_yc); }

float psf_block_mean(const ImagePlane& psf_plane, const PsfModel& psf, int px, int py) {
    const int half = static_cast<int>(0.5f * psf.psf_scale);
    // The block is also held within the plane, whatever size the model claims.
    const int row_lo = std::max(py, kPsfEdge);
    const int row_hi = std::min({py + half, psf.psf_ny - kPsfEdge, kPlaneDim});
    const int col_lo = std::max(px, kPsfEdge);
    const int col_hi = std::min({px + half, psf.psf_nx - kPsfEdge, kPlaneDim});
    if (row_lo > row_hi || col_lo > col_hi) return kNoPsfData;
    double sum = 0.0;
    for (int k = row_lo; k <= row_hi; ++k)
        for (int l = col_lo; l <= col_hi; ++l) sum += psf_plane(l, k);
    const double count = static_cast<double>(row_hi - row_lo + 1) * (col_hi - col_lo + 1);
    return static_cast<float>(sum / count);
}

void rescalepsf(int nx_out, int ny_out, ImagePlane& grid, const ImagePlane& psf_plane,
                const PsfModel& psf, PsfShift psf_shift) {
    const PsfGridMap map(nx_out, ny_out, psf);
    for (int j = 1; j <= ny_out; ++j) {
        const int py = map.row_start(j) + psf_shift.y;
        for (int i = 1; i <= nx_out; ++i) {
            const int px = map.column_start(i) + psf_shift.x;
            grid(i, j) = psf_block_mean(psf_plane, psf, px, py);
        }
    }
}

}  // namespace pixelsalvager
