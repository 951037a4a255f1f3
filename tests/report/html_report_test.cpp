// The report page as text: a row per star in the record's order, pictures embedded
// (nothing fetched), what is missing said in words, text escaped.

#include "report/html_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace pixelsalvager {
namespace {

FloatImage filled(int nx, int ny, float value) {
    FloatImage image;
    image.nx = nx;
    image.ny = ny;
    image.values.assign(static_cast<std::size_t>(nx * ny), value);
    return image;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(HtmlText, EscapesMarkup) {
    EXPECT_EQ(html_escaped("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
}

TEST(ReportPage, HasARowPerStarAndEmbedsEveryPicture) {
    RunDescription run;
    run.frame = "<odd> frame.fits";
    run.exptime_s = 10.4f;
    run.band = 2;
    std::vector<StarEntry> entries(3);
    entries[0].star = 5;
    entries[0].repaired = true;
    entries[0].x = 30.0f;
    entries[0].y = 40.0f;
    entries[1].star = 2;
    entries[1].reason = Rejection::masked_core;
    entries[2].star = 9;
    entries[2].reason = Rejection::no_fit;
    std::vector<StarPictures> pictures(3);
    pictures[0].before = filled(5, 5, 1.0f);
    pictures[0].model = filled(5, 5, 2.0f);
    pictures[0].repaired = filled(5, 5, 2.0f);
    pictures[0].residual = filled(5, 5, NAN);  // no pixel used: still a picture
    pictures[2].before = filled(5, 5, 1.0f);
    FrameImages frame;
    frame.before = filled(64, 48, 1.0f);
    frame.after = filled(64, 48, 2.0f);

    const std::string page = report_html(run, entries, pictures, frame);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<h1>&lt;odd&gt; frame.fits</h1>"), std::string::npos);
    EXPECT_NE(page.find("3 stars in the loop: 1 repaired, 2 rejected"), std::string::npos);

    // Rows in the record's order, each with its outcome.
    const std::regex row_re("<tr class=\"star-row (\\w+)\" id=\"star-(\\d+)\"");
    std::vector<std::string> rows;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), row_re);
         it != std::sregex_iterator(); ++it)
        rows.push_back((*it)[2].str() + ":" + (*it)[1].str());
    EXPECT_EQ(rows, (std::vector<std::string>{"5:repaired", "2:rejected", "9:rejected"}));

    // Two thumbnails, four pictures of the repaired star, the cut-out of the star whose
    // fit failed; each an embedded PNG, and nothing else referred to.
    EXPECT_EQ(count(page, "<img "), 7u);
    EXPECT_EQ(count(page, "src=\"data:image/png;base64,"), 7u);
    EXPECT_EQ(count(page, "src=\""), 7u);
    EXPECT_EQ(count(page, "href="), 0u);
    EXPECT_NE(page.find("no cut-out: rejected before it was cut out"), std::string::npos);
    EXPECT_NE(page.find("no model: the fit failed"), std::string::npos);
    EXPECT_NE(page.find("rejected: no_fit"), std::string::npos);
    // A circle per star on each thumbnail.
    EXPECT_EQ(count(page, "<circle "), 6u);
}

}  // namespace
}  // namespace pixelsalvager
