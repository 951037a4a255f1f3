// The star list reader on whole tables: one laid out the way the 2MASS catalogue
// service writes a cone search, and the simulator's, checked against its truth.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "astrometry/coord_pos.h"
#include "catalog/star_catalog.h"
#include "fits/image_reader.h"
#include "sim/frame_set.h"
#include "support/pipe_table.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

using testing::TempDir;

// ---------------------------------------------------------------- a service table

/// A fixed-width pipe table: values right-aligned in their columns, one blank before
/// each value, header cells ending in a bar, as the catalogue service writes them.
class ServiceTable {
public:
    struct Column {
        const char* name;
        const char* type;
        const char* unit;
        std::size_t width;
    };

    explicit ServiceTable(std::vector<Column> columns) : columns_(std::move(columns)) {}

    std::string header(const char* Column::*field) const {
        std::string line = "|";
        for (const Column& c : columns_) line += pad(c.*field, c.width) + "|";
        return line;
    }
    std::string nulls() const {
        std::string line = "|";
        for (const Column& c : columns_) line += pad("null", c.width) + "|";
        return line;
    }
    std::string row(const std::vector<std::string>& values) const {
        std::string line;
        for (std::size_t k = 0; k < columns_.size(); ++k)
            line += " " + pad(values.at(k), columns_[k].width);
        return line + " ";
    }

private:
    static std::string pad(const std::string& s, std::size_t w) {
        return s.size() >= w ? s : std::string(w - s.size(), ' ') + s;
    }
    std::vector<Column> columns_;
};

const ServiceTable kPointSourceColumns({
    {"ra", "double", "deg", 11},
    {"dec", "double", "deg", 11},
    {"clon", "char", "", 14},
    {"clat", "char", "", 14},
    {"err_maj", "double", "arcsec", 7},
    {"err_min", "double", "arcsec", 7},
    {"err_ang", "int", "deg", 7},
    {"designation", "char", "", 17},
    {"j_m", "double", "mag", 6},
    {"j_cmsig", "double", "mag", 7},
    {"j_msigcom", "double", "mag", 9},
    {"j_snr", "double", "", 6},
    {"h_m", "double", "mag", 6},
    {"h_cmsig", "double", "mag", 7},
    {"h_msigcom", "double", "mag", 9},
    {"h_snr", "double", "", 6},
    {"k_m", "double", "mag", 6},
    {"k_cmsig", "double", "mag", 7},
    {"k_msigcom", "double", "mag", 9},
    {"k_snr", "double", "", 6},
    {"ph_qual", "char", "", 7},
    {"rd_flg", "char", "", 6},
    {"bl_flg", "char", "", 6},
    {"cc_flg", "char", "", 6},
    {"ndet", "char", "", 6},
    {"gal_contam", "int", "", 10},
    {"mp_flg", "int", "", 6},
    {"dist", "double", "arcsec", 12},
    {"angle", "double", "deg", 12},
    {"j_h", "double", "", 6},
    {"h_k", "double", "", 6},
    {"j_k", "double", "", 6},
});

/// One row: position and J, H, K as written; the other cells as the service fills them.
std::vector<std::string> point_source(const char* ra, const char* dec, const char* designation,
                                      const char* j, const char* h, const char* k,
                                      const char* quality) {
    auto band = [](const char* m, const char* sig) {
        const bool null = std::string(m) == "null";
        return std::vector<std::string>{m, null ? "null" : sig, null ? "null" : sig,
                                        null ? "null" : "512.3"};
    };
    std::vector<std::string> cells = {ra,     dec,    "10h00m00.00s", "30d00m00.00s",
                                      "0.06", "0.06", "90",           designation};
    for (const char* m : {j, h, k}) {
        const auto b = band(m, "0.024");
        cells.insert(cells.end(), b.begin(), b.end());
    }
    const std::vector<std::string> rest = {quality,     "222",  "111",  "000",
                                           "666666",    "0",    "0",    "12.345678",
                                           "45.678901", "null", "null", "null"};
    cells.insert(cells.end(), rest.begin(), rest.end());
    return cells;
}

