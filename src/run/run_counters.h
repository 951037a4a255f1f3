#pragma once
// The counters the star loop keeps for the whole run and the run's closing records
// report.

namespace pixelsalvager {

struct RunCounters {
    int n_repaired = 0;  ///< stars repaired and recorded; the "n" of the run summary row
    int n_modified = 0;  ///< modified-pixel rows written; the "npix" of the run summary row
};

}  // namespace pixelsalvager
