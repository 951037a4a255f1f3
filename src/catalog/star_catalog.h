#pragma once
// The star list reader: catalogue stars from a pipe-delimited text table (the 2MASS
// point-source list, or a user table in the same format), placed on the image.
//
// Table format, as read here:
// - a line starting with "\" is a comment or keyword line;
// - the first line starting with "|" names the columns, each between two bars; more
//   "|" lines (types, units, null markers) may follow;
// - every other line is a data line: one blank-free word per column, in the order of
//   the names, separated by blanks; a missing value is the word null. Columns are
//   matched by position (the n-th name goes with the n-th word), so the alignment of
//   values under the bars does not matter.
// Lines are read whole, so every column is seen however wide the table (an IRSA
// download with more columns, an astropy-written table). A line longer than 4096
// characters is refused: the file is not a table.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/messages.h"
#include "base/plate_solution.h"
#include "catalog/star_list.h"

namespace pixelsalvager {

/// Characters of a line of the 2MASS point-source service's table (lines are read
/// whole, whatever their length).
inline constexpr std::size_t kTableLineWidth = 272;
/// Longest table line read. A 2MASS point-source line is 272 characters, a user table's
/// a few dozen; a line past this bound means the file is not a star table (a binary
/// file, a file of zeros), and it is refused rather than read whole into memory.
inline constexpr std::size_t kMaxTableLine = 4096;
/// The header line must be among the first this many lines of the table.
inline constexpr int kHeaderSearchLines = 99;
/// Lines read after the header line at most.
inline constexpr long kMaxTableLines = 9'999'999;

/// The console line of every header failure (followed by an InputError).
inline constexpr std::string_view kStarHeaderError = "ERROR -- problem with stars file header";

/// 1-based position of `column_name` among the blank-separated words of `header_line`
/// (a header line whose bars have been turned into blanks), 0 if absent. A word matches
/// only when it equals the name exactly (case-sensitive), comparing at most the first
/// 25 characters of each; the search stops at the first missing word. A name starting
/// with "null" is never found.
int header_parse(std::string_view header_line, std::string_view column_name);

/// Reads the pipe-delimited star table (the user table when use_user_table, else
/// star_file), keeps stars bright enough and inside the image, placed with coord_pos.
///
/// A star is kept when its K magnitude is at most `kmag_limit` plus its red-colour
/// allowance dcolor = max(0, J - K - color_ref) / 10 and its pixel position lies within
/// 3 .. nx - 3, 3 .. ny - 3. A null k_m drops the star; a null j_m gives dcolor 0; a
/// table without j_m takes J as 0. A user table without k_m takes K as 0 for every
/// star (each is taken as bright), with a caution saying so. Reading stops when the
/// list holds kMaxStars stars; the console then says so when the table goes on.
///
/// Throws InputError naming the file and its parameter line when the table cannot be
/// opened. Throws InputError, after printing kStarHeaderError on the console, when the
/// table has no header line within its first 99 lines or names no ra or dec column.
/// Throws InputError naming the file, its header line and the columns expected and
/// found when the 2MASS star list (not a user table) names no k_m column.
/// Throws InputError naming the file and line for a ra, dec, j_m or k_m
/// value that is not a number (null is allowed for j_m and k_m), for a data line
/// with fewer words than a column asked for, and for a line longer than kMaxTableLine
/// (with kStarHeaderError first when it comes before the header line).
/// The names of the columns a star table gives ra, dec, j_m and k_m under: the 2MASS
/// names unless --columns gives a catalogue's own (VizieR's RAJ2000, DEJ2000, Jmag, Kmag).
struct ColumnMapping {
    std::string ra = "ra";
    std::string dec = "dec";
    std::string j_m = "j_m";
    std::string k_m = "k_m";
};

/// Reads "ra=RAJ2000,dec=DEJ2000,j_m=Jmag,k_m=Kmag": any of the four, each at most once;
/// the others keep their 2MASS names. Throws InputError naming the text for a pair
/// that is not KEY=COLUMN, an unknown key, an empty column name or a key given twice.
ColumnMapping parse_column_mapping(std::string_view text);

/// One data row of a star table as the selection rules read it: `j` and `k` as the
/// rules take them (kNullJ for a null J, 0 for a table without that column) and the
/// values as the table gave them.
struct CatalogueRow {
    float ra = 0, dec = 0;  ///< degrees
    float j = 0, k = 0;
    CatalogueValues catalogue;
};

/// What decides which of a table's stars are loaded (see load2mass).
struct StarSelection {
    int nx = 0;  ///< image size, pixels
    int ny = 0;
    float kmag_limit = 0;  ///< faintest K magnitude loaded
    PlateSolution plate;
    float color_ref = 0;  ///< reference J-K colour of the red-colour allowance
    bool verbose = false;
    /// When given, every row with a K magnitude is appended here as read, and none is
    /// placed on the image (the library reads a table before it knows the frame).
    std::vector<CatalogueRow>* rows = nullptr;
};

/// The magnitude a null J stands for: far outside the J < 30 of the colour allowance,
/// so such a star gets no allowance.
inline constexpr float kNullJ = 99.00f;

/// Keeps one row of a star table in `stars` when it is bright enough and on the image
/// (see load2mass): `j` and `k` as the rules read them (kNullJ for a null J, 0 for a
/// table without that column), `catalogue` the values as the table gave them (its ra
/// and dec are filled here). Returns whether the star was kept.
bool keep_star(float ra, float dec, float j, float k, CatalogueValues catalogue,
               const StarSelection& selection, StarList& stars);

/// Verbose mode: the console lines "stars read" (`rows_read` data rows) and "stars
/// loaded".
void report_stars_loaded(long rows_read, const StarList& stars, const StarSelection& selection,
                         Messages& messages);

/// Reads a star table as it was downloaded (--stars FILE) and keeps its stars as
/// load2mass keeps those of the 2MASS star list: the same words read by the same
/// number reading, so the same values reach the repair. The table is, by its content:
/// - ECSV (first line "# %ECSV"): its YAML header read with yaml-cpp, values by the
///   header's column names, separated by a blank or (delimiter ',') a comma;
/// - IPAC (first line that is not blank starting with "\" or "|"): the table of
///   load2mass, its header line anywhere before the data (not only within 99 lines);
/// - CSV otherwise: a row of names separated by commas (after blank and "#" lines),
///   then the values, quoted as CSV quotes them; an empty value is null.
/// Columns are found by `columns`' names, exactly (case-sensitive). A table without the
/// ra, dec or k_m column is refused with one line naming the file, the names expected
/// and those found. Bad rows are InputErrors naming the file and line, as in load2mass;
/// lines are bounded as there.
StarList read_downloaded_star_table(const std::string& path, const ColumnMapping& columns,
                                    const StarSelection& selection, Messages& messages);

/// Every row of the star table `path` (read as read_downloaded_star_table reads it,
/// columns by `columns`) that has a K magnitude, in table order. Throws InputError as
/// that reader does.
std::vector<CatalogueRow> read_star_table_rows(const std::string& path,
                                               const ColumnMapping& columns, Messages& messages);

StarList load2mass(int nx, int ny, float kmag_limit, const PlateSolution& plate,
                   bool use_user_table, const std::string& user_table, const std::string& star_file,
                   float color_ref, bool verbose, Messages& messages);

}  // namespace pixelsalvager
