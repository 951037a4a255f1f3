#include "repair/fit_acceptance.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/ieee_quotient.h"
#include "base/number_format.h"
#include "stats/clipped_stats.h"
#include "stats/histogram_stats.h"

namespace pixelsalvager {
namespace {

// The residual image is the star-to-PSF ratio divided by the scale, so a star that
// follows the PSF gives values near 1 everywhere. Values at or below 0 are unmeasured
// pixels (-999) or noise, values of 9 and more are cosmic rays or neighbours; neither
// says anything about the fit.
constexpr float kResidualLow = 0.0f;
constexpr float kResidualHigh = 9.0f;
// vecstats: a first window of 0 to 5 around the expected 1, then 7 clipping passes.
constexpr int kResidualPasses = 7;
constexpr float kResidualFirstLow = 0.0f;
constexpr float kResidualFirstHigh = 5.0f;
// histstats: a window of 10 rms around the clipped median, 5 passes, bins of 0.02
// (2 % of the expected ratio, finer than any width that passes the test).
constexpr int kHistPasses = 5;
constexpr double kHistWindowRms = 10.0;
constexpr float kHistBinsize = 0.02f;

const std::string kOffsetText = " position offset from target (BCD units) ";

/// The spread test's quotient, stored as a 32-bit value before it is compared. A zero
/// scale gives an infinity, or NaN for 0 / 0, which compares false and passes.
float spread_quotient(double numerator, float fit_scale) {
    return static_cast<float>(ieee_quotient(numerator, static_cast<double>(fit_scale)));
}

}  // namespace

float residual_hsig(const ImagePlane& ratio_image, int sub_nx, int sub_ny, float fit_scale,
                    Messages& messages, bool verbose) {
    const int nx = std::min(sub_nx, kPlaneDim);
    const int ny = std::min(sub_ny, kPlaneDim);
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(std::max(nx, 0)) *
                   static_cast<std::size_t>(std::max(ny, 0)));
    for (int j = 1; j <= ny; ++j) {
        for (int i = 1; i <= nx; ++i) {
            const float v = ratio_image(i, j) / fit_scale;
            if (v > kResidualLow && v < kResidualHigh) values.push_back(v);
        }
    }
    std::vector<float> work(values.size());

    float lo = kResidualFirstLow;
    float hi = kResidualFirstHigh;
    const VecStats clipped = vecstats(values, work, kResidualPasses, lo, hi);
    if (verbose) {
        if (messages.labelled()) {
            messages.console(free_line("residual image stats: n = " +
                                           std::to_string(values.size()) + ", mean, rms, median =",
                                       {clipped.mean, clipped.rms, clipped.median}));
        } else {
            messages.console("residual image stats");
            messages.console(free_line(" " + std::to_string(values.size()),
                                       {clipped.mean, clipped.rms, clipped.median}));
        }
    }

    // With fewer than three values the clipped results are -9999, which puts the
    // lower limit above the upper one: nothing is accepted and hsig stays 0.
    const double median = clipped.median;
    const double window = kHistWindowRms * static_cast<double>(clipped.rms);
    float hist_lo = static_cast<float>(median - window);
    float hist_hi = static_cast<float>(median + window);
    float binsize = kHistBinsize;
    float hist_median = 0.0f;
    float hsig = 0.0f;
    histstats(values, work, kHistPasses, hist_lo, hist_hi, binsize, hist_median, hsig);
    if (verbose) messages.console(free_line("hsig ", {hsig}));
    return hsig;
}

