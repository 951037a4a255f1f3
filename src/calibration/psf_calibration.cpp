#include "calibration/psf_calibration.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>

#include "base/errors.h"
#include "base/input_file.h"
#include "base/messages.h"
#include "base/rounding.h"
#include "repair/cutout.h"
#include "repair/fit_planes.h"
#include "repair/peak_search.h"
#include "repair/pixel_markers.h"
#include "repair/psf_fit.h"
#include "repair/sky_annulus.h"
#include "repair/star_masks.h"

namespace pixelsalvager {
namespace {

// A saturated star's centre: the pixels within this many of its brightest pixel that
// reach this share of it (the bright ring round the crater and the inner wings).
constexpr int kRingHalfBox = 4;
constexpr float kRingLevel = 0.2f;
// A systematic floor on one star's ring ratio (pixel phase, the centring's whole-PSF-
// pixel steps): 1 % of the star's level, added in quadrature to the noise.
constexpr double kRingFloor = 0.01;
// Radius within which a star's level is measured, image pixels.
constexpr float kLevelRadius = 5.0f;
// Largest factor between a star's level and its wing scale: more than any mismatch of
// a PSF model by a few tens of per cent moves between the core and the wings.
constexpr double kLevelAgreement = 1.5;
// Normal-distribution factors: sigma from the median absolute deviation, and the
// error of a median from that of a mean.
constexpr double kMadToSigma = 1.4826;
constexpr double kMedianEfficiency = 1.2533;

double weighted_median(std::vector<std::pair<double, double>> vw) {
    // vw: (value, weight). The value at which the running weight reaches half.
    std::erase_if(vw, [](const auto& p) { return !std::isfinite(p.first) || !(p.second > 0); });
    if (vw.empty()) return std::nan("");
    std::sort(vw.begin(), vw.end());
    double total = 0;
    for (const auto& p : vw) total += p.second;
    double run = 0;
    for (std::size_t k = 0; k < vw.size(); ++k) {
        run += vw[k].second;
        if (run > 0.5 * total) return vw[k].first;
        if (run == 0.5 * total && k + 1 < vw.size()) return 0.5 * (vw[k].first + vw[k + 1].first);
    }
    return vw.back().first;
}

double plain_median(std::vector<double> v) {
    if (v.empty()) return std::nan("");
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Error of a weighted median about `centre`: the weighted median absolute deviation
// (as sigma, times the median's efficiency factor), over the square root of the
// effective number of values (sum w)^2 / sum w^2.
double weighted_median_error(const std::vector<std::pair<double, double>>& vw, double centre) {
    if (vw.size() < 2 || !std::isfinite(centre)) return std::nan("");
    std::vector<std::pair<double, double>> dev;
    double w1 = 0, w2 = 0;
    for (const auto& [v, w] : vw) {
        dev.emplace_back(std::fabs(v - centre), w);
        w1 += w;
        w2 += w * w;
    }
    const double n_eff = w1 * w1 / w2;
    return kMedianEfficiency * kMadToSigma * weighted_median(dev) / std::sqrt(n_eff);
}

bool good_pixel(float v) { return std::isfinite(v) && v > kBadPixelLimit; }

struct Peak {
    int x = 0, y = 0;
    float value = 0;
};

// A star's brightest pixel in the first peak box round (ix, iy), whatever its value;
// x is 0 when the box holds no number.
Peak peak_near(const ImagePlane& image, int nx, int ny, int ix, int iy) {
    const PlanePeak p = brightest_in(image, first_peak_box(ix, iy, nx, ny), kNoFloor);
    return {static_cast<int>(p.x), static_cast<int>(p.y), p.value};
}

// The trial shift, short of the grid's edge (`reach`), at which the PSF best matches a
// calibration star's light within kInnerRadius of its peak pixel `rc1` (least squares
// with a free scale; the first best in raster order). The repair centres a saturated
// star on bright wings to a small part of a pixel; a calibration star's wings are
// faint, and centred on them alone it may land a pixel off, which moves its light
// between the model's inner rings (a core ratio of 0.1 beside rings of 3 and more).
// Its core, which an unsaturated star has, places it as well as a saturated star's
// wings place that one.
struct CorePlacement {
    PsfShift shift;
    double scale = 0;  ///< the least-squares scale there
};
CorePlacement centre_on_core(const ImagePlane& cutout, int nx, int ny, int rc1,
                             const ImagePlane& psf_plane, const PsfModel& psf, int reach) {
    const PsfGridMap map(nx, ny, psf);
    struct Pixel {
        int px, py;
        double v;
    };
    std::vector<Pixel> pixels;
    const int box = static_cast<int>(std::ceil(kInnerRadius));
    for (int j = std::max(1, rc1 - box); j <= std::min(ny, rc1 + box); ++j)
        for (int i = std::max(1, rc1 - box); i <= std::min(nx, rc1 + box); ++i) {
            const float v = cutout(i, j);
            if (!good_pixel(v) ||
                std::hypot(static_cast<float>(i - rc1), static_cast<float>(j - rc1)) > kInnerRadius)
                continue;
            pixels.push_back({map.column_start(i), map.row_start(j), v});
        }
    CorePlacement best;
    double best_residual = std::numeric_limits<double>::infinity();
    for (int sy = -(reach - 1); sy <= reach - 1; ++sy)
        for (int sx = -(reach - 1); sx <= reach - 1; ++sx) {
            double dd = 0, dm = 0, mm = 0;
            for (const Pixel& q : pixels) {
                const double m = psf_block_mean(psf_plane, psf, q.px + sx, q.py + sy);
                if (!(m > 0)) continue;
                dd += q.v * q.v;
                dm += q.v * m;
                mm += m * m;
            }
            if (!(mm > 0)) continue;
            const double residual = dd - dm * dm / mm;
            if (residual < best_residual) {
                best_residual = residual;
                best = {{sx, sy}, dm / mm};
            }
        }
    return best;
}

// The stars' ring ratios combined into a curve: `count[s]` copies of star s (all ones
// for the stars as measured, a bootstrap sample otherwise).
struct RingCombination {
    std::vector<double> c, c_err;
    std::vector<int> n_in;
    int n_wing_stars = 0;
    std::vector<char> level_rings;  ///< the rings that set the saturated stars' levels
    bool well_measured(std::size_t b) const {
        return n_in[b] >= kMinStarsPerRing && c[b] > 0 && std::isfinite(c_err[b]) &&
               c_err[b] <= kMaxRingError * c[b];
    }
};

// `level` holds the calibration stars' levels (not finite for the others). The
// saturated stars are put on the curve's level by the rings `well` names, or by the
// rings this combination measures well when `well` is empty.
RingCombination combine_rings(const std::vector<StarProfile>& profiles, std::vector<double> level,
                              const std::vector<int>& count, std::size_t nrings,
                              const std::vector<char>& well) {
    const std::size_t ns = profiles.size();
    RingCombination out;
    out.c.assign(nrings, std::nan(""));
    out.c_err.assign(nrings, std::nan(""));
    out.n_in.assign(nrings, 0);
    const auto combine = [&] {
        for (std::size_t b = 0; b < nrings; ++b) {
            std::vector<std::pair<double, double>> vw;
            double weight_sum = 0;
            int n = 0;
            for (std::size_t s = 0; s < ns; ++s) {
                if (count[s] == 0) continue;
                // The floor is a share of the star's level, not of its ratio: a ring
                // that lost its light (a wrong fit) must not weigh more for it.
                const double q = profiles[s].ratio[b] / level[s];
                const double e = std::hypot(profiles[s].ratio_error[b] / level[s], kRingFloor);
                if (!std::isfinite(q) || !(e > 0)) continue;
                const double w = count[s] / (e * e);
                vw.emplace_back(q, w);
                weight_sum += w;
                n += count[s];
            }
            out.n_in[b] = n;
            out.c[b] = weighted_median(vw);
            // The error from the stars' scatter about it, weighted as the median is,
            // over the square root of the stars' effective number; never below what
            // their own noise allows (a few stars may agree by chance).
            out.c_err[b] =
                std::max(weighted_median_error(vw, out.c[b]),
                         weight_sum > 0 ? kMedianEfficiency / std::sqrt(weight_sum) : 0.0);
        }
    };
    combine();
    out.level_rings.assign(nrings, 0);
    for (std::size_t b = 0; b < nrings; ++b)
        out.level_rings[b] = well.empty() ? out.well_measured(b) : well[b];
    // The saturated stars' wings, measured far beyond the calibration stars' reach, are
    // put on the curve's level where both measure the same rings, and then join the
    // median of every ring they reach.
    for (std::size_t s = 0; s < ns; ++s) {
        if (!profiles[s].wings_only || count[s] == 0) continue;
        std::vector<std::pair<double, double>> vw;
        for (std::size_t b = 0; b < nrings; ++b) {
            const double r = profiles[s].ratio[b];
            if (!out.level_rings[b] || !std::isfinite(r) || !(r > 0) || !(out.c[b] > 0)) continue;
            const double e = std::hypot(profiles[s].ratio_error[b] / r, out.c_err[b] / out.c[b]);
            vw.emplace_back(r / out.c[b], 1.0 / (e * e + kRingFloor * kRingFloor));
        }
        const double l = weighted_median(vw);
        if (std::isfinite(l) && l > 0) {
            level[s] = l;
            ++out.n_wing_stars;
        }
    }
    if (out.n_wing_stars > 0) combine();
    return out;
}

// Replicates of the bootstrap: enough for the spread of a ring's value to about 5 %.
constexpr int kBootstrapReplicates = 200;
// Its random numbers: a fixed seed, so that a frame's curve is the same in every run.
constexpr std::uint32_t kBootstrapSeed = 20240615u;

// The wing band's value of a combination: the rings' values weighted by `weight` (zero
// outside the band), and the contrast of the inner zone's value c[inner] against it.
struct Contrast {
    double wing = std::nan(""), contrast = std::nan("");
};
Contrast contrast_of(const std::vector<double>& c, const std::vector<double>& weight,
                     std::size_t inner) {
    double sw = 0, swc = 0;
    for (std::size_t b = 0; b < weight.size(); ++b)
        if (weight[b] > 0 && std::isfinite(c[b])) {
            sw += weight[b];
            swc += weight[b] * c[b];
        }
    Contrast out;
    if (!(sw > 0)) return out;
    out.wing = swc / sw;
    if (std::isfinite(c[inner]) && out.wing > 0) out.contrast = c[inner] / out.wing;
    return out;
}

// Half the range between the 16th and 84th percentiles of `v` (one sigma for normal
// errors, not widened by a few wild values); not a number for fewer than half the
// replicates.
double percentile_spread(std::vector<double>& v, int replicates) {
    if (v.size() < static_cast<std::size_t>(replicates / 2)) return std::nan("");
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        return v[static_cast<std::size_t>(std::lround(q * static_cast<double>(v.size() - 1)))];
    };
    return 0.5 * (at(0.8413) - at(0.1587));
}

struct BootstrapSpread {
    std::vector<double> ring;  ///< per ring (the inner zones' entries included)
    double contrast = std::nan("");
};

// Each ring's bootstrap spread, and the contrast's: their values over samples of the
// calibration stars drawn with replacement. The saturated stars stay in every sample:
// their own wings are measured to a per cent, and what is uncertain in them, their
// level, is set anew on each sample's curve, so the samples carry it to the far rings.
// (Three to five of them, a bootstrap over them would be all chance.)
BootstrapSpread bootstrap_spread(const std::vector<StarProfile>& profiles,
                                 const std::vector<double>& level, std::size_t nrings,
                                 const std::vector<char>& well,
                                 const std::vector<double>& wing_weight, std::size_t inner) {
    std::vector<std::size_t> calibration, wings;
    for (std::size_t s = 0; s < profiles.size(); ++s) {
        if (profiles[s].wings_only)
            wings.push_back(s);
        else if (std::isfinite(level[s]))
            calibration.push_back(s);
    }
    std::vector<std::vector<double>> values(nrings);
    std::vector<double> contrasts;
    // std::mt19937's sequence is fixed by the language; the index is taken by modulo
    // (its bias, n / 2^32, is nothing beside the bootstrap's own noise).
    std::mt19937 random(kBootstrapSeed);
    std::vector<int> count(profiles.size());
    for (int k = 0; k < kBootstrapReplicates; ++k) {
        std::fill(count.begin(), count.end(), 0);
        for (std::size_t d = 0; d < calibration.size(); ++d)
            ++count[calibration[random() % calibration.size()]];
        for (const std::size_t s : wings) count[s] = 1;
        const RingCombination rep = combine_rings(profiles, level, count, nrings, well);
        for (std::size_t b = 0; b < nrings; ++b)
            if (std::isfinite(rep.c[b])) values[b].push_back(rep.c[b]);
        const double k_rep = contrast_of(rep.c, wing_weight, inner).contrast;
        if (std::isfinite(k_rep)) contrasts.push_back(k_rep);
    }
    BootstrapSpread out;
    out.ring.assign(nrings, std::nan(""));
    for (std::size_t b = 0; b < nrings; ++b)
        out.ring[b] = percentile_spread(values[b], kBootstrapReplicates);
    out.contrast = percentile_spread(contrasts, kBootstrapReplicates);
    return out;
}

// The light within each of `radii` of the PSF as the measurement sees it: resampled
// onto image pixels (each pixel the mean of a block of PSF pixels, as rescalepsf takes
// it) and counted by the distance of its block's middle from the PSF's centre, summed
// over every placement of the PSF on the pixel grid in whole PSF-pixel steps (the
// stars fall at every phase). `corrected` multiplies each PSF pixel by the curve.
struct EncircledLight {
    std::vector<double> model, corrected;
};
EncircledLight encircled_light(const PsfCalibration& cal, const ImagePlane& psf_plane,
                               const PsfModel& psf, const PsfCentre& centre,
                               const std::vector<float>& radii) {
    EncircledLight out{std::vector<double>(radii.size(), 0.0),
                       std::vector<double>(radii.size(), 0.0)};
    const double scale = psf.psf_scale;
    const int half = static_cast<int>(0.5f * psf.psf_scale);
    const float reach = radii.empty() ? 0.0f : *std::max_element(radii.begin(), radii.end());
    const int pixels = static_cast<int>(std::ceil(reach)) + 1;
    const int steps = std::max(1, static_cast<int>(std::lround(scale)));
    const int x0 = static_cast<int>(std::lround(centre.x - 0.5 * half));
    const int y0 = static_cast<int>(std::lround(centre.y - 0.5 * half));
    for (int oy = 0; oy < steps; ++oy)
        for (int ox = 0; ox < steps; ++ox)
            for (int dj = -pixels; dj <= pixels; ++dj)
                for (int di = -pixels; di <= pixels; ++di) {
                    const int px = x0 + ox + static_cast<int>(std::lround(di * scale));
                    const int py = y0 + oy + static_cast<int>(std::lround(dj * scale));
                    const float r = static_cast<float>(
                        std::hypot(px + 0.5 * half - centre.x, py + 0.5 * half - centre.y) / scale);
                    if (r >= reach) continue;
                    double m = 0, c = 0;
                    for (int j = py; j <= py + half; ++j)
                        for (int i = px; i <= px + half; ++i) {
                            if (i < 1 || j < 1 || i > psf.psf_nx || j > psf.psf_ny) continue;
                            const double v = psf_plane(i, j);
                            m += v;
                            c += v * cal.at(static_cast<float>(
                                         std::hypot(i - centre.x, j - centre.y) / scale));
                        }
                    for (std::size_t k = 0; k < radii.size(); ++k)
                        if (r < radii[k]) {
                            out.model[k] += m;
                            out.corrected[k] += c;
                        }
                }
    return out;
}

// A number for a message: the fewest digits that tell it ("22", "0.25", "4.6e-15").
std::string short_number(double v) {
    std::ostringstream s;
    s.precision(3);
    s << v;
    return s.str();
}

// The weighted sum of squares of a star's ring ratios about `curve` (one value per
// ring) times the star's own best scale. Each ratio weighs by its error, with the
// combination's floor of kRingFloor of the star's level (its wing scale) beside it.
double star_residual(const StarProfile& p, const std::vector<double>& curve) {
    double wrr = 0, wrg = 0, wgg = 0;
    const double floor = kRingFloor * p.fit_scale;
    for (std::size_t b = 0; b < curve.size() && b < p.ratio.size(); ++b) {
        const double r = p.ratio[b], g = curve[b];
        const double e = std::hypot(p.ratio_error[b], floor);
        if (!std::isfinite(r) || !std::isfinite(g) || !(p.model[b] > 0) || !(e > 0)) continue;
        const double w = 1.0 / (e * e);
        wrr += w * r * r;
        wrg += w * r * g;
        wgg += w * g * g;
    }
    return wgg > 0 ? wrr - wrg * wrg / wgg : 0.0;
}

}  // namespace

// The corrected model must describe the stars the curve was measured from better than
// the PSF file as it is: summed over the stars and the curve's measured rings, each
// star on its own best scale (the repair's fit, too, sets each star's scale freely).
void check_curve_on_stars(PsfCalibration& cal, const std::vector<StarProfile>& profiles) {
    cal.residual_uncorrected = cal.residual_corrected = 0;
    std::vector<double> corrected(cal.rings.size()), uncorrected(cal.rings.size());
    for (std::size_t b = 0; b < cal.rings.size(); ++b) {
        const bool use = cal.rings[b].measured;
        corrected[b] = use ? cal.rings[b].c : std::nan("");
        uncorrected[b] = use ? 1.0 : std::nan("");
    }
    for (const StarProfile& p : profiles) {
        cal.residual_uncorrected += star_residual(p, uncorrected);
        cal.residual_corrected += star_residual(p, corrected);
    }
    if (!(cal.residual_corrected < cal.residual_uncorrected))
        cal.refusal =
            "the corrected PSF describes the calibration stars no better than the "
            "PSF file (residual " +
            short_number(cal.residual_corrected) + " against " +
            short_number(cal.residual_uncorrected) + ")";
}

std::size_t supported_rings(const std::vector<float>& edges, const ImagePlane& psf_plane,
                            const PsfModel& psf, const PsfCentre& centre) {
    if (edges.size() < 2) return 0;
    double peak = 0;
    for (int j = 1; j <= psf.psf_ny; ++j)
        for (int i = 1; i <= psf.psf_nx; ++i)
            if (std::isfinite(psf_plane(i, j))) peak = std::max(peak, double(psf_plane(i, j)));
    const std::size_t nrings = edges.size() - 1;
    // Every PSF pixel position within the outer edge, inside the image or not.
    std::vector<long> all(nrings, 0), lit(nrings, 0);
    const double scale = psf.psf_scale;
    const int reach = static_cast<int>(std::ceil(edges.back() * scale)) + 1;
    const int ic = static_cast<int>(std::lround(centre.x)),
              jc = static_cast<int>(std::lround(centre.y));
    for (int j = jc - reach; j <= jc + reach; ++j)
        for (int i = ic - reach; i <= ic + reach; ++i) {
            const float r = static_cast<float>(std::hypot(i - centre.x, j - centre.y) / scale);
            const auto at = std::upper_bound(edges.begin(), edges.end(), r);
            if (at == edges.begin() || at == edges.end()) continue;
            const std::size_t b = static_cast<std::size_t>(at - edges.begin()) - 1;
            ++all[b];
            if (i >= 1 && j >= 1 && i <= psf.psf_nx && j <= psf.psf_ny &&
                psf_plane(i, j) >= kModelFloor * peak && peak > 0)
                ++lit[b];
        }
    std::size_t n = 0;
    while (n < nrings && all[n] > 0 &&
           static_cast<double>(lit[n]) >= kMinSupportedShare * static_cast<double>(all[n]))
        ++n;
    return n;
}

std::string correction_out_of_range(const PsfCalibration& cal) {
    const auto outside = [](double v) {
        return !(v >= 1.0 / kMaxCorrection && v <= kMaxCorrection);
    };
    const std::string range =
        " is outside " + short_number(1.0 / kMaxCorrection) + " to " + short_number(kMaxCorrection);
    if (outside(cal.core_factor)) return "the core factor " + short_number(cal.core_factor) + range;
    for (const CalibrationRing& r : cal.rings)
        if (outside(r.c))
            return "the correction " + short_number(r.c) + " at " + short_number(r.r_inner) + "-" +
                   short_number(r.r_outer) + " pixels" + range;
    return "";
}

float PsfCalibration::at(float r) const {
    if (rings.empty()) return 1.0f;
    if (r <= rings.front().r_mean) return rings.front().c;
    for (std::size_t k = 1; k < rings.size(); ++k) {
        const CalibrationRing& a = rings[k - 1];
        const CalibrationRing& b = rings[k];
        if (r <= b.r_mean) {
            const float t = (r - a.r_mean) / (b.r_mean - a.r_mean);
            return a.c + t * (b.c - a.c);
        }
    }
    return rings.back().c;
}

std::vector<float> ring_edges(float cutout_radius_px) {
    // Fine rings where the core's light changes fast, wider ones in the faint wings.
    static constexpr float kEdges[] = {0.0f,  1.0f,  1.5f,  2.0f,  2.5f,  3.0f,  3.5f,
                                       4.0f,  5.0f,  6.0f,  7.0f,  8.0f,  10.0f, 12.0f,
                                       14.0f, 16.0f, 19.0f, 22.0f, 26.0f, 30.0f};
    std::vector<float> edges;
    for (float e : kEdges)
        if (e <= cutout_radius_px) edges.push_back(e);
    return edges;
}

PsfCentre psf_centre(const ImagePlane& psf_plane, const PsfModel& psf) {
    double s = 0, sx = 0, sy = 0;
    for (int j = 1; j <= psf.psf_ny; ++j)
        for (int i = 1; i <= psf.psf_nx; ++i) {
            const double v = psf_plane(i, j);
            if (!(v > 0)) continue;
            s += v;
            sx += v * i;
            sy += v * j;
        }
    if (!(s > 0)) return {psf.psf_xc, psf.psf_yc};
    return {sx / s, sy / s};
}

std::vector<int> choose_calibration_stars(const ImagePlane& image, const StarList& stars,
                                          const CalibrationSettings& st) {
    std::vector<int> chosen;
    if (!(st.saturation_dn > 0) || !(st.noise > 0)) return chosen;
    const int rc = round_nearest(st.cutout_radius_px);
    for (int k = 0; k < stars.nstars(); ++k) {
        if (stars.star_flag[k] == 1) continue;  // a repair candidate: saturated
        const float x = stars.star_x[k], y = stars.star_y[k];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        const int ix = round_nearest(x), iy = round_nearest(y);
        // The peak may lie kPeakHalfBox from the catalogue position and the cut-out is
        // centred there: the whole cut-out round any such peak lies inside the image.
        if (ix - kPeakHalfBox - rc < 1 || iy - kPeakHalfBox - rc < 1 ||
            ix + kPeakHalfBox + rc > st.nx || iy + kPeakHalfBox + rc > st.ny)
            continue;
        const Peak peak = peak_near(image, st.nx, st.ny, ix, iy);
        if (peak.x == 0 || !std::isfinite(peak.value)) continue;
        if (peak.value * st.dn_per_unit >= kSafeSaturationFraction * st.saturation_dn) continue;
        const std::optional<float> sky =
            annulus_median(image, st.nx, st.ny, static_cast<float>(peak.x),
                           static_cast<float>(peak.y), st.sky_inner_px, st.sky_outer_px);
        if (!sky || (peak.value - *sky) < kMinPeakSnr * st.noise) continue;
        bool clean = true;
        for (int j = peak.y - rc; clean && j <= peak.y + rc; ++j)
            for (int i = peak.x - rc; i <= peak.x + rc; ++i)
                if (!good_pixel(image(i, j))) {
                    clean = false;
                    break;
                }
        if (!clean) continue;
        for (int m = 0; clean && m < stars.nstars(); ++m) {
            if (m == k) continue;
            if (std::hypot(stars.star_x[m] - static_cast<float>(peak.x),
                           stars.star_y[m] - static_cast<float>(peak.y)) <= st.cutout_radius_px &&
                stars.star_kmag[m] < stars.star_kmag[k])
                clean = false;
        }
        if (clean) chosen.push_back(k + 1);
    }
    return chosen;
}

std::vector<int> choose_wing_stars(const StarList& stars, const CalibrationSettings& st) {
    std::vector<int> chosen;
    const int rc = round_nearest(st.cutout_radius_px);
    for (int k = 0; k < stars.nstars(); ++k) {
        if (stars.star_flag[k] != 1) continue;
        const float x = stars.star_x[k], y = stars.star_y[k];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        const int ix = round_nearest(x), iy = round_nearest(y);
        // The centre may lie kPeakHalfBox + kRingHalfBox from the catalogue position.
        const int margin = kPeakHalfBox + kRingHalfBox + rc;
        if (ix - margin < 1 || iy - margin < 1 || ix + margin > st.nx || iy + margin > st.ny)
            continue;
        bool clean = true;
        for (int m = 0; clean && m < stars.nstars(); ++m)
            if (m != k &&
                std::hypot(stars.star_x[m] - x, stars.star_y[m] - y) <= st.cutout_radius_px &&
                stars.star_kmag[m] < stars.star_kmag[k])
                clean = false;
        if (clean) chosen.push_back(k + 1);
    }
    return chosen;
}

std::optional<StarProfile> measure_star(int star, const ImagePlane& image, const StarList& stars,
                                        const ImagePlane& psf_plane, const PsfModel& psf,
                                        const PsfCentre& centre, const CalibrationSettings& st,
                                        CalibrationPlanes& p, bool wings_only) {
    const int k = star - 1;
    Peak peak = peak_near(image, st.nx, st.ny, round_nearest(stars.star_x[k]),
                          round_nearest(stars.star_y[k]));
    if (wings_only) {
        // A saturated star's brightest pixel lies on the rim of its crater: its centre is
        // the light-weighted middle of the bright ring round the peak, which the
        // crater does not move.
        if (peak.x == 0) return std::nullopt;
        double s = 0, sx = 0, sy = 0;
        for (int j = std::max(1, peak.y - kRingHalfBox);
             j <= std::min(st.ny, peak.y + kRingHalfBox); ++j)
            for (int i = std::max(1, peak.x - kRingHalfBox);
                 i <= std::min(st.nx, peak.x + kRingHalfBox); ++i) {
                const float v = image(i, j);
                if (!good_pixel(v) || v < kRingLevel * peak.value) continue;
                s += v;
                sx += v * i;
                sy += v * j;
            }
        if (!(s > 0)) return std::nullopt;
        peak.x = round_nearest(static_cast<float>(sx / s));
        peak.y = round_nearest(static_cast<float>(sy / s));
    }
    // As the star loop works on an unsaturated star: at its brightest pixel.
    const float xpos = static_cast<float>(peak.x), ypos = static_cast<float>(peak.y);
    const std::optional<float> sky =
        annulus_median(image, st.nx, st.ny, xpos, ypos, st.sky_inner_px, st.sky_outer_px);
    if (!sky) return std::nullopt;
    const Cutout cut =
        extract(st.nx, st.ny, image, p.empty_mask, xpos, ypos, st.cutout_radius_px, *sky, p.cutout);
    const int nx = cut.sub_nx, ny = cut.sub_ny;
    const float sub_xc = 0.5f * static_cast<float>(nx), sub_yc = 0.5f * static_cast<float>(ny);

    // The fit planes as the star loop prepares them: bad pixels, neighbours and (channels
    // 3 and 4) the band discs masked.
    copy_to_fit_planes(nx, ny, p.cutout, p.fit_data, p.fit_mask);
    mask_fit_planes(nx, ny, stars, xpos, ypos, sub_xc, sub_yc, st.band, p.fit_data, p.fit_mask);
    // The measured light keeps the core; the fit sees it hidden, as a crater.
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) p.cutout(i, j) = p.fit_data(i, j);
    const int rc1 = cut.sub_nx / 2 + 1;  // the star's own pixel
    if (!wings_only)
        mask_radial(nx, ny, p.fit_data, static_cast<float>(rc1), static_cast<float>(rc1),
                    kSpoiledCoreRadius);

