/*
 * Builds the quick-look report page as one string and writes it out. report_html assembles the
 * head with the inline style, the run's counts, two whole-frame thumbnails sharing one pair of
 * display limits under an SVG of numbered star circles, the optional calibration section, and one
 * table row per entry from star_row. Each star row turns the cut-out, model, repaired and residual
 * images into PNG data URIs through picture_cell, or explains their absence through absent_text,
 * then lists the entry's figures. write_report builds the whole page before creating the output,
 * and the inline script rewrites the status paragraph once the browser has loaded the pictures.
 */
#include "report/html_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/errors.h"
#include "base/text_product.h"
#include "report/calibration_plot.h"
#include "report/png_image.h"
#include "report/profile_plot.h"

namespace pixelsalvager {
namespace {

// asinh softening of the whole-frame thumbnails: the frame is mostly sky a few
// hundredths of the way up from the low limit, which a strong stretch brings out.
constexpr float kFrameSoftening = 0.01f;
// Of the per-star pictures: the high limit is the model's peak, and the wings the fit
// used lie two to four decades under it. A softening of 1e-4 is linear only in the
// lowest ten-thousandth of the range and logarithmic above, so the cut-out shows four
// decades: the wing out to its outer radius, not only the core.
constexpr float kCutoutSoftening = 0.0001f;
// Display limits of the thumbnails: the low limit just under the sky (the 1st
// percentile of the frame before), the high one at the bright cores after the repair
// (the 99.9th percentile), which the saturated frame before does not reach.
constexpr float kFrameLowQuantile = 0.01f;
constexpr float kFrameHighQuantile = 0.999f;
// Of the cut-outs: low at the 1st percentile of the cut-out before, high at the
// brightest value of the three (the model's peak for a saturated star).
constexpr float kCutoutLowQuantile = 0.01f;
// The residual's symmetric limit: the 95th percentile of |residual|, so that one
// deviant pixel does not wash the rest out.
constexpr float kResidualQuantile = 0.95f;

// NaN is caught first and returned as "nan". With the default %.4g, 1234.567 becomes "1235" and
// 0.000123456 becomes "0.0001235".
std::string number(float value, const char* format = "%.4g") {
    if (std::isnan(value)) return "nan";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, static_cast<double>(value));
    return buffer;
}

// An empty optional prints as an em dash entity, so the figures table shows a dash for anything
// the entry does not hold.
std::string number(const std::optional<float>& value, const char* format = "%.4g") {
    return value ? number(*value, format) : "&mdash;";
}

// `alt`, `limits_text` and `absent_text` go into the page unescaped, so callers pass strings that
// are already valid HTML; `bar_class` picks the CSS gradient, grey or div.
std::string picture_cell(const FloatImage& image, const RgbImage& rgb, const std::string& alt,
                         const std::string& bar_class, const std::string& limits_text,
                         const std::string& absent_text) {
    // render returns a 0 x 0 picture for an empty image, so the two tests normally agree; either
    // one alone shows the absent text.
    if (image.empty() || rgb.width == 0)
        return "<td class=\"pic\"><div class=\"absent\">" + absent_text + "</div></td>";
    return "<td class=\"pic\"><img alt=\"" + alt + "\" width=\"" + std::to_string(rgb.width) +
           "\" height=\"" + std::to_string(rgb.height) + "\" src=\"" + png_data_uri(rgb) +
           "\"><div class=\"bar " + bar_class + "\"></div><div class=\"limits\">" + limits_text +
           "</div></td>";
}

// The .limits flex rule spreads these three spans to the left, centre and right under the colour
// bar.
std::string grey_limits_text(const DisplayLimits& l) {
    return "<span>" + number(l.lo) + "</span><span>asinh, MJy/sr</span><span>" + number(l.hi) +
           "</span>";
}

// Why a star has no picture of a kind.
std::string absent_text(const StarEntry& e, const char* what) {
    // The stage the rejection reached decides the wording; before_peak ignores `what`, so every
    // missing picture of such a star reads the same.
    switch (rejection_text(e.reason).reached) {
        case StarStage::before_peak:
            return std::string("no cut-out: rejected before it was cut out");
        case StarStage::cut_out:
            return std::string("no ") + what + ": rejected before the fit";
        case StarStage::fit_failed:
            return std::string("no ") + what + ": the fit failed";
        case StarStage::fitted:
        case StarStage::accepted:
            break;
    }
    // Reached by the fitted and accepted stages, which break out of the switch.
    return std::string("no ") + what + ": not repaired";
}

// The row carries the outcome as a class for CSS colouring, an id star-N usable as a link anchor,
// and data-star and data-outcome attributes; its seven cells match the seven header columns of
// report_html.
std::string star_row(const StarEntry& e, const StarPictures& p) {
    std::string row = "<tr class=\"star-row " + std::string(e.repaired ? "repaired" : "rejected") +
                      "\" id=\"star-" + std::to_string(e.star) + "\" data-star=\"" +
                      std::to_string(e.star) + "\" data-outcome=\"" +
                      (e.repaired ? "repaired" : "rejected") + "\">";
    row += "<th class=\"num\">" + std::to_string(e.star) + "</th>";

    // The cut-out, model and repair share limits, so their brightness compares.
    const float lo = finite_quantile({&p.before}, kCutoutLowQuantile, 0.0f);
    // q = 1 selects the largest finite value across all three images; lo + 1 is the fallback when
    // none of them holds one.
    const float hi = finite_quantile({&p.before, &p.model, &p.repaired}, 1.0f, lo + 1.0f);
    // Keeps the span positive: if every pixel equals 0.2, lo and hi both come out 0.2 and hi
    // becomes 1.2.
    const DisplayLimits grey{lo, hi > lo ? hi : lo + 1.0f};
    const std::string grey_text = grey_limits_text(grey);
    const std::string id = std::to_string(e.star);
    row += picture_cell(p.before, render_grey(p.before, grey, kCutoutSoftening, kCutoutZoom),
                        "star " + id + " before", "grey", grey_text, absent_text(e, "cut-out"));
    row += picture_cell(p.model, render_grey(p.model, grey, kCutoutSoftening, kCutoutZoom),
                        "star " + id + " model", "grey", grey_text, absent_text(e, "model"));
    row += picture_cell(p.repaired, render_grey(p.repaired, grey, kCutoutSoftening, kCutoutZoom),
                        "star " + id + " repaired", "grey", grey_text,
                        absent_text(e, "repaired cut-out"));

    // The magnitude is taken on a copy so the signed residual stays intact for render_diverging;
    // NaN pixels stay NaN and finite_quantile skips them.
    FloatImage magnitude = p.residual;
    for (float& v : magnitude.values) v = std::fabs(v);
    float limit = finite_quantile({&magnitude}, kResidualQuantile, 1.0f);
    // A residual of all zeros gives a 95th percentile of 0, which falls back to a scale of -1 ..
    // +1 so the colour scale has a positive width.
    if (!(limit > 0.0f)) limit = 1.0f;
    row += picture_cell(
        p.residual, render_diverging(p.residual, limit, kCutoutZoom), "star " + id + " residual",
        "div",
        "<span>" + number(-limit) + "</span><span>MJy/sr</span><span>+" + number(limit) + "</span>",
        absent_text(e, "residual"));

    // The outcome line is "repaired", or "rejected: " followed by the short word for the rejection
    // reason.
    row +=
        "<td class=\"figs\"><p class=\"outcome\">" +
        std::string(e.repaired ? "repaired" : "rejected: " + std::string(reason_word(e.reason))) +
        "</p><table>";
    // Captures `row` by reference, so every call must come between the opening <table> above and
    // the closing </table> below.
    const auto fig = [&](const char* name, const std::string& value) {
        row += std::string("<tr><td>") + name + "</td><td>" + value + "</td></tr>";
    };
    fig("x, y", number(e.x, "%.2f") + ", " + number(e.y, "%.2f"));
    fig("J, K", number(e.jmag, "%.3f") + ", " + number(e.kmag, "%.3f"));
    // An optional bool gives three states: yes, no, or a dash when the entry holds no value.
    fig("saturated", e.saturated ? (*e.saturated ? "yes" : "no") : "&mdash;");
    fig("fit x, y", number(e.fit_x, "%.2f") + ", " + number(e.fit_y, "%.2f"));
    fig("fit_scale", number(e.fit_scale));
    fig("fsig, hsig", number(e.fsig, "%.3f") + ", " + number(e.hsig, "%.3f"));
    fig("radii core, profile, replaced", number(e.core_radius, "%.2f") + ", " +
                                             number(e.profile_radius, "%.2f") + ", " +
                                             number(e.replace_radius, "%.2f"));
    fig("raw flux", number(e.raw_flux) + " &plusmn; " + number(e.raw_flux_err, "%.2g") + " mJy");
    fig("model flux",
        number(e.model_flux) + " &plusmn; " + number(e.model_flux_err, "%.2g") + " mJy");
    fig("rectified flux",
        number(e.rectified_flux) + " &plusmn; " + number(e.rectified_flux_err, "%.2g") + " mJy");
    // This row is left out entirely, not dashed, when the entry has no total error.
    if (e.rectified_flux_err_total)
        fig("its error with the model's",
            "&plusmn; " + number(e.rectified_flux_err_total, "%.2g") + " mJy");
    fig("Pratio, Fratio", number(e.Pratio, "%.3f") + ", " + number(e.Fratio, "%.3f"));
    fig("pixels modified", std::to_string(e.pixels_modified));
    fig("peak before, after", number(e.peak_before) + ", " + number(e.peak_after) + " MJy/sr");
    if (e.core_flux_corrected || e.core_flux_uncorrected)
        fig("core flux corrected, uncorrected",
            number(e.core_flux_corrected) + ", " + number(e.core_flux_uncorrected) + " mJy");
    // Escaped because a name may hold &, < or quotes that would otherwise break the markup.
    if (e.source_name) fig("name", html_escaped(*e.source_name));
    row += "</table></td>";
    // Only repaired stars get a radial profile; the empty cell for rejected ones keeps the row at
    // seven columns.
    row += "<td class=\"plot\">" + (e.repaired ? profile_svg(p, e.star) : std::string()) + "</td>";
    row += "</tr>\n";
    return row;
}

// A thumbnail of the frame with a numbered circle at every star of the loop.
std::string frame_figure(const FloatImage& image, const DisplayLimits& limits,
                         const std::vector<StarEntry>& entries, const std::string& caption) {
    // A missing frame image gives no figure, so the frames div may hold one thumbnail or none.
    if (image.empty()) return "";
    int factor = 1;
    // Only the reduced image is used; the overlay below works in full-frame coordinates whatever
    // `factor` came out.
    const FloatImage reduced = reduce_image(image, kThumbnailSide, factor);
    // Small frames are enlarged by a whole number instead. A 256 x 128 frame keeps factor 1 and
    // gets zoom 2, giving 512 x 256; a 2048 x 1024 frame is reduced by 4 to 512 x 256 and drawn at
    // zoom 1.
    const int zoom = std::max(1, kThumbnailSide / std::max(reduced.nx, reduced.ny));
    const RgbImage rgb = render_grey(reduced, limits, kFrameSoftening, zoom);
    const float nx = static_cast<float>(image.nx), ny = static_cast<float>(image.ny);
    // In frame pixels: pixel (i, j) covers i - 0.5 .. i + 0.5, rows counted upward.
    const float radius = std::max(6.0f, 0.03f * std::max(nx, ny));
    // Radius and label size grow with the longer side but have floors. A 2048-pixel side gives
    // radius 61.44 and size 81.92; below 200 pixels both stay at 6 and 8.
    const float text_size = std::max(8.0f, 0.04f * std::max(nx, ny));
    // The viewBox is in full-frame pixels, and preserveAspectRatio none stretches it over the
    // thumbnail's box, so the circles line up for any reduction and zoom.
    std::string svg = "<svg viewBox=\"0 0 " + number(nx, "%.0f") + " " + number(ny, "%.0f") +
                      "\" preserveAspectRatio=\"none\">";
    for (const StarEntry& e : entries) {
        // SVG y grows downward while frame rows count upward, hence the flip: x = 1 lands at 0.5
        // and y = 1 at ny - 0.5, the centre of the bottom-left viewBox cell.
        const float cx = e.x - 0.5f, cy = ny - e.y + 0.5f;
        const char* colour = e.repaired ? "#2ecc40" : "#ff4136";
        svg += "<circle cx=\"" + number(cx, "%.2f") + "\" cy=\"" + number(cy, "%.2f") + "\" r=\"" +
               number(radius, "%.2f") + "\" stroke=\"" + colour + "\"/>";
        // The number sits at the upper right corner of the circle's bounding box, in the circle's
        // colour.
        svg += "<text x=\"" + number(cx + radius, "%.2f") + "\" y=\"" +
               number(cy - radius, "%.2f") + "\" font-size=\"" + number(text_size, "%.1f") +
               "\" fill=\"" + colour + "\">" + std::to_string(e.star) + "</text>";
    }
    svg += "</svg>";
    return "<figure><div class=\"thumb\" style=\"width:" + std::to_string(rgb.width) +
           "px;height:" + std::to_string(rgb.height) + "px\"><img alt=\"frame " + caption +
           "\" width=\"" + std::to_string(rgb.width) + "\" height=\"" + std::to_string(rgb.height) +
           "\" src=\"" + png_data_uri(rgb) + "\">" + svg + "</div><figcaption>" + caption +
           "</figcaption></figure>";
}

// .thumb stacks the frame PNG and its SVG overlay at the same size, and image-rendering: pixelated
// keeps enlarged pixels as sharp blocks; the svg.profile and curve rules style markup built by
// profile_svg and the calibration section.
constexpr const char* kStyle = R"(<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; background: #fafafa; }
h1 { font-size: 1.4em; margin-bottom: 0.2em; }
.summary { font-size: 1.1em; }
.meta { color: #666; font-size: 0.9em; }
.frames { display: flex; gap: 1.5em; flex-wrap: wrap; align-items: flex-start; }
.thumb { position: relative; }
.thumb img, .thumb svg { position: absolute; left: 0; top: 0; width: 100%; height: 100%;
  image-rendering: pixelated; }
.thumb svg circle { fill: none; stroke-width: 1.5px; vector-effect: non-scaling-stroke; }
.thumb svg text { font-weight: bold; }
figure { margin: 0; } figcaption { text-align: center; margin-top: 0.3em; }
table.stars { border-collapse: collapse; margin-top: 1.5em; }
table.stars > thead th { text-align: left; padding: 0.3em 0.6em; border-bottom: 2px solid #999; }
tr.star-row > td, tr.star-row > th { vertical-align: top; padding: 0.5em 0.6em;
  border-bottom: 1px solid #ccc; }
tr.star-row > th.num { font-size: 1.3em; }
tr.repaired > th.num { color: #1a8f2a; } tr.rejected > th.num { color: #d0302a; }
td.pic img { display: block; image-rendering: pixelated; }
.bar { height: 8px; margin-top: 3px; }
.bar.grey { background: linear-gradient(to right, #000, #fff); }
.bar.div { background: linear-gradient(to right, #00f, #fff, #f00); }
.limits { display: flex; justify-content: space-between; font-size: 0.75em; gap: 0.5em; }
.absent { width: 10em; color: #888; font-style: italic; }
td.figs table td { padding: 0 0.5em 0 0; font-size: 0.85em; }
td.figs .outcome { font-weight: bold; margin: 0 0 0.3em 0; }
tr.rejected td.figs .outcome { color: #d0302a; } tr.repaired td.figs .outcome { color: #1a8f2a; }
.legend { font-size: 0.85em; color: #555; }
#status { display: none; }
svg.profile { display: block; background: #fff; border: 1px solid #ddd; font-size: 10px; }
svg.profile .title { font-size: 12px; font-weight: bold; }
svg.profile rect.frame { fill: none; stroke: #888; }
svg.profile line.tick { stroke: #888; }
svg.profile g.before circle, svg.profile circle.kb { fill: #999; }
svg.profile g.after circle, svg.profile circle.ka { fill: #1f5fd0; }
svg.profile .model { fill: none; stroke: #d0302a; stroke-width: 1.5; }
svg.profile line.wing { stroke: #1a8f2a; stroke-dasharray: 4 3; }
svg.profile text.wing { fill: #1a8f2a; }
svg.profile line.core { stroke: #c07000; stroke-dasharray: 2 2; }
svg.profile text.core { fill: #c07000; }
svg.profile line.replaced { stroke: #555; stroke-dasharray: 1 3; }
h2 { font-size: 1.15em; margin: 1.2em 0 0.3em 0; }
figure.curve img { display: block; border: 1px solid #ddd; }
figure.curve figcaption { text-align: left; max-width: 420px; font-size: 0.8em; color: #555; }
table.curve { border-collapse: collapse; font-size: 0.8em; margin-top: 0.5em; }
table.curve td, table.curve th { padding: 0.1em 0.6em; text-align: right; }
</style>)";

// Once the page has loaded, counts the pictures that decoded (a picture that did not
// has no natural width) and says so at the foot of the page.
constexpr const char* kScript = R"(<script>
window.addEventListener("load", function () {
  var images = document.images, decoded = 0;
  for (var i = 0; i < images.length; ++i)
    if (images[i].complete && images[i].naturalWidth > 0) ++decoded;
  var status = document.getElementById("status");
  status.setAttribute("data-images", images.length);
  status.setAttribute("data-decoded", decoded);
  status.textContent = (decoded === images.length ? "pictures-decoded " : "pictures-broken ") +
    decoded + " of " + images.length;
});
</script>)";

}  // namespace

// Works byte by byte, so multi-byte UTF-8 sequences pass through unchanged; only the five listed
// bytes are replaced.
std::string html_escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Sections go in a fixed order: head, counts, run line, thumbnails and legend, calibration if any,
// star table, then the status paragraph and the script that rewrites it.
std::string report_html(const RunDescription& run, const std::vector<StarEntry>& entries,
                        const std::vector<StarPictures>& pictures, const FrameImages& frame) {
    const LoopCounts counts = count_entries(entries);
    const std::string frame_name = html_escaped(run.frame);
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<title>pixelsalvager: " + frame_name + "</title>\n" + kStyle + "\n</head>\n<body>\n";
    page += "<h1>" + frame_name + "</h1>\n";
    // The data-* attributes repeat the counts in machine-readable form beside the prose.
    page += "<p class=\"summary\" id=\"counts\" data-stars=\"" + std::to_string(counts.stars) +
            "\" data-repaired=\"" + std::to_string(counts.repaired) + "\" data-rejected=\"" +
            std::to_string(counts.rejected) + "\">exposure " + number(run.exptime_s, "%.2f") +
            " s &middot; band " + std::to_string(run.band) + " &middot; " +
            std::to_string(counts.stars) +
            " stars in the loop: " + std::to_string(counts.repaired) + " repaired, " +
            std::to_string(counts.rejected) + " rejected &middot; " +
            std::to_string(counts.pixels_modified) + " pixels modified</p>\n";
    page += "<p class=\"meta\">pixelsalvager " + html_escaped(run.version) + ", run " +
            html_escaped(run.date) + ", parameters " + html_escaped(run.parameter_file) + "</p>\n";

    // The same limits for both thumbnails, so that only the repair differs.
    const float lo = finite_quantile({&frame.before}, kFrameLowQuantile, 0.0f);
    // lo + 1 is the fallback when the after frame holds no finite value, and the next line also
    // replaces any hi at or below lo by lo + 1.
    const float hi = finite_quantile({&frame.after}, kFrameHighQuantile, lo + 1.0f);
    const DisplayLimits limits{lo, hi > lo ? hi : lo + 1.0f};
    page += "<div class=\"frames\">" + frame_figure(frame.before, limits, entries, "before") +
            frame_figure(frame.after, limits, entries, "after") + "</div>\n";
    page +=
        "<p class=\"legend\">asinh stretch from " + number(limits.lo) + " to " + number(limits.hi) +
        " MJy/sr, the same for both; circles: <span style=\"color:#1a8f2a\">repaired</span>, "
        "<span style=\"color:#d0302a\">rejected</span>, numbered by the star's place in the "
        "star list. Ochre pixels hold no data (blank, masked, or not used by the fit), in every "
        "panel. The cut-outs share an asinh stretch from their 1st percentile to their "
        "brightest value with softening 1e-4: logarithmic over four decades, so the wings "
        "the fit uses show beside the core.</p>\n";

    // The calibration section appears only when the run carries a calibration summary.
    if (run.psf_calibration) page += calibration_section_html(*run.psf_calibration);

    page +=
        "<table class=\"stars\">\n<thead><tr><th>star</th><th>cut-out before</th>"
        "<th>PSF model</th><th>repaired</th><th>residual (data &minus; model)</th>"
        "<th>figures</th><th>radial profile (repaired stars)</th></tr></thead>\n<tbody>\n";
    // Entries past the end of `pictures` are paired with this default-constructed StarPictures, so
    // every entry still gets a row.
    const StarPictures none;
    for (std::size_t k = 0; k < entries.size(); ++k)
        page += star_row(entries[k], k < pictures.size() ? pictures[k] : none);
    // CSS hides this paragraph; the load handler replaces its text and sets data-images and
    // data-decoded, which stay readable from the page.
    page += "</tbody>\n</table>\n<p id=\"status\">pictures not checked</p>\n";
    page += std::string(kScript) + "\n</body>\n</html>";
    return page;
}

void write_report(const std::string& path, const RunDescription& run,
                  const std::vector<StarEntry>& entries, const std::vector<StarPictures>& pictures,
                  const FrameImages& frame) {
    std::string page;
    // The page is built completely before the TextProduct is constructed, so a failure while
    // encoding a picture surfaces before any output is begun.
    try {
        page = report_html(run, entries, pictures, frame);
    } catch (const OutputError& error) {
        // Errors raised inside report_html, such as a failed PNG encoding, carry no file name, so
        // the output path is put in front.
        throw OutputError(path + ": " + error.what());
    }
    TextProduct product(path);
    product.line(page);
    product.commit();
}

}  // namespace pixelsalvager
