// The table of one frame's calibration stars: written and read back value for value
// (so that a pooled curve is the curve the stars would give in memory), and refused
// with the file and line when it is not such a table.

#include "calibration/calibration_profiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/errors.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Two stars of three rings, with values whose decimal text is long (1/3, 1e-300), a
// ring without model (no light, ratio not a number) and a star with a negative ring sum.
StarProfileTable two_stars() {
    StarProfileTable t;
    t.frame = "odd \"name\"_bcd.fits";
    t.band = 2;
    t.exptime_s = 10.4f;
    t.edges = {0.0f, 1.0f, 1.5f, 2.0f};
    t.chosen = 5;
    StarProfile a;
    a.star = 17;
    a.x = 101.0f;
    a.y = 33.0f;
    a.fit_scale = 0.23391509f;
    a.data = {1.0 / 3.0, 0.0, -4.75};
    a.model = {0.1, 0.0, 7.0};
    a.noise = {0.01, 2.5e-300, 0.03};
    a.radius_sum = {0.05, 0.0, 12.25};
    a.ratio = {10.0 / 3.0, kNan, -4.75 / 7.0};
    a.ratio_error = {0.1, kNan, 1e-17};
    a.core_data = 335.0011577606201;
    a.core_model = 3103.723190307617;
    a.core_noise = 0.3020257704953403;
    StarProfile b = a;
    b.star = 4;
    b.fit_scale = 1e-7f;
    b.data = {9.0, 0.0, 7.0};
    t.profiles = {a, b};
    return t;
}

std::string text_of(const StarProfileTable& t) {
    std::string text;
    for (const std::string& line : star_profiles_ecsv(t)) text += line + '\n';
    return text;
}

// Equal, a value that is not a number being equal to another such.
void expect_same(const std::vector<double>& a, const std::vector<double>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (!(std::isnan(a[k]) && std::isnan(b[k]))) {
            EXPECT_EQ(a[k], b[k]) << k;
        }
    }
}

TEST(CalibrationStarTable, ReadsBackEveryValueExactly) {
    testing::TempDir dir;
    const StarProfileTable t = two_stars();
    testing::write_text(dir.file("s.ecsv"), text_of(t));
    const StarProfileTable r = read_star_profiles(dir.file("s.ecsv"));
    EXPECT_EQ(r.band, 2);
    EXPECT_EQ(r.exptime_s, 10.4f);
    EXPECT_EQ(r.chosen, 5);
    EXPECT_EQ(r.edges, t.edges);
    EXPECT_EQ(r.frame, "odd \\\"name\\\"_bcd.fits");  // kept as quoted: only shown
    ASSERT_EQ(r.profiles.size(), 2u);
    for (std::size_t s = 0; s < 2; ++s) {
        const StarProfile &p = t.profiles[s], &q = r.profiles[s];
        EXPECT_EQ(q.star, p.star);
        EXPECT_EQ(q.x, p.x);
        EXPECT_EQ(q.y, p.y);
        EXPECT_EQ(q.fit_scale, p.fit_scale);
        EXPECT_EQ(q.core_data, p.core_data);
        EXPECT_EQ(q.core_model, p.core_model);
        EXPECT_EQ(q.core_noise, p.core_noise);
        expect_same(q.data, p.data);
        expect_same(q.model, p.model);
        expect_same(q.noise, p.noise);
        expect_same(q.radius_sum, p.radius_sum);
        expect_same(q.ratio, p.ratio);
        expect_same(q.ratio_error, p.ratio_error);
    }
    EXPECT_EQ(exptime_text(10.4f), "10.4");
    EXPECT_EQ(exptime_text(100.0f), "100");
}

TEST(CalibrationStarTable, AFrameWithoutStarsHasNoRows) {
    testing::TempDir dir;
    StarProfileTable t = two_stars();
    t.profiles.clear();
    testing::write_text(dir.file("s.ecsv"), text_of(t));
    const StarProfileTable r = read_star_profiles(dir.file("s.ecsv"));
    EXPECT_TRUE(r.profiles.empty());
    EXPECT_EQ(r.edges.size(), 4u);
}

