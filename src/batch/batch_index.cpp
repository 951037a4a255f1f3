/*
 * Builds the batch's HTML index page from frames' record rows and puts it in place by rename. A
 * frame's report link is the report's path relative to the index folder, percent-encoded by
 * url_path and then HTML-escaped into an href. Names, statuses and messages are escaped
 * separately. The status is also the row's CSS class, so the embedded style tints failed and
 * not_run rows.
 */
#include "batch/batch_index.h"

#include <cstdio>
#include <map>

#include "report/html_report.h"

namespace pixelsalvager::batch {
namespace {

namespace fs = std::filesystem;

// A missing count gives an empty cell rather than "0", so a count the run did not give stays apart
// from a real zero.
std::string count_cell(const std::optional<long long>& count) {
    return count ? std::to_string(*count) : "";
}

constexpr const char* kStyle = R"(<style>
body { font-family: sans-serif; margin: 1.5em; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.6em; text-align: left; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
tr.failed td, tr.not_run td { background: #fde8e8; }
</style>
)";

}  // namespace

// Shard 2 of 5 gives "index.2-of-5.html".
std::string shard_index_name(const Shard& shard) {
    return "index." + std::to_string(shard.index) + "-of-" + std::to_string(shard.count) + ".html";
}

std::string url_path(const fs::path& relative) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url;
    // Each byte is tested as unsigned, so every byte of a multi-byte UTF-8 name (0x80 and up) is
    // encoded rather than kept.
    for (const char c : relative.generic_string()) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                           (u >= '0' && u <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            url += c;
        } else {
            url += '%';
            // High nibble, then low: a blank (0x20) becomes %20 and '#' (0x23) becomes %23.
            url += kHex[u >> 4];
            url += kHex[u & 0x0f];
        }
    }
    return url;
}

std::optional<std::string> report_link(const fs::path& index_dir, const fs::path& report) {
    std::error_code error;
    // A report that is missing or cannot be checked gives no link; the error_code keeps
    // is_regular_file from throwing.
    if (!fs::is_regular_file(report, error)) return std::nullopt;
    const fs::path relative =
        report.lexically_normal().lexically_relative(index_dir.lexically_normal());
    // Equal paths give "." rather than empty; an empty result means there is no lexical relative
    // path, as when one path is absolute and the other relative.
    if (relative.empty()) return std::nullopt;
    return url_path(relative);
}

std::string index_html(const std::vector<IndexRow>& rows) {
    std::size_t ok = 0;
    std::map<std::string, std::size_t> others;
    for (const IndexRow& row : rows) {
        // The map keeps the other statuses in name order, so ten rows might read "10 frames: 7 ok,
        // 2 failed, 1 not_run".
        if (row.frame.status == kStatusOk)
            ++ok;
        else
            ++others[row.frame.status];
    }
    std::string summary = std::to_string(rows.size()) + " frames: " + std::to_string(ok) + " ok";
    for (const auto& [status, count] : others)
        summary += ", " + std::to_string(count) + ' ' + html_escaped(status);

    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>pixelsalvager-batch: " +
        std::to_string(rows.size()) + " frames</title>\n" + kStyle + "</head>\n<body>\n" +
        "<h1>pixelsalvager-batch</h1>\n<p id=\"summary\">" + summary + "</p>\n" +
        "<table>\n<thead><tr><th>#</th><th>frame</th><th>status</th><th>stars repaired</th>"
        "<th>pixels modified</th><th>seconds</th><th>message</th></tr></thead>\n<tbody>\n";
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const FrameRecord& frame = rows[k].frame;
        const std::string name = html_escaped(frame.frame);
        const std::string cell =
            rows[k].report_url
                ? "<a href=\"" + html_escaped(*rows[k].report_url) + "\">" + name + "</a>"
                : name;
        char seconds[32];
        // One decimal place: 12.345 seconds shows as 12.3.
        std::snprintf(seconds, sizeof seconds, "%.1f", frame.seconds);
        page += "<tr class=\"" + html_escaped(frame.status) + "\"><td class=\"n\">" +
                std::to_string(k + 1) + "</td><td>" + cell + "</td><td>" +
                html_escaped(frame.status) + "</td><td class=\"n\">" +
                count_cell(frame.stars_repaired) + "</td><td class=\"n\">" +
                count_cell(frame.pixels_modified) + "</td><td class=\"n\">" + seconds +
                "</td><td>" + html_escaped(frame.message) + "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n</body>\n</html>\n";
    return page;
}

void write_index(const fs::path& path, const std::vector<IndexRow>& rows) {
    write_replacing(path, index_html(rows), "batch index");
}

}  // namespace pixelsalvager::batch
