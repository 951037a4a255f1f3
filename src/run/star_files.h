#pragma once
// The command line's side of the star loop: the rows of the modified-pixel table and,
// in verbose mode, each repaired star's own table, its photometry-table row and its
// residual image, written as the loop goes.
//
// A star's own products (its table and residual image) are written whole under
// temporary names as the star finishes and kept in star_products: they are put in
// place together with the frame's products after the loop, or not at all, so a run
// that fails or is stopped later leaves an earlier run's star products as they were.

#include <vector>

#include "base/messages.h"
#include "base/temporary_file.h"
#include "run/product_failures.h"
#include "run/star_loop.h"
#include "run/startup.h"

namespace pixelsalvager {

class StarFiles : public StarSink {
public:
    /// Writes into the open tables of `run`; the band names the photometry table's header.
    StarFiles(StartupResult& run, int band, Messages& messages, ProductFailures& failures)
        : run_(run), band_(band), messages_(messages), failures_(failures) {}

    void modified_pixel(int i, int j, float before, float after) override;
    void star_row(const StarPass& star, const SourceRow& row) override;
    void residual_image(const StarPass& star, const std::vector<float>& values) override;

    /// The stars' own tables and residual images written so far, complete under their
    /// temporary names (on disk, not in memory), in the order they were written. They
    /// go in place with the frame's products (write_final_products); dropping them
    /// removes the files.
    std::vector<TemporaryFile> star_products;

private:
    StartupResult& run_;
    int band_ = 0;
    Messages& messages_;
    ProductFailures& failures_;
    bool phot_header_done_ = false;  ///< the photometry table has its column header
};

}  // namespace pixelsalvager
