// The per-star record's text: the ECSV header astropy reads, the masked values and the
// fixed set of reason words. (Reading the record back with astropy itself is the
// check_record.py test.)

#include "report/star_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace pixelsalvager {
namespace {

TEST(RecordReasonWords, AreTheFixedDocumentedSetInTheLoopsOrder) {
    const std::vector<std::string_view> expected = {"edge",          "masked_core", "no_peak",
                                                    "masked_centre", "no_fit",      "residual",
                                                    "offset",        "spread",      "flux_ratio"};
    EXPECT_EQ(all_reason_words(), expected);
    EXPECT_EQ(reason_word(Rejection::none), "");
    EXPECT_EQ(reason_word(Rejection::offset), "offset");
}

TEST(RecordNumbers, ShortestTextReadsBackAsTheSameFloat) {
    for (const float v : {0.0f, 1.0f, 0.1f, 1.2f, 332.95673f, -0.0020062f, 1.0e-30f, 3.4e38f,
                          24306.146f, 0.3333f}) {
        const std::string text = shortest_float(v);
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), v) << text;
    }
    EXPECT_EQ(shortest_float(0.1f), "0.1");
    EXPECT_EQ(shortest_float(std::numeric_limits<float>::quiet_NaN()), "nan");
    EXPECT_EQ(shortest_float(std::numeric_limits<float>::infinity()), "inf");
    EXPECT_EQ(shortest_float(-std::numeric_limits<float>::infinity()), "-inf");
}

TEST(RecordHeader, QuotesTextForYaml) {
    EXPECT_EQ(yaml_quoted("SIM_0000_bcd.fits"), "\"SIM_0000_bcd.fits\"");
    EXPECT_EQ(yaml_quoted("a \"b\" c:\\d"), "\"a \\\"b\\\" c:\\\\d\"");
    EXPECT_EQ(yaml_quoted(std::string("tab\there")), "\"tab\\x09here\"");
}

// A repaired star with every figure, and a star rejected at the edge test with only
// the catalogue's.
std::vector<StarEntry> two_stars() {
    StarEntry repaired;
    repaired.star = 7;
    repaired.ra = 150.5f;
    repaired.dec = -2.25f;
    repaired.x = 100.5f;
    repaired.y = 80.25f;
    repaired.jmag = 6.5f;
    repaired.kmag = 6.0f;
    repaired.repaired = true;
    repaired.saturated = true;
    repaired.fit_x = 100.75f;
    repaired.fit_y = 80.0f;
    // Digits a float cannot hold (its step near 150 degrees is 0.05").
    repaired.fit_ra = 150.123456789;
    repaired.fit_dec = -2.0000001;
    repaired.fit_scale = 23.5f;
    repaired.fsig = 0.03f;
    repaired.hsig = 0.1f;
    repaired.core_radius = 2.5f;
    repaired.profile_radius = 20.5f;
    repaired.replace_radius = 3.0f;
    repaired.raw_flux = 376.25f;
    repaired.raw_flux_err = 1.5f;
    repaired.model_flux = 2991.5f;
    repaired.model_flux_err = 4.5f;
    repaired.rectified_flux = 2992.5f;
    repaired.rectified_flux_err = 4.5f;
    repaired.rectified_flux_err_total = 150.25f;
    repaired.Pratio = 0.015625f;
    repaired.Fratio = 0.125f;
    repaired.pixels_modified = 29;
    repaired.peak_before = 394.5f;
    repaired.peak_after = 24306.0f;
    repaired.source_name = "150.50000_-2.25000_1";

    StarEntry edge;
    edge.star = 12;
    edge.ra = 150.25f;
    edge.dec = -2.5f;
    edge.x = 9.5f;
    edge.y = 40.0f;
    edge.kmag = 5.5f;  // no J: the table's j_m was null
    edge.reason = Rejection::edge;
    return {repaired, edge};
}

