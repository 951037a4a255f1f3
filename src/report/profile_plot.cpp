/*
 * Builds one star's radial-profile plot as a single SVG string. profile_svg first sets the radius
 * range from the profile marks. It then scans the before, model and repaired pictures within that
 * range for the brightest and faintest positive values, which fix the logarithmic value axis. Axes
 * then places every later element. After the frame and ticks come one dot per before pixel, one
 * per pixel the repair changed, the model's mean per half-pixel ring as a line, the marked radii
 * as labelled vertical lines, and a key.
 */
#include "report/profile_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace pixelsalvager {
namespace {

// Plot margins, CSS pixels: room for the title above, the tick labels and axis titles
// to the left and below.
constexpr double kLeft = 52, kRight = 12, kTop = 24, kBottom = 38;
// Decades shown below the brightest value: the fitted wing lies two to four decades
// under a saturated star's model peak, the sky noise below that.
constexpr double kMaxDecades = 5.0;
// The radius axis reaches this far past the wing's outer radius.
constexpr double kRadiusMargin = 1.15;
// Width of the rings the model's mean is taken over, pixels.
constexpr double kModelRing = 0.5;

// Every coordinate and tick position passes through here, so the SVG carries one decimal place,
// which is enough at CSS-pixel resolution.
std::string num(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", v);
    return buffer;
}

// The defaults only keep the struct usable; profile_svg replaces all three before any drawing.
struct Axes {
    double r_max = 1, log_lo = 0, log_hi = 1;
    // Radius maps linearly across the 316-pixel-wide plot area, so r = 10 with r_max = 20 lands at
    // 52 + 0.5 * 316 = 210.
    double x(double r) const { return kLeft + r / r_max * (kProfileWidth - kLeft - kRight); }
    double y(double value) const {
        // t is 0 at the bottom decade and 1 at the top. For example, log_lo = -1, log_hi = 4 and
        // value 100 give t = 0.6, so y = 24 + 0.4 * 188 = 99.2.
        const double t = (std::log10(value) - log_lo) / (log_hi - log_lo);
        return kTop + (1.0 - t) * (kProfileHeight - kTop - kBottom);
    }
    bool shows(double r, double value) const {
        // The value > 0 test comes first, so log10 never sees zero, a negative value or NaN.
        // Nothing exceeds log_hi, because the peak was taken over the same pictures and radius
        // range.
        return r <= r_max && value > 0 && std::log10(value) >= log_lo;
    }
};

// Picture pixel (i, j) sits at cut-out position (i + 1, j + 1), and the fitted centre counts from
// 1. So pixel (0, 0) with centre (1, 1) is at radius 0.
double radius_of(const ProfileMarks& m, int i, int j) {  // 0-based picture pixel
    return std::hypot(i + 1 - static_cast<double>(m.centre_x),
                      j + 1 - static_cast<double>(m.centre_y));
}

std::string vertical(const Axes& a, double r, const char* css, const char* label, int row) {
    // A radius that is zero, negative, NaN or past the axis draws nothing. The row lowers the
    // label 10 pixels per step so the core and replaced labels clear the wing labels on row 0.
    if (!(r > 0) || r > a.r_max) return "";
    const double x = a.x(r);
    return "<line class=\"" + std::string(css) + "\" x1=\"" + num(x) + "\" x2=\"" + num(x) +
           "\" y1=\"" + num(kTop) + "\" y2=\"" + num(kProfileHeight - kBottom) +
           "\"/><text class=\"" + css + "\" x=\"" + num(x + 2) + "\" y=\"" +
           num(kTop + 10 + 10 * row) + "\">" + label + "</text>";
}

}  // namespace

