// The frame's full WCS through wcslib: known answers of the TAN projection with and
// without SIP terms, the 1-based pixel convention, and headers without a celestial WCS.

#include "astrometry/sky_wcs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace pixelsalvager {
namespace {

/// A header card, padded to 80 characters: KEYWORD = value.
std::string card(const std::string& keyword, const std::string& value) {
    char text[81];
    std::snprintf(text, sizeof text, "%-8s= %20s", keyword.c_str(), value.c_str());
    std::string c(text);
    c.resize(80, ' ');
    return c;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15G", value);
    return text;
}

/// A TAN header about (ra0, dec0) at reference pixel (128.5, 100.5), 1.2"/pixel, east to
/// the left, with the SIP terms A_2_0 and B_1_1 when nonzero.
std::string tan_header(double ra0, double dec0, double a20, double b11) {
    const bool sip = a20 != 0 || b11 != 0;
    std::vector<std::string> cards = {
        card("SIMPLE", "T"),
        card("BITPIX", "-32"),
        card("NAXIS", "2"),
        card("NAXIS1", "256"),
        card("NAXIS2", "200"),
        card("CTYPE1", sip ? "'RA---TAN-SIP'" : "'RA---TAN'"),
        card("CTYPE2", sip ? "'DEC--TAN-SIP'" : "'DEC--TAN'"),
        card("CRVAL1", number(ra0)),
        card("CRVAL2", number(dec0)),
        card("CRPIX1", "128.5"),
        card("CRPIX2", "100.5"),
        card("CD1_1", number(-1.2 / 3600)),
        card("CD1_2", "0.0"),
        card("CD2_1", "0.0"),
        card("CD2_2", number(1.2 / 3600)),
    };
    if (sip) {
        cards.push_back(card("A_ORDER", "2"));
        cards.push_back(card("A_2_0", number(a20)));
        cards.push_back(card("B_ORDER", "2"));
        cards.push_back(card("B_1_1", number(b11)));
    }
    std::string header;
    for (const std::string& c : cards) header += c;
    return header;
}

/// The gnomonic projection's inverse about (ra0, 0): a tangent-plane offset (xi, eta),
/// degrees, lies at ra = ra0 + atan(xi), tan(dec) = eta cos(ra - ra0).
void tan_on_equator(double ra0, double xi_deg, double eta_deg, double& ra, double& dec) {
    const double d = std::numbers::pi / 180.0;
    const double dra = std::atan(xi_deg * d);
    ra = ra0 + dra / d;
    dec = std::atan(eta_deg * d * std::cos(dra)) / d;
}

// 1e-9 degrees (4 micro-arcseconds): wcslib's double arithmetic against the closed
// form, far below the record's 0.01".
constexpr double kTolDeg = 1e-9;

TEST(SkyWcs, TanAndSipPositionsMatchTheirClosedForm) {
    struct Case {
        const char* name;
        double a20, b11;
        double x, y;  ///< 1-based pixel
    };
    const Case cases[] = {
        {"the reference pixel is the reference point", 0, 0, 128.5, 100.5},
        {"a pixel off the reference, no distortion", 0, 0, 20.0, 190.0},
        {"SIP vanishes at the reference pixel", 2e-5, -3e-5, 128.5, 100.5},
        {"SIP terms at a frame corner", 2e-5, -3e-5, 1.0, 1.0},
        {"SIP terms elsewhere", 2e-5, -3e-5, 250.0, 30.0},
    };
    const double ra0 = 150.0, dec0 = 0.0;
    for (const Case& c : cases) {
        std::string problem;
        const auto wcs = SkyWcs::from_header(tan_header(ra0, dec0, c.a20, c.b11), problem);
        ASSERT_TRUE(wcs) << c.name << ": " << problem;
        const auto sky = wcs->sky_of(c.x, c.y);
        ASSERT_TRUE(sky) << c.name;
        // SIP: u' = u + A_2_0 u^2, v' = v + B_1_1 u v, about the reference pixel.
        const double u = c.x - 128.5, v = c.y - 100.5;
        const double up = u + c.a20 * u * u, vp = v + c.b11 * u * v;
        double ra = 0, dec = 0;
        // The CD matrix takes (u', v') to the tangent plane; CD1_1 < 0: east to the left.
        tan_on_equator(ra0, -1.2 / 3600 * up, 1.2 / 3600 * vp, ra, dec);
        EXPECT_NEAR(sky->ra_deg, ra, kTolDeg) << c.name;
        EXPECT_NEAR(sky->dec_deg, dec, kTolDeg) << c.name;
        if (c.x < 128.5) {
            EXPECT_GT(sky->ra_deg, ra0) << c.name << ": east is to the left";
        }
    }
}

TEST(SkyWcs, RightAscensionStaysInZeroTo360) {
    std::string problem;
    const auto wcs = SkyWcs::from_header(tan_header(0.0, 0.0, 0, 0), problem);
    ASSERT_TRUE(wcs) << problem;
    // West of the reference point at ra 0 (x grows to the west): just below 360.
    const auto sky = wcs->sky_of(138.5, 100.5);
    ASSERT_TRUE(sky);
    EXPECT_GT(sky->ra_deg, 359.99);
    EXPECT_LT(sky->ra_deg, 360.0);
}

TEST(SkyWcs, HeadersWithoutACelestialWcsGiveNothingAndSayWhy) {
    const std::string plain = card("SIMPLE", "T") + card("BITPIX", "-32") + card("NAXIS", "2") +
                              card("NAXIS1", "16") + card("NAXIS2", "16");
    const std::string linear = plain + card("CTYPE1", "'LINEAR'") + card("CTYPE2", "'LINEAR'") +
                               card("CRPIX1", "1.0") + card("CRPIX2", "1.0");
    for (const std::string& header : {plain, linear, std::string()}) {
        std::string problem;
        EXPECT_FALSE(SkyWcs::from_header(header, problem)) << header;
        EXPECT_FALSE(problem.empty()) << header;
    }
}

}  // namespace
}  // namespace pixelsalvager
