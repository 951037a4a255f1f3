#include "products/source_table.h"

#include <algorithm>

#include "base/number_format.h"
#include "base/text_fields.h"

namespace pixelsalvager {

float radius_in_arcsec(float radius_px, float pscale) {
    return radius_px * pscale * 3600.0f;  // degrees to arcseconds
}

std::string source_name(float src_ra, float src_dec, int band) {
    // The fixed fields right-align their numbers; the blanks they pad with have no
    // place in a file name.
    std::string name = format_fixed(src_ra, 10, 5) + "_" + format_fixed(src_dec, 10, 5) + "_" +
                       format_int(band, 1);
    std::erase(name, ' ');
    return name;
}

std::string image_line(std::string_view bcd_base, int band) {
    return "\\ image = " + trimmed(bcd_base) + ";  band = " + format_int(band, 3);
}

std::string source_row(const SourceRow& row) {
    std::string line;
    line.reserve(kSourceRowWidth);
    line += format_fixed(row.fit_image_x, 8, 2);
    line += format_fixed(row.fit_image_y, 8, 2);
    line += format_fixed(row.src_ra, 10, 5);
    line += format_fixed(row.src_dec, 10, 5);
    line += format_fixed(radius_in_arcsec(row.replace_radius_px, row.pscale), 7, 2);
    line += format_fixed(row.Pratio, 8, 3);
    line += format_fixed(row.Fratio, 7, 3);
    line += format_fixed(row.fsig, 7, 3);
    line += format_fixed(row.hsig, 7, 3);
    line += format_fixed(row.local_sky, 9, 3);
    line += format_fixed(row.sky_rms, 8, 3);
    line += ' ';
    line += format_fixed(radius_in_arcsec(row.aperture_radius_px, row.pscale), 7, 2);
    line += format_fixed(row.raw_mjy, 10, 2);
    line += ' ';
    line += format_fixed(row.model_mjy, 10, 2);
    line += ' ';
    line += format_fixed(row.rectify_mjy, 10, 2);
    return line;
}

std::array<std::string, 4> source_table_lines(std::string_view bcd_base, int band,
                                              const SourceRow& row) {
    return {image_line(bcd_base, band), std::string(kSourceHeaderA[0]),
            std::string(kSourceHeaderA[1]), source_row(row)};
}

std::array<std::string, 3> phot_table_header_lines(std::string_view bcd_base, int band) {
    return {image_line(bcd_base, band), std::string(kSourceHeaderB[0]),
            std::string(kSourceHeaderB[1])};
}

std::string table_results_line(std::string_view source_name) {
    return "table results: " + std::string(source_name) + ".tbl";
}

std::string pixels_modified_line(int n_modified) {
    return std::to_string(n_modified) + "  === number of pixels modified";
}

std::string modified_pixel_row(int i, int j, float original, float modified) {
    return format_int(i, 6) + format_int(j, 6) + "  " + format_exponent(original) + "  " +
           format_exponent(modified);
}

}  // namespace pixelsalvager
