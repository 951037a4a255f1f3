#pragma once
// The text of the per-star products: a repaired star's name, its row in the per-source
// table, the log and the photometry table, and the rows of the modified-pixel table.
// Every number is written in one of the fixed layouts of number_format.h; a value that
// does not fit its field is written as asterisks, NaN and infinities as words.

#include <array>
#include <string>
#include <string_view>

namespace pixelsalvager {

/// Column header of the per-source table and the log (lines A1, A2), 130 characters.
inline constexpr std::array<std::string_view, 2> kSourceHeaderA = {
    "|  x    |  y    |    ra   |    dec  |replace|Pratio|Fratio| ferr | hsig | loc sky| skysig| "
    "radius|    raw  |    model |  rectify |",
    "|  -    |  -    |   deg   |    deg  | arcsec|  -   |  -   |  -   |  -   |  MJy/sr| MJy/sr| "
    "arcsec|    mJy  |    mJy   |  mJy     |"};

/// Column header of the photometry table (lines B1, B2): A with the "model" column and
/// its unit one character further left.
inline constexpr std::array<std::string_view, 2> kSourceHeaderB = {
    "|  x    |  y    |    ra   |    dec  |replace|Pratio|Fratio| ferr | hsig | loc sky| skysig| "
    "radius|    raw  |   model  |  rectify |",
    "|  -    |  -    |   deg   |    deg  | arcsec|  -   |  -   |  -   |  -   |  MJy/sr| MJy/sr| "
    "arcsec|    mJy  |   mJy    |  mJy     |"};

/// Length of a source row.
inline constexpr std::size_t kSourceRowWidth = 129;
/// Length of a modified-pixel row.
inline constexpr std::size_t kModifiedPixelRowWidth = 42;

/// What the source tables say about one repaired star.
struct SourceRow {
    float fit_image_x = 0;         ///< fitted centre on the image, column (pixels)
    float fit_image_y = 0;         ///< fitted centre on the image, row (pixels)
    float src_ra = 0;              ///< sky position of the peak pixel (degrees)
    float src_dec = 0;             ///< (degrees)
    float replace_radius_px = 0;   ///< radius of the replaced core (pixels)
    float Pratio = 0;              ///< brightest usable pixel / model peak
    float Fratio = 0;              ///< raw flux / rectified flux
    float fsig = 0;                ///< relative spread of the fit (the "ferr" column)
    float hsig = 0;                ///< core height significance
    float local_sky = 0;           ///< local background (MJy/sr)
    float sky_rms = 0;             ///< noise of the image (MJy/sr), the "skysig" column
    float aperture_radius_px = 0;  ///< photometry aperture radius (pixels)
    float pscale = 0;              ///< pixel scale (degrees per pixel)
    float raw_mjy = 0;             ///< flux density of the measured cut-out (mJy)
    float model_mjy = 0;           ///< of the PSF model (mJy)
    float rectify_mjy = 0;         ///< of the repaired cut-out (mJy)
};

/// A radius in pixels as arcseconds: `radius_px` x `pscale` x 3600 in 32-bit floats,
/// evaluated left to right.
float radius_in_arcsec(float radius_px, float pscale);

/// The star's file-name-safe name: `src_ra` and `src_dec` as fixed 10.5 and `band` as one
/// digit, joined by "_", with every blank removed (5.5, -0.25, 1 -> "5.50000_-0.25000_1").
std::string source_name(float src_ra, float src_dec, int band);

/// A star's own products: its table and its residual image, its name and these suffixes.
inline constexpr std::string_view kSourceTableSuffix = ".tbl";
inline constexpr std::string_view kResidualImageSuffix = ".res.fits";

/// Whether `file_name` is the name of a star's own product: a name source_name makes
/// (two numbers, asterisks or the words NaN and Inf, then the band's digits, joined by
/// "_") followed by kSourceTableSuffix or kResidualImageSuffix.
bool is_source_product_name(std::string_view file_name);

/// "\ image = " + `bcd_base` without trailing blanks + ";  band = " + `band` as integer 3.
std::string image_line(std::string_view bcd_base, int band);

/// The star's 129-character row: x, y (8.2), ra, dec (10.5), replace (7.2, arcsec),
/// Pratio (8.3), Fratio, ferr, hsig (7.3), loc sky (9.3), skysig (8.3), a blank,
/// radius (7.2, arcsec), raw (10.2), a blank, model (10.2), a blank, rectify (10.2).
std::string source_row(const SourceRow& row);

/// The four lines of a star's own table: the image line, A1, A2 and the source row.
std::array<std::string, 4> source_table_lines(std::string_view bcd_base, int band,
                                              const SourceRow& row);

/// The photometry table's line telling what its header lines hold: the first the
/// columns' names, the second their units, and where Python users find the same
/// figures in a table astropy reads with its types and units.
inline constexpr std::string_view kPhotTableUnitsLine =
    "\\ header lines: column names, then units ('-': none); in Python read the per-star "
    "record instead (pixelsalvager --record FILE.ecsv; astropy Table.read)";

/// The photometry table's first line: "\\ " and the BCD image's name as given, in a
/// field of 92 characters.
std::string phot_table_title_line(std::string_view bcd_file);

/// The lines that open the photometry table's rows, before the run's first star: the
/// image line, the units line, B1 and B2.
std::array<std::string, 4> phot_table_header_lines(std::string_view bcd_base, int band);

/// The log line naming a star's table: "table results: " + name + ".tbl".
std::string table_results_line(std::string_view source_name);

/// The log line after a star's modified-pixel rows: the running count, then
/// "  === number of pixels modified".
std::string pixels_modified_line(int n_modified);

/// True when the repair changed a pixel: the values differ, or either is not a number
/// (a NaN never equals anything, itself included).
inline bool pixel_modified(float original, float modified) { return !(original == modified); }

/// The modified-pixel table's three header lines: the image it describes
/// (`bcd_image`, the BCD image's name as given), the repaired image (`product_base` +
/// "_SatFixed.fits") and the columns.
std::array<std::string, 3> modified_pixel_table_header(std::string_view bcd_image,
                                                       std::string_view product_base);

/// A modified-pixel row, 42 characters: `i` and `j` as integer 6, two blanks,
/// `original` as exponent 13.6, two blanks, `modified` as exponent 13.6.
std::string modified_pixel_row(int i, int j, float original, float modified);

}  // namespace pixelsalvager
