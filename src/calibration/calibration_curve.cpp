#include "calibration/calibration_curve.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "base/number_format.h"

namespace pixelsalvager {
namespace {

// A systematic floor on one star's ring ratio (pixel phase, the centring's whole-PSF-
// pixel steps): 1 % of the star's level, added in quadrature to the noise.
constexpr double kRingFloor = 0.01;
// Largest factor between a star's level and its wing scale: more than any mismatch of
// a PSF model by a few tens of per cent moves between the core and the wings.
constexpr double kLevelAgreement = 1.5;
// Normal-distribution factor: sigma from the median absolute deviation.
constexpr double kMadToSigma = 1.4826;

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

}  // namespace pixelsalvager
