/*
 * Totals the loop's stars for the record header: each entry is counted once and as either repaired
 * or rejected, so those two always sum to stars.
 */
#include "report/star_entry.h"

namespace pixelsalvager {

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
