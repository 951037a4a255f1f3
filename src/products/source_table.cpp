/*
 * Formats the per-star products: a star's file-name-safe name, the recognition of such names, and
 * the rows and header lines of the source, photometry and modified-pixel tables. Every number goes
 * through the fixed-width formatters, so the widths of the fields add up to each row's stated
 * length. A star's own table uses header A, while the photometry table uses header B and an extra
 * units line. source_name and is_source_product_name go together: the second accepts what the
 * first writes, with either star suffix appended.
 */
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

bool is_source_product_name(std::string_view file_name) {
    std::string_view name = file_name;
    if (name.ends_with(kSourceTableSuffix))
        name.remove_suffix(kSourceTableSuffix.size());
    else if (name.ends_with(kResidualImageSuffix))
        name.remove_suffix(kResidualImageSuffix.size());
    else
        return false;
    // An empty field is rejected, so names such as "_1_2.tbl" or "5_6_.tbl" fail.
    const auto made_of = [](std::string_view field, std::string_view characters) {
        return !field.empty() && field.find_first_not_of(characters) == std::string_view::npos;
    };
    // A coordinate as format_fixed writes it: digits, sign and point, asterisks for a
    // value that does not fit, or a word for NaN and the infinities.
    const auto coordinate = [&](std::string_view field) {
        return made_of(field, "-0123456789.*") || field == "NaN" || field == "Inf" ||
               field == "-Inf";
    };
    // The first two underscores split the name into its three fields. A minus sign never adds an
    // underscore, and any further underscore ends up in the band field and fails its digit test.
    // For example, "5.50000_-0.25000_1.tbl" gives "5.50000", "-0.25000" and "1", which is true.
    const std::size_t first = name.find('_');
    if (first == std::string_view::npos) return false;
    const std::size_t second = name.find('_', first + 1);
    if (second == std::string_view::npos) return false;
    return coordinate(name.substr(0, first)) &&
           coordinate(name.substr(first + 1, second - first - 1)) &&
           made_of(name.substr(second + 1), "0123456789*");
}

std::string image_line(std::string_view bcd_base, int band) {
    return "\\ image = " + trimmed(bcd_base) + ";  band = " + format_int(band, 3);
}

std::string source_row(const SourceRow& row) {
    std::string line;
    // The widths add up to 129 (8+8+10+10+7+8+7+7+7+9+8, a blank, 7+10, a blank, 10, a blank, 10)
    // when every value fits its field.
    line.reserve(kSourceRowWidth);
    line += format_fixed(row.fit_image_x, 8, 2);
    line += format_fixed(row.fit_image_y, 8, 2);
    line += format_fixed(row.src_ra, 10, 5);
    line += format_fixed(row.src_dec, 10, 5);
    // A replaced radius of 3 pixels at 0.000339 degrees per pixel is 3 x 0.000339 x 3600 = 3.66
    // arcsec.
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

// A star's own table uses the A header, and the photometry table the B header from
// phot_table_header_lines.
std::array<std::string, 4> source_table_lines(std::string_view bcd_base, int band,
                                              const SourceRow& row) {
    return {image_line(bcd_base, band), std::string(kSourceHeaderA[0]),
            std::string(kSourceHeaderA[1]), source_row(row)};
}

std::array<std::string, 4> phot_table_header_lines(std::string_view bcd_base, int band) {
    return {image_line(bcd_base, band), std::string(kPhotTableUnitsLine),
            std::string(kSourceHeaderB[0]), std::string(kSourceHeaderB[1])};
}

std::string table_results_line(std::string_view source_name) {
    return "table results: " + std::string(source_name) + ".tbl";
}

std::string pixels_modified_line(int n_modified) {
    return std::to_string(n_modified) + "  === number of pixels modified";
}

// 6 + 6 + 2 + 13 + 2 + 13 = 42 characters, kModifiedPixelRowWidth.
std::string modified_pixel_row(int i, int j, float original, float modified) {
    return format_int(i, 6) + format_int(j, 6) + "  " + format_exponent(original) + "  " +
           format_exponent(modified);
}

std::string phot_table_title_line(std::string_view bcd_file) {
    return "\\ " + fixed_field(bcd_file, 92);
}

// The second line builds the repaired image's name as product_base + "_SatFixed.fits", the same
// pattern ProductNames uses for fixed_base.
std::array<std::string, 3> modified_pixel_table_header(std::string_view bcd_image,
                                                       std::string_view product_base) {
    return {"\\ Modified pixels for original image: " + std::string(bcd_image),
            "\\ Modified image == " + std::string(product_base) + "_SatFixed.fits",
            "|  i  |  j  |   original   |    modified  |"};
}

}  // namespace pixelsalvager