    rescalepsf(nx, ny, p.psf_grid, psf_plane, psf);
    const FitControl control =
        wing_fit_control(st.cutout_radius_px, st.fit_min_snr, st.noise, st.band, true);
    std::ostringstream silent;
    Messages quiet(silent);
    const FitResult fit = findcenterw(nx, ny, control, p.fit_data, psf_plane, psf, p.psf_grid,
                                      p.ratio_image, sub_xc, sub_yc, quiet);
    // A calibration star whose wings are too faint for the fit to find (no ring beyond
    // the hidden core with most of its pixels 3 noise up: the fainter half of the
    // stars chosen) is still measured: its core places it and gives its scale, and its
    // faint rings weigh by their noise in the combination.
    const bool faint_wings = !wings_only && fit.outcome == FitOutcome::no_wing;
    const int reach = grid_half_width(psf.psf_scale);
    if (!faint_wings) {
        if (fit.rejected || fit.outcome != FitOutcome::fitted || !(fit.fit_scale > 0))
            return std::nullopt;
        // The fit must have worked on this star's own wings: the rim next to the hidden
        // core (not a neighbour found by the widening rim search) and a wing annulus
        // that reaches beyond the inner rings.
        if ((!wings_only && fit.rim_radius > kMaxRimRadius) || fit.outer_radius < kMinWingRadius)
            return std::nullopt;
        // A best position at the edge of the grid of trial shifts found no place where
        // the model follows the star (a neighbour or a cosmic ray in its wings).
        if (std::abs(fit.best_shift.x) >= reach || std::abs(fit.best_shift.y) >= reach)
            return std::nullopt;
    }
    PsfShift shift = fit.best_shift;
    float scale = fit.fit_scale;
    if (!wings_only) {
        const CorePlacement core = centre_on_core(p.cutout, nx, ny, rc1, psf_plane, psf, reach);
        // At the edge of the shifts searched, no place matched the core.
        if (!(core.scale > 0) || std::abs(core.shift.x) >= reach - 1 ||
            std::abs(core.shift.y) >= reach - 1)
            return std::nullopt;
        shift = core.shift;
        if (faint_wings) scale = static_cast<float>(core.scale);
        rescalepsf(nx, ny, p.psf_grid, psf_plane, psf, shift);
    }

