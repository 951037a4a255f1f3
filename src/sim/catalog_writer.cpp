/*
 * Writes the simulator's text catalogues as pipe-delimited tables: a mock 2MASS cone-search result
 * and a truth table of the simulated scene. PipeTable gathers keyword lines, columns and rows, and
 * only when text() is called does it size each column and lay out the whole table. two_mass_table
 * turns each star's true magnitudes into listed photometry with band_photometry, flags stars near
 * bright ones with contamination_flags, formats positions through the sexagesimal and designation
 * helpers, and orders rows by distance from the search centre. truth_table lists every star in
 * scene order, with the run's settings and column notes as keyword lines.
 */
#include "sim/catalog_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <numeric>

#include "sim/irac_bands.h"

#ifndef PIXELSALVAGER_VERSION
// Used when the build defines no version; it ends up in the truth table's simulator keyword.
#define PIXELSALVAGER_VERSION "unknown"
#endif

namespace pixelsalvager::sim {
namespace {

// The attribute lets GCC and Clang check each call's arguments against its printf format string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf writes at most 255 characters and a terminator into the buffer, so a longer result
// comes back cut at that length.
std::string format(const char* fmt, ...) {
    char buffer[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// A pipe-delimited table: keyword lines, the four header lines and the rows, each
// column as wide as its widest entry, values right-aligned under the bars.
class PipeTable {
public:
    // Name, type and unit fill three of the four header lines; the description appears only in the
    // optional column-description block.
    struct Column {
        std::string name, type, unit, description;
    };

    explicit PipeTable(std::vector<Column> columns) : columns_(std::move(columns)) {}

    void keyword(const std::string& line) { keywords_.push_back(line); }
    // text() indexes row[c] for every column without checking, so each row needs at least as many
    // values as there are columns.
    void add_row(std::vector<std::string> values) { rows_.push_back(std::move(values)); }

    // Each column is as wide as its longest name, type, unit, value or the four-character "null".
    // For example, a column named "ra" of type "double" holding "123.456789" gets width 10. Header
    // fields are bar-delimited; row cells are separated by spaces at the bars' positions, so
    // values line up under the headers.
    std::string text(bool describe_columns) const {
        std::vector<std::size_t> width(columns_.size());
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            width[c] = std::max({columns_[c].name.size(), columns_[c].type.size(),
                                 columns_[c].unit.size(), std::string("null").size()});
            for (const auto& row : rows_) width[c] = std::max(width[c], row[c].size());
        }
        // w is never smaller than s.size(), because each width is the maximum over every string
        // that gets padded to it.
        auto pad = [](const std::string& s, std::size_t w) {
            return std::string(w - s.size(), ' ') + s;
        };
        std::string out;
        for (const std::string& k : keywords_) out += k + "\n";
        // two_mass_table asks for this block and truth_table does not.
        if (describe_columns) {
            out += "\\ \n";
            for (const Column& c : columns_) {
                out += "\\ " + c.name + (c.unit.empty() ? "" : " (" + c.unit + ")") + "\n";
                out += "\\ ___ " + c.description + "\n";
            }
            out += "\\ \n";
        }
        auto header = [&](auto field) {
            std::string line = "|";
            for (std::size_t c = 0; c < columns_.size(); ++c)
                line += pad(field(columns_[c]), width[c]) + "|";
            return line + "\n";
        };
        out += header([](const Column& c) { return c.name; });
        out += header([](const Column& c) { return c.type; });
        out += header([](const Column& c) { return c.unit; });
        // The fourth header line gives "null" as every column's null marker, which is why no
        // column is narrower than four characters.
        out += header([](const Column&) { return std::string("null"); });
        // Each row ends with a space where the header lines end with a bar.
        for (const auto& row : rows_) {
            std::string line;
            for (std::size_t c = 0; c < columns_.size(); ++c) line += " " + pad(row[c], width[c]);
            out += line + " \n";
        }
        return out;
    }

private:
    std::vector<Column> columns_;
    std::vector<std::string> keywords_;
    std::vector<std::vector<std::string>> rows_;
};

// The 2MASS photometry of one band: signal-to-noise from the survey's depth (S/N 10 at
// J 15.8, H 15.1, K 14.3), a calibration floor of 0.015 mag, and larger errors for
// stars brighter than 8 mag, which the survey measured on its short 51 ms reads
// (read flag 1). Stars brighter than 4.5 mag saturate even those reads: their
// magnitudes come from the unsaturated wings (read flag 3) and are good to a few
// tenths of a magnitude only. A star the survey did not detect in a band is listed
// with the upper limit of its brightness there (S/N 3 at the survey's depth, so
// 1.3 mag fainter than the S/N-10 level), quality U, read flag 0 and no errors.
struct BandPhotometry {
    // The defaults describe a band with no listing: null values, quality X and zero flags and
    // detections.
    std::string mag = "null", cmsig = "null", msigcom = "null", snr = "null";
    char quality = 'X', read_flag = '0', blend_flag = '0';
    int detections = 0;
};

constexpr double kShortReadSaturationMag = 4.5;
constexpr double kUpperLimitBelowDepth = 1.3;

// For an unlisted band, a star fainter than the S/N-10 depth gets an upper limit of min(depth +
// 1.3, mag). For J (depth 15.8), mag 18 gives 17.100 and mag 16.5 gives 16.500. An unlisted star
// at or above the depth keeps all nulls and quality X.
BandPhotometry band_photometry(double mag, bool listed, double depth_snr10) {
    BandPhotometry p;
    if (!listed) {
        if (mag > depth_snr10) {
            // Not detected: an upper limit, no errors.
            p.mag = format("%.3f", std::min(depth_snr10 + kUpperLimitBelowDepth, mag));
            p.quality = 'U';
        }
        return p;
    }
    // S/N is 10 at the depth and is multiplied by 10^0.4 for each magnitude brighter. At K 12.3
    // (depth 14.3), snr = 63.1, so cmsig = hypot(0.015, 1.0857/63.1) ≈ 0.023, msigcom ≈ 0.025, the
    // quality is A and the read flag is '2'. The factor 1.0857 is 2.5/ln 10, which converts 1/snr
    // into a magnitude error.
    const double snr = 10.0 * std::pow(10.0, -0.4 * (mag - depth_snr10));
    double cmsig = std::hypot(0.015, 1.0857 / snr);
    // Below magnitude 8, 0.01 mag is added in quadrature for each magnitude brighter; at mag 6 the
    // added term is 0.02.
    if (mag < 8.0) cmsig = std::hypot(cmsig, 0.01 * (8.0 - mag));
    // Below 4.5 mag, at least 0.2 mag is added, plus 0.03 for each magnitude brighter; mag 3.5
    // adds 0.23.
    if (mag < kShortReadSaturationMag)
        cmsig = std::hypot(cmsig, 0.2 + 0.03 * (kShortReadSaturationMag - mag));
    const double msigcom = std::hypot(cmsig, 0.011);
    p.mag = format("%.3f", mag);
    p.cmsig = format("%.3f", cmsig);
    p.msigcom = format("%.3f", msigcom);
    p.snr = format("%.1f", snr);
    // The msigcom limits equal 1.0857 divided by the S/N limit of the same grade (10, 7 and 5).
    // Both the S/N and the error must pass, so a star that fails either falls to the next grade.
    p.quality = (snr >= 10.0 && msigcom <= 0.10857)  ? 'A'
                : (snr >= 7.0 && msigcom <= 0.15510) ? 'B'
                : (snr >= 5.0 && msigcom <= 0.21714) ? 'C'
                                                     : 'D';
    p.read_flag = mag < kShortReadSaturationMag ? '3' : mag < 8.0 ? '1' : '2';
    p.blend_flag = '1';
    // Half the S/N, rounded and kept between 1 and 6. S/N 5 gives 3, and any S/N of 11 or more
    // gives 6.
    p.detections = std::clamp(static_cast<int>(std::lround(snr / 2.0)), 1, 6);
    return p;
}

// Built once. Its order must match the value order in two_mass_table's add_row, and its size goes
// into the SELECT keyword.
const std::vector<PipeTable::Column>& two_mass_columns() {
    static const std::vector<PipeTable::Column> columns = {
        {"ra", "double", "deg", "right ascension (J2000 decimal deg)"},
        {"dec", "double", "deg", "declination (J2000 decimal deg)"},
        {"clon", "char", "", "right ascension (J2000 sexagesimal)"},
        {"clat", "char", "", "declination (J2000 sexagesimal)"},
        {"err_maj", "double", "arcsec", "major axis of the position error ellipse"},
        {"err_min", "double", "arcsec", "minor axis of the position error ellipse"},
        {"err_ang", "int", "deg", "angle of the error ellipse's major axis (E of N)"},
        {"designation", "char", "", "source designation"},
        {"j_m", "double", "mag", "J selected default magnitude"},
        {"j_cmsig", "double", "mag", "J corrected photometric uncertainty"},
        {"j_msigcom", "double", "mag", "J total magnitude uncertainty"},
        {"j_snr", "double", "", "J signal-to-noise ratio"},
        {"h_m", "double", "mag", "H selected default magnitude"},
        {"h_cmsig", "double", "mag", "H corrected photometric uncertainty"},
        {"h_msigcom", "double", "mag", "H total magnitude uncertainty"},
        {"h_snr", "double", "", "H signal-to-noise ratio"},
        {"k_m", "double", "mag", "Ks selected default magnitude"},
        {"k_cmsig", "double", "mag", "Ks corrected photometric uncertainty"},
        {"k_msigcom", "double", "mag", "Ks total magnitude uncertainty"},
        {"k_snr", "double", "", "Ks signal-to-noise ratio"},
        {"ph_qual", "char", "", "photometric quality flag (J, H, Ks)"},
        {"rd_flg", "char", "", "read flag: source of the photometry (J, H, Ks)"},
        {"bl_flg", "char", "", "blend flag (J, H, Ks)"},
        {"cc_flg", "char", "", "contamination and confusion flag (J, H, Ks)"},
        {"ndet", "char", "", "detections and frames in J, H, Ks"},
        {"gal_contam", "int", "", "extended source contamination"},
        {"mp_flg", "int", "", "minor planet flag"},
        {"dist", "double", "arcsec", "distance from the search centre"},
        {"angle", "double", "deg", "position angle from the search centre (E of N)"},
    };
    return columns;
}

}  // namespace

// Degrees become hours by dividing by 15, rounded to hundredths of a second of time. The modulo
// wraps a full 24 h to 0 for ra in [0, 360). For example, 10.5° is 0.7 h = 2520 s, giving
// "00h42m00.00s".
std::string sexagesimal_ra(double ra_deg) {
    // Round to hundredths of a second first, so that 59.995 s carries into the minute.
    long long centis = std::llround(ra_deg / 15.0 * 3600.0 * 100.0);
    centis %= 24LL * 3600 * 100;
    const int h = static_cast<int>(centis / 360000);
    const int m = static_cast<int>(centis / 6000 % 60);
    const double s = static_cast<double>(centis % 6000) / 100.0;
    return format("%02dh%02dm%05.2fs", h, m, s);
}

// The sign is kept apart and the absolute value is rounded, so southern declinations are rounded
// the same way as northern ones. For example, -30.5 gives "-30d30m00.00s".
std::string sexagesimal_dec(double dec_deg) {
    const bool negative = dec_deg < 0.0;
    const long long centis = std::llround(std::fabs(dec_deg) * 3600.0 * 100.0);
    const int d = static_cast<int>(centis / 360000);
    const int m = static_cast<int>(centis / 6000 % 60);
    const double s = static_cast<double>(centis % 6000) / 100.0;
    return format("%s%02dd%02dm%05.2fs", negative ? "-" : "", d, m, s);
}

// Unlike the sexagesimal columns, the designation truncates with floor: RA to hundredths of a
// second of time and Dec to tenths of an arcsecond. For example, ra 10.5 and dec -30.5 give
// "00420000-3030000".
std::string two_mass_designation(double ra_deg, double dec_deg) {
    const long long ra_centis = static_cast<long long>(std::floor(ra_deg / 15.0 * 3600.0 * 100.0));
    const long long dec_tenths =
        static_cast<long long>(std::floor(std::fabs(dec_deg) * 3600.0 * 10.0));
    return format("%02lld%02lld%04lld%c%02lld%02lld%03lld", ra_centis / 360000,
                  ra_centis / 6000 % 60, ra_centis % 6000, dec_deg < 0.0 ? '-' : '+',
                  dec_tenths / 36000, dec_tenths / 600 % 60, dec_tenths % 600);
}

namespace {

// Contamination and confusion flags (J, H, K) of every star: a star within 60 arcsec
// of a star at least 3 magnitudes brighter than itself and brighter than K = 9 (whose
// halo and spikes the survey flags) is marked 'c' (confused by its halo), or 'd' when
// it lies within 5 degrees of one of the bright star's diffraction spikes (north-south
// and east-west on the survey's camera); '0' otherwise and in bands without a
// detection.
std::vector<std::string> contamination_flags(const Scene& scene) {
    // Only stars brighter than K 9 can flag others. The flagged star must be at least 3 mag
    // fainter than the bright star and within 60 arcsec of it, and a spike covers ±5° of its axis.
    constexpr double kBrightK = 9.0, kContrastMag = 3.0, kReachArcsec = 60.0;
    constexpr double kSpikeHalfWidthDeg = 5.0;
    std::vector<std::size_t> bright;
    for (std::size_t i = 0; i < scene.stars.size(); ++i)
        if (scene.stars[i].k_mag < kBrightK) bright.push_back(i);
    std::vector<std::string> flags(scene.stars.size(), "000");
    for (std::size_t i = 0; i < scene.stars.size(); ++i) {
        const SimStar& s = scene.stars[i];
        char flag = '0';
        for (std::size_t b : bright) {
            const SimStar& t = scene.stars[b];
            // The comparison skips the star itself and any star less than 3 mag fainter than the
            // bright one. Against a K 8 star, a K 10.5 star is skipped and a K 11 star is checked.
            if (b == i || s.k_mag - t.k_mag < kContrastMag) continue;
            if (separation_arcsec(t.ra_deg, t.dec_deg, s.ra_deg, s.dec_deg) > kReachArcsec)
                continue;
            const double pa = position_angle_deg(t.ra_deg, t.dec_deg, s.ra_deg, s.dec_deg);
            // remainder(pa, 90) gives the signed offset from the nearest multiple of 90°, in [-45,
            // 45]. A position angle of 93° gives 3, so 'd'; 50° gives -40, so 'c'.
            const double off_axis = std::fabs(std::remainder(pa, 90.0));
            // Once a star is 'd' it stays 'd', and a later spike hit turns an earlier 'c' into
            // 'd'. The flag therefore depends on whether any bright star puts it on a spike, not
            // on the order of the list.
            flag = off_axis <= kSpikeHalfWidthDeg ? 'd' : (flag == 'd' ? 'd' : 'c');
        }
        // A band the star list leaves unlisted gets '0' whatever the neighbouring stars are.
        flags[i] = {s.j_listed ? flag : '0', s.h_listed ? flag : '0', s.k_listed ? flag : '0'};
    }
    return flags;
}

}  // namespace

// Keywords are added after the rows, but text() writes them first. The stable sort keeps scene
// order among stars at equal distances from the catalogue centre.
std::string two_mass_table(const Scene& scene) {
    PipeTable table(two_mass_columns());
    const std::vector<std::string> cc_flags = contamination_flags(scene);
    const double ra0 = scene.catalog_ra_deg, dec0 = scene.catalog_dec_deg;

    std::vector<std::size_t> order(scene.stars.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<double> dist(scene.stars.size());
    for (std::size_t i = 0; i < scene.stars.size(); ++i)
        dist[i] = separation_arcsec(ra0, dec0, scene.stars[i].ra_deg, scene.stars[i].dec_deg);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return dist[a] < dist[b]; });

