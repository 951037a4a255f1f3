#include "repair/core_repair.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/rounding.h"

namespace pixelsalvager {
namespace {

/// Half-width of the box searched for the cut-out peak, pixels: the core replaced
/// is a few pixels wide, so its brightest pixel lies well within 5 of the fit.
constexpr float kPeakBoxHalf = 5.0f;

/// Distance of pixel (i, j) from (x, y), formed in double so that a pixel exactly on
/// a disc's rim compares as on it.
double distance(int i, int j, float x, float y) {
    const double dx = static_cast<double>(i) - static_cast<double>(x);
    const double dy = static_cast<double>(j) - static_cast<double>(y);
    return std::sqrt(dx * dx + dy * dy);
}

/// Whether pixel (i, j) lies in the replaced core of radius `radius` round the fitted
/// centre.
bool in_core(int i, int j, const FitResult& fit, double radius) {
    return distance(i, j, fit.fit_x, fit.fit_y) <= radius;
}

/// A count of columns or rows held within the plane's capacity.
int within_plane(int n) { return std::min(n, kPlaneDim); }

/// One disc of the band write-back. The two longer-wavelength arrays (bands 3 and 4)
/// show banding: a bright star leaves excess signal along its row, towards higher
/// columns. The masks cover it with three discs; here the same discs, placed from the
/// peak, carry the model back into the image.
struct BandDisc {
    float dx;      ///< centre, columns to the right of the peak
    float radius;  ///< pixels, inclusive
};
constexpr std::array<BandDisc, 3> kBandDiscs = {{{4.0f, 2.75f}, {8.0f, 2.5f}, {13.0f, 2.5f}}};

/// True when cut-out pixel (i, j) is one the write-back copies into the image.
bool written_back(const WriteBackRegion& region, int i, int j) {
    const float disc_radius = region.replace_radius_px + kWriteBackMargin;
    if (distance(i, j, region.cut_peak_x, region.cut_peak_y) <= static_cast<double>(disc_radius))
        return true;
    if (region.band != 3 && region.band != 4) return false;
    for (const BandDisc& disc : kBandDiscs) {
        const float x = region.cut_peak_x + disc.dx;
        if (distance(i, j, x, region.cut_peak_y) <= static_cast<double>(disc.radius)) return true;
    }
    return false;
}

/// First and last index of a peak box along one axis: trunc(centre - half) ..
/// round_nearest(centre + half), held within 1 .. n. The ends are clamped before they
/// are converted, so a centre that is not a number or lies far off the cut-out gives
/// an empty range instead of an undefined conversion.
struct IndexRange {
    int first = 1;
    int last = 0;
};
IndexRange peak_box(float centre, float half, int n) {
    const float low = centre - half;
    const float high = centre + half;
    if (!std::isfinite(low) || !std::isfinite(high)) return {};
    const double limit = static_cast<double>(n) + 1.0;
    const int first = static_cast<int>(std::clamp(static_cast<double>(low), -1.0, limit));
    const int last = round_nearest(std::clamp(static_cast<double>(high), -1.0, limit));
    return {std::max(first, 1), std::min(last, n)};
}

}  // namespace

RectifiedCore rectify_core(const FitResult& fit, float replace_radius_factor, int sub_nx,
                           int sub_ny, const ImagePlane& psf_grid, const ImagePlane& fit_data,
                           const FlagPlane& fit_mask, ImagePlane& model_cut,
                           ImagePlane& rectify_cut) {
    RectifiedCore core;
    core.replace_radius_px = fit.core_radius * replace_radius_factor;
    const double radius = core.replace_radius_px;
    const int nx = within_plane(sub_nx);
    const int ny = within_plane(sub_ny);
    for (int j = 1; j <= ny; ++j) {
        for (int i = 1; i <= nx; ++i) {
            const float model = psf_grid(i, j) * fit.fit_scale;
            model_cut(i, j) = model;
            // The core: the star does not follow the PSF here.
            const bool central = in_core(i, j, fit, radius);
            if (central && model > core.model_peak) core.model_peak = model;
            // Neighbour discs, band discs, bad pixels and pixels off the image hold no
            // measurement of this star either; the model stands in for them.
            const float rectified = central || fit_mask(i, j) < 1 ? model : fit_data(i, j);
            rectify_cut(i, j) = rectified;
        }
    }
    return core;
}

bool in_replaced_core(const FitResult& fit, float replace_radius_px, int i, int j) {
    return in_core(i, j, fit, replace_radius_px);
}

bool taken_from_model(const FitResult& fit, float replace_radius_px, const FlagPlane& fit_mask,
                      int i, int j) {
    return in_core(i, j, fit, replace_radius_px) || fit_mask(i, j) < 1;
}

PlanePeak brightest_near(const ImagePlane& plane, int nx, int ny, float x, float y, float half) {
    const IndexRange cols = peak_box(x, half, within_plane(nx));
    const IndexRange rows = peak_box(y, half, within_plane(ny));
    return brightest_in(plane, {cols.first, cols.last, rows.first, rows.last});
}

CutPeak find_cut_peak(const ImagePlane& rectify_cut, int sub_nx, int sub_ny, float fit_x,
                      float fit_y) {
    const PlanePeak peak = brightest_near(rectify_cut, sub_nx, sub_ny, fit_x, fit_y, kPeakBoxHalf);
    if (!peak.found) return {fit_x, fit_y};
    return {peak.x, peak.y};
}

void write_back(const WriteBackRegion& region, const ImagePlane& rectify_cut,
                const ImagePlane& image_copy, int image_nx, int image_ny, ImagePlane& image) {
    const int nx = within_plane(image_nx);
    const int ny = within_plane(image_ny);
    const CutoutBounds& b = region.cutout_bounds;
    // Undo whatever the image holds since the last committed star. Only the cut-out's
    // place can differ from the copy: outside it the two are equal by the caller's
    // invariant, so restoring the whole image (16 M pixels for a 4096 x 4096 frame,
    // for every repaired star) would copy nothing but equal values.
    const int reach_first_col = std::max<int>(b.first_col, 1);
    const int reach_last_col = std::min<int>(b.last_col, nx);
    if (reach_first_col <= reach_last_col) {
        const auto width = static_cast<std::size_t>(reach_last_col - reach_first_col + 1);
        for (int r = std::max<int>(b.first_row, 1); r <= std::min<int>(b.last_row, ny); ++r) {
            const std::size_t start = ImagePlane::index(reach_first_col, r);
            std::copy_n(image_copy.data() + start, width, image.data() + start);
        }
    }

    // The image pixels that are both inside the valid area and inside the cut-out.
    const int col_first = std::max<int>(b.first_col, 1);
    const int col_last =
        std::min({static_cast<int>(b.last_col), nx, b.first_col + within_plane(region.sub_nx) - 1});
    const int row_first = std::max<int>(b.first_row, 1);
    const int row_last =
        std::min({static_cast<int>(b.last_row), ny, b.first_row + within_plane(region.sub_ny) - 1});
    for (int r = row_first; r <= row_last; ++r) {
        const int j = r - b.first_row + 1;
        for (int c = col_first; c <= col_last; ++c) {
            const int i = c - b.first_col + 1;
            if (written_back(region, i, j)) image(c, r) = region.star_sky + rectify_cut(i, j);
        }
    }
}

}  // namespace pixelsalvager
