/*
 * Builds the PSF calibration section of the HTML report: a status paragraph, a plot of the
 * correction curve c(r) and a table of its rings. `curve_axes` picks the plot's ranges from the
 * rings, `curve_plot` draws into an RGB image through a small `Canvas`, and
 * `calibration_section_html` embeds that image as a PNG data URI above the table. The same axes
 * feed both the image and its caption, so the caption's ranges match what is drawn.
 */
#include "report/calibration_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "report/html_report.h"

namespace pixelsalvager {
namespace {

// Inner margin of the plot, pixels: room for the caps and squares at the edges.
constexpr int kMargin = 8;
// Half-size of a ring's square and its error bar's cap, pixels.
constexpr int kMarker = 3;
// Fraction of the c range added above and below; the least range shown (a flat curve
// is drawn on a scale of +-1 %, not blown up to noise).
constexpr float kPad = 0.08f;
constexpr float kMinSpan = 0.02f;

struct Rgb {
    std::uint8_t r, g, b;
};
constexpr Rgb kCurveBlue{31, 119, 180};
constexpr Rgb kFilledOrange{230, 130, 20};
constexpr Rgb kBarGrey{60, 60, 60};
constexpr Rgb kUnitGrey{150, 150, 150};
constexpr Rgb kFrameGrey{190, 190, 190};

// Draws into the caller's image by reference; a point outside the image is dropped, so shapes near
// an edge are drawn in part.
class Canvas {
public:
    explicit Canvas(RgbImage& image) : im_(image) {}
    void put(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= im_.width || y >= im_.height) return;
        // Three bytes per pixel, row by row, with row 0 at the top.
        const std::size_t k = (static_cast<std::size_t>(y) * static_cast<std::size_t>(im_.width) +
                               static_cast<std::size_t>(x)) *
                              3;
        im_.rgb[k] = c.r;
        im_.rgb[k + 1] = c.g;
        im_.rgb[k + 2] = c.b;
    }
    // Bresenham's line; `dash` > 0 leaves gaps of that many pixels every 2 dash.
    void line(int x0, int y0, int x1, int y1, Rgb c, int dash = 0) {
        // Keeping dy negative lets one error term serve all eight directions of a line.
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy, step = 0;
        while (true) {
            // With dash 4, steps 0..3 are drawn and 4..7 skipped, so a line is 4 pixels on, 4 off.
            if (dash == 0 || (step / dash) % 2 == 0) put(x0, y0, c);
            ++step;
            if (x0 == x1 && y0 == y1) break;
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }
    // An unfilled square draws only its border, the pixels where i or j equals ±half.
    void square(int x, int y, int half, Rgb c, bool filled) {
        for (int j = -half; j <= half; ++j)
            for (int i = -half; i <= half; ++i)
                if (filled || std::abs(i) == half || std::abs(j) == half) put(x + i, y + j, c);
    }

private:
    RgbImage& im_;
};

std::string number(float value, const char* format) {
    // Infinities print as "nan" too, so the table never shows "inf".
    if (!std::isfinite(value)) return "nan";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, static_cast<double>(value));
    return buffer;
}

}  // namespace

CurveAxes curve_axes(const CalibrationSummary& cal) {
    CurveAxes axes;
    // With no rings the axes keep their defaults; `curve_plot` then returns an empty image.
    if (cal.rings.empty()) return axes;
    // Starting at 1 keeps the dashed c = 1 line within the y range.
    float lo = 1.0f, hi = 1.0f;
    for (const CalibrationRingRow& r : cal.rings) {
        // A ring with a non-finite c does not widen x_max either.
        if (!std::isfinite(r.c)) continue;
        // A filled ring's error is the scatter of too few stars: its bar may leave the
        // plot rather than flatten the measured curve.
        const float e = r.measured && std::isfinite(r.c_error) ? std::fabs(r.c_error) : 0.0f;
        lo = std::min(lo, r.c - e);
        hi = std::max(hi, r.c + e);
        axes.x_max = std::max(axes.x_max, r.r_outer);
    }
    // A span of 0.995 .. 1.005 is widened about its middle to 0.99 .. 1.01.
    if (hi - lo < kMinSpan) {
        const float mid = 0.5f * (hi + lo);
        lo = mid - 0.5f * kMinSpan;
        hi = mid + 0.5f * kMinSpan;
    }
    // For a span of 0.99 .. 1.01, the pad is 0.0016, giving 0.9884 .. 1.0116.
    const float pad = kPad * (hi - lo);
    axes.y_lo = lo - pad;
    axes.y_hi = hi + pad;
    return axes;
}

