/*
 * Turns the run description and star entries into the lines of an ECSV table and writes them.
 * record_columns fixes the columns once. record_lines writes the YAML header from those columns
 * and the run, then the column-name line, then one row per entry from row_of. The field overloads
 * give each optional figure its text and write an absent one as the masked empty field.
 * write_star_record passes the lines to a TextProduct and commits it.
 */
#include "report/star_record.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/ecsv.h"
#include "base/text_product.h"

namespace pixelsalvager {
namespace {

// The words of the outcome column.
constexpr const char* kRepairedWord = "repaired";
constexpr const char* kRejectedWord = "rejected";
// A masked value: ECSV's empty field.
constexpr const char* kMasked = "\"\"";

// The float columns are written in shortest_float's text; an absent value becomes the masked
// field.
std::string field(const std::optional<float>& value) {
    return value ? shortest_float(*value) : kMasked;
}

// A double in the shortest text that reads back as exactly it.
std::string field(const std::optional<double>& value) {
    // Absent and non-finite values are both masked.
    if (!value) return kMasked;
    if (!std::isfinite(*value)) return kMasked;
    char buffer[32];
    // std::to_chars without a format writes the shortest text that reads back as the same double,
    // which fits well within 32 characters.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *value);
    return std::string(buffer, result.ptr);
}

std::string field(const std::optional<bool>& value) {
    if (!value) return kMasked;
    // An absent value means the star was not tested.
    return *value ? "True" : "False";
}

std::string field(const std::optional<std::string>& value) {
    // A present text goes through ecsv_field.
    return value ? ecsv_field(*value) : kMasked;
}

// The calibration's block of the header: whether it was applied (or why not), its
// stars, and the curve ring by ring.
void calibration_meta(const CalibrationSummary& cal, std::vector<std::string>& lines) {
    lines.emplace_back("#   psf_calibration:");
    lines.push_back(std::string("#     applied: ") + (cal.applied ? "true" : "false"));
    if (!cal.reason.empty()) lines.push_back("#     reason: " + yaml_quoted(cal.reason));
    lines.push_back("#     source: " + yaml_quoted(cal.source));
    lines.push_back("#     calibration_stars: " + std::to_string(cal.calibration_stars));
    // A negative chosen_stars leaves its line out.
    if (cal.chosen_stars >= 0)
        lines.push_back("#     chosen_stars: " + std::to_string(cal.chosen_stars));
    lines.push_back("#     min_stars: " + std::to_string(cal.min_stars));
    // With no rings, the core factor, core error and ring list are all left out.
    if (cal.rings.empty()) return;
    lines.push_back("#     core_factor: " + yaml_float(cal.core_factor));
    lines.push_back("#     core_error: " + yaml_float(cal.core_error));
    lines.emplace_back("#     rings:");
    for (const CalibrationRingRow& r : cal.rings)
        lines.push_back(
            "#       - {r_inner: " + yaml_float(r.r_inner) + ", r_outer: " + yaml_float(r.r_outer) +
            ", r_mean: " + yaml_float(r.r_mean) + ", c: " + yaml_float(r.c) +
            ", c_error: " + yaml_float(r.c_error) + ", n_stars: " + std::to_string(r.n_stars) +
            ", measured: " + (r.measured ? "true" : "false") + "}");
}

std::string row_of(const StarEntry& e) {
    const std::string word(reason_word(e.reason));
    // The reason column is masked for a repaired star and for a rejected one whose reason is
    // Rejection::none.
    const std::optional<std::string> reason =
        e.repaired || e.reason == Rejection::none ? std::nullopt : std::optional<std::string>(word);
    // These 35 fields must follow record_columns position for position. A column added in one
    // place without the other shifts every later value under the wrong name.
    const std::string fields[] = {
        std::to_string(e.star),
        field(e.ra),
        field(e.dec),
        shortest_float(e.x),
        shortest_float(e.y),
        field(e.jmag),
        field(e.kmag),
        e.repaired ? kRepairedWord : kRejectedWord,
        field(reason),
        field(e.saturated),
        field(e.fit_x),
        field(e.fit_y),
        field(e.fit_ra),
        field(e.fit_dec),
        field(e.fit_scale),
        field(e.fsig),
        field(e.hsig),
        field(e.core_radius),
        field(e.profile_radius),
        field(e.replace_radius),
        field(e.raw_flux),
        field(e.raw_flux_err),
        field(e.model_flux),
        field(e.model_flux_err),
        field(e.rectified_flux),
        field(e.rectified_flux_err),
        field(e.Pratio),
        field(e.Fratio),
        std::to_string(e.pixels_modified),
        field(e.peak_before),
        field(e.peak_after),
        field(e.source_name),
        field(e.core_flux_corrected),
        field(e.core_flux_uncorrected),
        field(e.rectified_flux_err_total),
    };
    std::string row;
    for (const std::string& f : fields) {
        // Fields are separated by single spaces. A masked field is the quoted empty string, so it
        // still occupies its place in the row.
        if (!row.empty()) row += ' ';
        row += f;
    }
    return row;
}

// "a, b or c".
std::string word_list(const std::vector<std::string_view>& words) {
    std::string text;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (k > 0) text += k + 1 == words.size() ? " or " : ", ";
        text += words[k];
    }
    return text;
}

}  // namespace