std::string profile_svg(const StarPictures& p, int star) {
    // Without profile marks or a before picture there is nothing to centre on or plot.
    if (!p.profile || p.before.empty()) return "";
    const ProfileMarks& m = *p.profile;
    Axes a;
    // The axis covers the wing plus 15 % but always reaches past the replaced core. For example,
    // wing_outer 20 and replace_radius 6 give max(23, 8, 3) = 23.
    a.r_max = std::max({static_cast<double>(m.wing_outer) * kRadiusMargin,
                        static_cast<double>(m.replace_radius) + 2.0, 3.0});
    // faintest = 0 means "none yet": the first positive value seen takes its place.
    double peak = 0, faintest = 0;
    // An empty picture has nx or ny at most 0, so its loops do not run.
    for (const FloatImage* image : {&p.before, &p.model, &p.repaired})
        for (int j = 0; j < image->ny; ++j)
            for (int i = 0; i < image->nx; ++i) {
                const double v = image->at(i, j);
                // Non-positive and NaN values cannot go on a log axis.
                if (!(v > 0) || radius_of(m, i, j) > a.r_max) continue;
                peak = std::max(peak, v);
                faintest = faintest > 0 ? std::min(faintest, v) : v;
            }
    if (!(peak > 0)) return "";
    // The axis spans whole decades. Peak 3200 and faintest 0.02 give log_hi = 4 and floor(-1.7) =
    // -2, which the five-decade limit raises to -1.
    a.log_hi = std::ceil(std::log10(peak));
    a.log_lo = std::max(a.log_hi - kMaxDecades, std::floor(std::log10(faintest)));
    // If every value equals one power of ten, both ends meet, and y would divide by zero.
    if (a.log_lo >= a.log_hi) a.log_lo = a.log_hi - 1;

    std::string svg =
        "<svg class=\"profile\" data-star=\"" + std::to_string(star) + "\" width=\"" +
        std::to_string(kProfileWidth) + "\" height=\"" + std::to_string(kProfileHeight) +
        "\" viewBox=\"0 0 " + std::to_string(kProfileWidth) + " " + std::to_string(kProfileHeight) +
        "\" role=\"img\"><title>star " + std::to_string(star) + ": radial profile</title>";
    svg += "<text class=\"title\" x=\"" + num(kLeft) + "\" y=\"14\">radial profile</text>";
    // Axes, decade ticks and radius ticks every 5 pixels.
    const double x0 = kLeft, x1 = kProfileWidth - kRight, y0 = kTop, y1 = kProfileHeight - kBottom;
    svg += "<rect class=\"frame\" x=\"" + num(x0) + "\" y=\"" + num(y0) + "\" width=\"" +
           num(x1 - x0) + "\" height=\"" + num(y1 - y0) + "\"/>";
    // The small tolerance keeps the top decade from being lost to rounding in the repeated
    // addition.
    for (double d = a.log_lo; d <= a.log_hi + 1e-9; d += 1.0) {
        const double y = a.y(std::pow(10.0, d));
        svg += "<line class=\"tick\" x1=\"" + num(x0 - 4) + "\" x2=\"" + num(x0) + "\" y1=\"" +
               num(y) + "\" y2=\"" + num(y) + "\"/><text class=\"tick\" x=\"" + num(x0 - 6) +
               "\" y=\"" + num(y + 3) + "\" text-anchor=\"end\">1e" +
               std::to_string(static_cast<int>(d)) + "</text>";
    }
    // Radius ticks fall at multiples of 5, starting on the left frame edge.
    for (int r = 0; r <= a.r_max; r += 5) {
        const double x = a.x(r);
        svg += "<line class=\"tick\" x1=\"" + num(x) + "\" x2=\"" + num(x) + "\" y1=\"" + num(y1) +
               "\" y2=\"" + num(y1 + 4) + "\"/><text class=\"tick\" x=\"" + num(x) + "\" y=\"" +
               num(y1 + 14) + "\" text-anchor=\"middle\">" + std::to_string(r) + "</text>";
    }
    svg += "<text class=\"axis\" x=\"" + num((x0 + x1) / 2) + "\" y=\"" +
           num(kProfileHeight - 4.0) +
           "\" text-anchor=\"middle\">distance from the fitted centre (pixels)</text>";
    svg += "<text class=\"axis\" transform=\"translate(12," + num((y0 + y1) / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">MJy/sr</text>";

    // The data before the repair, and after it where the repair changed a pixel.
    std::string before = "<g class=\"before\">", after = "<g class=\"after\">";
    // There is one bin per half pixel up to r_max. Index floor(r / 0.5) for r ≤ r_max is at most
    // the last bin, e.g. 46 of 47 for r_max = 23.
    std::vector<double> ring_sum(static_cast<std::size_t>(a.r_max / kModelRing) + 1, 0.0);
    std::vector<int> ring_n(ring_sum.size(), 0);
    // The model and repaired pictures are read at the before picture's indices, so when not empty
    // they must be at least its size.
    for (int j = 0; j < p.before.ny; ++j)
        for (int i = 0; i < p.before.nx; ++i) {
            const double r = radius_of(m, i, j);
            const double b = p.before.at(i, j);
            if (a.shows(r, b))
                before +=
                    "<circle cx=\"" + num(a.x(r)) + "\" cy=\"" + num(a.y(b)) + "\" r=\"1.2\"/>";
            if (!p.repaired.empty()) {
                const double v = p.repaired.at(i, j);
                // Only pixels the repair changed get a second dot.
                if (!(v == b) && a.shows(r, v))
                    after +=
                        "<circle cx=\"" + num(a.x(r)) + "\" cy=\"" + num(a.y(v)) + "\" r=\"1.4\"/>";
            }
            // Non-finite model pixels stay out of the ring means. Non-positive ones count and can
            // pull a mean to zero, which then drops that ring from the line.
            if (!p.model.empty() && r <= a.r_max && std::isfinite(p.model.at(i, j))) {
                const auto k = static_cast<std::size_t>(r / kModelRing);
                ring_sum[k] += p.model.at(i, j);
                ++ring_n[k];
            }
        }
    // The before group is written first, so the after dots paint on top of it.
    svg += before + "</g>" + after + "</g>";
    std::string line;
    for (std::size_t k = 0; k < ring_sum.size(); ++k) {
        if (ring_n[k] == 0) continue;
        // Each ring is plotted at its middle radius: ring 3 covers 1.5 to 2 and is drawn at 1.75.
        const double mean = ring_sum[k] / ring_n[k], r = (k + 0.5) * kModelRing;
        if (!a.shows(r, mean)) continue;
        line += (line.empty() ? "" : " ") + num(a.x(r)) + "," + num(a.y(mean));
    }
    if (!line.empty()) svg += "<polyline class=\"model\" points=\"" + line + "\"/>";

    // Both wing lines share label row 0; the core and replaced lines take rows 1 and 2.
    svg += vertical(a, m.wing_inner, "wing", "wing inner", 0);
    svg += vertical(a, m.wing_outer, "wing", "wing outer", 0);
    svg += vertical(a, m.core_radius, "core", "core", 1);
    svg += vertical(a, m.replace_radius, "replaced", "replaced", 2);
    // The key.
    const double kx = x1 - 150, ky = y0 + 8;
    svg += "<g class=\"key\"><circle class=\"kb\" cx=\"" + num(kx) + "\" cy=\"" + num(ky) +
           "\" r=\"2\"/><text x=\"" + num(kx + 6) + "\" y=\"" + num(ky + 3) +
           "\">data before</text><circle class=\"ka\" cx=\"" + num(kx) + "\" cy=\"" + num(ky + 11) +
           "\" r=\"2\"/><text x=\"" + num(kx + 6) + "\" y=\"" + num(ky + 14) +
           "\">after the repair</text><line class=\"model\" x1=\"" + num(kx - 4) + "\" x2=\"" +
           num(kx + 4) + "\" y1=\"" + num(ky + 22) + "\" y2=\"" + num(ky + 22) + "\"/><text x=\"" +
           num(kx + 6) + "\" y=\"" + num(ky + 25) + "\">scaled PSF model</text></g>";
    return svg + "</svg>";
}

}  // namespace pixelsalvager