TEST(RecordLines, HoldTheEcsvHeaderColumnsAndOneRowPerStar) {
    RunDescription run;
    run.frame = "SIM 0000_bcd.fits";
    run.exptime_s = 10.4f;
    run.band = 1;
    run.date = "2026-12-17T08:00:00Z";
    run.version = "0.1.0 (June 12, 2008)";
    run.parameter_file = "SIM_0000.param";
    run.parameters = {{"bcd_file", "SIM 0000_bcd.fits", std::nullopt},
                      {"ratio_limit", "", 1.2f},
                      {"odd", "", std::numeric_limits<float>::quiet_NaN()}};
    const std::vector<std::string> lines = record_lines(run, two_stars());

    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "# %ECSV 1.0");
    EXPECT_EQ(lines[1], "# ---");
    EXPECT_EQ(lines[2], "# datatype:");
    const std::size_t n_columns = record_columns().size();
    EXPECT_EQ(n_columns, 35u);
    // The total flux error came last, after the columns stored records already had.
    EXPECT_EQ(lines[3 + 34].rfind(
                  "# - {name: rectified_flux_err_total, unit: \"mJy\", datatype: float32", 0),
              0u)
        << lines[3 + 34];
    EXPECT_EQ(lines[3],
              "# - {name: star, datatype: int32, description: \"place of the star in "
              "the star list, 1-based\"}");
    EXPECT_EQ(lines[3 + 12].rfind("# - {name: fit_ra, unit: \"deg\", datatype: float64", 0), 0u);
    EXPECT_EQ(lines[3 + 13].rfind("# - {name: fit_dec, unit: \"deg\", datatype: float64", 0), 0u);
    EXPECT_EQ(
        lines[3 + 29].rfind("# - {name: peak_before, unit: \"MJy / sr\", datatype: float32", 0),
        0u);
    const auto has = [&](const std::string& line) {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    };
    EXPECT_TRUE(has("#   frame: \"SIM 0000_bcd.fits\""));
    EXPECT_TRUE(has("#   loop_stars: 2"));
    EXPECT_TRUE(has("#   repaired: 1"));
    EXPECT_TRUE(has("#   rejected: 1"));
    EXPECT_TRUE(has("#   pixels_modified: 29"));
    EXPECT_TRUE(has("#     ratio_limit: 1.2"));
    EXPECT_TRUE(has("#     odd: .nan"));  // YAML's spelling
    EXPECT_TRUE(has("# schema: astropy-2.0"));

    ASSERT_EQ(lines[lines.size() - 3].rfind("star ra dec x y jmag kmag outcome reason", 0), 0u);
    EXPECT_EQ(
        lines[lines.size() - 2],
        "7 150.5 -2.25 100.5 80.25 6.5 6 repaired \"\" True 100.75 80 150.123456789 -2.0000001 "
        "23.5 0.03 0.1 2.5 "
        "20.5 3 376.25 1.5 2991.5 4.5 2992.5 4.5 0.015625 0.125 29 394.5 24306 "
        "150.50000_-2.25000_1 \"\" \"\" 150.25");
    // Everything the edge star never reached is masked (""); its pixel count is a
    // count (0), not a missing value.
    // saturated, 10 fit figures, 6 fluxes and errors, 2 ratios: 19 masked; then the
    // pixel count, then the peaks, the name, the two core fluxes (no calibration) and
    // the total flux error.
    std::string masked19;
    for (int k = 0; k < 19; ++k) masked19 += " \"\"";
    EXPECT_EQ(lines.back(), "12 150.25 -2.5 9.5 40 \"\" 5.5 rejected edge" + masked19 +
                                " 0 \"\" \"\" \"\" \"\" \"\" \"\"");
    // Without a calibration the header has no calibration block.
    EXPECT_FALSE(has("#   psf_calibration:"));
}

TEST(RecordLines, CarryThePsfCalibrationAndEachRepairedStarsCoreFluxes) {
    RunDescription run;
    run.frame = "F_bcd.fits";
    CalibrationSummary cal;
    cal.applied = true;
    cal.source = "/out/psfcal_ch1_10.4s.ecsv";
    cal.calibration_stars = 22;
    cal.min_stars = 8;
    cal.core_factor = 1.0f;
    cal.core_error = 1e-5f;
    cal.rings = {{0.0f, 1.0f, 0.493057f, 0.861084f, 0.3f, 22, false},
                 {1.5f, 2.0f, 1.7f, 1.0f, 0.0112271f, 21, true}};
    run.psf_calibration = cal;
    std::vector<StarEntry> entries = two_stars();
    entries[0].core_flux_corrected = 4158.1494f;
    entries[0].core_flux_uncorrected = 4528.983f;
    const std::vector<std::string> lines = record_lines(run, entries);
    // The block closes the header's meta, every float with a decimal point (so that
    // YAML reads 1 and 1e-05 as floats); the row ends with the two fluxes.
    const std::vector<std::string> block = {
        "#   psf_calibration:",
        "#     applied: true",
        "#     source: \"/out/psfcal_ch1_10.4s.ecsv\"",
        "#     calibration_stars: 22",
        "#     min_stars: 8",
        "#     core_factor: 1.0",
        "#     core_error: 1.0e-05",
        "#     rings:",
        "#       - {r_inner: 0.0, r_outer: 1.0, r_mean: 0.493057, c: 0.861084, c_error: 0.3, "
        "n_stars: 22, measured: false}",
        "#       - {r_inner: 1.5, r_outer: 2.0, r_mean: 1.7, c: 1.0, c_error: 0.0112271, "
        "n_stars: 21, measured: true}",
        "# schema: astropy-2.0",
    };
    const auto at = std::find(lines.begin(), lines.end(), block.front());
    ASSERT_NE(at, lines.end());
    ASSERT_GE(lines.end() - at, static_cast<std::ptrdiff_t>(block.size()));
    EXPECT_EQ(std::vector<std::string>(at, at + static_cast<std::ptrdiff_t>(block.size())), block);
    EXPECT_EQ(lines[lines.size() - 2].substr(lines[lines.size() - 2].size() - 25),
              "4158.1494 4528.983 150.25");

    // Not applied: the reason, the stars chosen, and no curve.
    cal.applied = false;
    cal.reason = "too few calibration stars: 6, at least 8 needed";
    cal.source = "frame";
    cal.calibration_stars = 6;
    cal.chosen_stars = 9;
    cal.rings.clear();
    run.psf_calibration = cal;
    const std::vector<std::string> few = record_lines(run, two_stars());
    const std::vector<std::string> few_block = {
        "#   psf_calibration:",
        "#     applied: false",
        "#     reason: \"too few calibration stars: 6, at least 8 needed\"",
        "#     source: \"frame\"",
        "#     calibration_stars: 6",
        "#     chosen_stars: 9",
        "#     min_stars: 8",
        "# schema: astropy-2.0",
    };
    const auto f = std::find(few.begin(), few.end(), few_block.front());
    ASSERT_NE(f, few.end());
    ASSERT_GE(few.end() - f, static_cast<std::ptrdiff_t>(few_block.size()));
    EXPECT_EQ(std::vector<std::string>(f, f + static_cast<std::ptrdiff_t>(few_block.size())),
              few_block);
}

}  // namespace
}  // namespace pixelsalvager
