/*
 * Checks a PSF image as read, before the repair scales it, and returns the first problem found as
 * a sentence, or "" when there is none. One pass over the pixels counts undefined values, sums the
 * rest and finds the brightest. The cut-out's first and last columns and rows are then mapped onto
 * the PSF with PsfGridMap. Last, the peak is compared with the PSF's centre.
 */
#include "run/psf_image_check.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "base/number_format.h"
#include "repair/cutout.h"
#include "repair/psf_fit.h"

namespace pixelsalvager {
namespace {

/// The resampling's blocks reach trunc(psf_scale / 2) pixels up from their start and
/// use PSF pixels 5 .. n - 5 only (see psf_block_mean).
constexpr int kFirstUsedPixel = 5;
constexpr int kUnusedAtEnd = 5;

std::string pixel_text(int i, int j) {
    return "(" + std::to_string(i) + ", " + std::to_string(j) + ")";
}

/// Whether the blocks of grid positions `first` and `last` (the cut-out's edges)
/// hold PSF pixels along an axis of `n` pixels.
bool axis_covered(int first, int last, int half, int n) {
    // The first block's far end must reach pixel 5, and the last block must start at or below n -
    // 5; the third test needs n of at least 10, so n = 9 fails whatever the map.
    return first + half >= kFirstUsedPixel && last <= n - kUnusedAtEnd &&
           kFirstUsedPixel <= n - kUnusedAtEnd;
}

}  // namespace

std::string psf_image_problem(std::span<const float> pixels, const PsfModel& psf,
                              float cutout_radius_px, float undefined) {
    const int nx = psf.psf_nx;
    const int ny = psf.psf_ny;
    std::size_t n_undefined = 0;
    std::size_t first_undefined = 0;
    std::size_t peak = 0;
    double total = 0.0;
    const std::size_t npixels = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    // Bounded by the span's size too, so a short span is scanned only as far as it goes.
    for (std::size_t k = 0; k < npixels && k < pixels.size(); ++k) {
        const float v = pixels[k];
        if (v == undefined || !std::isfinite(v)) {
            // Every undefined pixel is counted, but only the first index in reading order is kept
            // for the message.
            if (n_undefined++ == 0) first_undefined = k;
            continue;
        }
        total += v;
        // peak starts at 0, which may itself be undefined; the extra tests let the first defined
        // pixel replace it, and the strict > keeps the first of equal values.
        if (v > pixels[peak] || !std::isfinite(pixels[peak]) || pixels[peak] == undefined) peak = k;
    }
    // One-based position from the row-major index: with nx = 100, k = 205 gives column 6, row 3.
    const auto column = [&](std::size_t k) { return static_cast<int>(k % nx) + 1; };
    const auto row = [&](std::size_t k) { return static_cast<int>(k / nx) + 1; };
    if (n_undefined > 0)
        return "has " + std::to_string(n_undefined) + " undefined pixel" +
               (n_undefined == 1 ? "" : "s") + " (NaN, infinite or blank), the first at " +
               pixel_text(column(first_undefined), row(first_undefined)) +
               ": a PSF must give the light of every pixel";
    // Written as !(total > 0) so that a NaN total is refused as well.
    if (!(total > 0.0))
        return "adds up to " + format_free(static_cast<float>(total)) +
               ": a PSF's pixels must add up to a positive total";

    // Coverage: the cut-out of 2 rc + 1 pixels, mapped onto the PSF as the resampling
    // maps it, must find PSF pixels at its first and last column and row.
    const float lo = 0.5f;
    const float hi = static_cast<float>(kMaxCutoutHalfSize) + 0.5f;
    if (cutout_radius_px >= lo && cutout_radius_px < hi) {
        // A radius of 3.6 rounds to rc = 4, giving a 9-pixel cut-out.
        const int rc = static_cast<int>(std::lround(cutout_radius_px));
        const int size = 2 * rc + 1;
        const PsfGridMap map(size, size, psf);
        // Truncated: a psf_scale of 5 gives half = 2.
        const int half = static_cast<int>(0.5f * psf.psf_scale);
        if (!axis_covered(map.column_start(1), map.column_start(size), half, nx) ||
            !axis_covered(map.row_start(1), map.row_start(size), half, ny))
            return "of " + std::to_string(nx) + " x " + std::to_string(ny) +
                   " pixels does not cover the cut-out: " + std::to_string(rc) +
                   " image pixels around its centre reach PSF pixels " +
                   std::to_string(map.column_start(1)) + " to " +
                   std::to_string(map.column_start(size) + half) + " at " +
                   format_free(psf.psf_scale) +
                   " PSF pixels per image pixel, and only pixels 5 to n - 5 are used";
    }

    const int reach = grid_half_width(psf.psf_scale) + 1;
    const double dx = column(peak) - static_cast<double>(psf.psf_xc);
    const double dy = row(peak) - static_cast<double>(psf.psf_yc);
    if (std::fabs(dx) > reach || std::fabs(dy) > reach)
        return "peaks at pixel " + pixel_text(column(peak), row(peak)) + ", more than " +
               std::to_string(reach) + " PSF pixels from its centre (" + format_free(psf.psf_xc) +
               ", " + format_free(psf.psf_yc) +
               "): the fit can move the PSF two image pixels at most";
    return "";
}

}  // namespace pixelsalvager
