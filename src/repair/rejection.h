#pragma once
// Why the star loop did not repair a star, declared once: each reason with the word the
// per-star record and the report give it, what it means, how far the star got before
// it, and the fixed texts the loop writes to the console and the log when it rejects a
// star for it. The loop, the record, the report and the products page all read this
// table, so a reason cannot be told one way in one place and another way elsewhere.

#include <span>
#include <string_view>
#include <vector>

namespace pixelsalvager {

/// Why a star was not repaired; the loop's tests in the order it applies them.
enum class Rejection {
    none,           ///< not rejected
    edge,           ///< its nearest pixel is less than 10 pixels from an image edge
    masked_core,    ///< a finished star's masked disc reaches its 7 x 7 core box
    no_peak,        ///< no pixel of the whole image is above 0
    masked_centre,  ///< its cut-out's centre pixel lies on a finished star's disc
    no_fit,         ///< the PSF fit could not establish the wing annulus
    residual,       ///< fsig and hsig both above the threshold
    offset,         ///< fitted centre more than 10 pixels from the start centre
    spread,         ///< the scale's spread is as large as the scale (or no crater rim)
    flux_ratio,     ///< its peak or its flux exceeds the model's by more than the limit
};

/// How far a star got before it was rejected: each stage holds the figures of the
/// stages before it.
enum class StarStage {
    before_peak,  ///< rejected at the edge or masked-core test, or without a peak
    cut_out,      ///< cut out, rejected before the fit
    fit_failed,   ///< the fit could not establish the wing annulus
    fitted,       ///< the fit's figures exist, the acceptance tests rejected it
    accepted,     ///< passed the fit's tests: model, repair and photometry exist
};

/// Everything said about one reason.
struct RejectionText {
    Rejection reason = Rejection::none;
    std::string_view word;         ///< the record's and the report's word
    std::string_view description;  ///< what it means, for the products page
    StarStage reached = StarStage::accepted;
    /// The console line of a verbose run (or its start, before the figures); empty
    /// when the console says nothing.
    std::string_view console;
    /// The log's line (or its start, before the figures); empty when the log says
    /// nothing. The log writes a reason's figures in its own layout.
    std::string_view log;
};

/// Every reason but none, in the order of the loop's tests.
std::span<const RejectionText> rejection_texts();

/// The entry of `reason`; none has an empty word and texts, and counts as accepted.
const RejectionText& rejection_text(Rejection reason);

/// The record's word for `reason` ("" for none).
std::string_view reason_word(Rejection reason);

/// Every reason word, in the order of the loop's tests.
std::vector<std::string_view> all_reason_words();

}  // namespace pixelsalvager
