/*
 * Keeps one table entry per rejection reason (its record word, meaning, stage reached, and console
 * and log texts) and answers lookups from it. rejection_texts and all_reason_words return the
 * entries in table order, which is the loop's test order. rejection_text scans the table and falls
 * back to an empty entry.
 */
#include "repair/rejection.h"

#include <array>

namespace pixelsalvager {
namespace {

// Default-built: reason none, empty word and texts, stage accepted; returned for any reason absent
// from the table.
constexpr RejectionText kNotRejected{};

// The console and log texts are those the loop has always written: the console's in
// capitals for the tests whose failure a user most often asks about, the log's in the
// log's own spacing.
constexpr std::array<RejectionText, 9> kRejections = {{
    {Rejection::edge, "edge", "its nearest pixel lies less than 10 pixels from an image edge",
     StarStage::before_peak, "", " **reject, near image edge"},
    {Rejection::masked_core, "masked_core",
     "a finished star's masked disc reaches its 7 x 7 core box", StarStage::before_peak,
     " **reject -- bad/masked pixels near core", " **reject -- bad/masked pixels near core"},
    {Rejection::no_peak, "no_peak", "no pixel of the whole image is above 0",
     StarStage::before_peak, " **reject, no pixel above 0 in the image",
     " **reject, no pixel above 0 in the image"},
    {Rejection::masked_centre, "masked_centre",
     "the centre pixel of its cut-out lies on a finished star's disc", StarStage::cut_out,
     "** REJECT due to masked pixels near star center***",
     " **reject due to masked pixels near star center ***"},
    {Rejection::no_fit, "no_fit", "the PSF fit could not establish the wing annulus of the star",
     StarStage::fit_failed, " **reject -- bad fit ", " **reject -- bad fit "},
    {Rejection::residual, "residual",
     "the star-to-PSF ratio is not uniform (fsig and hsig both too large)", StarStage::fitted,
     "** REJECT (fsig, hsig, threshold) = ", " **reject  (fsig, hsig, threshold) = "},
    {Rejection::offset, "offset",
     "the fitted centre moved more than 10 pixels from the start centre", StarStage::fitted,
     " **reject -- crazy position offsets; bad pixels are probably nearby",
     " **reject -- crazy position offsets; bad pixels are probably nearby"},
    {Rejection::spread, "spread", "the PSF scale is not known to better than its own size",
     StarStage::fitted, "", " **reject -- bad fit "},
    {Rejection::flux_ratio, "flux_ratio",
     "its peak or its flux exceeds the model's by more than the limit", StarStage::accepted,
     "** REJECT (Pratio,Fratio) = ", " **reject  (Pratio,Fratio) = "},
}};

}  // namespace

// Views the static array, so the span stays valid for the whole run; none has no entry in it.
std::span<const RejectionText> rejection_texts() { return kRejections; }

const RejectionText& rejection_text(Rejection reason) {
    // A linear scan of nine entries is enough; each reason appears once, so the first match is the
    // only one.
    for (const RejectionText& text : kRejections)
        if (text.reason == reason) return text;
    // Reached for Rejection::none, or any value the table lacks.
    return kNotRejected;
}

std::string_view reason_word(Rejection reason) { return rejection_text(reason).word; }

std::vector<std::string_view> all_reason_words() {
    std::vector<std::string_view> words;
    // The views point into the static table, so they outlive the returned vector.
    for (const RejectionText& text : kRejections) words.push_back(text.word);
    return words;
}

}  // namespace pixelsalvager