const std::vector<RecordColumn>& record_columns() {
    // This is built before the columns and outlives them; the reason column's description points
    // into it through c_str.
    static const std::string reason_description =
        "why the star was rejected: " + word_list(all_reason_words());
    // The table is built on the first call, and the returned reference stays valid for the rest of
    // the program.
    static const std::vector<RecordColumn> columns = {
        {"star", "", "int32", "place of the star in the star list, 1-based"},
        {"ra", "deg", "float64", "catalogue right ascension"},
        {"dec", "deg", "float64", "catalogue declination"},
        {"x", "pix", "float32", "catalogue position on the image, column (1-based)"},
        {"y", "pix", "float32", "catalogue position on the image, row (1-based)"},
        {"jmag", "mag", "float32", "catalogue J magnitude"},
        {"kmag", "mag", "float32", "catalogue K magnitude"},
        {"outcome", "", "string", "repaired or rejected"},
        {"reason", "", "string", reason_description.c_str()},
        {"saturated", "", "bool", "its peak reached 2 per cent of the full well"},
        {"fit_x", "pix", "float32", "fitted centre on the image, column"},
        {"fit_y", "pix", "float32", "fitted centre on the image, row"},
        {"fit_ra", "deg", "float64",
         "right ascension of the fitted centre through the frame's full WCS (SIP included); "
         "empty without a celestial WCS"},
        {"fit_dec", "deg", "float64",
         "declination of the fitted centre through the frame's full WCS (SIP included); "
         "empty without a celestial WCS"},
        {"fit_scale", "", "float32", "PSF scale factor of the fit"},
        {"fsig", "", "float32", "spread of the star-to-PSF ratio over the scale, capped at 9.9"},
        {"hsig", "", "float32", "width of the residual histogram, capped at 9.9"},
        {"core_radius", "pix", "float32", "radius of the core that does not follow the PSF"},
        {"profile_radius", "pix", "float32", "extent of the profile that follows the PSF"},
        {"replace_radius", "pix", "float32", "radius of the replaced core"},
        {"raw_flux", "mJy", "float32",
         "aperture flux of the measured cut-out, masked pixels left out"},
        {"raw_flux_err", "mJy", "float32", "its error"},
        {"model_flux", "mJy", "float32", "aperture flux of the scaled PSF model"},
        {"model_flux_err", "mJy", "float32", "its error"},
        {"rectified_flux", "mJy", "float32", "aperture flux of the repaired cut-out"},
        {"rectified_flux_err", "mJy", "float32", "its error"},
        {"Pratio", "", "float32", "brightest fitted pixel over the model's peak"},
        {"Fratio", "", "float32", "raw_flux over rectified_flux"},
        {"pixels_modified", "", "int32", "image pixels this star's repair changed"},
        {"peak_before", "MJy / sr", "float32", "brightest pixel near the star before the repair"},
        {"peak_after", "MJy / sr", "float32",
         "brightest pixel near the fitted centre after the repair"},
        {"source_name", "", "string", "name of the star's own products"},
        {"core_flux_corrected", "mJy", "float32",
         "with a PSF calibration: the scaled corrected PSF summed over the replaced pixels"},
        {"core_flux_uncorrected", "mJy", "float32",
         "the scaled uncorrected PSF summed over the same pixels at the same scale"},
        {"rectified_flux_err_total", "mJy", "float32",
         "error of rectified_flux with the model's term: rectified_flux_err and the "
         "spread of the star-to-PSF ratio over the fitted wing times the model's light "
         "in the aperture, in quadrature"},
    };
    return columns;
}

