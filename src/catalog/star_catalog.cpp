#include "catalog/star_catalog.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "astrometry/coord_pos.h"
#include "base/ecsv_text.h"
#include "base/errors.h"
#include "base/free_number.h"
#include "base/input_file.h"
#include "base/number_format.h"
#include "base/printable.h"
#include "base/text_fields.h"
#include "catalog/ecsv_header.h"

namespace pixelsalvager {
namespace {

/// Header words are compared on this many characters: the width of the name fields.
constexpr std::size_t kColumnNameWidth = 25;
/// Words of the header line examined at most.
constexpr int kMaxHeaderWords = 5000;
/// A data line needs more than this many characters to hold a star: a line of a few
/// blanks and a stray number is noise, not a row.
constexpr int kShortestDataLine = 4;
/// The colour allowance applies only to plausible magnitudes: J and K above -5, J
/// below 30.
constexpr float kLowestMagnitude = -5.0f;
constexpr float kHighestJ = 30.0f;
/// Stars this close to the image edge (pixels) are not loaded.
constexpr float kEdgeMargin = 3.0f;

bool starts_with_null(std::string_view word) { return word.substr(0, 4) == "null"; }

/// A table word as an error message quotes it: at most 40 characters (then "..."),
/// bytes that are not printable ASCII written as \xNN, so that a binary file given by
/// mistake sends no control sequences to the terminal.
std::string quoted_word(std::string_view word) {
    constexpr std::size_t kMaxQuoted = 40;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "'";
    for (std::size_t k = 0; k < word.size() && k < kMaxQuoted; ++k) {
        const auto c = static_cast<unsigned char>(word[k]);
        if (c >= 0x20 && c < 0x7f) {
            text += static_cast<char>(c);
        } else {
            text += "\\x";
            text += kHex[c >> 4];
            text += kHex[c & 0xf];
        }
    }
    if (word.size() > kMaxQuoted) text += "...";
    return text + "'";
}

/// "1 word", "3 words".
std::string plural(long n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

int count_words(std::string_view line) {
    int words = 0;
    bool in_word = false;
    for (const char c : line) {
        if (c != ' ' && !in_word) ++words;
        in_word = c != ' ';
    }
    return words;
}

/// The star table, read line by line as the reader sees its lines: whole, without the
/// line ending, numbered from 1 for the messages. A line longer than kMaxTableLine
/// stops the run (see next).
class TableFile {
public:
    /// `what` names the table as the parameter file does ("the star list of parameter
    /// line 15").
    TableFile(std::string path, std::string what, Messages& messages)
        : path_(std::move(path)), what_(std::move(what)), messages_(messages) {
        // A table that cannot be opened has no header to blame: the message says what
        // is wrong with the file and which parameter line named it, and nothing else.
        if (path_.empty()) throw InputError("the star table name is empty (" + what_ + ")");
        // A directory opens like a file but reads as nothing: say what it is.
        std::error_code ec;
        if (std::filesystem::is_directory(path_, ec))
            throw InputError(path_ + ": is a directory, not a star table (" + what_ + ")");
        // Only a regular file is read: a FIFO or a device would block the run or feed
        // it without end.
        std::string problem;
        const int fd = try_open_regular_file(path_, problem);
        if (fd < 0) {
            if (is_missing_file_problem(problem))
                throw InputError(path_ + ": no such star table (" + what_ + ")");
            throw InputError(path_ + ": cannot open the star table (" + problem + "; " + what_ +
                             ")");
        }
        in_.emplace(fd, kMaxTableLine);
    }

    /// The next line; false at the end of the file. A line longer than kMaxTableLine
    /// is an input error naming the line: the rest of such a file is not read, so a
    /// file without line ends (a binary file, zeros) never grows one line without
    /// limit. Within the header search it is the header that could not be read, and
    /// the console says so as for every header failure.
    bool next(std::string& line) {
        const BoundedLineReader::Result result = in_->next(line, path_);
        if (result == BoundedLineReader::Result::end) return false;
        ++line_number_;
        if (result == BoundedLineReader::Result::too_long) {
            const std::string message = where() + "the line is longer than " +
                                        std::to_string(kMaxTableLine) +
                                        " characters (not a star table?)";
            if (!header_found_) header_failure(message);
            throw InputError(message);
        }
        // A table written on another system may end its lines with CR LF; the CR is
        // not part of the last word (it would make the last column's value unreadable).
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }

    /// The header line has been read: later failures are not the header's.
    void header_found() { header_found_ = true; }

    /// Prints the header error on the console and stops the run with `message`.
    [[noreturn]] void header_failure(const std::string& message) {
        messages_.console(std::string(kStarHeaderError));
        throw InputError(message);
    }

    /// "stars.tbl line 14: " for the messages about the current line.
    std::string where() const { return path_ + " line " + std::to_string(line_number_) + ": "; }

    const std::string& path() const { return path_; }
    const std::string& what() const { return what_; }
    long line_number() const { return line_number_; }

private:
    std::string path_;
    std::string what_;
    Messages& messages_;
    std::optional<BoundedLineReader> in_;
    long line_number_ = 0;
    bool header_found_ = false;
};

/// Skipped lines: header and keyword lines, and lines too short to hold a star.
bool is_data_line(const std::string& line) {
    if (!line.empty() && (line[0] == '|' || line[0] == '\\')) return false;
    return numchar(std::string_view(line)) > kShortestDataLine;
}

/// Where the four columns stand in the data lines (1-based; 0 when absent).
struct ColumnNumbers {
    int ra = 0;
    int dec = 0;
    int j_m = 0;
    int k_m = 0;
};

/// The 99-line rule of the parameter file's star list; a table given with --stars is
/// searched to its end (an IRSA "all columns" download has its header on line 139).
constexpr long kStarsHeaderSearchLines = kMaxTableLines;

/// Finds the header line (returned in `line`; with `have_first`, `line` already holds
/// the table's first line) within the first `search_lines` lines.
void find_header_line(TableFile& table, std::string& line, long search_lines, bool have_first) {
    for (long n = 1; n <= search_lines; ++n) {
        if (!(n == 1 && have_first) && !table.next(line)) {
            if (table.line_number() == 0)
                table.header_failure(table.path() + ": the star table is empty");
            const long n_read = table.line_number();
            table.header_failure(table.path() + ": the star table ends after " +
                                 plural(n_read, "line") +
                                 " without a header line (a line starting with '|')");
        }
        if (!line.empty() && line[0] == '|') {
            table.header_found();
            return;
        }
    }
    std::string message = table.path() + ": no header line (a line starting with '|') within " +
                          "the first " + std::to_string(search_lines) + " lines";
    // A table downloaded with a long preamble is read whole when given on the command line.
    if (search_lines == kHeaderSearchLines)
        message += " (a downloaded table with more lines before its header: give it with --stars)";
    table.header_failure(message);
}

/// Finds the header line (returned in `line`) and the four columns in it.
ColumnNumbers find_header(TableFile& table, std::string& line) {
    find_header_line(table, line, kHeaderSearchLines, false);

    // The names stand between bars: with the bars blanked they are the line's words.
    std::string names = line;
    std::replace(names.begin(), names.end(), '|', ' ');
    ColumnNumbers c;
    c.ra = header_parse(names, "ra");
    c.dec = header_parse(names, "dec");
    c.j_m = header_parse(names, "j_m");
    c.k_m = header_parse(names, "k_m");
    if (c.ra == 0 || c.dec == 0) {
        const std::string missing = c.ra == 0 && c.dec == 0 ? "neither an ra nor a dec column"
                                    : c.ra == 0             ? "no ra column"
                                                            : "no dec column";
        table.header_failure(table.where() + "the header line names " + missing);
    }
    return c;
}

/// The header line's column names, as the messages list them: "ra, dec, h_m".
std::string column_names(const std::string& blanked_header) {
    std::string names;
    for (int n = 1; n <= kMaxHeaderWords; ++n) {
        const std::string word = sfields(blanked_header, n, kColumnNameWidth);
        if (word.empty()) break;
        names += (names.empty() ? "" : ", ") + word;
    }
    return names;
}

/// A table without k_m gives every star K = 0: every star is taken as bright enough to
/// saturate. For a user's own list of stars to repair that is its meaning, and the
/// console says so; a 2MASS star list always carries k_m, so one without it is some
/// other table (or a download with the column left out), and repairing every star of it
/// would replace the cores of unsaturated stars by the PSF model.
void check_magnitude_column(const TableFile& table, const std::string& header_line,
                            const ColumnNumbers& c, bool use_user_table, Messages& messages) {
    if (c.k_m != 0) return;
    std::string blanked = header_line;
    std::replace(blanked.begin(), blanked.end(), '|', ' ');
    if (!use_user_table)
        throw InputError(table.where() + "the header line names no k_m column (" + table.what() +
                         " needs ra, dec, j_m and k_m; found " + column_names(blanked) + ")");
    messages.caution("** caution: " + table.path() +
                     ": no k_m column; every star of the user table is taken as bright (K = 0)");
}

/// The word of column `column` of the current data line, read as a number. When
/// `null_allowed`, a word starting with "null" stands for a missing value (nullopt).
std::optional<float> column_value(const TableFile& table, const std::string& line, int column,
                                  const char* name, bool null_allowed) {
    const std::string word = sfields(line, column, kMaxTableLine);
    if (word.empty())
        throw InputError(table.where() + "no " + name + " value: the line has " +
                         plural(count_words(line), "word") + " and " + name + " is column " +
                         std::to_string(column));
    if (null_allowed && starts_with_null(word)) return std::nullopt;
    float value = 0;
    if (!read_number_word(word, value))
        throw InputError(table.where() + name + " value " + quoted_word(word) + " is not a number");
    return value;
}

/// Reads on to the next data line; when there is one, the list stopped before the end
/// of the table and the console says so, naming the file.
void report_unread_rest(const TableFile& table, const std::function<bool(std::string&)>& next_line,
                        Messages& messages, const std::string& reason) {
    const long last_read = table.line_number();
    std::string line;
    while (next_line(line)) {
        if (!is_data_line(line)) continue;
        messages.console(" " + reason + ": the stars after line " + std::to_string(last_read) +
                         " of " + table.path() + " were not loaded");
        return;
    }
}

/// Most characters of an ECSV table's YAML header read: far above a service's header of
/// a hundred described columns; a longer run of "#" lines is not a star table's header.
constexpr std::size_t kMaxEcsvHeader = 1 << 20;
/// Column names a message lists at most (an IRSA "all columns" download has about 60).
constexpr std::size_t kMaxNamesListed = 100;

/// The names expected, as a message lists them: the required ones, then j_m.
std::string expected_names(const ColumnMapping& columns) {
    return columns.ra + ", " + columns.dec + ", " + columns.k_m + " and, if present, " +
           columns.j_m;
}

/// The one-line refusal of a table that lacks a column the selection needs: which
/// names were not found, which were expected and which the table has.
std::string missing_columns_message(const TableFile& table, const ColumnMapping& columns,
                                    const ColumnNumbers& col, const std::string& found) {
    std::string missing;
    for (const auto& [number, name] :
         {std::pair{col.ra, &columns.ra}, std::pair{col.dec, &columns.dec},
          std::pair{col.k_m, &columns.k_m}})
        if (number == 0) missing += (missing.empty() ? "" : ", ") + printable(*name);
    return table.path() + ": no column named " + missing + " (expected " +
           printable(expected_names(columns)) + "; found " + (found.empty() ? "none" : found) +
           "; names are case-sensitive; --columns ra=NAME,dec=NAME,j_m=NAME,k_m=NAME gives other "
           "names)";
}

/// The names of a CSV or ECSV table as the messages list them.
std::string listed_names(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t k = 0; k < names.size() && k < kMaxNamesListed; ++k)
        text += (k ? ", " : "") + printable(names[k]);
    if (names.size() > kMaxNamesListed) text += ", ...";
    return text;
}

/// `text` without its leading and trailing blanks and tabs (CSV writers pad values).
std::string stripped(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

bool is_blank_line(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

/// The header of an ECSV table whose first line ("# %ECSV 1.0") is `first`: its YAML
/// lines read through yaml-cpp, then the row of column names, which must repeat them.
EcsvLayout read_ecsv_layout(TableFile& table, std::string& line) {
    std::string yaml;
    bool more = table.next(line);
    while (more && line.starts_with("#")) {
        yaml += line.substr(line.starts_with("# ") ? 2 : 1) + "\n";
        if (yaml.size() > kMaxEcsvHeader)
            table.header_failure(table.where() + "the ECSV header is longer than " +
                                 std::to_string(kMaxEcsvHeader) + " characters");
        more = table.next(line);
    }
    EcsvLayout layout;
    try {
        layout = read_ecsv_header(yaml, table.path(), 2);
    } catch (const InputError& e) {
        table.header_failure(e.what());
    }
    if (!more)
        table.header_failure(table.path() +
                             ": the ECSV table ends without its row of column names");
    table.header_found();
    std::vector<std::string> names;
    if (!split_ecsv_line(line, names, layout.delimiter) || names != layout.names)
        table.header_failure(table.where() + "the row of column names (" + listed_names(names) +
                             ") is not the header's (" + listed_names(layout.names) + ")");
    return layout;
}

/// The header of a CSV table: its first line that is neither blank nor a "#" comment
/// (`line` holds the table's first line), its names separated by commas.
EcsvLayout read_csv_layout(TableFile& table, std::string& line) {
    bool more = true;
    long searched = 1;
    while (more && (is_blank_line(line) || line.starts_with("#"))) {
        if (++searched > kMaxTableLines) break;
        more = table.next(line);
    }
    if (!more || searched > kMaxTableLines)
        table.header_failure(table.path() +
                             ": no row of column names (not an IPAC, CSV or ECSV "
                             "table?)");
    table.header_found();
    EcsvLayout layout;
    layout.delimiter = ',';
    if (!split_ecsv_line(line, layout.names, ','))
        table.header_failure(table.where() + "a quoted column name does not end on its line");
    for (std::string& name : layout.names) name = stripped(name);
    return layout;
}

/// The data rows of a CSV or ECSV table turned into the form of the pipe-delimited
/// table's data lines: the values of ra, dec, j_m (when the table has it) and k_m as
/// blank-separated words, an empty value as null, so that the same words reach the same
/// number reading and the repair gets the same values whatever form the table came in.
/// A line is translated into one line: the messages name the table's own line numbers.
class DelimitedTable {
public:
    DelimitedTable(TableFile& table, const ColumnMapping& columns, EcsvLayout layout)
        : table_(table), layout_(std::move(layout)) {
        const auto position = [&](const std::string& name) {
            const auto found = std::find(layout_.names.begin(), layout_.names.end(), name);
            return found == layout_.names.end()
                       ? 0
                       : static_cast<int>(found - layout_.names.begin()) + 1;
        };
        ColumnNumbers in_table{position(columns.ra), position(columns.dec), position(columns.j_m),
                               position(columns.k_m)};
        if (in_table.ra == 0 || in_table.dec == 0 || in_table.k_m == 0)
            table_.header_failure(
                missing_columns_message(table_, columns, in_table, listed_names(layout_.names)));
        source_ = in_table;
        // The translated line: ra, dec, [j_m,] k_m.
        numbers_ = {1, 2, source_.j_m > 0 ? 3 : 0, source_.j_m > 0 ? 4 : 3};
    }

    const ColumnNumbers& numbers() const { return numbers_; }

    /// Reads and translates the next line; a blank or "#" line becomes an empty line,
    /// which the selection skips as it skips short lines.
    std::function<bool(std::string&)> reader() {
        return [this](std::string& line) {
            if (!table_.next(raw_)) return false;
            line.clear();
            if (is_blank_line(raw_) || raw_.starts_with("#")) return true;
            if (!split_ecsv_line(raw_, fields_, layout_.delimiter))
                throw InputError(table_.where() + "a quoted value does not end on its line");
            if (fields_.size() != layout_.names.size())
                throw InputError(table_.where() +
                                 plural(static_cast<long>(fields_.size()), "value") + " for " +
                                 plural(static_cast<long>(layout_.names.size()), "column"));
            line = word(source_.ra, "ra", false) + " " + word(source_.dec, "dec", false);
            if (source_.j_m > 0) line += " " + word(source_.j_m, "j_m", true);
            line += " " + word(source_.k_m, "k_m", true);
            return true;
        };
    }

private:
    /// The value of column `column` (1-based) as a word of a data line.
    std::string word(int column, const char* name, bool null_allowed) const {
        const std::string value = stripped(fields_[static_cast<std::size_t>(column - 1)]);
        if (value.empty()) {
            if (!null_allowed) throw InputError(table_.where() + "no " + name + " value");
            return "null";
        }
        // A word of the data line holds no blank and does not start as a header or
        // keyword line does; no number does either.
        if (value.find(' ') != std::string::npos || value[0] == '|' || value[0] == '\\')
            throw InputError(table_.where() + name + " value " + quoted_word(value) +
                             " is not a number");
        return value;
    }

    TableFile& table_;
    EcsvLayout layout_;
    ColumnNumbers source_;
    ColumnNumbers numbers_;
    std::string raw_;
    std::vector<std::string> fields_;
};

/// Keeps the stars of the table's data lines (read with `next_line`, in the form of the
/// pipe-delimited table: words in the columns `col`) that are bright enough and inside
/// the image (see load2mass).
StarList select_stars(TableFile& table, const ColumnNumbers& col,
                      const std::function<bool(std::string&)>& next_line,
                      const StarSelection& selection, Messages& messages) {
    StarList stars;
    long lines_read = 0;  // after the header line
    long data_lines = 0;
    std::string line;
    while (lines_read < kMaxTableLines && next_line(line)) {
        ++lines_read;
        if (!is_data_line(line)) continue;
        ++data_lines;

        float ra = *column_value(table, line, col.ra, "ra", false);
        float dec = *column_value(table, line, col.dec, "dec", false);
        float j = 0.0f;
        CatalogueValues catalogue;
        if (col.j_m > 0) {
            const std::optional<float> j_value = column_value(table, line, col.j_m, "j_m", true);
            j = j_value.value_or(kNullJ);
            if (j_value) catalogue.jmag = *j_value;
        }
        float k = 0.0f;
        if (col.k_m > 0) {
            const std::optional<float> k_value = column_value(table, line, col.k_m, "k_m", true);
            if (!k_value) continue;  // no K magnitude: nothing to judge the star by
            k = *k_value;
            catalogue.kmag = k;
        }

        if (selection.rows)
            selection.rows->push_back({ra, dec, j, k, catalogue});
        else
            keep_star(ra, dec, j, k, catalogue, selection, stars);
        if (stars.nstars() >= kMaxStars) break;
    }
    // The list has a fixed capacity, and a table of millions of lines is not read to
    // its end; either way the stars that were not read must not vanish unnoticed.
    if (stars.nstars() >= kMaxStars)
        report_unread_rest(table, next_line, messages,
                           "star list full (" + std::to_string(kMaxStars) + " stars)");
    else if (lines_read == kMaxTableLines)
        report_unread_rest(
            table, next_line, messages,
            "line limit reached (" + std::to_string(kMaxTableLines) + " lines after the header)");

    report_stars_loaded(data_lines, stars, selection, messages);
    return stars;
}

}  // namespace

int header_parse(std::string_view header_line, std::string_view column_name) {
    // Trailing blanks of a name are padding, as in every text field.
    const std::string_view name =
        column_name.substr(0, static_cast<std::size_t>(numchar(column_name)));
    if (starts_with_null(name)) return 0;
    const std::string_view compared = name.substr(0, kColumnNameWidth);
    for (int n = 1; n <= kMaxHeaderWords; ++n) {
        const std::string word = sfields(header_line, n, kColumnNameWidth);
        if (word.empty()) return 0;
        if (word == compared) return n;
    }
    return 0;
}

ColumnMapping parse_column_mapping(std::string_view text) {
    ColumnMapping columns;
    bool given[4] = {};
    const auto bad = [&](const std::string& why) {
        return InputError("--columns " + printable(text) + ": " + why +
                          " (as ra=RAJ2000,dec=DEJ2000,j_m=Jmag,k_m=Kmag)");
    };
    std::vector<std::string> pairs;
    if (!split_ecsv_line(text, pairs, ',')) throw bad("a quote does not end");
    for (const std::string& pair : pairs) {
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos) throw bad("'" + printable(pair) + "' is not NAME=COLUMN");
        const std::string key = stripped(std::string_view(pair).substr(0, equals));
        const std::string column = stripped(std::string_view(pair).substr(equals + 1));
        std::string* targets[4] = {&columns.ra, &columns.dec, &columns.j_m, &columns.k_m};
        constexpr const char* kKeys[4] = {"ra", "dec", "j_m", "k_m"};
        const auto k = std::find(std::begin(kKeys), std::end(kKeys), key) - std::begin(kKeys);
        if (k == 4) throw bad("'" + printable(key) + "' is none of ra, dec, j_m and k_m");
        if (column.empty()) throw bad(key + " is given no column name");
        if (given[k]) throw bad(key + " is given twice");
        given[k] = true;
        *targets[k] = column;
    }
    return columns;
}

StarList load2mass(int nx, int ny, float kmag_limit, const PlateSolution& plate,
                   bool use_user_table, const std::string& user_table, const std::string& star_file,
                   float color_ref, bool verbose, Messages& messages) {
    if (verbose) messages.console(" Kmag limit = " + format_fixed(kmag_limit, 8, 3));

    TableFile table(trimmed(use_user_table ? user_table : star_file),
                    use_user_table ? "the user table of parameter line 2"
                                   : "the star list of parameter line 15",
                    messages);
    std::string header_line;
    const ColumnNumbers col = find_header(table, header_line);
    check_magnitude_column(table, header_line, col, use_user_table, messages);

    return select_stars(
        table, col, [&](std::string& line) { return table.next(line); },
        {nx, ny, kmag_limit, plate, color_ref, verbose}, messages);
}

StarList read_downloaded_star_table(const std::string& path, const ColumnMapping& columns,
                                    const StarSelection& selection, Messages& messages) {
    if (selection.verbose)
        messages.console(" Kmag limit = " + format_fixed(selection.kmag_limit, 8, 3));
    TableFile table(trimmed(path), "the star list of --stars", messages);
    std::string line;
    if (!table.next(line)) table.header_failure(table.path() + ": the star table is empty");
    // A table saved by a spreadsheet may start with the UTF-8 byte order mark, which
    // would otherwise become part of the first column's name.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
    // Blank lines before the table tell nothing of its form.
    while (is_blank_line(line))
        if (!table.next(line))
            table.header_failure(table.path() + ": the star table holds only blank lines");
    if (line.starts_with("# %ECSV")) {
        DelimitedTable body(table, columns, read_ecsv_layout(table, line));
        return select_stars(table, body.numbers(), body.reader(), selection, messages);
    }
    if (line[0] == '\\' || line[0] == '|') {
        find_header_line(table, line, kStarsHeaderSearchLines, true);
        std::string blanked = line;
        std::replace(blanked.begin(), blanked.end(), '|', ' ');
        ColumnNumbers col;
        col.ra = header_parse(blanked, columns.ra);
        col.dec = header_parse(blanked, columns.dec);
        col.j_m = header_parse(blanked, columns.j_m);
        col.k_m = header_parse(blanked, columns.k_m);
        if (col.ra == 0 || col.dec == 0 || col.k_m == 0)
            table.header_failure(
                missing_columns_message(table, columns, col, column_names(blanked)));
        return select_stars(
            table, col, [&](std::string& next) { return table.next(next); }, selection, messages);
    }
    DelimitedTable body(table, columns, read_csv_layout(table, line));
    return select_stars(table, body.numbers(), body.reader(), selection, messages);
}

std::vector<CatalogueRow> read_star_table_rows(const std::string& path,
                                               const ColumnMapping& columns, Messages& messages) {
    std::vector<CatalogueRow> rows;
    StarSelection selection;
    selection.rows = &rows;
    read_downloaded_star_table(path, columns, selection, messages);
    return rows;
}

bool keep_star(float ra, float dec, float j, float k, CatalogueValues catalogue,
               const StarSelection& selection, StarList& stars) {
    // Red stars are brighter at 3.6 to 8 microns than their K magnitude says: one
    // tenth of the colour beyond the reference counts as extra brightness.
    float dcolor = 0.0f;
    if (j > kLowestMagnitude && k > kLowestMagnitude && j < kHighestJ)
        dcolor = std::max(0.0f, j - k - selection.color_ref) / 10.0f;
    if (k > selection.kmag_limit + dcolor) return false;

    // coord_pos turns (x, y) into a sky position instead when ra and dec are both
    // exactly 0; x and y then stay 0 and the star falls outside the image below.
    float x = 0.0f;
    float y = 0.0f;
    coord_pos(x, y, selection.plate, selection.nx, selection.ny, ra, dec);
    const float x_high = static_cast<float>(selection.nx) - kEdgeMargin;
    const float y_high = static_cast<float>(selection.ny) - kEdgeMargin;
    if (!(x >= kEdgeMargin && x <= x_high && y >= kEdgeMargin && y <= y_high)) return false;

    catalogue.ra = ra;
    catalogue.dec = dec;
    stars.append(x, y, k, dcolor, catalogue);
    return true;
}

void report_stars_loaded(long rows_read, const StarList& stars, const StarSelection& selection,
                         Messages& messages) {
    if (!selection.verbose) return;
    messages.console(format_int(rows_read, 8) + "  stars read");
    messages.console(format_int(stars.nstars(), 8) + "  stars loaded");
}

}  // namespace pixelsalvager
