#include "stats/clipped_stats.h"

#include <algorithm>
#include <cassert>
#include <memory>

#include "stats/moments.h"

namespace pixelsalvager {

namespace {

// A pass of `stats` needs at least this many pixels for its results to mean anything.
constexpr std::size_t kStatsMinValues = 10;
// A pass of `vecstats` needs at least three values (a median and a spread about it).
constexpr int kVecstatsMinValues = 3;

std::size_t rect_size(const PixelRect& r) {
    if (r.x1 > r.x2 || r.y1 > r.y2) return 0;
    return static_cast<std::size_t>(r.x2 - r.x1 + 1) * static_cast<std::size_t>(r.y2 - r.y1 + 1);
}

// Copies the pixels v of `rect` with lower <= v <= upper to `out`, row by row and
// left to right within a row, and returns their number, at most `capacity`.
//
// The copy is branch-free: every pixel is written at out[count] and count advances
// only for a pixel that qualifies (and while there is room). `out` must therefore hold
// capacity + 1 values, the last one a landing place for pixels that are not kept.
std::size_t gather_rect(const float* image, int dimx, const PixelRect& rect, double lower,
                        double upper, float* out, std::size_t capacity) {
    std::size_t count = 0;
    if (rect.x1 > rect.x2) return 0;
    const std::size_t width = static_cast<std::size_t>(rect.x2 - rect.x1 + 1);
    for (int j = rect.y1; j <= rect.y2; ++j) {
        const float* row = image + static_cast<std::ptrdiff_t>(rect.x1 - 1) +
                           static_cast<std::ptrdiff_t>(j - 1) * dimx;
        for (std::size_t k = 0; k < width; ++k) {
            const float v = row[k];
            const double vd = v;
            out[count] = v;
            count += static_cast<std::size_t>((vd >= lower) & (vd <= upper) & (count < capacity));
        }
    }
    return count;
}

// Keeps, in order and in place, the values v of list[0, n) with lower <= v <= upper;
// returns their number. Branch-free like gather_rect (a value is written to its own
// place or an earlier one, so nothing is overwritten before it is read).
std::size_t filter_list(float* list, std::size_t n, double lower, double upper) {
    std::size_t count = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const float v = list[k];
        const double vd = v;
        list[count] = v;
        count += static_cast<std::size_t>((vd >= lower) & (vd <= upper));
    }
    return count;
}

// The median of a pass by selection: on lists of this many values and more (a frame
// of 512 x 512 pixels) the radix selection, which leaves the list as it is; below, nth_element on a
// copy, whose tables would not pay.
constexpr std::size_t kRadixMedianMin = std::size_t{1} << 18;

// Copies the values v with lo <= v < hi to `work`, in order; returns their number.
int gather_list(std::span<const float> values, float lo, float hi, std::span<float> work) {
    int nused = 0;
    for (const float v : values)
        if (lo <= v && v < hi) work[static_cast<std::size_t>(nused++)] = v;
    return nused;
}

}  // namespace

std::optional<ClippedStats> stats(const float* image, int dimx, [[maybe_unused]] int dimy,
                                  const PixelRect& rect, float lo, float hi, int niter,
                                  MedianMethod method) {
    if (niter <= 0) return std::nullopt;
    assert(rect_size(rect) == 0 ||
           (rect.x1 >= 1 && rect.x2 <= dimx && rect.y1 >= 1 && rect.y2 <= dimy));

    // One scratch list for all passes, sized to what the rectangle can supply (a full
    // plane at most) and left uninitialised: every element read was written first.
    // It never fills: the rectangle holds at most `capacity` pixels.
    const std::size_t capacity = std::min(rect_size(rect), kStatsScratchCapacity);
    const std::unique_ptr<float[]> scratch(new float[capacity + 1]);
    // A copy of a short list for nth_element, which permutes what it selects in.
    std::unique_ptr<float[]> selection;

    ClippedStats result;
    double lower = lo;
    double upper = hi;
    // The previous pass's gathered values, still in gathering order, and its limits.
    // A pass whose limits lie within them gathers the same values in the same order
    // from that list as from the image, at a fraction of the cost once the clipping has
    // settled.
    bool list_in_order = false;
    std::size_t n = 0;
    double list_lower = 0.0;
    double list_upper = 0.0;
    for (int pass = 1; pass <= niter; ++pass) {
        if (list_in_order && lower >= list_lower && upper <= list_upper)
            n = filter_list(scratch.get(), n, lower, upper);
        else
            n = gather_rect(image, dimx, rect, lower, upper, scratch.get(), capacity);
        list_in_order = true;
        list_lower = lower;
        list_upper = upper;
        if (n < kStatsMinValues)
            return ClippedStats{kStatsNoResult, kStatsNoResult, kStatsNoResult};

        const std::span<float> gathered(scratch.get(), n);
        // The moments first: their sums run in gathering order, before any sorting.
        const Moments m = mean_and_sdev(gathered);
        result.mean = m.mean;
        result.rms = m.sdev;
        std::optional<float> median;
        if (method == MedianMethod::selection) {
            if (n >= kRadixMedianMin) {
                median = median_by_radix(gathered);
            } else {
                if (!selection) selection.reset(new float[std::min(capacity, kRadixMedianMin)]);
                std::copy(gathered.begin(), gathered.end(), selection.get());
                median = median_by_selection(std::span<float>(selection.get(), n));
            }
        }
        if (!median) {
            // MedianMethod::heapsort asks for the full heapsort; the selection hands
            // over to it as well for a median on zeros of both signs. Which zero lands
            // in the middle is decided by the heapsort's own moves, which depend on the
            // order of the values: the list is still in gathering order. The heapsort
            // sorts it, so the next pass gathers from the image again.
            median = mdian1(gathered);
            list_in_order = false;
        }
        result.median = *median;

        // Limits of the next pass: median -/+ 3 rms, kept in double.
        lower = static_cast<double>(result.median) - 3.0 * static_cast<double>(result.rms);
        upper = static_cast<double>(result.median) + 3.0 * static_cast<double>(result.rms);
    }
    return result;
}

std::optional<ClippedStats> stats(const ImagePlane& image, const PixelRect& rect, float lo,
                                  float hi, int niter, MedianMethod method) {
    return stats(image.data(), kPlaneDim, kPlaneDim, rect, lo, hi, niter, method);
}

VecStats vecstats(std::span<const float> values, std::span<float> work, int niter, float& lo,
                  float& hi, MedianMethod method) {
    assert(work.size() >= values.size());
    VecStats result;
    for (int pass = 1; pass <= niter; ++pass) {
        result.nused = gather_list(values, lo, hi, work);
        if (result.nused < kVecstatsMinValues) return result;

        const std::span<float> accepted = work.first(static_cast<std::size_t>(result.nused));
        const Moments m = mean_and_sdev(accepted);
        result.mean = m.mean;
        result.rms = m.sdev;
        std::optional<float> median;
        if (method == MedianMethod::selection) median = median_by_selection(accepted);
        if (!median) {
            if (method == MedianMethod::selection) gather_list(values, lo, hi, work);
            median = mdian1(accepted);
        }
        result.median = *median;

        // The first pass may still hold stars and bad pixels that inflate the rms, so
        // it clips harder (2 rms); later passes keep the usual 3 rms.
        const double width = (pass == 1 ? 2.0 : 3.0) * static_cast<double>(result.rms);
        lo = static_cast<float>(static_cast<double>(result.median) - width);
        hi = static_cast<float>(static_cast<double>(result.median) + width);
    }
    return result;
}

}  // namespace pixelsalvager