    // The background came from an annulus at the cut-out's edge, which still holds a
    // little of the star's own light: for a faint star's far wings that is as much as
    // the wings themselves. The model placed and scaled by the fit says how much; it
    // goes back into every pixel (a model error there is a small share of a small
    // correction).
    float own_light = 0;
    {
        std::vector<float> in_annulus;
        for (int j = 1; j <= ny; ++j)
            for (int i = 1; i <= nx; ++i) {
                const float r =
                    std::hypot(static_cast<float>(i - rc1), static_cast<float>(j - rc1));
                if (r >= st.sky_inner_px && r <= st.sky_outer_px && p.psf_grid(i, j) > 0)
                    in_annulus.push_back(p.psf_grid(i, j));
            }
        if (!in_annulus.empty()) {
            auto mid = in_annulus.begin() + static_cast<long>(in_annulus.size() / 2);
            std::nth_element(in_annulus.begin(), mid, in_annulus.end());
            own_light = scale * *mid;
        }
    }

    // Every pixel's radius is its PSF sample's distance from the PSF's centre: the
    // block mean of grid pixel (i, j) starts at column_start(i) + shift and spans
    // half + 1 PSF pixels, so its middle lies half / 2 beyond the start.
    const std::vector<float> edges = ring_edges(st.cutout_radius_px);
    const std::size_t nrings = edges.size() - 1;
    StarProfile prof;
    prof.star = star;
    prof.wings_only = wings_only;
    prof.x = xpos;
    prof.y = ypos;
    prof.fit_scale = scale;
    prof.data.assign(nrings, 0.0);
    prof.model.assign(nrings, 0.0);
    prof.noise.assign(nrings, 0.0);
    prof.radius_sum.assign(nrings, 0.0);
    std::vector<int> npix(nrings, 0);
    std::vector<std::vector<double>> pixel_ratios(nrings);
    int core_pix = 0;
    const PsfGridMap map(nx, ny, psf);
    const double half = static_cast<int>(0.5f * psf.psf_scale);
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            const float m = p.psf_grid(i, j);
            if (!good_pixel(p.cutout(i, j)) || !(m > 0)) continue;
            const double v = static_cast<double>(p.cutout(i, j)) + own_light;
            const double px = map.column_start(i) + shift.x + 0.5 * half;
            const double py = map.row_start(j) + shift.y + 0.5 * half;
            const double r = std::hypot(px - centre.x, py - centre.y) / psf.psf_scale;
            // A saturated star is measured only clear of its crater: a pixel beyond
            // the fit's wing annulus' inner edge and one more pixel.
            if (wings_only && r < fit.rim_radius + 1.0) continue;
            if (r < kSpoiledCoreRadius) {
                prof.core_data += v;
                prof.core_model += m;
                ++core_pix;
            }
            const auto at = std::upper_bound(edges.begin(), edges.end(), static_cast<float>(r));
            if (at == edges.begin() || at == edges.end()) continue;
            const std::size_t b = static_cast<std::size_t>(at - edges.begin()) - 1;
            prof.data[b] += v;
            prof.model[b] += m;
            prof.radius_sum[b] += m * r;
            pixel_ratios[b].push_back(v / m);
            ++npix[b];
        }
    // Within kLevelRadius each ring's ratio is the star's light in it over the model's:
    // the flux ratio the repair's aperture sees (a median of the pixels' ratios would
    // follow the pixel phase of the steep inner rings). Beyond, where the model changes
    // slowly across a ring, the median of the pixels' ratios: a faint star's far wings
    // are no brighter than the light of the faint stars round it, which a sum would
    // count and a median (as the repair's fit takes it) leaves out.
    prof.ratio.assign(nrings, std::nan(""));
    prof.ratio_error.assign(nrings, std::nan(""));
    for (std::size_t b = 0; b < nrings; ++b) {
        prof.noise[b] = st.noise * std::sqrt(static_cast<double>(npix[b]));
        if (!(prof.model[b] > 0)) continue;
        if (edges[b + 1] <= kLevelRadius) {
            prof.ratio[b] = prof.data[b] / prof.model[b];
            prof.ratio_error[b] = prof.noise[b] / prof.model[b];
        } else {
            prof.ratio[b] = plain_median(pixel_ratios[b]);
            prof.ratio_error[b] = kMedianEfficiency * prof.noise[b] / prof.model[b];
            prof.data[b] = prof.ratio[b] * prof.model[b];
        }
    }
    prof.core_noise = st.noise * std::sqrt(static_cast<double>(core_pix));
    return prof;
}

