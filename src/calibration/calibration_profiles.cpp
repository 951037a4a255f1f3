/*
 * Writes one frame's calibration star measurements as ECSV text lines and reads such a file back
 * into a StarProfileTable. The writer emits a fixed header (column types, then meta values and the
 * ring edges), the exact column-name line, and then one row per star and ring, with the star's own
 * figures repeated on every row. The reader walks the file line by line. It collects "#   key: "
 * meta values, requires band, exptime, stars and ring_edges before the column line, and then
 * groups consecutive rows into profiles, checking each ring against the header edges. Numbers go
 * out through exact (to_chars) and come back through parse (from_chars).
 */
#include "calibration/calibration_profiles.h"

#include <charconv>
#include <cmath>
#include <set>
#include <sstream>

#include "base/ecsv.h"
#include "base/errors.h"
#include "base/input_file.h"

namespace pixelsalvager {
namespace {

// The column-name line; the reader takes no other.
constexpr const char* kColumnLine =
    "star wings_only x y fit_scale core_data core_model core_noise ring r_inner r_outer data model "
    "noise "
    "radius_sum ratio ratio_error";
// Seventeen whitespace-separated fields per row: star, the flag and six star figures, then ring
// and its nine figures; the reader counts tokens against this before parsing any of them.
constexpr int kColumns = 17;

// The shortest text that reads back as exactly `value` (to_chars' round trip), with
// "nan" and "inf" for the values that are not finite.
template <typename T>
std::string exact(T value) {
    // Every NaN, whatever its sign bit, is written as plain "nan", which the reader takes as a
    // ring without a ratio.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Forty characters exceed the longest shortest-round-trip form of a double, which is about two
    // dozen characters.
    char buffer[40];
    // With no format or precision, to_chars writes the shortest text that reads back as the same
    // value, e.g. 0.1f as "0.1" rather than "0.100000001".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Lines of a star table are a few hundred characters; a longer one is not a table.
constexpr std::size_t kMaxLineLength = 4096;
// IRAC's channels; the most stars one frame's table may hold (a frame of tens of
// thousands of catalogue stars has a few hundred fit to calibrate on).
constexpr int kLastBand = 4;
// Caps the header's stars count, and so how many profiles the reader will build.
constexpr int kMaxTableStars = 100000;

// Succeeds only when from_chars consumes the whole text: "1.5x", an empty string, a leading space
// or "+1" fail, as does a value out of range for T, such as "1e400" into a float.
template <typename T>
bool parse(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && ptr == end;
}

}  // namespace

// Goes through exact, so 10.4f is written "10.4" and the text reads back as the same float.
std::string exptime_text(float exptime_s) { return exact(exptime_s); }

// Order matters to the reader: meta values, then the edge list, then kColumnLine, then rows. Each
// of a profile's six ring vectors must hold at least edges.size() - 1 entries; .at throws
// std::out_of_range otherwise.
std::vector<std::string> star_profiles_ecsv(const StarProfileTable& t) {
    std::vector<std::string> lines = {
        "# %ECSV 1.0",
        "# ---",
        "# datatype:",
        "# - {name: star, datatype: int32, description: number in the star list}",
        "# - {name: wings_only, datatype: bool, description: a saturated star measured on its "
        "wings only}",
        "# - {name: x, unit: pix, datatype: float32, description: the star's peak pixel}",
        "# - {name: y, unit: pix, datatype: float32}",
        "# - {name: fit_scale, datatype: float32, description: the centring fit's scale on the "
        "wings}",
        "# - {name: core_data, datatype: float64, description: star light within the core radius}",
        "# - {name: core_model, datatype: float64, description: PSF model light there, unscaled}",
        "# - {name: core_noise, datatype: float64}",
        "# - {name: ring, datatype: int32, description: ring number from 1}",
        "# - {name: r_inner, unit: pix, datatype: float32}",
        "# - {name: r_outer, unit: pix, datatype: float32}",
        "# - {name: data, datatype: float64, description: star light in the ring}",
        "# - {name: model, datatype: float64, description: PSF model light in the ring, unscaled}",
        "# - {name: noise, datatype: float64, description: error of data}",
        "# - {name: radius_sum, unit: pix, datatype: float64, description: model-weighted radius "
        "sum}",
        "# - {name: ratio, datatype: float64, description: data over model}",
        "# - {name: ratio_error, datatype: float64}",
        "# meta:",
        "#   frame: " + yaml_quoted(t.frame, ControlCharacters::replaced),
        "#   band: " + std::to_string(t.band),
        "#   exptime: " + yaml_float(t.exptime_s),
        "#   chosen: " + std::to_string(t.chosen),
        "#   stars: " + std::to_string(t.profiles.size()),
        "#   core_radius: " + yaml_float(kSpoiledCoreRadius),
    };
    // The edges form one inline list such as "[0, 2, 4]", with the comma separators the reader
    // splits on.
    std::string edges = "#   ring_edges: [";
    for (std::size_t k = 0; k < t.edges.size(); ++k)
        edges += (k ? ", " : "") + yaml_float(t.edges[k]);
    lines.push_back(edges + "]");
    lines.emplace_back("# schema: astropy-2.0");
    lines.emplace_back(kColumnLine);
    // With fewer than two edges no ring rows are written, though the stars count still says
    // profiles.size(); the reader rejects such a table for lacking two edges.
    const std::size_t nrings = t.edges.size() < 2 ? 0 : t.edges.size() - 1;
    for (const StarProfile& p : t.profiles) {
        // The star's own columns are built once, ending in a space, and prefix each of its ring
        // rows.
        const std::string star = std::to_string(p.star) + (p.wings_only ? " True " : " False ") +
                                 exact(p.x) + " " + exact(p.y) + " " + exact(p.fit_scale) + " " +
                                 exact(p.core_data) + " " + exact(p.core_model) + " " +
                                 exact(p.core_noise) + " ";
        // E.g. edges {0, 2, 4, 6} give rings 1 to 3, so each star yields three rows spanning 0–2,
        // 2–4 and 4–6. The reader compares these row edges with the header's for exact equality.
        for (std::size_t b = 0; b < nrings; ++b)
            lines.push_back(star + std::to_string(b + 1) + " " + exact(t.edges[b]) + " " +
                            exact(t.edges[b + 1]) + " " + exact(p.data.at(b)) + " " +
                            exact(p.model.at(b)) + " " + exact(p.noise.at(b)) + " " +
                            exact(p.radius_sum.at(b)) + " " + exact(p.ratio.at(b)) + " " +
                            exact(p.ratio_error.at(b)));
    }
    return lines;
}

// Every failure throws InputError naming the path and, where there is one, the line.
StarProfileTable read_star_profiles(const std::string& path) {
    // A line over kMaxLineLength comes back as too_long and is rejected below rather than read.
    BoundedLineReader in(open_regular_file(path, "the calibration star table"), kMaxLineLength);
    StarProfileTable t;
    int line_no = 0;
    // Captures line_no by reference, so a message names the line being read when bad is called.
    const auto bad = [&](const std::string& why) {
        return InputError(path + " line " + std::to_string(line_no) + ": " + why);
    };
    bool ecsv = false, columns_seen = false;
    bool have_band = false, have_exptime = false, have_edges = false, have_stars = false;
    int stars_said = 0;
    std::size_t nrings = 0;
    // Equals nrings once a profile is complete, which makes the next row start a new star.
    std::size_t rings_done = 0;  // rings read of the last profile
    std::set<int> stars_seen;
    for (std::string line;;) {
        const BoundedLineReader::Result got = in.next(line, path);
        if (got == BoundedLineReader::Result::end) break;
        ++line_no;
        if (got == BoundedLineReader::Result::too_long)
            throw bad("longer than " + std::to_string(kMaxLineLength) + " characters");
        if (line_no == 1) {
            if (line.rfind("# %ECSV", 0) != 0) throw bad("not an ECSV table (no \"# %ECSV\" line)");
            ecsv = true;
            continue;
        }
        if (!line.empty() && line[0] == '#') {
            // Matches only "#   key: ", with three spaces and one after the colon, and takes the
            // rest of the line as the value; other comment lines, such as the datatype and
            // core_radius lines, are ignored.
            const auto value_of = [&](const std::string& key, std::string& value) {
                const std::string tag = "#   " + key + ": ";
                if (line.rfind(tag, 0) != 0) return false;
                value = line.substr(tag.size());
                return true;
            };
            std::string v;
            if (value_of("band", v)) {
                if (!parse(v, t.band) || t.band < 1 || t.band > kLastBand)
                    throw bad("band is not an IRAC channel (1 to " + std::to_string(kLastBand) +
                              ")");
                have_band = true;
            } else if (value_of("exptime", v)) {
                // Rejects zero and negative times as well as NaN and infinities.
                if (!parse(v, t.exptime_s) || !std::isfinite(t.exptime_s) || !(t.exptime_s > 0))
                    throw bad("exptime is not a positive number");
                have_exptime = true;
            } else if (value_of("chosen", v)) {
                // Optional: chosen stays 0 when the header has no such line.
                if (!parse(v, t.chosen) || t.chosen < 0) throw bad("chosen is not a count");
            } else if (value_of("stars", v)) {
                // This count is checked again at the end against the number of profiles read.
                if (!parse(v, stars_said) || stars_said < 0 || stars_said > kMaxTableStars)
                    throw bad("stars is not a count up to " + std::to_string(kMaxTableStars));
                have_stars = true;
            } else if (value_of("frame", v)) {
                // Drops the first and last characters when the value starts with a double quote;
                // nothing inside is unescaped.
                t.frame = v.size() >= 2 && v.front() == '"' ? v.substr(1, v.size() - 2) : v;
            } else if (value_of("ring_edges", v)) {
                if (v.size() < 2 || v.front() != '[' || v.back() != ']')
                    throw bad("ring_edges is not a list");
                // The text between the brackets is split on commas and each item's leading spaces
                // are skipped. "[]" yields no items, and "[0,,2]" has an empty item, which throws.
                std::istringstream items(v.substr(1, v.size() - 2));
                for (std::string item; std::getline(items, item, ',');) {
                    const std::size_t a = item.find_first_not_of(' ');
                    float e = 0;
                    // The first edge must be at least 0 and each later one strictly greater, so
                    // [0, 2, 2] fails on its third item.
                    if (a == std::string::npos || !parse(item.substr(a), e) || !std::isfinite(e) ||
                        !(e >= 0) || (!t.edges.empty() && !(e > t.edges.back())))
                        throw bad("ring_edges must be numbers that increase, from 0");
                    // The count is checked before the push, so up to kMaxCurveRings + 1 edges,
                    // that is kMaxCurveRings rings, are accepted.
                    if (t.edges.size() > static_cast<std::size_t>(kMaxCurveRings))
                        throw bad("ring_edges holds more than " + std::to_string(kMaxCurveRings) +
                                  " rings");
                    t.edges.push_back(e);
                }
                if (t.edges.size() < 2) throw bad("ring_edges needs two edges at least");
                nrings = t.edges.size() - 1;
                have_edges = true;
            }
            continue;
        }
        // Whitespace-only lines are skipped anywhere, including between rows.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (!columns_seen) {
            // The first other line must be the column line, and the required header values must
            // already be known, since the rows are checked against them.
            if (!have_band || !have_exptime || !have_edges || !have_stars)
                throw bad("the header lacks band, exptime, stars or ring_edges");
            if (line != kColumnLine) throw bad(std::string("expected the columns ") + kColumnLine);
            columns_seen = true;
            continue;
        }
        std::istringstream s(line);
        std::vector<std::string> f;
        // Splitting on whitespace lets values be separated by any run of spaces or tabs.
        for (std::string item; s >> item;) f.push_back(item);
        if (f.size() != kColumns)
            throw bad("expected " + std::to_string(kColumns) + " values, found " +
                      std::to_string(f.size()));
        int star = 0, ring = 0;
        // Anything but "True" reads as false here; flag_read below rejects anything but True or
        // False.
        const bool wings_only = f[1] == "True";
        float x = 0, y = 0, scale = 0, r_in = 0, r_out = 0;
        double cd = 0, cm = 0, cn = 0, data = 0, model = 0, noise = 0, rsum = 0, ratio = 0,
               ratio_err = 0;
        // The flag column is f[1]; the numbers follow it.
        const bool flag_read = f[1] == "True" || f[1] == "False";
        // With the flag removed, indices 0–15 are star, x, y, fit_scale, the three core sums,
        // ring, r_inner, r_outer, data, model, noise, radius_sum, ratio and ratio_error, each
        // parsed into the type declared above.
        f.erase(f.begin() + 1);
        if (!flag_read || !parse(f[0], star) || !parse(f[1], x) || !parse(f[2], y) ||
            !parse(f[3], scale) || !parse(f[4], cd) || !parse(f[5], cm) || !parse(f[6], cn) ||
            !parse(f[7], ring) || !parse(f[8], r_in) || !parse(f[9], r_out) ||
            !parse(f[10], data) || !parse(f[11], model) || !parse(f[12], noise) ||
            !parse(f[13], rsum) || !parse(f[14], ratio) || !parse(f[15], ratio_err))
            throw bad("a value does not read as a number of its column's type");
        // What a measurement can give: a position, a positive scale, sums of model light
        // (never negative) with errors, and a ratio only where there is model light,
        // known to a positive error. Anything else (a zero model beside star light, an
        // error of 0 that would outweigh every other star) would move every ring.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(scale) || !(scale > 0))
            throw bad("x, y and fit_scale must be finite, fit_scale positive");
        // A wings-only star may have no core model light, but then core_data must be 0 too; any
        // other star needs positive core model light.
        if (!std::isfinite(cd) || !(cm >= 0) || !std::isfinite(cm) || !(cn >= 0) ||
            !std::isfinite(cn) || (cm == 0 && cd != 0) || (!wings_only && !(cm > 0)))
            throw bad("the core sums must be finite, with model light where there is star light");
        // The negated comparisons such as !(model >= 0) also reject NaN.
        if (!std::isfinite(data) || !std::isfinite(model) || !(model >= 0) ||
            !std::isfinite(noise) || !(noise >= 0) || !std::isfinite(rsum) || !(rsum >= 0) ||
            (model == 0 && data != 0))
            throw bad("the ring sums must be finite, with model light where there is star light");
        // A NaN ratio marks a ring without a ratio and skips this check, whatever ratio_error
        // holds.
        if (!std::isnan(ratio) && (!std::isfinite(ratio) || !(model > 0) ||
                                   !std::isfinite(ratio_err) || !(ratio_err > 0)))
            throw bad("a ratio needs model light and a positive, finite error");
        // nrings is at least 1 here, so with 3 rings, rows 1–3 fill one star and a fourth row must
        // be ring 1 of the next.
        const bool new_star = t.profiles.empty() || rings_done == nrings;
        if (new_star) {
            if (ring != 1) throw bad("a star's rows must start with ring 1");
            // The header's stars count limits profiles as they are created, not just at the end.
            if (static_cast<int>(t.profiles.size()) >= stars_said)
                throw bad("more stars than the header's " + std::to_string(stars_said));
            // A star counted twice would weigh twice in every ring's median.
            if (!stars_seen.insert(star).second)
                throw bad("star " + std::to_string(star) + " is in the table twice");
            // The star's own figures come from its first row only; later rows repeat them but are
            // not compared with it.
            StarProfile p;
            p.star = star;
            p.wings_only = wings_only;
            p.x = x;
            p.y = y;
            p.fit_scale = scale;
            p.core_data = cd;
            p.core_model = cm;
            p.core_noise = cn;
            t.profiles.push_back(std::move(p));
            rings_done = 0;
        } else if (star != t.profiles.back().star || wings_only != t.profiles.back().wings_only ||
                   ring != static_cast<int>(rings_done) + 1) {
            // A continuing row must carry the same star number and flag and the next ring number,
            // so a star cut short before the next star's ring 1 fails here.
            throw bad("star " + std::to_string(t.profiles.back().star) + " stops at ring " +
                      std::to_string(rings_done) + " of " + std::to_string(nrings));
        }
        // Here b is below nrings, so b + 1 indexes at most the last edge.
        const std::size_t b = rings_done;
        // Exact float equality: a row's edges must read back identical to the header's.
        if (r_in != t.edges[b] || r_out != t.edges[b + 1])
            throw bad("ring " + std::to_string(ring) + " is not the header's ring_edges");
        StarProfile& p = t.profiles.back();
        p.data.push_back(data);
        p.model.push_back(model);
        p.noise.push_back(noise);
        p.radius_sum.push_back(rsum);
        p.ratio.push_back(ratio);
        p.ratio_error.push_back(ratio_err);
        ++rings_done;
    }
    // Bumped so that errors found at the end name the line after the last one read.
    ++line_no;
    // ecsv is still false only for a file with no lines, since a first line without the marker has
    // already thrown.
    if (!ecsv) throw InputError(path + ": empty, not a calibration star table");
    if (!columns_seen) throw bad("no column-name line");
    if (!t.profiles.empty() && rings_done != nrings)
        throw bad("the last star stops at ring " + std::to_string(rings_done) + " of " +
                  std::to_string(nrings));
    // A table with no stars is accepted when its header says stars: 0.
    if (static_cast<int>(t.profiles.size()) != stars_said)
        throw InputError(path + ": holds " + std::to_string(t.profiles.size()) +
                         " stars, its header says " + std::to_string(stars_said));
    return t;
}

}  // namespace pixelsalvager