RgbImage curve_plot(const CalibrationSummary& cal, const CurveAxes& axes) {
    RgbImage image;
    if (cal.rings.empty()) return image;
    image.width = kCurvePlotWidth;
    image.height = kCurvePlotHeight;
    // Every byte 255: a white background.
    image.rgb.assign(static_cast<std::size_t>(image.width) * image.height * 3, 255);
    Canvas canvas(image);
    // w and h are the drawable extent between the margins, so r = x_max maps to column kMargin +
    // w.
    const int w = image.width - 1 - 2 * kMargin, h = image.height - 1 - 2 * kMargin;
    const auto px = [&](float r) {
        return kMargin + static_cast<int>(std::lround(r / axes.x_max * static_cast<float>(w)));
    };
    const auto py = [&](float c) {
        // t is 0 at y_hi (the top) and 1 at y_lo. The clamp lets an off-range point or bar end
        // land at most a tenth of h past the plot area; `put` drops any part that leaves the
        // image.
        const float t = (axes.y_hi - c) / (axes.y_hi - axes.y_lo);
        return kMargin + static_cast<int>(std::lround(std::clamp(t, -0.1f, 1.1f) * h));
    };
    const int right = image.width - 1, bottom = image.height - 1;
    canvas.line(0, 0, right, 0, kFrameGrey);
    canvas.line(0, bottom, right, bottom, kFrameGrey);
    canvas.line(0, 0, 0, bottom, kFrameGrey);
    canvas.line(right, 0, right, bottom, kFrameGrey);
    canvas.line(1, py(1.0f), right - 1, py(1.0f), kUnitGrey, 4);

    // Rings are joined in list order, each consecutive pair by one segment.
    for (std::size_t k = 1; k < cal.rings.size(); ++k) {
        const CalibrationRingRow& a = cal.rings[k - 1];
        const CalibrationRingRow& b = cal.rings[k];
        canvas.line(px(a.r_mean), py(a.c), px(b.r_mean), py(b.c), kCurveBlue);
    }
    for (const CalibrationRingRow& r : cal.rings) {
        const int x = px(r.r_mean);
        // A NaN or zero error draws no bar.
        if (r.c_error > 0) {
            const int top = py(r.c + r.c_error), low = py(r.c - r.c_error);
            canvas.line(x, top, x, low, kBarGrey);
            canvas.line(x - kMarker, top, x + kMarker, top, kBarGrey);
            canvas.line(x - kMarker, low, x + kMarker, low, kBarGrey);
        }
        // Measured rings are filled blue squares; rings filled in from neighbours are hollow
        // orange ones.
        canvas.square(x, py(r.c), kMarker, r.measured ? kCurveBlue : kFilledOrange, r.measured);
    }
    return image;
}

std::string calibration_section_html(const CalibrationSummary& cal) {
    // The data attributes carry the applied flag, star count and ring count in machine-readable
    // form.
    std::string html = "<section id=\"psf-calibration\" data-applied=\"" +
                       std::string(cal.applied ? "true" : "false") + "\" data-stars=\"" +
                       std::to_string(cal.calibration_stars) + "\" data-rings=\"" +
                       std::to_string(cal.rings.size()) + "\">\n<h2>PSF calibration</h2>\n";
    const std::string stars = std::to_string(cal.calibration_stars) + " calibration star" +
                              (cal.calibration_stars == 1 ? "" : "s");
    std::string what;
    // Only "frame" marks a curve measured on this frame; any other source is shown as text and so
    // is HTML-escaped.
    if (cal.source == "frame")
        what =
            "measured on this frame's " + stars +
            (cal.chosen_stars >= 0 ? " (of " + std::to_string(cal.chosen_stars) + " chosen)" : "");
    else
        what = "read from " + html_escaped(cal.source) + " (" + stars + ")";
    html += "<p class=\"summary\" id=\"calibration-status\">";
    html += cal.applied ? "Correction applied: the PSF the repair scales was " + what + "."
                        : "No correction applied: " + html_escaped(cal.reason) + " (" + what +
                              "; a curve needs " + std::to_string(cal.min_stars) + ").";
    html += "</p>\n";
    // Without rings the section ends after the status, with no figure or table.
    if (cal.rings.empty()) return html + "</section>\n";

    const CurveAxes axes = curve_axes(cal);
    const RgbImage plot = curve_plot(cal, axes);
    html += "<figure class=\"curve\"><img alt=\"PSF correction curve\" width=\"" +
            std::to_string(plot.width) + "\" height=\"" + std::to_string(plot.height) +
            "\" src=\"" + png_data_uri(plot) +
            "\"><figcaption>c(r), star light over PSF model light, against radius: r from 0 to " +
            number(axes.x_max, "%.0f") + " pixels (left to right), c from " +
            number(axes.y_lo, "%.3f") + " to " + number(axes.y_hi, "%.3f") +
            " (bottom to top); dashed: c = 1. Bars: the error from the scatter over the stars; "
            "hollow orange: a ring filled in from its neighbours. Core factor " +
            number(cal.core_factor, "%.4f") + " &plusmn; " + number(cal.core_error, "%.4f") +
            ".</figcaption></figure>\n";
    html +=
        "<table class=\"curve\"><thead><tr><th>r inner</th><th>r outer</th><th>r mean</th>"
        "<th>c</th><th>error</th><th>stars</th><th></th></tr></thead><tbody>\n";
    for (const CalibrationRingRow& r : cal.rings)
        html += "<tr><td>" + number(r.r_inner, "%.2f") + "</td><td>" + number(r.r_outer, "%.2f") +
                "</td><td>" + number(r.r_mean, "%.2f") + "</td><td>" + number(r.c, "%.4f") +
                "</td><td>" + number(r.c_error, "%.4f") + "</td><td>" + std::to_string(r.n_stars) +
                "</td><td>" + (r.measured ? "" : "filled") + "</td></tr>\n";
    return html + "</tbody></table>\n</section>\n";
}

}  // namespace pixelsalvager
