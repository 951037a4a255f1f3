/*
 * Turns a noise-free BCD image into a simulated detector frame. draw_blemishes fixes hot pixels,
 * cosmic-ray tracks and blank pixels from the artefacts stream. expose then draws each pixel's
 * reading in electrons from the noise stream and applies the pedestal saturation. It then adds the
 * cosmic rays, the bandwidth echo and the readout artefacts of add_readout_artefacts, blanks the
 * masked pixels, and converts readings and uncertainties to MJy/sr. Both streams come from the
 * same seed, so a frame is fixed by its seed and inputs.
 */
#include "sim/detector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

#include "sim/random.h"

namespace pixelsalvager::sim {
namespace {

constexpr double kHotPixelFraction = 1e-3;
// Dark rates are drawn log-uniformly between these bounds: a uniform draw u gives 5 * 60^u DN/s,
// so u = 0.5 gives about 38.7 DN/s.
constexpr double kHotDarkMinDnPerS = 5.0, kHotDarkMaxDnPerS = 300.0;
// A 256 x 256 frame exposed 100 s expects 1.5e-5 * 65536 * 100, about 98 hits.
constexpr double kCosmicRayRatePerPixelPerS = 1.5e-5;
// Each hit's total charge is drawn log-uniformly between these bounds, as the dark rates are.
constexpr double kCosmicRayMinE = 800.0, kCosmicRayMaxE = 40000.0;
constexpr double kCosmicRayMaxLengthPx = 3.0;  // the arrays are thin: short tracks
constexpr int kEchoSpacingColumns = 4;         // one readout channel per 4 columns
// Shares of the source signal above the sky that are repeated 4, 8 and 12 columns further along
// the row.
constexpr double kEchoFractions[3] = {0.010, 0.004, 0.0015};
constexpr double kPatchMinRadiusPx = 1.5, kPatchMaxRadiusPx = 4.0;
constexpr int kColumnSegmentMin = 10, kColumnSegmentMax = 40;
// Readout artefacts (see detector.h).
constexpr int kMuxPeriod = 4;                // outputs of the InSb multiplexer
constexpr double kMuxFraction = 3.0e-4;      // first echo, of the source pixel's charge
// decay[k] = kMuxFraction * exp(-(k - 1) / 10), so the 11th echo, 44 columns away, is kMuxFraction
// / e.
constexpr double kMuxDecaySteps = 10.0;      // e-folding, in readout steps of one output
constexpr int kMuxReachSteps = 64;           // beyond it the trail is below 0.5 per cent
constexpr double kMuxSourceFraction = 0.05;  // sources: pixels above this share of the well
// The pull-down grows linearly, from zero at this share of the well to kPullDepth of the well at a
// full pixel.
constexpr double kPullThreshold = 0.35;      // of the full well
constexpr double kPullDepth = 2.0e-4;        // of the full well, at most
constexpr double kBandFraction = 2.0e-4;
constexpr double kBandScalePx = 64.0;
constexpr double kBandSourceFraction = 0.2;  // of the full well

// Pixel keys and entries are 0-based row-order indices into the frame vectors.
struct Blemishes {
    std::unordered_map<std::size_t, double> dark_e;  // hot pixel -> dark electrons
    std::unordered_map<std::size_t, double> ray_e;   // pixel -> cosmic-ray electrons
    std::vector<std::size_t> blank;                  // masked pixels
    int cosmic_rays = 0;
};

// Every blemish from its own stream, in a fixed order: hot pixels, cosmic rays, blank
// patches.
Blemishes draw_blemishes(int nx, int ny, const BandConstants& bc, double exptime_s,
                         std::uint64_t seed, bool nan_patches) {
    // The artefacts stream is separate from the noise stream, so expose gets the same noise draws
    // whatever is drawn here.
    Random rng(seed, Stream::artefacts);
    Blemishes b;
    const auto npix = static_cast<std::uint64_t>(nx) * ny;
    // Converts 1-based (i, j) to the 0-based row-order index.
    auto index = [nx](int i, int j) { return static_cast<std::size_t>(j - 1) * nx + (i - 1); };

    // One pick per thousand pixels, rounded: 66 for a 256 x 256 frame. A repeated pick overwrites
    // the earlier rate, so the hot_pixels count taken from the map can be lower.
    const auto n_hot =
        static_cast<std::uint64_t>(std::llround(kHotPixelFraction * static_cast<double>(npix)));
    for (std::uint64_t k = 0; k < n_hot; ++k) {
        const std::size_t p = rng.below(npix);
        const double rate =
            kHotDarkMinDnPerS * std::pow(kHotDarkMaxDnPerS / kHotDarkMinDnPerS, rng.uniform());
        // DN/s times seconds gives DN, and times the gain gives electrons.
        b.dark_e[p] = rate * exptime_s * bc.gain;
    }

    // The number of hits is Poisson, with mean rate x pixels x exposure.
    b.cosmic_rays = static_cast<int>(
        rng.poisson(kCosmicRayRatePerPixelPerS * static_cast<double>(npix) * exptime_s));
    for (int k = 0; k < b.cosmic_rays; ++k) {
        const double x0 = rng.uniform(0.5, nx + 0.5), y0 = rng.uniform(0.5, ny + 0.5);
        const double angle = rng.uniform(0.0, 2.0 * std::numbers::pi);
        const double length = rng.uniform(0.0, kCosmicRayMaxLengthPx);
        const double total =
            kCosmicRayMinE * std::pow(kCosmicRayMaxE / kCosmicRayMinE, rng.uniform());
        // Spread the charge evenly along the track in quarter-pixel steps.
        const int steps = 1 + static_cast<int>(length / 0.25);
        // A track 1.1 px long gives 5 points, at 0, 0.275, 0.55, 0.825 and 1.1 px, each with a
        // fifth of the charge. Points in the same pixel add up, and points off the frame lose
        // their share.
        for (int s = 0; s < steps; ++s) {
            // A single-step track puts all its charge at its starting point.
            const double t = steps > 1 ? length * s / (steps - 1) : 0.0;
            const int i = static_cast<int>(std::lround(x0 + t * std::cos(angle)));
            const int j = static_cast<int>(std::lround(y0 + t * std::sin(angle)));
            if (i >= 1 && i <= nx && j >= 1 && j <= ny) b.ray_e[index(i, j)] += total / steps;
        }
    }

    // The patches are drawn last from the stream, so turning them on or off leaves the hot pixels
    // and cosmic rays as they were.
    if (nan_patches) {
        // Three patches plus 2 per 65536 pixels, rounded: 5 for a 256 x 256 frame.
        const int n_patches =
            3 + static_cast<int>(std::lround(2.0 * static_cast<double>(npix) / 65536.0));
        for (int k = 0; k < n_patches; ++k) {
            const double xc = rng.uniform(0.5, nx + 0.5), yc = rng.uniform(0.5, ny + 0.5);
            const double r = rng.uniform(kPatchMinRadiusPx, kPatchMaxRadiusPx);
            // Loops over the disc's bounding box clipped to the frame and blanks only pixels
            // within r of the centre. Overlapping patches can list a pixel twice, which blanks it
            // again.
            for (int j = std::max(1, static_cast<int>(yc - r));
                 j <= std::min(ny, static_cast<int>(yc + r) + 1); ++j)
                for (int i = std::max(1, static_cast<int>(xc - r));
                     i <= std::min(nx, static_cast<int>(xc + r) + 1); ++i)
                    if (std::hypot(i - xc, j - yc) <= r) b.blank.push_back(index(i, j));
        }
        // Then one column segment of 10 to 40 pixels is placed in a random column.
        const int column = 1 + static_cast<int>(rng.below(static_cast<std::uint64_t>(nx)));
        const int length = kColumnSegmentMin +
                           static_cast<int>(rng.below(kColumnSegmentMax - kColumnSegmentMin + 1));
        // The start keeps the segment inside the column when it fits. When ny is shorter than the
        // segment, it starts at row 1 and the loop stops at row ny.
        const int start =
            1 +
            static_cast<int>(rng.below(static_cast<std::uint64_t>(std::max(1, ny - length + 1))));
        for (int j = start; j < start + length && j <= ny; ++j) b.blank.push_back(index(column, j));
    }
    return b;
}

}  // namespace

// MJy/sr over FLUXCONV gives DN/s; times the exposure gives DN, and times the gain gives
// electrons. mjysr_from_electrons undoes the same steps.
double electrons_from_mjysr(double mjysr, const BandConstants& bc, double exptime_s) {
    return mjysr / bc.fluxconv * exptime_s * bc.gain;
}

double mjysr_from_electrons(double electrons, const BandConstants& bc, double exptime_s) {
    return electrons / bc.gain / exptime_s * bc.fluxconv;
}

// Uses the same test by which expose counts a pixel as saturated: the charge at the signal reads,
// mu (1 + r), exceeds the well.
bool fills_well(double mjysr, const BandConstants& bc, double exptime_s) {
    const double mu = electrons_from_mjysr(mjysr, bc, exptime_s);
    return mu * (1.0 + pedestal_fraction(exptime_s)) > bc.full_well_dn * bc.gain;
}

// The blank switches stay off here.
DetectorSwitches default_switches(int band) {
    DetectorSwitches s;
    s.muxbleed = band <= 2;
    s.pulldown = band <= 2;
    s.banding = band >= 3;
    return s;
}

// expose passes a Poisson draw of the pedestal charge with r = 1, so the product is that draw
// itself.
double saturated_reading_e(double mu_e, double full_well_e, double r) {
    return std::max(0.0, full_well_e - mu_e * r);
}

// With W = 100000 e and r = 0.1, mu = 90000 reads 90000, because 99000 fits. mu = 200000 reads
// 100000 - 20000 = 80000. mu = 1000000 has a pedestal of 100000, the full well, and gives NaN.
double noiseless_reading_e(double mu_e, double full_well_e, double r) {
    if (mu_e * (1.0 + r) <= full_well_e) return mu_e;
    if (mu_e * r < full_well_e) return full_well_e - mu_e * r;
    return std::numeric_limits<double>::quiet_NaN();
}

namespace {

// The charge each pixel held at the signal reads (at most the well), the source of
// the readout artefacts.
void add_readout_artefacts(std::vector<double>& reading, const std::vector<double>& held, int nx,
                           int ny, double full_well_e, const DetectorSwitches& sw) {
    // Indices here are 0-based (i, j), unlike the 1-based index of draw_blemishes.
    auto at = [nx](int i, int j) { return static_cast<std::size_t>(j) * nx + i; };
    if (sw.muxbleed) {
        std::vector<double> decay(kMuxReachSteps + 1);
        for (int k = 1; k <= kMuxReachSteps; ++k)
            decay[k] = kMuxFraction * std::exp(-(k - 1) / kMuxDecaySteps);
        // Trails are taken from held and added to reading, so a trail never feeds further trails.
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const double source = held[at(i, j)];
                if (source < kMuxSourceFraction * full_well_e) continue;
                // The trail runs only towards higher columns and stops after 64 steps or at the
                // row's end.
                for (int k = 1; k <= kMuxReachSteps && i + k * kMuxPeriod < nx; ++k)
                    reading[at(i + k * kMuxPeriod, j)] += decay[k] * source;
            }
    }
    if (sw.pulldown) {
        for (int i = 0; i < nx; ++i) {
            double brightest = 0.0;
            for (int j = 0; j < ny; ++j) brightest = std::max(brightest, held[at(i, j)]);
            const double threshold = kPullThreshold * full_well_e;
            if (brightest <= threshold) continue;
            // The depth is linear in the brightest pixel: at 67.5 per cent of the well, half way
            // from the threshold, it is 1e-4 of the well.
            const double depth =
                kPullDepth * full_well_e * (brightest - threshold) / (full_well_e - threshold);
            // The whole column is lowered, the bright pixel included.
            for (int j = 0; j < ny; ++j) reading[at(i, j)] -= depth;
        }
    }
    if (sw.banding) {
        // Sized to the longer axis, so every distance along a row or column, up to max(nx, ny) -
        // 1, has an entry.
        std::vector<double> fade(static_cast<std::size_t>(std::max(nx, ny)));
        for (std::size_t d = 0; d < fade.size(); ++d)
            fade[d] = kBandFraction * std::exp(-static_cast<double>(d) / kBandScalePx);
        std::vector<double> offset(reading.size(), 0.0);
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const double source = held[at(i, j)];
                if (source < kBandSourceFraction * full_well_e) continue;
                // The source pixel itself gets nothing. Every other pixel of its row and column
                // gets a share that fades with distance.
                for (int k = 0; k < nx; ++k)
                    if (k != i) offset[at(k, j)] += fade[std::abs(k - i)] * source;
                for (int l = 0; l < ny; ++l)
                    if (l != j) offset[at(i, l)] += fade[std::abs(l - j)] * source;
            }
        for (std::size_t p = 0; p < reading.size(); ++p) reading[p] += offset[p];
    }
}

}  // namespace