PsfCalibration combine_profiles(const std::vector<StarProfile>& profiles,
                                const std::vector<float>& edges, int band,
                                const ImagePlane& psf_plane, const PsfModel& psf,
                                const PsfCentre& centre) {
    PsfCalibration cal;
    cal.band = band;
    for (const StarProfile& p : profiles) cal.n_stars += p.wings_only ? 0 : 1;
    if (cal.n_stars < kMinCalibrationStars || edges.size() < 2) return cal;
    const std::size_t nrings = edges.size() - 1;
    const std::size_t ns = profiles.size();
    // Only the rings the PSF file holds light in are measured, and the curve ends with
    // them: the stars' light over a model's that holds none is no ratio at all. The
    // stars' levels need the rings within kLevelRadius.
    const std::size_t supported = supported_rings(edges, psf_plane, psf, centre);
    if (edges[supported] < kLevelRadius) {
        cal.refusal = "the PSF file holds light only within " + short_number(edges[supported]) +
                      " pixels of its centre";
        return cal;
    }

    // Each star's level is its light over the model's within kLevelRadius, where every
    // calibration star is measured well and the pixel phase and the centring's steps
    // only move light between rings; the curve is then the weighted median of the
    // stars' ring ratios over their levels. (The constant is free: the repair's scale
    // absorbs it.)
    std::vector<double> level(ns, std::nan(""));
    for (std::size_t s = 0; s < ns; ++s) {
        double d = 0, m = 0;
        for (std::size_t b = 0; b < nrings; ++b)
            if (edges[b + 1] <= kLevelRadius) {
                d += profiles[s].data[b];
                m += profiles[s].model[b];
            }
        // The light near the centre and the fit on the wings must tell the same
        // star: far apart, the star is not what the model describes (a blend, a
        // cosmic ray) and is left out.
        if (profiles[s].wings_only) continue;
        const double scale = profiles[s].fit_scale;
        if (m > 0 && d > 0 && d / m > scale / kLevelAgreement && d / m < scale * kLevelAgreement)
            level[s] = d / m;
    }
    // Only the stars whose level could be measured count.
    cal.n_stars = static_cast<int>(
        std::count_if(level.begin(), level.end(), [](double l) { return std::isfinite(l); }));
    if (cal.n_stars < kMinCalibrationStars) return cal;
    // Two entries beside the rings: each calibration star's light over the model's
    // within kSpoiledCoreRadius and within kInnerRadius. Pixel phase and the centring's
    // steps move light between the inner rings, not out of these discs; and a disc's
    // light is what a crater of its size holds. (A saturated star measures neither.)
    const std::size_t core_entry = nrings, inner_entry = nrings + 1, nentries = nrings + 2;
    std::vector<StarProfile> entries = profiles;
    for (StarProfile& p : entries) {
        double d = 0, m = 0, n2 = 0;
        for (std::size_t b = 0; b < nrings; ++b)
            if (edges[b + 1] <= kInnerRadius) {
                d += p.data[b];
                m += p.model[b];
                n2 += p.noise[b] * p.noise[b];
            }
        const bool core = !p.wings_only && p.core_model > 0;
        const bool inner = !p.wings_only && m > 0;
        p.ratio.push_back(core ? p.core_data / p.core_model : std::nan(""));
        p.ratio_error.push_back(core ? p.core_noise / p.core_model : std::nan(""));
        p.ratio.push_back(inner ? d / m : std::nan(""));
        p.ratio_error.push_back(inner ? std::sqrt(n2) / m : std::nan(""));
        for (std::size_t b = supported; b < nrings; ++b) p.ratio[b] = std::nan("");
    }
    const std::vector<int> ones(ns, 1);
    const RingCombination full = combine_rings(entries, level, ones, nentries, {});
    cal.n_wing_stars = full.n_wing_stars;
    std::vector<double> c = full.c, c_err = full.c_err;
    const std::vector<int>& n_in = full.n_in;

    // The wing band: the rings beyond kInnerRadius that the stars measure well, each
    // weighted as the repair's fit weights its pixels there, by the square root of
    // their signal: the sum of the square roots of the PSF image's pixels in the ring.
    std::vector<double> wing_weight(nentries, 0.0);
    for (int j = 1; j <= psf.psf_ny; ++j)
        for (int i = 1; i <= psf.psf_nx; ++i) {
            const double v = psf_plane(i, j);
            const float r =
                static_cast<float>(std::hypot(i - centre.x, j - centre.y) / psf.psf_scale);
            if (!(v > 0) || r < kInnerRadius) continue;
            const auto at = std::upper_bound(edges.begin(), edges.end(), r);
            if (at == edges.begin() || at == edges.end()) continue;
            wing_weight[static_cast<std::size_t>(at - edges.begin()) - 1] += std::sqrt(v);
        }
    for (std::size_t b = 0; b < nrings; ++b)
        if (!full.well_measured(b)) wing_weight[b] = 0;

    // The scatter of a weighted median over a dozen stars, a few of them bright
    // saturated ones whose level was itself set on the curve, understates the error: a
    // bootstrap over the calibration stars (the rings that set the saturated stars'
    // levels kept) repeats the whole combination, levels included, and its spread is
    // the error where it is larger.
    const BootstrapSpread spread =
        bootstrap_spread(entries, level, nentries, full.level_rings, wing_weight, inner_entry);
    for (std::size_t b = 0; b < nentries; ++b)
        if (std::isfinite(spread.ring[b]) && !(c_err[b] >= spread.ring[b]))
            c_err[b] = spread.ring[b];
    const auto well_measured = [&](std::size_t b) {
        return n_in[b] >= kMinStarsPerRing && c[b] > 0 && std::isfinite(c_err[b]) &&
               c_err[b] <= kMaxRingError * c[b];
    };
    // Rings measured well enough keep their value; the others are filled in.
    cal.rings.resize(nrings);
    for (std::size_t b = 0; b < nrings; ++b) {
        CalibrationRing& ring = cal.rings[b];
        ring.r_inner = edges[b];
        ring.r_outer = edges[b + 1];
        double msum = 0, rsum = 0;
        for (const StarProfile& p : profiles) {
            msum += p.model[b];
            rsum += p.radius_sum[b];
        }
        ring.r_mean =
            msum > 0 ? static_cast<float>(rsum / msum) : 0.5f * (ring.r_inner + ring.r_outer);
        ring.n_stars = n_in[b];
        ring.measured = well_measured(b);
        ring.c = ring.measured ? static_cast<float>(c[b]) : 1.0f;
        ring.c_measured = std::isfinite(c[b]) ? static_cast<float>(c[b]) : 1.0f;
        ring.c_error = std::isfinite(c_err[b]) ? static_cast<float>(c_err[b]) : 0.0f;
        ring.significant =
            ring.measured && std::fabs(ring.c - 1.0f) > kRingSignificance * ring.c_error;
    }
    const bool core_measured = well_measured(core_entry);
    const bool inner_measured = well_measured(inner_entry);
    cal.core_factor = std::isfinite(c[core_entry]) ? static_cast<float>(c[core_entry]) : 1.0f;
    cal.core_error = std::isfinite(c_err[core_entry]) ? static_cast<float>(c_err[core_entry]) : 0;

    // The whole curve against 1, shown beside the decision.
    for (const CalibrationRing& ring : cal.rings)
        if (ring.measured && ring.c_error > 0) {
            const double z = (static_cast<double>(ring.c) - 1.0) / ring.c_error;
            cal.chi_square += z * z;
            ++cal.chi_square_rings;
        }

    // On the stars' own level a PSF file that matches them gives 1 in every ring, and a
    // correction made of noise would only move the repaired cores by it. What moves a
    // repaired core is the light of the crater against the light of the wings on which
    // the fit takes its scale: the decision is that contrast's, against its error. (A
    // ring-by-ring test would cut rings whose errors pixel phase makes anti-correlated,
    // and judge the far rings, where a small bias in the faint wings decides, as much
    // as the wing band.) Once the contrast stands out, every measured ring carries its
    // value: the fit averages their noise over the band.
    std::vector<double> band_weight = wing_weight;
    for (std::size_t b = 0; b < nrings; ++b)
        if (!cal.rings[b].measured) band_weight[b] = 0;
    const Contrast k = contrast_of(c, band_weight, inner_entry);
    if (!inner_measured || !std::isfinite(k.contrast)) {
        cal.rings.clear();  // no inner zone or no wing band: nothing to correct with
        return cal;
    }
    double sw = 0, sw2e2 = 0;
    for (std::size_t b = 0; b < nrings; ++b)
        if (band_weight[b] > 0) {
            sw += band_weight[b];
            sw2e2 += band_weight[b] * band_weight[b] * c_err[b] * c_err[b];
        }
    cal.inner = c[inner_entry];
    cal.inner_error = c_err[inner_entry];
    cal.wing = k.wing;
    cal.wing_error = std::sqrt(sw2e2) / sw;
    cal.contrast = k.contrast;
    cal.contrast_error =
        k.contrast * std::hypot(cal.inner_error / cal.inner, cal.wing_error / cal.wing);
    if (std::isfinite(spread.contrast) && !(cal.contrast_error >= spread.contrast))
        cal.contrast_error = spread.contrast;
    cal.consistent = std::fabs(cal.contrast - 1.0) <= kContrastSignificanceZ * cal.contrast_error;
    if (cal.consistent) {
        for (CalibrationRing& ring : cal.rings) ring.c = 1.0f;
        cal.rings.resize(supported);
        return cal;
    }

    // Where the data are thin: inside the inner zone, the stars' light within
    // kSpoiledCoreRadius or within kInnerRadius (the constraints below then set it);
    // beyond, linear between the nearest measured rings and flat beyond them (a curve
    // never guessed beyond what the stars showed).
    std::vector<std::size_t> good;
    for (std::size_t b = 0; b < nrings; ++b)
        if (cal.rings[b].measured) good.push_back(b);
    if (good.size() < 2) {
        cal.rings.clear();  // nothing to correct with
        return cal;
    }
    for (std::size_t b = 0; b < nrings; ++b) {
        CalibrationRing& ring = cal.rings[b];
        if (ring.measured) continue;
        if (core_measured && ring.r_outer <= kSpoiledCoreRadius) {
            ring.c = static_cast<float>(c[core_entry]);
            continue;
        }
        if (ring.r_outer <= kInnerRadius) {
            ring.c = static_cast<float>(c[inner_entry]);
            continue;
        }
        const auto next = std::lower_bound(good.begin(), good.end(), b);
        if (next == good.begin()) {
            ring.c = cal.rings[good.front()].c;
        } else if (next == good.end()) {
            ring.c = cal.rings[good.back()].c;
        } else {
            const CalibrationRing& a = cal.rings[*(next - 1)];
            const CalibrationRing& z = cal.rings[*next];
            const float t = (ring.r_mean - a.r_mean) / (z.r_mean - a.r_mean);
            ring.c = a.c + t * (z.c - a.c);
        }
    }

    // The corrected PSF holds the stars' light within kSpoiledCoreRadius (the core
    // factor) and within kInnerRadius: the rings of each disc are scaled together to
    // it, keeping their measured shape. The curve is linear between ring radii, so the
    // discs touch each other's edges; a few rounds settle them.
    constexpr int kConstraintRounds = 4;
    const std::vector<float> discs = {kSpoiledCoreRadius, kInnerRadius};
    for (int round = 0; round < kConstraintRounds; ++round) {
        if (core_measured) {
            const EncircledLight e = encircled_light(cal, psf_plane, psf, centre, discs);
            if (e.corrected[0] > 0) {
                const double f = c[core_entry] * e.model[0] / e.corrected[0];
                for (CalibrationRing& ring : cal.rings)
                    if (ring.r_outer <= kSpoiledCoreRadius) ring.c = static_cast<float>(ring.c * f);
            }
        }
        const EncircledLight e = encircled_light(cal, psf_plane, psf, centre, discs);
        const double target = c[inner_entry] * e.model[1];
        // Only the rings between the two discs move when the core is held.
        const float from = core_measured ? kSpoiledCoreRadius : 0.0f;
        const double fixed = core_measured ? e.corrected[0] : 0.0;
        const double moving = e.corrected[1] - fixed;
        if (moving > 0 && target > fixed) {
            const double f = (target - fixed) / moving;
            for (CalibrationRing& ring : cal.rings)
                if (ring.r_inner >= from && ring.r_outer <= kInnerRadius)
                    ring.c = static_cast<float>(ring.c * f);
        }
    }

    // Level: the corrected PSF keeps the uncorrected one's total.
    double total = 0, corrected = 0;
    for (int j = 1; j <= psf.psf_ny; ++j)
        for (int i = 1; i <= psf.psf_nx; ++i) {
            const double v = psf_plane(i, j);
            const float r =
                static_cast<float>(std::hypot(i - centre.x, j - centre.y) / psf.psf_scale);
            total += v;
            corrected += v * cal.at(r);
        }
    if (total > 0 && corrected > 0) {
        const double norm = total / corrected;
        for (CalibrationRing& ring : cal.rings) {
            ring.c = static_cast<float>(ring.c * norm);
            ring.c_measured = static_cast<float>(ring.c_measured * norm);
            ring.c_error = static_cast<float>(ring.c_error * norm);
        }
        cal.core_factor = static_cast<float>(cal.core_factor * norm);
        cal.core_error = static_cast<float>(cal.core_error * norm);
    }
    // Beyond the PSF file's support the curve is flat (its unmeasured rings were filled
    // with the last measured value, which `at` gives beyond the last ring anyway).
    cal.rings.resize(supported);
    cal.refusal = correction_out_of_range(cal);
    if (cal.refusal.empty()) check_curve_on_stars(cal, profiles);
    return cal;
}

