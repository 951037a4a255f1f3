#include "report/star_entry.h"

namespace pixelsalvager {

std::string_view reason_word(RecordReason reason) {
    switch (reason) {
        case RecordReason::none:
            return "";
        case RecordReason::edge:
            return "edge";
        case RecordReason::masked_core:
            return "masked_core";
        case RecordReason::no_peak:
            return "no_peak";
        case RecordReason::masked_centre:
            return "masked_centre";
        case RecordReason::no_fit:
            return "no_fit";
        case RecordReason::residual:
            return "residual";
        case RecordReason::offset:
            return "offset";
        case RecordReason::spread:
            return "spread";
        case RecordReason::flux_ratio:
            return "flux_ratio";
    }
    return "";
}

std::vector<std::string_view> all_reason_words() {
    std::vector<std::string_view> words;
    for (int r = static_cast<int>(RecordReason::edge);
         r <= static_cast<int>(RecordReason::flux_ratio); ++r)
        words.push_back(reason_word(static_cast<RecordReason>(r)));
    return words;
}

LoopCounts count_entries(const std::vector<StarEntry>& entries) {
    LoopCounts counts;
    for (const StarEntry& e : entries) {
        ++counts.stars;
        if (e.repaired)
            ++counts.repaired;
        else
            ++counts.rejected;
        counts.pixels_modified += e.pixels_modified;
    }
    return counts;
}

}  // namespace pixelsalvager
