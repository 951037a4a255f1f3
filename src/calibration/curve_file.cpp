/*
 * Writes a PSF calibration as ECSV lines, with band, star count, core factor and core error as
 * ordered meta entries and one row per ring (radii, correction c with its error, star count,
 * measured flag), and reads such a table back. The writer rounds values to six significant digits.
 * The reader finds "{key: value}" meta entries on any comment line, needs the marker only before
 * the first data line, and matches the column line by prefix. Each ring row is checked for range
 * and for rising r_mean, and fewer than two rings throws InputError.
 */
#include "calibration/curve_file.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "base/errors.h"
#include "base/input_file.h"
#include "base/number_format.h"

namespace pixelsalvager {

std::vector<std::string> calibration_ecsv(const PsfCalibration& cal) {
    std::vector<std::string> lines = {
        "# %ECSV 1.0",
        "# ---",
        "# datatype:",
        "# - {name: r_inner, unit: pix, datatype: float32}",
        "# - {name: r_outer, unit: pix, datatype: float32}",
        "# - {name: r_mean, unit: pix, datatype: float32}",
        "# - {name: c, datatype: float32, description: star light over PSF model light}",
        "# - {name: c_error, datatype: float32}",
        "# - {name: n_stars, datatype: int32}",
        "# - {name: measured, datatype: bool}",
        "# meta: !!omap",
        "# - {band: " + std::to_string(cal.band) + "}",
        "# - {n_stars: " + std::to_string(cal.n_stars) + "}",
    };
    // Default notation with six significant digits: 1.2345678 becomes "1.23457" and 0.00001234
    // becomes "1.234e-05", so values do not read back bit for bit.
    const auto num = [](double v) {
        std::ostringstream s;
        s.precision(6);
        s << v;
        return s.str();
    };
    lines.push_back("# - {core_factor: " + num(cal.core_factor) + "}");
    lines.push_back("# - {core_error: " + num(cal.core_error) + "}");
    lines.push_back("# schema: astropy-2.0");
    // The reader checks this line as a prefix.
    lines.push_back("r_inner r_outer r_mean c c_error n_stars measured");
    for (const CalibrationRing& r : cal.rings)
        lines.push_back(num(r.r_inner) + " " + num(r.r_outer) + " " + num(r.r_mean) + " " +
                        num(r.c) + " " + num(r.c_error) + " " + std::to_string(r.n_stars) + " " +
                        (r.measured ? "True" : "False"));
    return lines;
}

// band, n_stars, core_factor and core_error are each optional and keep a default-constructed
// PsfCalibration's values when absent; a repeated key overwrites the earlier value.
PsfCalibration read_calibration_ecsv(const std::string& path) {
    // Lines of a curve are short; a longer one is not a curve (a file without line ends).
    constexpr std::size_t kMaxLineLength = 4096;
    BoundedLineReader in(open_regular_file(path, "the PSF calibration table"), kMaxLineLength);
    PsfCalibration cal;
    bool header_seen = false, ecsv = false;
    int line_no = 0;
    const auto bad = [&](const std::string& why) {
        return InputError(path + " line " + std::to_string(line_no) + ": " + why);
    };
    // Searches for "{key: " anywhere in the line. The value runs to the next '}' or the line end,
    // and text that does not read whole becomes NaN, which each caller's range check then rejects.
    const auto meta_value = [](const std::string& line, const std::string& key, double& value) {
        const std::string tag = "{" + key + ": ";
        const auto at = line.find(tag);
        if (at == std::string::npos) return false;
        // The value up to the closing brace, read whole ("nan" included).
        const std::size_t first = at + tag.size();
        // find gives npos when there is no closing brace, and min clamps that to the line end.
        const std::size_t last = std::min(line.find('}', first), line.size());
        const auto [ptr, error] = std::from_chars(line.data() + first, line.data() + last, value);
        if (error != std::errc() || ptr != line.data() + last) value = std::nan("");
        return true;
    };
    // A whole number within [lo, hi], read as a double so that no cast overflows.
    const auto whole = [&](double v, double lo, double hi, const std::string& what) {
        // The negated range test also rejects NaN, and the floor test rejects fractions such as
        // 2.5; a bound of at most 1e9 keeps the int cast in range.
        if (!(v >= lo && v <= hi) || v != std::floor(v))
            throw bad(what + " must be a whole number from " + short_number(lo) + " to " +
                      short_number(hi));
        return static_cast<int>(v);
    };
    // IRAC's channels, and a count of stars no frame list approaches.
    constexpr double kLastBand = 4, kMaxStars = 1e9;
    for (std::string line;;) {
        const BoundedLineReader::Result got = in.next(line, path);
        if (got == BoundedLineReader::Result::end) break;
        ++line_no;
        if (got == BoundedLineReader::Result::too_long)
            throw bad("longer than " + std::to_string(kMaxLineLength) + " characters");
        // The marker counts on any line, not only the first; it must only come before the first
        // data line.
        if (line.rfind("# %ECSV", 0) == 0) ecsv = true;
        if (!line.empty() && line[0] == '#') {
            double v = 0;
            // One comment line may carry several keys, and each is looked for and checked
            // separately.
            if (meta_value(line, "band", v)) cal.band = whole(v, 1, kLastBand, "band");
            if (meta_value(line, "n_stars", v)) cal.n_stars = whole(v, 0, kMaxStars, "n_stars");
            if (meta_value(line, "core_factor", v)) {
                if (!(std::isfinite(v) && v > 0)) throw bad("core_factor must be positive");
                cal.core_factor = static_cast<float>(v);
            }
            if (meta_value(line, "core_error", v)) {
                if (!(std::isfinite(v) && v >= 0)) throw bad("core_error must not be negative");
                cal.core_error = static_cast<float>(v);
            }
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (!ecsv) throw bad("not an ECSV table (no \"# %ECSV\" line first)");
        if (!header_seen) {
            // A prefix match, so anything after the names on that line is ignored.
            if (line.rfind("r_inner r_outer r_mean c c_error n_stars measured", 0) != 0)
                throw bad(
                    "expected the column names r_inner r_outer r_mean c c_error n_stars measured");
            header_seen = true;
            continue;
        }
        // Each value read whole ("nan" and "1e38" included), then checked for range.
        std::istringstream s(line);
        std::vector<std::string> f;
        // At most eight tokens are read; an eighth already makes the count wrong without reading
        // the rest of the line.
        for (std::string item; f.size() < 8 && s >> item;) f.push_back(item);
        CalibrationRing r;
        // Read as a double so that whole() can check the range before casting to int.
        double n_stars = 0;
        const auto number = [](const std::string& text, auto& value) {
            const char* end = text.data() + text.size();
            const auto [ptr, error] = std::from_chars(text.data(), end, value);
            return error == std::errc() && ptr == end;
        };
        // The flag must be exactly "True" or "False", case included.
        if (f.size() != 7 || !number(f[0], r.r_inner) || !number(f[1], r.r_outer) ||
            !number(f[2], r.r_mean) || !number(f[3], r.c) || !number(f[4], r.c_error) ||
            !number(f[5], n_stars) || !(f[6] == "True" || f[6] == "False"))
            throw bad("expected seven values: r_inner r_outer r_mean c c_error n_stars measured");
        const std::string& measured = f[6];
        if (!std::isfinite(r.r_inner) || !std::isfinite(r.r_outer) || !(r.r_inner >= 0) ||
            !(r.r_outer > r.r_inner))
            throw bad("a ring needs 0 <= r_inner < r_outer");
        // c > 0 also rejects NaN, and r_mean must rise strictly, so a ring whose r_mean equals the
        // previous one throws.
        if (!std::isfinite(r.r_mean) || !std::isfinite(r.c) || !(r.c > 0) ||
            (!cal.rings.empty() && !(r.r_mean > cal.rings.back().r_mean)))
            throw bad("the correction must be positive at radii that increase");
        if (!(std::isfinite(r.c_error) && r.c_error >= 0))
            throw bad("c_error must not be negative");
        r.n_stars = whole(n_stars, 0, kMaxStars, "n_stars");
        r.measured = measured == "True";
        // Checked before the push, so at most kMaxCurveRings rings are kept.
        if (cal.rings.size() >= static_cast<std::size_t>(kMaxCurveRings))
            throw bad("more than " + std::to_string(kMaxCurveRings) + " rings");
        cal.rings.push_back(r);
    }
    // One ring, or only header lines, is not a usable curve.
    if (cal.rings.size() < 2)
        throw InputError(path + ": the PSF calibration table holds fewer than two radii");
    return cal;
}

}  // namespace pixelsalvager
