#include "sim/psf_model.h"

#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "sim/irac_bands.h"

namespace pixelsalvager::sim {
namespace {

constexpr double kPi = std::numbers::pi;

// Radians per image pixel.
constexpr double kRadPerPixel = kPixelScaleArcsec / kArcsecPerRadian;

double sinc_squared(double t) {
    if (std::fabs(t) < 1e-8) return 1.0;
    const double s = std::sin(t) / t;
    return s * s;
}

// sinc^2 across a spike: exact over its central lobe and first side lobes, beyond
// them the lobes' mean 1/(2 t^2). Further out the lobes are a few per cent of the Airy
// wing they sit on, and a pixel averages them anyway; the mean spares most of the sines.
double spike_profile(double t) {
    constexpr double kExactLimit = 3.0 * kPi;
    return std::fabs(t) < kExactLimit ? sinc_squared(t) : 0.5 / (t * t);
}

// The obscured Airy pattern tabulated against radius in pixels, finely enough
// (1/200 pixel) that linear interpolation is exact to about 1e-4 of the local value:
// the pattern's curvature is at most about k^2 times its value, k = pi D / lambda per
// pixel (4.4 at 3.6 micron), and the interpolation error is h^2/8 times it.
class RadialProfile {
public:
    static constexpr double kStepPx = 1.0 / 200.0;

    RadialProfile(double k_per_px, double obscuration, double max_radius_px) {
        const int n = static_cast<int>(std::ceil(max_radius_px / kStepPx)) + 2;
        values_.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            values_[static_cast<std::size_t>(i)] =
                obscured_airy(k_per_px * i * kStepPx, obscuration);
    }