// Replaces the first `from` in `text` by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string all_replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(CalibrationStarTable, BadTablesNameTheFileAndLine) {
    const std::string good = text_of(two_stars());
    // The header takes lines 1 to 30 (column names last); the first star's rows are lines
    // 31 to 33, the second's 34 to 36.
    const std::size_t row2 = good.find("\n17 ", good.find("\n17 ") + 1) + 1;
    const std::size_t row3 = good.find('\n', row2) + 1;
    const std::string second_ring = good.substr(row2, row3 - row2);
    const std::size_t last = good.rfind('\n', good.size() - 2) + 1;
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"not ECSV", "star x y\n", "line 1: not an ECSV table"},
        {"no band", replaced(good, "#   band: 2\n", ""),
         "line 29: the header lacks band, exptime, stars or ring_edges"},
        {"edges that do not increase", replaced(good, "1.5, 2.0]", "1.0, 2.0]"),
         "line 28: ring_edges must be numbers that increase"},
        {"other columns", replaced(good, "ratio ratio_error", "ratio"),
         "line 30: expected the columns"},
        {"a value short", replaced(good, " 1 0 1 ", " 1 0 "), "line 31: expected 17 values"},
        {"a word for a number", replaced(good, "17 False 101 33", "17 False x 33"),
         "line 31: a value does not read"},
        {"a flag that is neither True nor False", replaced(good, "17 False 101", "17 0 101"),
         "line 31: a value does not read"},
        {"a ring left out", replaced(good, second_ring, ""), "line 32: star 17 stops at ring 1"},
        {"rings not the header's", replaced(good, " 2 1 1.5 ", " 2 1 1.25 "),
         "line 32: ring 2 is not the header's"},
        {"the last star cut short", good.substr(0, last), "line 36: the last star stops at ring 2"},
        {"fewer stars than said", replaced(good, "#   stars: 2", "#   stars: 3"),
         "holds 2 stars, its header says 3"},
        // Values no measurement gives, each of which would move every frame's curve.
        {"a band past int", replaced(good, "#   band: 2", "#   band: 10000000000"),
         "line 23: band is not an IRAC channel"},
        {"no exposure time", replaced(good, "#   exptime: 10.4", "#   exptime: 0.0"),
         "line 24: exptime is not a positive number"},
        {"star light where the model has none",
         replaced(good, " 1 0 1 0.3333333333333333 0.1 ", " 1 0 1 0.3333333333333333 0 "),
         "line 31: the ring sums must be finite, with model light where there is star light"},
        {"a calibration star's core without model", replaced(good, " 3103.723190307617 ", " 0 "),
         "line 31: the core sums must be finite"},
        {"an error of zero", replaced(good, "3.3333333333333335 0.1\n", "3.3333333333333335 0\n"),
         "line 31: a ratio needs model light and a positive, finite error"},
        {"an infinite ratio", replaced(good, "3.3333333333333335 0.1\n", "inf 0.1\n"),
         "line 31: a ratio needs model light"},
        {"a star twice", all_replaced(good, "\n4 False", "\n17 False"),
         "line 34: star 17 is in the table twice"},
        {"more stars than said", replaced(good, "#   stars: 2", "#   stars: 1"),
         "line 34: more stars than the header's 1"},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        testing::write_text(dir.file("s.ecsv"), c.text);
        try {
            read_star_profiles(dir.file("s.ecsv"));
            ADD_FAILURE() << c.what << ": read";
        } catch (const InputError& e) {
            const std::string m = e.what();
            EXPECT_EQ(m.rfind(dir.file("s.ecsv"), 0), 0u) << c.what << ": " << m;
            EXPECT_NE(m.find(c.message), std::string::npos) << c.what << ": " << m;
        }
    }
    // A FIFO in place of a table is refused at once: the batch reads the tables while
    // it holds its signals, and would wait for a writer without end.
    const std::string fifo = dir.file("fifo.ecsv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    try {
        read_star_profiles(fifo);
        ADD_FAILURE() << "a FIFO was read";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("is a FIFO"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace pixelsalvager