Rejection judge_fit(const FitResult& fit, float hsig, float fit_sig_threshold,
                    AcceptanceResult& result, Messages& messages, bool verbose) {
    // Residual test. One width at or below the threshold is enough to pass: the two
    // measure the same uniformity in different ways, and a star is only turned down
    // when both agree that it does not follow the PSF.
    result.hsig = std::min(hsig, kSigCap);
    result.fsig = std::min(fit.fsig, kSigCap);
    if (result.hsig > fit_sig_threshold && result.fsig > fit_sig_threshold) {
        if (verbose) {
            const std::initializer_list<float> figures = {result.fsig, result.hsig,
                                                          fit_sig_threshold};
            const RejectionText& text = rejection_text(Rejection::residual);
            messages.console(free_line(std::string(text.console), figures));
            messages.log(free_line(std::string(text.log), figures));
        }
        return Rejection::residual;
    }

    // Position test.
    result.offset_x = fit.fit_x - fit.start_x;
    result.offset_y = fit.fit_y - fit.start_y;
    const std::string offsets_line = free_line(kOffsetText, {result.offset_x, result.offset_y});
    if (verbose) {
        messages.console("");
        messages.console(offsets_line);
        messages.console("");
        messages.log(kOffsetText + format_fixed(result.offset_x, 10, 3) +
                     format_fixed(result.offset_y, 10, 3));
    }
    if (std::fabs(result.offset_x) > kMaxOffsetPx || std::fabs(result.offset_y) > kMaxOffsetPx) {
        if (verbose) {
            const RejectionText& text = rejection_text(Rejection::offset);
            messages.console(offsets_line);
            messages.console(std::string(text.console));
            messages.log(std::string(text.log));
        }
        return Rejection::offset;
    }

    // Spread test: the scale less (and plus) its spread must keep the scale's sign.
    // A quotient that is not a number compares false and passes.
    for (const double sign : {-1.0, 1.0}) {
        const double numerator =
            static_cast<double>(fit.fit_scale) + sign * static_cast<double>(fit.fit_spread);
        const float q = spread_quotient(numerator, fit.fit_scale);
        if (q <= 0.0f) {
            if (verbose)
                messages.log(free_line(std::string(rejection_text(Rejection::spread).log), {q}));
            return Rejection::spread;
        }
    }
    return Rejection::none;
}

AcceptanceResult accept_fit(const AcceptanceInput& input, const FitResult& fit,
                            const AcceptancePlanes& planes, Messages& messages) {
    AcceptanceResult result;
    const auto reject = [&result](Rejection reason) {
        result.rejected = true;
        result.reason = reason;
        result.mask_radius = kRejectMaskRadius;
        return result;
    };

    if (fit.rejected) {
        if (input.verbose) messages.both(std::string(rejection_text(Rejection::no_fit).console));
        return reject(Rejection::no_fit);
    }

    const float hsig = residual_hsig(planes.ratio_image, input.sub_nx, input.sub_ny, fit.fit_scale,
                                     messages, input.verbose);
    const Rejection reason =
        judge_fit(fit, hsig, input.fit_sig_threshold, result, messages, input.verbose);
    if (reason != Rejection::none) return reject(reason);

    const RectifiedCore core =
        rectify_core(fit, input.replace_radius_factor, input.sub_nx, input.sub_ny, planes.psf_grid,
                     planes.fit_data, planes.fit_mask, planes.model_cut, planes.rectify_cut);
    result.replace_radius_px = core.replace_radius_px;
    result.model_peak = core.model_peak;
    if (input.verbose)
        messages.console(free_line("radius to replace with rectify: ",
                                   {core.replace_radius_px + kWriteBackMargin}) +
                         " BCD pixels");

    const CutPeak peak =
        find_cut_peak(planes.rectify_cut, input.sub_nx, input.sub_ny, fit.fit_x, fit.fit_y);
    result.cut_peak_x = peak.x;
    result.cut_peak_y = peak.y;
    return result;
}

WriteBackRegion write_back_region(const AcceptanceInput& input, const AcceptanceResult& result) {
    return {input.cutout_bounds, input.sub_nx,      input.sub_ny,
            result.cut_peak_x,   result.cut_peak_y, result.replace_radius_px,
            input.star_sky,      input.band};
}

}  // namespace pixelsalvager