    double operator()(double r_px) const {
        const double f = r_px / kStepPx;
        const auto i = static_cast<std::size_t>(f);
        if (i + 1 >= values_.size()) return 0.0;
        const double t = f - static_cast<double>(i);
        return values_[i] + t * (values_[i + 1] - values_[i]);
    }

private:
    std::vector<double> values_;
};

// The smooth cut-off of the optical pattern: 1 inside 50 pixels, a half cosine to 0
// at 60 pixels, 0 beyond.
double taper(double r_px) {
    if (r_px <= PixelPsf::kTaperStartPx) return 1.0;
    if (r_px >= PixelPsf::kCutoffRadiusPx) return 0.0;
    const double t =
        (r_px - PixelPsf::kTaperStartPx) / (PixelPsf::kCutoffRadiusPx - PixelPsf::kTaperStartPx);
    return 0.5 * (1.0 + std::cos(kPi * t));
}

// The optical intensity (peak of the clear pupil = 1) on one quadrant of the fine
// grid: point (a, b), a, b = 0 .. n - 1, lies at (a, b) / 25 pixels from the centre.
// The pattern is symmetric about both axes (the spikes lie at 0, 60 and 120 degrees
// and their mirror images), so one quadrant describes the whole plane.
std::vector<float> optical_quadrant(const Optics& optics, int n) {
    const double lambda_m = optics.wavelength_um * 1e-6 * optics.broadening;
    const double eps = optics.obscuration;
    const double k_airy = kPi * optics.diameter_m * kRadPerPixel / lambda_m;
    const RadialProfile airy(k_airy, eps, PixelPsf::kCutoffRadiusPx + 1.0);

    // Support legs: they run from the edge of the central obscuration to the rim.
    const double radius_m = 0.5 * optics.diameter_m;
    const double leg_length_m = radius_m * (1.0 - eps);
    const double pupil_area_m2 = kPi * radius_m * radius_m * (1.0 - eps * eps);
    const double leg_peak = std::pow(optics.leg_width_m * leg_length_m / pupil_area_m2, 2);
    const double k_length = kPi * leg_length_m * kRadPerPixel / lambda_m;
    const double k_width = kPi * optics.leg_width_m * kRadPerPixel / lambda_m;
    struct Leg {
        double along_x, along_y;    // unit vector along the leg
        double streak_x, streak_y;  // unit vector along its streak
    };
    std::vector<Leg> legs;
    for (int i = 0; i < optics.legs; ++i) {
        // Legs at 90, 210 and 330 degrees put the streaks at 0, 120 and 240 degrees.
        const double phi = kPi / 2 + 2.0 * kPi * i / optics.legs;
        legs.push_back(
            {std::cos(phi), std::sin(phi), std::cos(phi + kPi / 2), std::sin(phi + kPi / 2)});
    }

    // Along each streak the envelope sinc^2(k_width s_perp) changes slowly: tabulate it
    // every 1/50 pixel out to the grid's corner.
    constexpr double kEnvelopeStep = 1.0 / 50.0;
    const double max_offset = std::sqrt(2.0) * n / PixelPsf::kStepsPerPixel + 1.0;
    std::vector<double> envelope(static_cast<std::size_t>(max_offset / kEnvelopeStep) + 2);
    for (std::size_t i = 0; i < envelope.size(); ++i)
        envelope[i] = sinc_squared(k_width * i * kEnvelopeStep);
    auto streak_envelope = [&](double s_perp) {
        const double f = std::fabs(s_perp) / kEnvelopeStep;
        const auto i = static_cast<std::size_t>(f);
        return envelope[i] + (f - static_cast<double>(i)) * (envelope[i + 1] - envelope[i]);
    };

    std::vector<float> q(static_cast<std::size_t>(n) * n, 0.0f);
    const double step = 1.0 / PixelPsf::kStepsPerPixel;
    for (int b = 0; b < n; ++b) {
        const double vy = b * step;
        for (int a = 0; a < n; ++a) {
            const double vx = a * step;
            const double r = std::sqrt(vx * vx + vy * vy);
            const double w = taper(r);
            if (w == 0.0) continue;
            double value = airy(r);
            if (leg_peak > 0.0) {
                for (const Leg& leg : legs) {
                    const double s_par = vx * leg.along_x + vy * leg.along_y;
                    const double s_perp = vx * leg.streak_x + vy * leg.streak_y;
                    value += leg_peak * spike_profile(k_length * s_par) * streak_envelope(s_perp);
                }
            }
            q[static_cast<std::size_t>(b) * n + a] = static_cast<float>(w * value);
        }
    }
    return q;
}

}  // namespace

Optics irac_optics(int band, double broadening) {
    Optics optics;
    optics.wavelength_um = band_constants(band).wavelength_um;
    optics.broadening = broadening;
    return optics;
}

double obscured_airy(double x, double obscuration) {
    const double eps = obscuration;
    const double norm = 1.0 - eps * eps;
    if (std::fabs(x) < 1e-8) return 1.0;
    // 2 J1(z)/z of the full pupil minus that of the central obscuration, each weighted
    // by its area.
    const double outer = 2.0 * std::cyl_bessel_j(1.0, x) / x;
    double inner = 0.0;
    if (eps > 0.0) {
        const double ex = eps * x;
        inner = eps * eps * 2.0 * std::cyl_bessel_j(1.0, ex) / ex;
    }
    const double amplitude = (outer - inner) / norm;
    return amplitude * amplitude;
}

PixelPsf::PixelPsf(const Optics& optics) : optics_(optics) {
    constexpr int s = kStepsPerPixel;
    constexpr int half = s / 2;  // fine points on either side of a pixel's centre
    // Fine optical samples at (a, b) / 25 pixels, a, b = -c .. c with c = 25 * 64 + 12,
    // so that the pixel of every table point (+-12 fine points) is covered. The
    // pattern is symmetric about both axes: one quadrant is computed and mirrored.
    constexpr int c = kQuadrantSize - 1 + half;
    const int qn = c + 1;
    const std::vector<float> q = optical_quadrant(optics, qn);
    auto optical = [&](int a, int b) {
        return static_cast<double>(
            q[static_cast<std::size_t>(std::abs(b)) * qn + static_cast<std::size_t>(std::abs(a))]);
    };

    // Pixel average, separably: for fine row b, the 25-point sums along x centred on
    // the table points k = 0 .. 1600 (fine points k - 12 .. k + 12); then, for table
    // row l, the sum of 25 such rows b = l - 12 .. l + 12. The rows along x are made as
    // the window along y needs them and kept in a ring of 26.
    constexpr int ring_rows = s + 1;
    std::vector<double> ring(static_cast<std::size_t>(ring_rows) * kQuadrantSize);
    std::vector<double> prefix(static_cast<std::size_t>(2 * c + 2));
    auto slot = [&](int b) {
        return &ring[static_cast<std::size_t>((b + half) % ring_rows) * kQuadrantSize];
    };
    auto along_x = [&](int b) -> const double* {
        double* row = slot(b);
        // prefix[i] = sum of the fine points a = -c .. i - c - 1.
        prefix[0] = 0.0;
        for (int a = -c; a <= c; ++a)
            prefix[static_cast<std::size_t>(a + c + 1)] =
                prefix[static_cast<std::size_t>(a + c)] + optical(a, b);
        for (int k = 0; k < kQuadrantSize; ++k)
            row[k] = prefix[static_cast<std::size_t>(k + half + c + 1)] -
                     prefix[static_cast<std::size_t>(k - half + c)];
        return row;
    };

    table_.assign(static_cast<std::size_t>(kQuadrantSize) * kQuadrantSize, 0.0f);
    std::vector<double> window(kQuadrantSize);
    double lattice_sum = 0.0;
    for (int l = 0; l < kQuadrantSize; ++l) {
        if (l % s == 0) {
            // Start the window afresh every 25 rows, so the rounding of the running sum
            // cannot build up.
            std::fill(window.begin(), window.end(), 0.0);
            for (int b = l - half; b <= l + half; ++b) {
                const double* row = (l == 0 || b == l + half) ? along_x(b) : slot(b);
                for (int k = 0; k < kQuadrantSize; ++k) window[k] += row[k];
            }
        } else {
            // Slide one fine row up: add row l + 12, drop row l - 13.
            const double* added = along_x(l + half);
            const double* dropped = slot(l - half - 1);
            for (int k = 0; k < kQuadrantSize; ++k) window[k] += added[k] - dropped[k];
        }
        float* out = &table_[static_cast<std::size_t>(l) * kQuadrantSize];
        for (int k = 0; k < kQuadrantSize; ++k) out[k] = static_cast<float>(window[k]);
        // The table points one pixel apart are the pixels of an image with the star on
        // a pixel centre; together (mirrored into all four quadrants) they hold all the
        // light.
        if (l % s == 0) {
            for (int k = 0; k < kQuadrantSize; k += s) {
                const double weight = (k == 0 ? 1.0 : 2.0) * (l == 0 ? 1.0 : 2.0);
                lattice_sum += weight * window[k];
            }
        }
    }
    const double scale = 1.0 / lattice_sum;
    for (float& v : table_) v = static_cast<float>(v * scale);
}

double PixelPsf::fraction(double dx, double dy) const {
    // The pixel PSF is symmetric about both axes.
    const double fx = std::fabs(dx) * kStepsPerPixel;
    const double fy = std::fabs(dy) * kStepsPerPixel;
    constexpr double last = kQuadrantSize - 1;
    if (!(fx <= last && fy <= last)) return 0.0;
    int k = static_cast<int>(fx);
    int l = static_cast<int>(fy);
    if (k == kQuadrantSize - 1) --k;
    if (l == kQuadrantSize - 1) --l;
    const double tx = fx - k;
    const double ty = fy - l;
    const float* p =
        &table_[static_cast<std::size_t>(l) * kQuadrantSize + static_cast<std::size_t>(k)];
    const double bottom = p[0] + tx * (p[1] - p[0]);
    const double top = p[kQuadrantSize] + tx * (p[kQuadrantSize + 1] - p[kQuadrantSize]);
    return bottom + ty * (top - bottom);
}

std::shared_ptr<const PixelPsf> pixel_psf(int band, double broadening) {
    static std::mutex mutex;
    static std::map<std::pair<int, long long>, std::shared_ptr<const PixelPsf>> cache;
    const std::pair<int, long long> key{band, std::llround(broadening * 1e9)};
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, std::make_shared<const PixelPsf>(irac_optics(band, broadening)))
                 .first;
    return it->second;
}

PsfImage oversampled_psf_image(const PixelPsf& psf, int oversampling) {
    if (oversampling < 1 || PixelPsf::kStepsPerPixel % oversampling != 0)
        throw std::invalid_argument("PSF oversampling must divide 25");
    const int stride = PixelPsf::kStepsPerPixel / oversampling;
    PsfImage image;
    image.oversampling = oversampling;
    image.size = 2 * oversampling * PixelPsf::kHalfWidthPx;
    image.centre = image.size / 2 + 1;
    // PSF pixel p (0-based) lies at (p - size / 2) / oversampling image pixels: the
    // table point |p - size / 2| * stride. The last table row is not needed.
    const int centre = image.size / 2;
    std::vector<double> values(static_cast<std::size_t>(image.size) * image.size);
    double sum = 0.0;
    for (int q = 0; q < image.size; ++q)
        for (int p = 0; p < image.size; ++p) {
            const double v =
                psf.table(std::abs(p - centre) * stride, std::abs(q - centre) * stride);
            values[static_cast<std::size_t>(q) * image.size + p] = v;
            sum += v;
        }
    image.values.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        image.values[i] = static_cast<float>(values[i] / sum);
    return image;
}

}  // namespace pixelsalvager::sim