std::vector<std::string> record_lines(const RunDescription& run,
                                      const std::vector<StarEntry>& entries) {
    std::vector<std::string> lines;
    // The ECSV header must start with this version line. The datatype list, meta and schema
    // follow, then the column-name line.
    lines.emplace_back("# %ECSV 1.0");
    lines.emplace_back("# ---");
    lines.emplace_back("# datatype:");
    for (const RecordColumn& c : record_columns()) {
        std::string line = std::string("# - {name: ") + c.name;
        // A column with an empty unit gets no unit key.
        if (*c.unit) line += std::string(", unit: ") + yaml_quoted(c.unit);
        line += std::string(", datatype: ") + c.datatype;
        line += ", description: " + yaml_quoted(c.description) + "}";
        lines.push_back(line);
    }
    const LoopCounts counts = count_entries(entries);
    lines.emplace_back("# meta:");
    lines.push_back("#   frame: " + yaml_quoted(run.frame));
    lines.push_back("#   exptime: " + shortest_float(run.exptime_s));
    lines.push_back("#   band: " + std::to_string(run.band));
    lines.push_back("#   program: pixelsalvager");
    lines.push_back("#   version: " + yaml_quoted(run.version));
    lines.push_back("#   date: " + yaml_quoted(run.date));
    lines.push_back("#   parameter_file: " + yaml_quoted(run.parameter_file));
    // Only a run that went on without an input says so: the others keep their header.
    if (!run.cautions.empty()) {
        lines.emplace_back("#   cautions:");
        for (const std::string& caution : run.cautions)
            lines.push_back("#   - " + yaml_quoted(caution));
    }
    lines.push_back("#   loop_stars: " + std::to_string(counts.stars));
    lines.push_back("#   repaired: " + std::to_string(counts.repaired));
    lines.push_back("#   rejected: " + std::to_string(counts.rejected));
    lines.push_back("#   pixels_modified: " + std::to_string(counts.pixels_modified));
    lines.emplace_back("#   parameters:");
    for (const RunDescription::Parameter& p : run.parameters) {
        // YAML reads .nan and .inf, not C's spelling.
        std::string value;
        // A parameter without a number is written as quoted text. Otherwise NaN and infinities
        // take YAML's spelling, so negative infinity is written "-.inf".
        if (!p.number)
            value = yaml_quoted(p.text);
        else if (std::isnan(*p.number))
            value = ".nan";
        else if (std::isinf(*p.number))
            value = *p.number > 0 ? ".inf" : "-.inf";
        else
            value = shortest_float(*p.number);
        // The name is written unquoted, as given.
        lines.push_back("#     " + p.name + ": " + value);
    }
    // The calibration block closes the meta section after the parameters.
    if (run.psf_calibration) calibration_meta(*run.psf_calibration, lines);
    // The lines the images carry as HISTORY cards, whole: astropy's meta["history"].
    if (!run.history.empty()) {
        lines.emplace_back("#   history:");
        for (const std::string& line : run.history) lines.push_back("#   - " + yaml_quoted(line));
    }
    lines.emplace_back("# schema: astropy-2.0");

    // The column-name line repeats record_columns' order; astropy matches it against the datatype
    // list.
    std::string names;
    for (const RecordColumn& c : record_columns()) {
        if (!names.empty()) names += ' ';
        names += c.name;
    }
    lines.push_back(names);
    // Rows follow the order of entries, which is loop order.
    for (const StarEntry& e : entries) lines.push_back(row_of(e));
    return lines;
}

void write_star_record(const std::string& path, const RunDescription& run,
                       const std::vector<StarEntry>& entries) {
    TextProduct product(path);
    // All lines are built before the first is written, and commit comes after the last.
    for (const std::string& line : record_lines(run, entries)) product.line(line);
    product.commit();
}

}  // namespace pixelsalvager