DetectorFrame expose(const std::vector<double>& signal_mjysr, int nx, int ny,
                     const BandConstants& bc, double exptime_s, std::uint64_t seed,
                     const DetectorSwitches& switches) {
    const bool nan_patches = switches.nan_patches;
    const std::size_t npix = static_cast<std::size_t>(nx) * ny;
    const double full_well_e = bc.full_well_dn * bc.gain;
    const double r = pedestal_fraction(exptime_s);
    const double read_noise = read_noise_e(bc, exptime_s);
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // Blemishes come first; the noise draws below do not depend on nan_patches.
    const Blemishes blemishes = draw_blemishes(nx, ny, bc, exptime_s, seed, nan_patches);
    DetectorFrame frame;
    frame.hot_pixels = static_cast<int>(blemishes.dark_e.size());
    frame.cosmic_rays = blemishes.cosmic_rays;

    // Readings in electrons, pixel after pixel in row order (the noise stream is drawn
    // in that order, so the frame does not depend on anything else).
    Random rng(seed, Stream::noise);
    std::vector<double> reading(npix);
    std::vector<double> held(npix);
    for (std::size_t p = 0; p < npix; ++p) {
        // A negative signal collects no charge. A hot pixel's dark electrons join the signal
        // before the saturation test, so a hot pixel can saturate.
        double mu = std::max(0.0, electrons_from_mjysr(signal_mjysr[p], bc, exptime_s));
        if (const auto hot = blemishes.dark_e.find(p); hot != blemishes.dark_e.end())
            mu += hot->second;
        double value = 0.0;
        if (mu * (1.0 + r) <= full_well_e) {
            value = static_cast<double>(rng.poisson(mu)) + rng.normal(0.0, read_noise);
        } else if (mu * r < full_well_e || !switches.nan_cores) {
            // The pedestal's charge is drawn with its Poisson noise; past the well the
            // difference floors at zero, and the reads still carry their noise.
            ++frame.saturated_pixels;
            // This case is reached only without nan_cores: the hole keeps a finite reading near
            // zero.
            if (mu * r >= full_well_e) ++frame.hole_pixels;
            // W minus a Poisson draw of the pedestal charge, floored at zero; r = 1 because the
            // draw already holds mu r.
            value =
                saturated_reading_e(static_cast<double>(rng.poisson(mu * r)), full_well_e, 1.0) +
                rng.normal(0.0, read_noise);
        } else {
            // With nan_cores, a pixel whose pedestal filled the well is blanked and draws nothing
            // from the noise stream.
            ++frame.saturated_pixels;
            ++frame.hole_pixels;
            value = nan;
        }
        reading[p] = value;
        // The charge at the signal reads, capped at the well, drives the readout artefacts. A NaN
        // core still counts here, with a full well.
        held[p] = std::min(mu * (1.0 + r), full_well_e);
    }
    // A cosmic ray adds its charge to whatever the pixel read, up to the full well.
    for (const auto& [p, electrons] : blemishes.ray_e)
        if (!std::isnan(reading[p])) reading[p] = std::min(reading[p] + electrons, full_well_e);

    if (bc.bandwidth_echo) {
        // The echo follows the signal above the background along the row.
        const double sky_e = electrons_from_mjysr(bc.sky_mjysr, bc, exptime_s);
        for (int j = 0; j < ny; ++j) {
            double* row = &reading[static_cast<std::size_t>(j) * nx];
            // The row is copied before any echo is added, so echoes do not echo in turn; the copy
            // includes the cosmic rays.
            const std::vector<double> source(row, row + nx);
            for (int i = 0; i < nx; ++i) {
                if (std::isnan(row[i])) continue;
                for (int k = 1; k <= 3; ++k) {
                    const int from = i - k * kEchoSpacingColumns;
                    if (from < 0 || std::isnan(source[from])) continue;
                    // Only signal above the sky is echoed, never a negative amount. A pixel 50000
                    // e above the sky at column 10 adds 500, 200 and 75 e at columns 14, 18 and
                    // 22.
                    row[i] += kEchoFractions[k - 1] * std::max(0.0, source[from] - sky_e);
                }
            }
        }
    }
    // The masks are applied last, so a blanked pixel stays NaN whatever artefact was added to it.
    add_readout_artefacts(reading, held, nx, ny, full_well_e, switches);
    for (std::size_t p : blemishes.blank) reading[p] = nan;

    frame.bcd.resize(npix);
    frame.uncertainty.resize(npix);
    for (std::size_t p = 0; p < npix; ++p) {
        const double e = reading[p];
        // Blank pixels are counted here, so a pixel listed twice by the masks counts once.
        if (std::isnan(e)) {
            ++frame.blank_pixels;
            frame.bcd[p] = std::numeric_limits<float>::quiet_NaN();
            frame.uncertainty[p] = std::numeric_limits<float>::quiet_NaN();
            continue;
        }
        frame.bcd[p] = static_cast<float>(mjysr_from_electrons(e, bc, exptime_s));
        // A negative reading contributes only the read noise.
        const double sigma_e = std::sqrt(read_noise * read_noise + std::max(e, 0.0));
        frame.uncertainty[p] = static_cast<float>(mjysr_from_electrons(sigma_e, bc, exptime_s));
    }
    return frame;
}

}  // namespace pixelsalvager::sim