std::string service_table() {
    const ServiceTable& t = kPointSourceColumns;
    const std::vector<std::string> text = {
        "\\fixlen = T",
        "\\RowsRetrieved =                 6",
        "\\ORIGIN  = 'IPAC Infrared Science Archive (IRSA), Caltech/JPL'",
        "\\DATETIME= '2024-05-01 10:11:12'",
        "\\DataTag = 'ADS/IRSA.Gator#2024/0501/101112_12345'",
        "\\DATABASE= '2MASS All-Sky Point Source Catalog (PSC) (fp_psc)'",
        "\\EQUINOX = 'J2000'",
        "\\SKYAREA = 'within 120 arcsec of  ra=150.00000 dec=+30.00000 Eq J2000 '",
        "\\StatusFile = '/workspace/TMP_x/Gator/irsa/12345/log.12345.html'",
        "\\SQL     = 'WHERE (no constraints)",
        "\\SQL     = 'SELECT (32 column names follow in next row.)'",
        "\\ ",
        t.header(&ServiceTable::Column::name),
        t.header(&ServiceTable::Column::type),
        t.header(&ServiceTable::Column::unit),
        t.nulls(),
        t.row(point_source("150.000000", "30.000000", "10000000+3000000", "7.500", "6.100", "5.900",
                           "AAA")),
        // no J: no colour allowance
        t.row(point_source("150.000000", "30.010000", "10000000+3000360", "null", "6.500", "6.400",
                           "UAA")),
        // no K: not loaded, but read
        t.row(point_source("150.010000", "30.000000", "10000240+3000000", "9.000", "null", "null",
                           "AUU")),
        // too faint for the K limit of 8
        t.row(point_source("149.990000", "30.000000", "09595760+3000000", "12.000", "11.000",
                           "10.500", "AAA")),
        // outside the 100 x 100 image: 0.02 degrees is 59 pixels south of its centre
        t.row(point_source("150.000000", "29.980000", "10000000+2958480", "7.000", "6.000", "5.000",
                           "AAA")),
        // red: J - K = 3.2 gives an allowance of 0.32 at colour 0; K 8.3 is kept
        t.row(point_source("149.995000", "29.995000", "09595880+2959420", "11.500", "9.600",
                           "8.300", "AAA")),
    };
    std::string out;
    for (const std::string& line : text) out += line + "\n";
    return out;
}

PlateSolution service_plate() {
    PlateSolution plate;
    plate.crval1 = 150.0f;
    plate.crval2 = 30.0f;
    plate.crpix1 = 50.0f;
    plate.crpix2 = 50.0f;
    plate.cdelt1 = 0.00034f;
    plate.cdelt2 = 0.00034f;
    return plate;
}

TEST(Load2massServiceTable, FixtureLooksLikeTheService) {
    // The fixture's own shape: lines beyond the 272 characters the reader keeps, and
    // the four columns the reader needs within them.
    const std::string text = service_table();
    std::istringstream in(text);
    std::string line;
    std::size_t longest = 0;
    while (std::getline(in, line)) longest = std::max(longest, line.size());
    EXPECT_GT(longest, kTableLineWidth);
    const std::size_t header_at = text.find("\n|") + 1;
    const std::string header = text.substr(header_at, text.find('\n', header_at) - header_at);
    EXPECT_LT(header.find("k_m|") + 4, kTableLineWidth);
}

TEST(Load2massServiceTable, LoadsTheBrightStarsOnTheImage) {
    TempDir dir;
    const std::string path = dir.file("fp_psc.tbl");
    testing::write_text(path, service_table());
    std::ostringstream console;
    Messages messages(console);
    const StarList stars =
        load2mass(100, 100, 8.0f, service_plate(), false, "null", path, 0.0f, true, messages);
    EXPECT_EQ(console.str(),
              " Kmag limit =    8.000\n"
              "       6  stars read\n"
              "       3  stars loaded\n");
    ASSERT_EQ(stars.nstars(), 3);

    struct Expected {
        float ra, dec, kmag, dcolor;
    };
    const Expected expected[] = {
        {150.0f, 30.0f, 5.9f, (7.5f - 5.9f) / 10.0f},
        {150.0f, 30.01f, 6.4f, 0.0f},
        {149.995f, 29.995f, 8.3f, (11.5f - 8.3f) / 10.0f},
    };
    for (int k = 0; k < 3; ++k) {
        const Expected& e = expected[k];
        float x = 0.0f, y = 0.0f;
        find(x, y, service_plate(), e.ra, e.dec);
        EXPECT_EQ(stars.star_x[k], x) << k;
        EXPECT_EQ(stars.star_y[k], y) << k;
        EXPECT_EQ(stars.star_kmag[k], e.kmag) << k;
        EXPECT_EQ(stars.star_dcolor[k], e.dcolor) << k;
        EXPECT_EQ(stars.star_flag[k], 0) << k;
    }
    // The first star sits on the reference pixel.
    EXPECT_EQ(stars.star_x[0], 50.0f);
    EXPECT_EQ(stars.star_y[0], 50.0f);
}