double chi_square_limit(int rings) {
    if (rings < 1) return 0;
    const double n = rings;
    const double a = 2.0 / (9.0 * n);
    const double t = 1.0 - a + kCurveSignificanceZ * std::sqrt(a);
    return n * t * t * t;
}

void apply_calibration(const PsfCalibration& cal, ImagePlane& psf_plane, const PsfModel& psf,
                       const PsfCentre& centre) {
    if (cal.rings.empty()) return;
    double total = 0, corrected = 0;
    for (int j = 1; j <= psf.psf_ny; ++j)
        for (int i = 1; i <= psf.psf_nx; ++i) {
            const float r =
                static_cast<float>(std::hypot(i - centre.x, j - centre.y) / psf.psf_scale);
            total += psf_plane(i, j);
            psf_plane(i, j) *= cal.at(r);
            corrected += psf_plane(i, j);
        }
    if (!(total > 0) || !(corrected > 0)) return;
    const float norm = static_cast<float>(total / corrected);
    for (int j = 1; j <= psf.psf_ny; ++j)
        for (int i = 1; i <= psf.psf_nx; ++i) psf_plane(i, j) *= norm;
}

std::vector<std::string> calibration_ecsv(const PsfCalibration& cal) {
    std::vector<std::string> lines = {
        "# %ECSV 1.0",
        "# ---",
        "# datatype:",
        "# - {name: r_inner, unit: pix, datatype: float32}",
        "# - {name: r_outer, unit: pix, datatype: float32}",
        "# - {name: r_mean, unit: pix, datatype: float32}",
        "# - {name: c, datatype: float32, description: star light over PSF model light}",
        "# - {name: c_error, datatype: float32}",
        "# - {name: n_stars, datatype: int32}",
        "# - {name: measured, datatype: bool}",
        "# meta: !!omap",
        "# - {band: " + std::to_string(cal.band) + "}",
        "# - {n_stars: " + std::to_string(cal.n_stars) + "}",
    };
    const auto num = [](double v) {
        std::ostringstream s;
        s.precision(6);
        s << v;
        return s.str();
    };
    lines.push_back("# - {core_factor: " + num(cal.core_factor) + "}");
    lines.push_back("# - {core_error: " + num(cal.core_error) + "}");
    lines.push_back("# schema: astropy-2.0");
    lines.push_back("r_inner r_outer r_mean c c_error n_stars measured");
    for (const CalibrationRing& r : cal.rings)
        lines.push_back(num(r.r_inner) + " " + num(r.r_outer) + " " + num(r.r_mean) + " " +
                        num(r.c) + " " + num(r.c_error) + " " + std::to_string(r.n_stars) + " " +
                        (r.measured ? "True" : "False"));
    return lines;
}

