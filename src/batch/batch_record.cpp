/*
 * Writes and reads the batch record, an ECSV table with one row per frame, and joins shard
 * records. record_text builds a fixed header (the column types, meta entries for the shard, the
 * frame count and the list digest, then the column-name line) and one line per row.
 * write_replacing puts any text in place through a TemporaryFile, so the old file stays until the
 * new one is whole. read_record accepts this layout back, checking column names and meta limits,
 * and merge_records interleaves the shards' rows into list order.
 */
#include "batch/batch_record.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/ecsv.h"
#include "base/errors.h"
#include "base/input_file.h"
#include "base/printable.h"
#include "base/temporary_file.h"

namespace pixelsalvager::batch {
namespace {

// This order is the order of every data line and of the header's name line, which read_record
// checks name by name.
constexpr const char* kColumns[] = {"frame",           "status",  "exit_code", "stars_repaired",
                                    "pixels_modified", "seconds", "message"};

std::string header_text(const RecordMeta& meta) {
    std::string text =
        "# %ECSV 1.0\n"
        "# ---\n"
        "# datatype:\n"
        "# - {name: frame, datatype: string}\n"
        "# - {name: status, datatype: string}\n"
        "# - {name: exit_code, datatype: int32}\n"
        "# - {name: stars_repaired, datatype: int64}\n"
        "# - {name: pixels_modified, datatype: int64}\n"
        "# - {name: seconds, unit: s, datatype: float64}\n"
        "# - {name: message, datatype: string}\n"
        "# meta: !!omap\n";
    // The shard entry is written for every record; read_record refuses a header without one.
    text += "# - {shard: '" + meta.shard.text() + "'}\n";
    text += "# - {frames_in_list: " + std::to_string(meta.frames_in_list) + "}\n";
    if (!meta.list_digest.empty()) text += "# - {list_digest: '" + meta.list_digest + "'}\n";
    text += "# schema: astropy-2.0\n";
    for (const char* column : kColumns)
        text += std::string(column) + (column == kColumns[6] ? "\n" : " ");
    return text;
}

std::string optional_number(const std::optional<long long>& value) {
    // A missing count is written as a quoted empty field rather than 0, and read_record turns an
    // empty field back into no value.
    return value ? std::to_string(*value) : "\"\"";
}

std::string seconds_text(double seconds) {
    char text[32];
    // Three decimals: 1.23456 seconds is written as 1.235.
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// A message is one line of printable text: control characters (a run's error output
// may hold any byte) become blanks.
std::string one_line(const std::string& text) {
    std::string line = text;
    // Tab, newline and carriage return are below 0x20 as well, so a message with line breaks is
    // written on one line.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return line;
}

bool parse_int(const std::string& text, long long& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12" passes, while "12 " and "" do not.
    return error == std::errc() && end == text.data() + text.size();
}

bool parse_meta(const std::string& line, const std::string& key, std::string& value) {
    const std::string start = "# - {" + key + ": ";
    // Matches a line such as "# - {frames_in_list: 120}": the key must follow the prefix exactly
    // and the line must end in '}'. One pair of single quotes around the value is stripped.
    if (line.compare(0, start.size(), start) != 0 || line.back() != '}') return false;
    value = line.substr(start.size(), line.size() - start.size() - 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        value = value.substr(1, value.size() - 2);
    return true;
}

}  // namespace

// The digest changes when any path, their order, or the template text changes, so a record can be
// matched to the list and template it was made from.
std::string list_digest(const std::vector<std::string>& paths, const std::string& template_text) {
    // FNV-1a, 64 bits.
    std::uint64_t hash = 14695981039346656037ull;
    auto add = [&](const std::string& text) {
        for (const char c : text) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        hash ^= 0xff;  // a byte no text holds ends each part: ("ab", "c") is not ("a", "bc")
        hash *= 1099511628211ull;
    };
    for (const std::string& path : paths) add(path);
    add(template_text);
    char text[17];
    // Sixteen zero-padded hex digits; the buffer has room for them and the closing NUL.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string record_text(const Record& record) {
    std::string text = header_text(record.meta);
    for (const FrameRecord& row : record.rows) {
        text += ecsv_field(row.frame) + ' ' + ecsv_field(row.status) + ' ' +
                std::to_string(row.exit_code) + ' ' + optional_number(row.stars_repaired) + ' ' +
                optional_number(row.pixels_modified) + ' ' + seconds_text(row.seconds) + ' ' +
                ecsv_field(one_line(row.message)) + '\n';
    }
    return text;
}

void write_replacing(const std::filesystem::path& path, const std::string& text,
                     const std::string& what) {
    TemporaryFile file(path);
    // The loop retries after EINTR and treats a zero-byte write as a failure, which also ends the
    // loop.
    const int fd = file.create_exclusive();
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        ok = wrote > 0;
        if (ok) done += static_cast<std::size_t>(wrote);
    }
    // errno is kept before close, so the close call cannot replace a failed write's reason.
    const int error = errno;
    if (::close(fd) != 0 && ok) ok = false;
    // On a throw, the TemporaryFile's destructor removes the temporary name, and the file already
    // at path stays as it was.
    if (!ok)
        throw OutputError(path.string() + ": cannot write the " + what + " (" +
                          std::strerror(error) + ")");
    file.commit();
}

void write_record(const std::filesystem::path& path, const Record& record) {
    write_replacing(path, record_text(record), "batch record");
}

Record read_record(const std::filesystem::path& path) {
    if (const std::string problem = regular_file_problem(path.string()); !problem.empty())
        throw InputError(printable(path.string()) + ": cannot open the batch record (" + problem +
                         ")");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(printable(path.string()) + ": cannot open the batch record");
    Record record;
    std::string line;
    int number = 0;
    bool saw_names = false;
    bool saw_shard = false;
    std::vector<std::string> fields;
    auto bad = [&](const std::string& why) {
        return InputError(printable(path.string()) + " line " + std::to_string(number) + ": " +
                          why);
    };
    while (std::getline(in, line)) {
        ++number;
        // The first line must be the ECSV signature before anything else is read.
        if (number == 1 && line != "# %ECSV 1.0") throw bad("not an ECSV table");
        if (line.empty()) continue;
        // Past the name line, a data line that does not split is joined with the following lines,
        // its newlines restored, until it splits or the file ends.
        if (saw_names && !split_ecsv_line(line, fields)) {
            // A quoted field holding a line end goes on on the next lines.
            std::string next;
            while (!split_ecsv_line(line, fields) && std::getline(in, next)) {
                ++number;
                line += '\n' + next;
            }
        }
        // Comment lines carry the meta entries; every other comment, such as the datatype lines,
        // is skipped.
        if (line[0] == '#') {
            std::string value;
            if (parse_meta(line, "shard", value)) {
                try {
                    record.meta.shard = parse_shard(value);
                } catch (const std::invalid_argument&) {
                    throw bad("the shard '" + printable(value) + "' is not K/N");
                }
                if (record.meta.shard.count > kMaxShards)
                    throw bad("more than " + std::to_string(kMaxShards) + " shards");
                saw_shard = true;
            } else if (parse_meta(line, "frames_in_list", value)) {
                long long count = 0;
                if (!parse_int(value, count) || count < 0) throw bad("a bad frame count");
                if (static_cast<unsigned long long>(count) > kMaxFramesInList)
                    throw bad("more than " + std::to_string(kMaxFramesInList) + " frames");
                record.meta.frames_in_list = static_cast<std::size_t>(count);
            } else if (parse_meta(line, "list_digest", value)) {
                record.meta.list_digest = value;
            }
            continue;
        }
        // The first non-comment line must be the names, matching kColumns in order; each later
        // line is a row.
        if (!split_ecsv_line(line, fields) || fields.size() != std::size(kColumns))
            throw bad("expected " + std::to_string(std::size(kColumns)) + " fields");
        if (!saw_names) {
            for (std::size_t k = 0; k < fields.size(); ++k)
                if (fields[k] != kColumns[k]) throw bad("unexpected column " + fields[k]);
            saw_names = true;
            continue;
        }
        FrameRecord row;
        row.frame = fields[0];
        row.status = fields[1];
        long long value = 0;
        if (!parse_int(fields[2], value)) throw bad("the exit code is not a whole number");
        row.exit_code = static_cast<int>(value);
        if (!fields[3].empty()) {
            if (!parse_int(fields[3], value)) throw bad("stars_repaired is not a whole number");
            row.stars_repaired = value;
        }
        if (!fields[4].empty()) {
            if (!parse_int(fields[4], value)) throw bad("pixels_modified is not a whole number");
            row.pixels_modified = value;
        }
        try {
            // stod reads a leading number and ignores the rest, so "1.5s" gives 1.5; it throws
            // only when no number starts the field or the value is out of range.
            row.seconds = std::stod(fields[5]);
        } catch (const std::exception&) {
            throw bad("seconds is not a number");
        }
        row.message = fields[6];
        record.rows.push_back(std::move(row));
    }
    // A file holding only comment lines after the signature fails here.
    if (!saw_names) throw bad("the table has no column names");
    if (!saw_shard) throw bad("the header names no shard");
    return record;
}

Record merge_records(const std::vector<Record>& shards, std::vector<std::size_t>& missing) {
    Record merged;
    missing.clear();
    if (shards.empty()) return merged;
    // The first record's shard count is the reference: records with another count or an index past
    // it are ignored, and a later record with the same index replaces an earlier one.
    const std::size_t count = shards.front().meta.shard.count;
    merged.meta.frames_in_list = shards.front().meta.frames_in_list;
    std::vector<const Record*> by_index(count, nullptr);
    for (const Record& shard : shards)
        if (shard.meta.shard.count == count && shard.meta.shard.index < count)
            by_index[shard.meta.shard.index] = &shard;
    for (std::size_t k = 0; k < count; ++k)
        if (!by_index[k]) missing.push_back(k);
    // Position p of the list is row p / N of shard p mod N.
    for (std::size_t p = 0; p < merged.meta.frames_in_list; ++p) {
        // With N = 3, list position 7 is row 2 (7 / 3) of shard 1 (7 mod 3). A missing shard or a
        // short record leaves those positions out of the merged rows instead of filling them.
        const Record* shard = by_index[p % count];
        const std::size_t row = p / count;
        if (shard && row < shard->rows.size()) merged.rows.push_back(shard->rows[row]);
    }
    return merged;
}

std::string shard_record_name(const Shard& shard) {
    return "pixelsalvager-batch." + std::to_string(shard.index) + "-of-" +
           std::to_string(shard.count) + ".ecsv";
}

}  // namespace pixelsalvager::batch