    for (std::size_t i : order) {
        const SimStar& s = scene.stars[i];
        // These depths are the S/N-10 magnitudes of J, H and K.
        const BandPhotometry j = band_photometry(s.j_mag, s.j_listed, 15.8);
        const BandPhotometry h = band_photometry(s.h_mag, s.h_listed, 15.1);
        const BandPhotometry k = band_photometry(s.k_mag, s.k_listed, 14.3);
        // The position error ellipse grows for faint stars; its shape and angle are
        // derived from the star's number so that they need no random draws.
        const double snr_k = 10.0 * std::pow(10.0, -0.4 * (s.k_mag - 14.3));
        // At K 14.3 the S/N is 10, so err_maj = 0.06 + 0.05 = 0.11; the cap at 0.50 holds for
        // stars fainter than about 18.4.
        const double err_maj = std::min(0.06 + 0.5 / snr_k, 0.50);
        // err_min is 0.85 to 1.0 times err_maj, scaled by the fractional part of id × 0.618…. For
        // id 5, err_ang = 185 % 180 = 5.
        const double err_min = err_maj * (0.85 + 0.15 * std::fmod(s.id * 0.6180339887, 1.0));
        const int err_ang = (s.id * 37) % 180;
        // The values follow two_mass_columns' order. In ndet, each band's detection count is
        // followed by "6", so counts of 3, 2 and 1 give "362616"; gal_contam and mp_flg are always
        // "0".
        table.add_row({
            format("%.6f", s.ra_deg),
            format("%.6f", s.dec_deg),
            sexagesimal_ra(s.ra_deg),
            sexagesimal_dec(s.dec_deg),
            format("%.2f", err_maj),
            format("%.2f", err_min),
            format("%d", err_ang),
            two_mass_designation(s.ra_deg, s.dec_deg),
            j.mag,
            j.cmsig,
            j.msigcom,
            j.snr,
            h.mag,
            h.cmsig,
            h.msigcom,
            h.snr,
            k.mag,
            k.cmsig,
            k.msigcom,
            k.snr,
            std::string{j.quality, h.quality, k.quality},
            std::string{j.read_flag, h.read_flag, k.read_flag},
            std::string{j.blend_flag, h.blend_flag, k.blend_flag},
            cc_flags[i],
            format("%d6%d6%d6", j.detections, h.detections, k.detections),
            "0",
            "0",
            format("%.6f", dist[i]),
            format("%.6f", position_angle_deg(ra0, dec0, s.ra_deg, s.dec_deg)),
        });
    }

