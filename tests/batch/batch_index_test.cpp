// The batch's index page on its own: URLs of frame names, the relative link to each
// report, the page's rows and the escaping of names that come from outside, and the
// arguments that turn the reports on for each run.

#include "batch/batch_index.h"

#include <gtest/gtest.h>

#include "batch/frame_job.h"
#include "support/temp_dir.h"

namespace pixelsalvager::batch {
namespace {

namespace fs = std::filesystem;

TEST(BatchIndex, UrlPathEncodesEveryByteButUnreservedOnesAndSlashes) {
    const std::pair<const char*, const char*> cases[] = {
        {"F0/F0.report.html", "F0/F0.report.html"},
        {"../frames/r_1~x/r-1.report.html", "../frames/r_1~x/r-1.report.html"},
        // '#' would start a fragment, '?' a query, '%' an escape; a blank ends nothing
        // but is not allowed in a URL.
        {"a b#c?d%e/x.html", "a%20b%23c%3Fd%25e/x.html"},
        {"<&\"'>", "%3C%26%22%27%3E"},
        {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9"},  // UTF-8 bytes, each encoded
    };
    for (const auto& [path, url] : cases) EXPECT_EQ(url_path(path), url) << path;
}

TEST(BatchIndex, ReportLinkIsRelativeToTheIndexAndOnlyForAReportThatExists) {
    const testing::TempDir dir;
    fs::create_directories(dir.path() / "out" / "A");
    fs::create_directories(dir.path() / "frames" / "B#2");
    testing::write_text(dir.file("out/A/A.report.html"), "<html></html>\n");
    testing::write_text(dir.file("frames/B#2/B#2.report.html"), "<html></html>\n");
    const fs::path out = dir.path() / "out";
    EXPECT_EQ(report_link(out, out / "A" / "A.report.html"), "A/A.report.html");
    // Without --out a frame's folder is beside the frame, outside the index's folder.
    EXPECT_EQ(report_link(out / ".", dir.path() / "frames" / "B#2" / "B#2.report.html"),
              "../frames/B%232/B%232.report.html");
    EXPECT_EQ(report_link(out, out / "C" / "C.report.html"), std::nullopt);
    // A folder standing at the report's name is no report.
    fs::create_directories(out / "D" / "D.report.html");
    EXPECT_EQ(report_link(out, out / "D" / "D.report.html"), std::nullopt);
}

TEST(BatchIndex, PageListsEveryFrameWithStatusCountsAndLinkAndEscapesNames) {
    FrameRecord a{"frames/A_bcd.fits", kStatusOk, 0, 3, 412, 12.04, ""};
    FrameRecord hostile{
        "frames/<img src=x onerror=alert(1)>&\"'_bcd.fits", kStatusOk, 0, {}, 7, 0.5, ""};
    FrameRecord bad{"frames/B_bcd.fits", kStatusFailed, 1, {}, {}, 0.1, "B_bcd.fits: <no such>"};
    const std::string page = index_html(
        {{a, "A/A.report.html"}, {hostile, "x/%3Cimg.report.html"}, {bad, std::nullopt}});

    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_NE(page.find("<p id=\"summary\">3 frames: 2 ok, 1 failed</p>"), std::string::npos);
    EXPECT_NE(page.find("<tr class=\"ok\"><td class=\"n\">1</td><td><a "
                        "href=\"A/A.report.html\">frames/A_bcd.fits</a></td><td>ok</td>"
                        "<td class=\"n\">3</td><td class=\"n\">412</td><td class=\"n\">12.0</td>"
                        "<td></td></tr>\n"),
              std::string::npos)
        << page;
    // The outside name is text, never markup: no tag, no attribute, no entity of its own.
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_NE(page.find(">frames/&lt;img src=x onerror=alert(1)&gt;&amp;&quot;&#39;_bcd.fits</a>"
                        "</td><td>ok</td><td class=\"n\"></td><td class=\"n\">7</td>"),
              std::string::npos)
        << page;
    // A frame without a report is listed without a link, its message escaped.
    EXPECT_NE(page.find("<tr class=\"failed\"><td class=\"n\">3</td><td>frames/B_bcd.fits</td>"
                        "<td>failed</td><td class=\"n\"></td><td class=\"n\"></td>"
                        "<td class=\"n\">0.1</td><td>B_bcd.fits: &lt;no such&gt;</td></tr>\n"),
              std::string::npos)
        << page;
    // Self-contained: nothing is fetched and nothing runs.
    for (const char* fetch : {"<script", "<link", "src=\"", "url(", "@import"})
        EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
}

TEST(BatchIndex, ReportsAddRecordAndReportAfterTheParameterFile) {
    Frame frame;
    frame.stem = "-r1";
    EXPECT_EQ(run_arguments(frame, false), std::vector<std::string>{kFrameParamName});
    EXPECT_EQ(run_arguments(frame, true),
              (std::vector<std::string>{kFrameParamName, "--record", "-r1.record.ecsv", "--report",
                                        "-r1.report.html"}));
    EXPECT_EQ(shard_index_name({2, 5}), "index.2-of-5.html");
}

}  // namespace
}  // namespace pixelsalvager::batch
