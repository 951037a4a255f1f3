#include "sim/psf_model.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "sim/irac_bands.h"

namespace pixelsalvager::sim {
namespace {

constexpr double kPi = std::numbers::pi;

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

// exp(-x) I0(x) for x >= 0, the modified Bessel function scaled so that it stays
// finite: the polynomial approximations of Abramowitz & Stegun 9.8.1 and 9.8.2
// (relative error below 2e-7).
double scaled_bessel_i0(double x) {
    if (x <= 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        const double i0 =
            1.0 + t * (3.5156229 +
                       t * (3.0899424 +
                            t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
        return i0 * std::exp(-x);
    }
    const double t = 3.75 / x;
    const double p =
        0.39894228 +
        t * (0.01328592 +
             t * (0.00225319 +
                  t * (-0.00157565 +
                       t * (0.00916281 +
                            t * (-0.02057706 +
                                 t * (0.02635537 + t * (-0.01647633 + t * 0.00392377)))))));
    return p / std::sqrt(x);
}

// A radial profile f(r) sampled every `step` pixels from r = 0, blurred by a circular
// Gaussian of rms `sigma` pixels per axis. The convolution of two radially symmetric
// functions is radial again; integrating the Gaussian over the azimuth leaves
//     g(r) = integral f(s) (s / sigma^2) exp(-(r - s)^2 / (2 sigma^2)) I0e(r s / sigma^2) ds,
// I0e(x) = exp(-x) I0(x). The kernel is cut at 7 sigma (1e-11 of its peak) and its
// discrete weights are normalised to 1 at every r, so a flat profile stays flat.
// Wide Gaussians work on a coarser grid (40 points per sigma) and are interpolated
// back: what they blur is already smooth on that scale.
std::vector<double> blur_radial(const std::vector<double>& f, double step, double sigma,
                                std::size_t n_out) {
    if (sigma <= 0.0) return std::vector<double>(f.begin(), f.begin() + static_cast<long>(n_out));
    const auto stride = static_cast<std::size_t>(std::max(1.0, std::floor(sigma / 40.0 / step)));
    const double h = step * static_cast<double>(stride);
    std::vector<double> coarse;
    for (std::size_t i = 0; i < f.size(); i += stride) coarse.push_back(f[i]);
    const auto reach = static_cast<std::size_t>(std::ceil(7.0 * sigma / h));
    const std::size_t m_out = (n_out - 1) / stride + 2;
    std::vector<double> g(m_out, 0.0);
    const double inv_var = 1.0 / (sigma * sigma);
    for (std::size_t i = 0; i < m_out; ++i) {
        const double r = static_cast<double>(i) * h;
        const std::size_t lo = i > reach ? i - reach : 0;
        const std::size_t hi = std::min(coarse.size() - 1, i + reach);
        double sum = 0.0, weight_sum = 0.0;
        for (std::size_t k = lo; k <= hi; ++k) {
            const double s = static_cast<double>(k) * h;
            const double d = r - s;
            const double w =
                s * std::exp(-0.5 * d * d * inv_var) * scaled_bessel_i0(r * s * inv_var);
            sum += w * coarse[k];
            weight_sum += w;
        }
        // At r = 0 every weight but the first vanishes with s; the limit of the ratio
        // is still the Gaussian-weighted mean, which the sum gives.
        g[i] = weight_sum > 0.0 ? sum / weight_sum : coarse[i];
    }
    std::vector<double> out(n_out);
    for (std::size_t i = 0; i < n_out; ++i) {
        const std::size_t k = i / stride;
        const double t = static_cast<double>(i % stride) / static_cast<double>(stride);
        out[i] = g[k] + t * (g[std::min(k + 1, m_out - 1)] - g[k]);
    }
    return out;
}

// Light within the smooth window [inner, outer] of a radial profile (2 pi r dr), with
// half-cosine edges `edge` wide centred on the limits (inner 0: a disc).
double window_weight(double r, double inner, double outer, double edge) {
    auto rise = [edge](double x, double at) {
        if (x <= at - 0.5 * edge) return 0.0;
        if (x >= at + 0.5 * edge) return 1.0;
        return 0.5 * (1.0 - std::cos(kPi * (x - at + 0.5 * edge) / edge));
    };
    const double in = inner > 0.0 ? rise(r, inner) : 1.0;
    return in * (1.0 - rise(r, outer));
}

// The radial profile of the optics: the obscured Airy pattern, blurred by the
// pointing jitter and the wavefront errors, part of it spread further by the array's
// diffusion, and with the radial mismatch applied; tabulated every 1/200 pixel so that
// linear interpolation is exact to about 1e-4 of the local value (the Airy pattern's
// curvature is at most about k^2 times its value, k = pi D / lambda per pixel, 4.4 at
// 3.6 micron, and the interpolation error is h^2/8 times it; blurring only smooths it).
class RadialProfile {
public:
    static constexpr double kStepPx = 1.0 / 200.0;

    RadialProfile(const Optics& optics, double max_radius_px) {
        const double lambda_m = optics.wavelength_um * 1e-6 * optics.broadening;
        const double rad_per_px = optics.pixel_scale_arcsec / kArcsecPerRadian;
        const double k_per_px = kPi * optics.diameter_m * rad_per_px / lambda_m;
        const double f = optics.broadening;
        double widest = optics.blur_sigma_px * f;
        for (const BlurTerm& t : optics.diffusion) widest = std::max(widest, t.sigma_px * f);
        const auto n_out = static_cast<std::size_t>(std::ceil(max_radius_px / kStepPx)) + 2;
        const auto n_in = n_out + static_cast<std::size_t>(std::ceil(8.0 * widest / kStepPx));
        std::vector<double> airy(n_in);
        for (std::size_t i = 0; i < n_in; ++i)
            airy[i] =
                obscured_airy(k_per_px * static_cast<double>(i) * kStepPx, optics.obscuration);

        // The diffusion terms blur the already blurred pattern, so the pattern is blurred
        // first over the whole input range.
        const std::vector<double> blurred =
            blur_radial(airy, kStepPx, optics.blur_sigma_px * f, n_in);
        double kept = 1.0;
        for (const BlurTerm& t : optics.diffusion) kept -= t.fraction;
        values_.assign(n_out, 0.0);
        for (std::size_t i = 0; i < n_out; ++i) values_[i] = kept * blurred[i];
        for (const BlurTerm& t : optics.diffusion) {
            if (t.fraction <= 0.0) continue;
            const std::vector<double> wide = blur_radial(blurred, kStepPx, t.sigma_px * f, n_out);
            for (std::size_t i = 0; i < n_out; ++i) values_[i] += t.fraction * wide[i];
        }
        apply_shift(optics.shift, optics.pixel_scale_arcsec);
    }

    double operator()(double r_px) const {
        const double f = r_px / kStepPx;
        const auto i = static_cast<std::size_t>(f);
        if (i + 1 >= values_.size()) return 0.0;
        const double t = f - static_cast<double>(i);
        return values_[i] + t * (values_[i + 1] - values_[i]);
    }

private:
    // Moves light between the core and a ring of the wings, each scaled in proportion
    // to the light it holds, so the total is unchanged and the rings keep their shape.
    void apply_shift(const RadialShift& shift, double arcsec_per_px) {
        if (shift.fraction == 0.0) return;
        const double core = shift.core_arcsec / arcsec_per_px;
        const double inner = shift.wing_inner_arcsec / arcsec_per_px;
        const double outer = shift.wing_outer_arcsec / arcsec_per_px;
        constexpr double kCoreEdgePx = 0.25, kWingEdgePx = 1.0;
        double core_light = 0.0, wing_light = 0.0, total_light = 0.0;
        for (std::size_t i = 0; i < values_.size(); ++i) {
            const double r = static_cast<double>(i) * kStepPx;
            const double ring = 2.0 * kPi * r * kStepPx * values_[i];
            total_light += ring;
            core_light += ring * window_weight(r, 0.0, core, kCoreEdgePx);
            wing_light += ring * window_weight(r, inner, outer, kWingEdgePx);
        }
        if (core_light <= 0.0 || wing_light <= 0.0) return;
        // The profile is in units of the clear pupil's peak: the star's light is its
        // integral.
        const double moved = shift.fraction * (shift.of_wing_light ? wing_light : total_light);
        for (std::size_t i = 0; i < values_.size(); ++i) {
            const double r = static_cast<double>(i) * kStepPx;
            const double factor = 1.0 -
                                  moved / core_light * window_weight(r, 0.0, core, kCoreEdgePx) +
                                  moved / wing_light * window_weight(r, inner, outer, kWingEdgePx);
            values_[i] *= std::max(0.0, factor);
        }
    }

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
    const double rad_per_px = optics.pixel_scale_arcsec / kArcsecPerRadian;
    const RadialProfile airy(optics, PixelPsf::kCutoffRadiusPx + 1.0);

    // Support legs: they run from the edge of the central obscuration to the rim.
    const double radius_m = 0.5 * optics.diameter_m;
    const double leg_length_m = radius_m * (1.0 - eps);
    const double pupil_area_m2 = kPi * radius_m * radius_m * (1.0 - eps * eps);
    const double leg_peak = std::pow(optics.leg_width_m * leg_length_m / pupil_area_m2, 2);
    const double k_length = kPi * leg_length_m * rad_per_px / lambda_m;
    const double k_width = kPi * optics.leg_width_m * rad_per_px / lambda_m;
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
    // Blur and diffusion of each channel, chosen so that the figures of a centred star
    // (peak fraction, encircled energy at 2 and 3 pixels, noise pixels) fall inside the
    // ranges measured on PSFs stacked from real IRAC frames (see the README). Channels
    // 1 and 2 (InSb) carry a diffusion halo that puts 12-14 per cent of the light beyond
    // 3 pixels; the Si:As arrays of channels 3 and 4 scatter light within the array,
    // which the same kind of term stands for.
    struct Response {
        double blur_sigma_px;
        BlurTerm diffusion[2];
    };
    static constexpr Response kResponse[4] = {
        {0.29, {{0.03, 1.0}, {0.07, 4.0}}},
        {0.24, {{0.0, 1.0}, {0.045, 6.0}}},
        {0.30, {{0.0, 1.0}, {0.08, 5.0}}},
        {0.0, {{0.05, 2.0}, {0.065, 5.0}}},
    };
    const BandConstants& bc = band_constants(band);
    const Response& response = kResponse[band - 1];
    Optics optics;
    optics.wavelength_um = bc.wavelength_um;
    optics.pixel_scale_arcsec = bc.pixel_scale_arcsec;
    optics.broadening = broadening;
    optics.blur_sigma_px = response.blur_sigma_px;
    optics.diffusion[0] = response.diffusion[0];
    optics.diffusion[1] = response.diffusion[1];
    return optics;
}

RadialShift irac_radial_shift(int band, double amount) {
    // Both differences are stated as a share of the light the model holds in the wing
    // ring: stacked real stars show 10-13 per cent more light at 3-15 arcsec than an
    // instrument team's model of channels 1 and 2, taken from within 1 arcsec, and half
    // the model's light at 6-15 arcsec in channel 4. (As a share of the whole star's
    // light the first would nearly double the ring and put a repair scaled on it some
    // 100 per cent off, where repairs with such models are found 9-18 per cent off.)
    RadialShift shift;
    shift.of_wing_light = true;
    if (band == 4) {
        // Negative: from the wings towards the core.
        shift.wing_inner_arcsec = 6.0;
        shift.fraction = -0.5 * amount;
        return shift;
    }
    shift.fraction = (band == 3 ? 0.0575 : 0.115) * amount;
    return shift;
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
    const double symmetric = bottom + ty * (top - bottom);
    return structure_.empty() ? symmetric : symmetric + structure_change(dx, dy);
}

std::shared_ptr<const PixelPsf> pixel_psf(int band, double broadening, double radial_amount) {
    static std::mutex mutex;
    using Key = std::tuple<int, long long, long long>;
    static std::map<Key, std::shared_ptr<const PixelPsf>> cache;
    const Key key{band, std::llround(broadening * 1e9), std::llround(radial_amount * 1e9)};
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(key);
    if (it == cache.end()) {
        Optics optics = irac_optics(band, broadening);
        optics.shift = irac_radial_shift(band, radial_amount);
        it = cache.emplace(key, std::make_shared<const PixelPsf>(optics)).first;
    }
    return it->second;
}

PsfFigures psf_figures(const PixelPsf& psf) {
    PsfFigures figures;
    figures.peak_fraction = psf.peak_fraction();
    double sum = 0.0, sum_squares = 0.0;
    const int reach = PixelPsf::kHalfWidthPx;
    for (int j = -reach; j <= reach; ++j)
        for (int i = -reach; i <= reach; ++i) {
            const double p = psf.fraction(i, j);
            sum += p;
            sum_squares += p * p;
            // Share of the pixel's 9 x 9 sub-points within 2 and 3 pixels.
            const double r = std::hypot(i, j);
            if (r > 3.0 + 0.75) continue;
            int in2 = 0, in3 = 0;
            for (int b = -4; b <= 4; ++b)
                for (int a = -4; a <= 4; ++a) {
                    const double d = std::hypot(i + a / 9.0, j + b / 9.0);
                    in2 += d <= 2.0 ? 1 : 0;
                    in3 += d <= 3.0 ? 1 : 0;
                }
            figures.ee2 += p * in2 / 81.0;
            figures.ee3 += p * in3 / 81.0;
        }
    figures.noise_pixels = sum * sum / sum_squares;
    return figures;
}

double phase_averaged_peak(const PsfImage& image) {
    const int half = image.oversampling / 2;
    double sum = 0.0;
    for (int q = image.centre - half; q <= image.centre + half; ++q)
        for (int p = image.centre - half; p <= image.centre + half; ++p)
            sum += image.values[static_cast<std::size_t>(q - 1) * image.size + (p - 1)];
    return sum;
}

PsfImage oversampled_psf_image(const PixelPsf& psf, int oversampling) {
    if (oversampling < 1 || oversampling > kMaxPsfFileOversampling)
        throw std::invalid_argument("PSF oversampling must be 1 to " +
                                    std::to_string(kMaxPsfFileOversampling));
    // An oversampling that divides the table's 25 steps per pixel takes its points as
    // they are; any other (the 4 times finer files some instrument teams publish)
    // falls between them and is interpolated, as the table's own fraction() does.
    const bool on_table = PixelPsf::kStepsPerPixel % oversampling == 0;
    const int stride = on_table ? PixelPsf::kStepsPerPixel / oversampling : 0;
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
                on_table ? psf.table(std::abs(p - centre) * stride, std::abs(q - centre) * stride)
                         : psf.fraction(static_cast<double>(p - centre) / oversampling,
                                        static_cast<double>(q - centre) / oversampling);
            values[static_cast<std::size_t>(q) * image.size + p] = v;
            sum += v;
        }
    image.values.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        image.values[i] = static_cast<float>(values[i] / sum);
    return image;
}

namespace {

// Points per axis of the structure's table: every 1/25 pixel over +-12 pixels.
constexpr int kStructureSteps = 2 * PixelPsf::kStructureHalfWidthPx * PixelPsf::kStepsPerPixel + 1;

// The azimuthal modulation s(r, theta) of a structured PSF (see PsfStructure), in
// pixels of the channel.
class StructureShape {
public:
    StructureShape(const Optics& optics, const PsfStructure& structure) : structure_(structure) {
        const double lambda_over_d_arcsec =
            optics.wavelength_um * 1e-6 * optics.broadening / optics.diameter_m * kArcsecPerRadian;
        core_px_ = lambda_over_d_arcsec / optics.pixel_scale_arcsec;
        ring_inner_px_ = kLumpInnerArcsec / optics.pixel_scale_arcsec;
        ring_outer_px_ = kLumpOuterArcsec / optics.pixel_scale_arcsec;
        ring_edge_px_ = kLumpEdgeArcsec / optics.pixel_scale_arcsec;
        // The lumps' mean and peak round the circle, so that s has zero mean and the
        // peak reaches 1 + lump_contrast times it.
        constexpr int kSamples = 36000;
        double sum = 0.0;
        for (int i = 0; i < kSamples; ++i) {
            const double g = lumps(2.0 * kPi * i / kSamples);
            sum += g;
            lump_peak_ = std::max(lump_peak_, g);
        }
        lump_mean_ = sum / kSamples;
    }

    double operator()(double x, double y) const {
        const double r = std::hypot(x, y);
        if (r == 0.0) return 0.0;
        const double theta = std::atan2(y, x);
        double s = 0.0;
        if (structure_.core_triangle != 0.0) {
            const double u = (r / core_px_) * (r / core_px_);
            if (u < 50.0)
                s += structure_.core_triangle * u * std::exp(1.0 - u) * std::cos(3.0 * theta);
        }
        if (structure_.lump_contrast != 0.0) {
            const double w = window_weight(r, ring_inner_px_, ring_outer_px_, ring_edge_px_);
            if (w > 0.0)
                s += structure_.lump_contrast * w * (lumps(theta) - lump_mean_) /
                     (lump_peak_ - lump_mean_);
        }
        return s;
    }

private:
    // Six lumps of 7.5 degrees rms at irregular azimuths, none centred on a diffraction
    // spike.
    static double lumps(double theta) {
        static constexpr double kAzimuthsDeg[6] = {17.0, 71.0, 134.0, 196.0, 253.0, 318.0};
        constexpr double kSigma = 7.5 * kPi / 180.0;
        double g = 0.0;
        for (double a : kAzimuthsDeg) {
            double d = std::remainder(theta - a * kPi / 180.0, 2.0 * kPi);
            g += std::exp(-0.5 * d * d / (kSigma * kSigma));
        }
        return g;
    }

    static constexpr double kLumpInnerArcsec = 8.0;
    static constexpr double kLumpOuterArcsec = 12.0;
    static constexpr double kLumpEdgeArcsec = 1.0;

    PsfStructure structure_;
    double core_px_ = 1.0;
    double ring_inner_px_ = 0.0, ring_outer_px_ = 0.0, ring_edge_px_ = 1.0;
    double lump_mean_ = 0.0, lump_peak_ = 0.0;
};

// The structure's change to the pixel PSF on its table (kStructureSteps^2 points, row
// after row, point (k, l) at ((k, l) - 300) / 25 pixels). Each pixel's share of the
// modulated light is the symmetric pixel PSF times the pixel's mean of s weighted by
// the intensity, both as 25 x 25-point sums over the pixel (the midpoint rule of the
// symmetric table). The changes of one pixel phase, summed over the pixels of a star,
// are then brought to exactly 0 (each pixel giving back its share of the rest), so
// the star keeps its flux wherever it falls.
std::vector<float> structure_table(const PixelPsf& symmetric, const PsfStructure& structure) {
    const Optics& optics = symmetric.optics();
    constexpr int s = PixelPsf::kStepsPerPixel;
    constexpr int half = s / 2;
    constexpr int centre = (kStructureSteps - 1) / 2;
    constexpr int fine_half = centre + half;
    constexpr int fine = 2 * fine_half + 1;
    const RadialProfile intensity(optics, std::sqrt(2.0) * fine_half / s + 1.0);
    const StructureShape shape(optics, structure);

    // Prefix sums over the fine grid of I and of I s: P[b][a] sums the points left of
    // and below (a, b).
    const std::size_t width = fine + 1;
    std::vector<double> sum_i(width * width, 0.0), sum_is(width * width, 0.0);
    for (int b = 0; b < fine; ++b)
        for (int a = 0; a < fine; ++a) {
            const double x = static_cast<double>(a - fine_half) / s;
            const double y = static_cast<double>(b - fine_half) / s;
            const double value = intensity(std::hypot(x, y));
            const std::size_t here = (b + 1) * width + (a + 1);
            const std::size_t left = (b + 1) * width + a, below = b * width + (a + 1),
                              corner = b * width + a;
            sum_i[here] = value + sum_i[left] + sum_i[below] - sum_i[corner];
            sum_is[here] = value * shape(x, y) + sum_is[left] + sum_is[below] - sum_is[corner];
        }
    auto box = [&](const std::vector<double>& p, int k, int l) {
        // Fine points k .. k + 24 and l .. l + 24 of the fine grid: the pixel centred on
        // table point (k, l).
        const std::size_t x0 = k, x1 = k + s, y0 = l, y1 = l + s;
        return p[y1 * width + x1] - p[y0 * width + x1] - p[y1 * width + x0] + p[y0 * width + x0];
    };

    std::vector<double> change(static_cast<std::size_t>(kStructureSteps) * kStructureSteps);
    auto symmetric_at = [&](int k, int l) {
        return symmetric.table(std::abs(k - centre), std::abs(l - centre));
    };
    for (int l = 0; l < kStructureSteps; ++l)
        for (int k = 0; k < kStructureSteps; ++k) {
            const double light = box(sum_i, k, l);
            change[static_cast<std::size_t>(l) * kStructureSteps + k] =
                light > 0.0 ? symmetric_at(k, l) * box(sum_is, k, l) / light : 0.0;
        }

    for (int pl = 0; pl < s; ++pl)
        for (int pk = 0; pk < s; ++pk) {
            double rest = 0.0, weight = 0.0;
            for (int l = pl; l < kStructureSteps; l += s)
                for (int k = pk; k < kStructureSteps; k += s) {
                    rest += change[static_cast<std::size_t>(l) * kStructureSteps + k];
                    weight += symmetric_at(k, l);
                }
            for (int l = pl; l < kStructureSteps; l += s)
                for (int k = pk; k < kStructureSteps; k += s)
                    change[static_cast<std::size_t>(l) * kStructureSteps + k] -=
                        rest * symmetric_at(k, l) / weight;
        }
    return std::vector<float>(change.begin(), change.end());
}

}  // namespace

PsfStructure irac_psf_structure(int band, double amount) {
    PsfStructure structure;
    structure.core_triangle = 0.25 * amount;
    structure.lump_contrast = 1.0 * amount;
    static constexpr double kPhaseSlope[4] = {0.060, 0.048, 0.0, 0.0};
    structure.phase_slope = kPhaseSlope[band - 1] * amount;
    return structure;
}

double pixel_phase_response(const PsfStructure& structure, double x, double y) {
    if (structure.phase_slope == 0.0) return 1.0;
    const double p = std::hypot(x - std::round(x), y - std::round(y));
    return 1.0 + structure.phase_slope * (kMeanPixelCentreDistance - p);
}

PixelPsf::PixelPsf(const PixelPsf& symmetric, const PsfStructure& structure)
    : optics_(symmetric.optics_), table_(symmetric.table_) {
    if (structure.shapes()) structure_ = structure_table(symmetric, structure);
}

double PixelPsf::structure_change(double dx, double dy) const {
    constexpr double last = kStructureSteps - 1;
    const double fx = (dx + kStructureHalfWidthPx) * kStepsPerPixel;
    const double fy = (dy + kStructureHalfWidthPx) * kStepsPerPixel;
    if (!(fx >= 0.0 && fx <= last && fy >= 0.0 && fy <= last)) return 0.0;
    int k = static_cast<int>(fx);
    int l = static_cast<int>(fy);
    if (k == kStructureSteps - 1) --k;
    if (l == kStructureSteps - 1) --l;
    const double tx = fx - k;
    const double ty = fy - l;
    const float* p =
        &structure_[static_cast<std::size_t>(l) * kStructureSteps + static_cast<std::size_t>(k)];
    const double bottom = p[0] + tx * (p[1] - p[0]);
    const double top = p[kStructureSteps] + tx * (p[kStructureSteps + 1] - p[kStructureSteps]);
    return bottom + ty * (top - bottom);
}

std::shared_ptr<const PixelPsf> structured_pixel_psf(int band, double broadening,
                                                     double radial_amount,
                                                     double structure_amount) {
    const std::shared_ptr<const PixelPsf> symmetric = pixel_psf(band, broadening, radial_amount);
    static std::mutex mutex;
    using Key = std::tuple<int, long long, long long, long long>;
    static std::map<Key, std::shared_ptr<const PixelPsf>> cache;
    const Key key{band, std::llround(broadening * 1e9), std::llround(radial_amount * 1e9),
                  std::llround(structure_amount * 1e9)};
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache
                 .emplace(key, std::make_shared<const PixelPsf>(
                                   *symmetric, irac_psf_structure(band, structure_amount)))
                 .first;
    return it->second;
}

}  // namespace pixelsalvager::sim