PsfCalibration read_calibration_ecsv(const std::string& path) {
    // Lines of a curve are short; a longer one is not a curve (a file without line ends).
    constexpr std::size_t kMaxLineLength = 4096;
    BoundedLineReader in(open_regular_file(path, "the PSF calibration table"), kMaxLineLength);
    PsfCalibration cal;
    bool header_seen = false, ecsv = false;
    int line_no = 0;
    const auto bad = [&](const std::string& why) {
        return InputError(path + " line " + std::to_string(line_no) + ": " + why);
    };
    const auto meta_value = [](const std::string& line, const std::string& key, double& value) {
        const std::string tag = "{" + key + ": ";
        const auto at = line.find(tag);
        if (at == std::string::npos) return false;
        // The value up to the closing brace, read whole ("nan" included).
        const std::size_t first = at + tag.size();
        const std::size_t last = std::min(line.find('}', first), line.size());
        const auto [ptr, error] = std::from_chars(line.data() + first, line.data() + last, value);
        if (error != std::errc() || ptr != line.data() + last) value = std::nan("");
        return true;
    };
    // A whole number within [lo, hi], read as a double so that no cast overflows.
    const auto whole = [&](double v, double lo, double hi, const std::string& what) {
        if (!(v >= lo && v <= hi) || v != std::floor(v))
            throw bad(what + " must be a whole number from " + short_number(lo) + " to " +
                      short_number(hi));
        return static_cast<int>(v);
    };
    // IRAC's channels, and a count of stars no frame list approaches.
    constexpr double kLastBand = 4, kMaxStars = 1e9;
    for (std::string line;;) {
        const BoundedLineReader::Result got = in.next(line, path);
        if (got == BoundedLineReader::Result::end) break;
        ++line_no;
        if (got == BoundedLineReader::Result::too_long)
            throw bad("longer than " + std::to_string(kMaxLineLength) + " characters");
        if (line.rfind("# %ECSV", 0) == 0) ecsv = true;
        if (!line.empty() && line[0] == '#') {
            double v = 0;
            if (meta_value(line, "band", v)) cal.band = whole(v, 1, kLastBand, "band");
            if (meta_value(line, "n_stars", v)) cal.n_stars = whole(v, 0, kMaxStars, "n_stars");
            if (meta_value(line, "core_factor", v)) {
                if (!(std::isfinite(v) && v > 0)) throw bad("core_factor must be positive");
                cal.core_factor = static_cast<float>(v);
            }
            if (meta_value(line, "core_error", v)) {
                if (!(std::isfinite(v) && v >= 0)) throw bad("core_error must not be negative");
                cal.core_error = static_cast<float>(v);
            }
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (!ecsv) throw bad("not an ECSV table (no \"# %ECSV\" line first)");
        if (!header_seen) {
            if (line.rfind("r_inner r_outer r_mean c c_error n_stars measured", 0) != 0)
                throw bad(
                    "expected the column names r_inner r_outer r_mean c c_error n_stars measured");
            header_seen = true;
            continue;
        }
        // Each value read whole ("nan" and "1e38" included), then checked for range.
        std::istringstream s(line);
        std::vector<std::string> f;
        for (std::string item; f.size() < 8 && s >> item;) f.push_back(item);
        CalibrationRing r;
        double n_stars = 0;
        const auto number = [](const std::string& text, auto& value) {
            const char* end = text.data() + text.size();
            const auto [ptr, error] = std::from_chars(text.data(), end, value);
            return error == std::errc() && ptr == end;
        };
        if (f.size() != 7 || !number(f[0], r.r_inner) || !number(f[1], r.r_outer) ||
            !number(f[2], r.r_mean) || !number(f[3], r.c) || !number(f[4], r.c_error) ||
            !number(f[5], n_stars) || !(f[6] == "True" || f[6] == "False"))
            throw bad("expected seven values: r_inner r_outer r_mean c c_error n_stars measured");
        const std::string& measured = f[6];
        if (!std::isfinite(r.r_inner) || !std::isfinite(r.r_outer) || !(r.r_inner >= 0) ||
            !(r.r_outer > r.r_inner))
            throw bad("a ring needs 0 <= r_inner < r_outer");
        if (!std::isfinite(r.r_mean) || !std::isfinite(r.c) || !(r.c > 0) ||
            (!cal.rings.empty() && !(r.r_mean > cal.rings.back().r_mean)))
            throw bad("the correction must be positive at radii that increase");
        if (!(std::isfinite(r.c_error) && r.c_error >= 0))
            throw bad("c_error must not be negative");
        r.n_stars = whole(n_stars, 0, kMaxStars, "n_stars");
        r.measured = measured == "True";
        if (cal.rings.size() >= static_cast<std::size_t>(kMaxCurveRings))
            throw bad("more than " + std::to_string(kMaxCurveRings) + " rings");
        cal.rings.push_back(r);
    }
    if (cal.rings.size() < 2)
        throw InputError(path + ": the PSF calibration table holds fewer than two radii");
    return cal;
}

}  // namespace pixelsalvager
