#pragma once
// The quick-look report: one self-contained HTML page per run. Every picture is a PNG
// written into the page as a data URI, and the page's only script is inline, so the
// page opens anywhere and fetches nothing.
//
// At the top: the frame, its exposure and band, and the run's counts; then the whole
// frame before and after the repair, with the same asinh stretch and limits, a circle
// numbered by its place in the star list round every star of the loop (green:
// repaired, red: rejected); then a row per star: its cut-out before the repair, the
// scaled PSF model, the repaired cut-out and the residual (data minus model over the
// pixels the fit used), each enlarged 4 x with its display limits under it, and the
// star's figures from the record.

#include <string>
#include <vector>

#include "report/star_entry.h"

namespace pixelsalvager {

/// Enlargement of the per-star pictures.
inline constexpr int kCutoutZoom = 4;
/// Longest side of the whole-frame thumbnails, pixels on the page.
inline constexpr int kThumbnailSide = 512;

/// What the report shows of the whole frame.
struct FrameImages {
    FloatImage before;  ///< the image before the star loop (blank pixels NaN)
    FloatImage after;   ///< the image after it
};

/// The page. `pictures` has one element per entry (same order).
std::string report_html(const RunDescription& run, const std::vector<StarEntry>& entries,
                        const std::vector<StarPictures>& pictures, const FrameImages& frame);

/// Writes the page to `path` under a temporary name, renamed over `path` once
/// complete. Throws OutputError naming the file when it cannot be written.
void write_report(const std::string& path, const RunDescription& run,
                  const std::vector<StarEntry>& entries, const std::vector<StarPictures>& pictures,
                  const FrameImages& frame);

/// `text` with &, <, >, " and ' replaced by their HTML entities.
std::string html_escaped(const std::string& text);

}  // namespace pixelsalvager