// ---------------------------------------------------------------- the simulator's table

// The simulator writes its star list as the catalogue service would and keeps the truth
// of every star. Loading the list onto the simulated frame (with the plate solution the
// frame's header gives) must put each listed star where the truth says it is.
TEST(Load2massSimulatedTable, StarsLandWhereTheTruthPutsThem) {
    TempDir dir;
    sim::SimOptions options;
    options.seed = 7;
    options.crowded = true;  // many stars, some of them without a J or K magnitude
    // Exact positions need the undistorted plate (the default header carries SIP
    // distortion and a pointing error, which a reader of the linear part does not see).
    options.no_distortion = true;
    const sim::FrameSetSummary summary = sim::write_frame_set(options, dir.path());

    std::vector<float> pixels;
    std::ostringstream quiet;
    const auto info = readimage(dir.file(summary.names.bcd), pixels, quiet);
    ASSERT_TRUE(info.has_value());

    std::ostringstream console;
    Messages messages(console);
    const float color_ref = 0.5f;
    const StarList stars = load2mass(info->nx, info->ny, 99.0f, info->header.plate, false, "null",
                                     dir.file(summary.names.star_list), color_ref, false, messages);
    EXPECT_EQ(console.str(), "");

    const auto truth = pixelsalvager::testing::read_pipe_table(dir.file(summary.names.truth_table));
    // The table gives ra and dec to 1e-6 degrees (0.003 pixels); held as 32-bit floats
    // they move by up to half a float step, 7.6e-6 degrees of right ascension at 150
    // (0.02 pixels at dec 30) and 1e-6 degrees of declination (0.003 pixels).
    constexpr double position_tolerance_px = 0.05;
    const double x_high = info->nx - 3.0, y_high = info->ny - 3.0;
    int expected_count = 0;
    int borderline = 0;
    for (std::size_t r = 0; r < truth.rows.size(); ++r) {
        const double x = truth.number(r, "x"), y = truth.number(r, "y");
        // A star the survey missed in K is listed with its upper limit there, which the
        // reader takes as K: it is loaded too, with the limit as its K.
        const bool k_listed = truth.value(r, "listed").find('K') != std::string::npos;
        const double margin = std::min({x - 3.0, x_high - x, y - 3.0, y_high - y});
        if (std::fabs(margin) < position_tolerance_px) {
            ++borderline;
            continue;
        }
        if (margin < 0) continue;
        ++expected_count;
        // Find the star in the list by its position.
        int found = -1;
        for (int k = 0; k < stars.nstars(); ++k)
            if (std::hypot(stars.star_x[k] - x, stars.star_y[k] - y) < position_tolerance_px)
                found = k;
        ASSERT_GE(found, 0) << "truth star " << truth.value(r, "id") << " at " << x << ", " << y;
        const float kmag = std::strtof(truth.value(r, "k_m").c_str(), nullptr);
        if (k_listed)
            EXPECT_EQ(stars.star_kmag[found], kmag) << truth.value(r, "id");
        else
            EXPECT_LE(stars.star_kmag[found], kmag + 0.001f) << truth.value(r, "id");
        if (k_listed && truth.value(r, "listed").find('J') != std::string::npos) {
            const float jmag = std::strtof(truth.value(r, "j_m").c_str(), nullptr);
            const float dcolor = std::max(0.0f, jmag - kmag - color_ref) / 10.0f;
            EXPECT_EQ(stars.star_dcolor[found], dcolor) << truth.value(r, "id");
        } else {
            // Not detected in J or K: the list holds the survey's upper limit (or null
            // for a blend), and the reader takes the limit as the magnitude, as with
            // real lists.
            EXPECT_GE(stars.star_dcolor[found], 0.0f) << truth.value(r, "id");
        }
    }
    EXPECT_GT(expected_count, 100);  // a crowded 256 x 256 field
    EXPECT_LE(stars.nstars(), expected_count + borderline);
    EXPECT_GE(stars.nstars(), expected_count);
}

}  // namespace
}  // namespace pixelsalvager