    table.keyword("\\fixlen = T");
    // RowsRetrieved is right-aligned in 17 characters and counts every scene star, since each one
    // gets a row.
    table.keyword(format("\\RowsRetrieved = %17zu", scene.stars.size()));
    table.keyword(
        "\\ORIGIN  = 'pixelsalvager-sim: simulated cone search of the 2MASS point-source "
        "catalogue'");
    table.keyword("\\DATABASE= '2MASS All-Sky Point Source Catalog (PSC) (fp_psc)'");
    table.keyword("\\EQUINOX = 'J2000'");
    table.keyword(format("\\SKYAREA = 'within %.1f arcsec of  ra=%.5f dec=%+.5f Eq J2000 '",
                         scene.catalog_radius_arcsec, ra0, dec0));
    table.keyword("\\SQL     = 'WHERE (no constraints)'");
    table.keyword(format("\\SQL     = 'SELECT (%zu column names follow in next row.)'",
                         two_mass_columns().size()));
    return table.text(true);
}

// There is one row per scene star, in scene order and unsorted, including stars the star list does
// not show.
std::string truth_table(const Scene& scene, const SimOptions& options,
                        const TruthFigures& figures) {
    // The band constants supply the wavelength, the full well and the pixel solid angle written as
    // keywords.
    const BandConstants& bc = band_constants(options.band);
    PipeTable table({
        {"id", "int", "", ""},
        {"x", "double", "pix", ""},
        {"y", "double", "pix", ""},
        {"ra", "double", "deg", ""},
        {"dec", "double", "deg", ""},
        {"k_m", "double", "mag", ""},
        {"h_m", "double", "mag", ""},
        {"j_m", "double", "mag", ""},
        {"flux_mjy", "double", "mJy", ""},
        {"peak_mjysr", "double", "MJy/sr", ""},
        {"ap_mjy", "double", "mJy", ""},
        {"cal_mjy", "double", "mJy", ""},
        {"irac_m", "double", "mag", ""},
        {"in_frame", "int", "", ""},
        {"saturated", "int", "", ""},
        {"role", "char", "", ""},
        {"listed", "char", "", ""},
    });
    for (const SimStar& s : scene.stars) {
        // A '-' marks each band whose magnitude the star list leaves null; "J-K" means H is not
        // listed.
        const std::string listed{s.j_listed ? 'J' : '-', s.h_listed ? 'H' : '-',
                                 s.k_listed ? 'K' : '-'};
        table.add_row({
            format("%d", s.id),
            format("%.4f", s.x),
            format("%.4f", s.y),
            format("%.7f", s.ra_deg),
            format("%.7f", s.dec_deg),
            format("%.3f", s.k_mag),
            format("%.3f", s.h_mag),
            format("%.3f", s.j_mag),
            format("%.7g", s.flux_mjy),
            format("%.7g", s.peak_mjysr),
            format("%.7g", s.aperture_mjy),
            format("%.7g", s.calibration_mjy),
            format("%.3f", s.irac_mag),
            s.in_frame ? "1" : "0",
            s.saturated ? "1" : "0",
            role_name(s.role),
            listed,
        });
    }
    table.keyword(
        "\\ Truth of a pixelsalvager-sim frame set: every star the sky holds, whether or not");
    table.keyword("\\ the star list shows it.");
    // The version macro is joined to the literal at compile time.
    table.keyword("\\simulator = 'pixelsalvager-sim " PIXELSALVAGER_VERSION "'");
    // The cast matches %llu whatever integer type the seed has.
    table.keyword(format("\\seed = %llu", static_cast<unsigned long long>(options.seed)));
    table.keyword("\\options = '" + options_text(options) + "'");
    table.keyword(format("\\band = %d", options.band));
    table.keyword(format("\\wavelength_um = %.1f", bc.wavelength_um));
    table.keyword(format("\\exptime_s = %g", options.exptime_s));
    table.keyword(format("\\frame_size = %d", options.size));
    table.keyword(format("\\sky_mjysr = %g", figures.sky_mjysr));
    table.keyword(format("\\read_noise_e = %.2f", figures.read_noise_e));
    table.keyword(format("\\full_well_dn = %.0f", bc.full_well_dn));
    table.keyword(format("\\psf_broadening = %g", options.psf_mismatch));
    table.keyword(format("\\sat_kmag_1p2s = %.3f", figures.sat_kmag_reference));
    table.keyword(format("\\sat_kmag_frame = %.3f", scene.sat_kmag_frame));
    table.keyword(format("\\aperture_radius_arcsec = %g", figures.aperture_radius_arcsec));
    table.keyword(format("\\pixel_sr = %.6e", pixel_solid_angle_sr(bc)));
    table.keyword(
        "\\ x, y: 1-based pixel position, pixel centres at whole numbers (FITS convention)");
    table.keyword(
        "\\ k_m, h_m, j_m: true magnitudes; the channel's flux density is K through its zero "
        "point");
    table.keyword(
        "\\ flux_mjy: flux density in the frame's channel; (truth image - sky) summed over the "
        "star");
    table.keyword("\\           and times pixel_sr * 1e9 gives it back");
    table.keyword("\\ peak_mjysr: the star's brightest pixel without sky or noise");
    table.keyword(
        "\\ ap_mjy: the star's own light within aperture_radius_arcsec (9 x 9 sub-pixel weights)");
    table.keyword(
        "\\ cal_mjy: its light within the calibration aperture (10 pixels, sky annulus 12-20");
    table.keyword(
        "\\          pixels removed), the flux IRAC's calibration would give it; flux_mjy is the");
    table.keyword("\\          total flux");
    table.keyword(
        "\\ irac_m: magnitude in the frame's channel (K less the red excess of J - K > 1)");
    table.keyword(
        "\\ saturated: 1 when a pixel of its core filled the well (read too low or blank)");
    table.keyword(
        "\\ role: saturated, edge (saturated, near an edge), neighbour (close to a saturated");
    table.keyword("\\       star), field, outside (beyond the frame, in the star list only),");
    table.keyword("\\       marginal (at the edge of saturation: saturated or not by pixel phase)");
    table.keyword(
        "\\ listed: bands whose magnitude the star list shows (J, H, K; - where it is null)");
    // false leaves out the column-description block; the explanations are the keyword comment
    // lines above.
    return table.text(false);
}

}  // namespace pixelsalvager::sim
