#include "run/star_files.h"

#include <array>
#include <cmath>
#include <string>

#include "fits/image_writer.h"
#include "products/source_table.h"

namespace pixelsalvager {

void StarFiles::modified_pixel(int i, int j, float before, float after) {
    run_.modpix_table.line(modified_pixel_row(i, j, before, after));
}

void StarFiles::star_row(const StarPass& star, const SourceRow& row) {
    const std::string& bcd_base = run_.names.bcd_base;
    const std::array<std::string, 4> lines = source_table_lines(bcd_base, band_, row);
    const std::string table_file =
        product_path(run_.names, star.record.source_name + std::string(kSourceTableSuffix));
    // Complete under a temporary name, put in place with the frame's products.
    failures_.attempt(table_file, [&] {
        TextProduct table(table_file);
        for (const std::string& line : lines) table.line(line);
        star_products.push_back(table.finish());
    });
    if (run_.phot_table) {
        TextProduct& phot = *run_.phot_table;
        if (!phot_header_done_) {
            for (const std::string& line : phot_table_header_lines(bcd_base, band_))
                phot.line(line);
            phot_header_done_ = true;
        }
        phot.line(lines[3]);
    }
}

// The residual image's header places it on the sky where it lies on the frame.
// Written whole under a temporary name, put in place with the frame's products.
void StarFiles::residual_image(const StarPass& star, const std::vector<float>& values) {
    const std::string file =
        product_path(run_.names, star.record.source_name + std::string(kResidualImageSuffix));
    const float blank = run_.blank_value;
    CutoutHeader header;
    header.first_col = star.cutout_bounds.first_col;
    header.first_row = star.cutout_bounds.first_row;
    header.bunit = "";
    header.bunit_comment = "dimensionless: star / fitted PSF model";
    // Each line fits one COMMENT card (72 characters).
    header.comments = {
        "Residual of one repaired star: its cut-out over the scaled PSF model",
        "(1 where the model describes the star).",
        std::string("Pixels the fit did not measure are ") + (std::isnan(blank) ? "NaN." : "-Inf."),
    };
    messages_.both("residual image: " + file);
    failures_.attempt(file, [&] {
        star_products.push_back(write_cutout_file(star.sub_nx, star.sub_ny, values,
                                                  run_.params.bcd_file, file, header));
    });
}

}  // namespace pixelsalvager
