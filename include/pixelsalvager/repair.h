#pragma once
// Pixelsalvager as a library: the repair of one IRAC BCD frame held in memory.
//
// The caller hands over the frame's pixels and header cards, the catalogue stars, the
// PSF image of the frame's channel and the settings; repair() returns the repaired
// image and uncertainty, a row for every star of the star loop, every modified pixel
// and the cautions. Nothing is read from or written to the file system on the way:
// the command-line program reads its inputs and writes its products around this call
// (see pixelsalvager/files.h), and other callers (tests, the Python module) hand over
// arrays of their own.
//
// Pixels are 32-bit floats stored row after row as a FITS file holds them: pixel
// (x, y), column x and row y counted from 1 as in FITS, is element
// (x - 1) + (y - 1) * nx.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/named_parameters.h"
#include "base/parameters.h"
#include "products/source_table.h"
#include "report/star_entry.h"

namespace pixelsalvager::api {

/// One image: its size, its pixels and its primary header.
struct Frame {
    int nx = 0;  ///< columns (NAXIS1)
    int ny = 0;  ///< rows (NAXIS2)
    /// nx * ny values, row after row; NaN (or any value at or below -999) is a blank.
    std::vector<float> pixels;
    /// The uncertainty image of the same size, or empty when the frame has none.
    std::vector<float> uncertainty;
    /// The header as FITS cards of 80 characters ("EXPTIME =                 1.2 / ..."),
    /// shorter cards are padded. The repair reads from them what the FITS reader reads
    /// from a file: INSTRUME, CHNLNUM, EXPTIME, FLUXCONV, GAIN and the plate solution
    /// (CRVALn, CRPIXn, CDELTn, CROTA2 or the CD matrix), each with the same default
    /// when it is missing.
    std::vector<std::string> header;
    /// The frame's name in messages and in the per-star record ("r1_bcd.fits").
    std::string name = "frame.fits";
};

/// One catalogue star: the columns of the 2MASS point-source list the repair uses.
/// A star without a K magnitude is not loaded, as a null k_m drops a table's row; a
/// star without a J magnitude has no red-colour allowance.
struct Star {
    float ra_deg = 0;            ///< right ascension (ra), degrees
    float dec_deg = 0;           ///< declination (dec), degrees
    std::optional<float> j_mag;  ///< J magnitude (j_m)
    std::optional<float> k_mag;  ///< K magnitude (k_m)
};

/// The PSF image of the frame's channel, as its FITS file holds it.
struct Psf {
    int nx = 0;  ///< columns
    int ny = 0;  ///< rows
    /// nx * ny values, row after row, unscaled (the repair scales them as it scales a
    /// PSF image read from a file).
    std::vector<float> pixels;
    /// PSF pixels per image pixel; none: the setting psf_scale (other_psf_scale for
    /// frames of other instruments).
    std::optional<float> oversampling;
    /// The header cards, read for the channel the PSF belongs to (CHNLNUM, or a
    /// wavelength); empty: none, the PSF is taken for the frame's channel.
    std::vector<std::string> header;
    /// The PSF's name in messages ("psf/ch1.fits").
    std::string name = "psf.fits";
};

/// The centre of a PSF image the repair places on a star: pixel corner 0.5 nx, 0.5 ny
/// (the middle of an image of odd size, half a pixel before it).
float psf_centre_x(const Psf& psf);
float psf_centre_y(const Psf& psf);

/// Every named parameter of the command line, with its IRAC default.
class Settings {
public:
    /// The IRAC defaults.
    Settings() = default;

    /// Sets the parameter `name` (dashes read as underscores) to `value_text`, read and
    /// checked as a keyword file's "name = value" line is. Throws InputError for an
    /// unknown name (naming the nearest known one) or a value the parameter cannot take.
    void set(const std::string& name, const std::string& value_text);

    /// The value of `name` as text (its default when it was not set). Throws InputError
    /// for an unknown name.
    std::string get(const std::string& name) const;

    /// Whether `name` was set (else the default stands).
    bool is_set(const std::string& name) const;

    /// The names of every parameter, in the order of the positional parameter file.
    static std::vector<std::string> names();

    /// The value of blank pixels in the repaired images: NaN unless asked otherwise
    /// (the command line's --blank-value).
    float blank_value = std::numeric_limits<float>::quiet_NaN();

    /// Sets `name` as set() does, recording `origin` ("run.cfg line 4") for messages.
    void set_from(const std::string& name, const std::string& value_text,
                  const std::string& origin);

    /// The settings given, in order, each with its name, value and where it was given.
    const std::vector<NamedSetting>& entries() const { return entries_; }

    /// The parameter set the repair reads: the defaults with every setting applied, read
    /// and checked as the command line's named form reads it.
    ParameterSet parameters() const;

private:
    std::vector<NamedSetting> entries_;
};

/// A pixel the repair changed (1-based column x and row y), in the order of the
/// modified-pixel table: star after star, rows ascending, then columns ascending.
struct ModifiedPixel {
    int x = 0;
    int y = 0;
    float before = 0;  ///< the value before the star's repair, MJy/sr
    float after = 0;   ///< the repaired value, MJy/sr
};

/// What one repair gives.
struct Result {
    int nx = 0, ny = 0;
    /// The repaired image, as the repaired FITS image holds it: blanks written as the
    /// settings' blank value.
    std::vector<float> image;
    /// The repaired uncertainty image; empty when the frame had none.
    std::vector<float> uncertainty;
    /// One row per star of the star loop, in the order it worked on them (brightest
    /// first): the per-star record's row.
    std::vector<StarEntry> stars;
    /// Every pixel the repair changed.
    std::vector<ModifiedPixel> modified;
    /// A row per repaired star, as the photometry table and the star's own table hold it.
    std::vector<SourceRow> photometry;
    /// The cautions of the run (inputs it went on without), each one line.
    std::vector<std::string> cautions;
    int stars_repaired = 0;   ///< stars repaired
    int pixels_modified = 0;  ///< pixels modified
};

/// Watches a repair as it goes: the lines the command line shows on its console and in
/// its verbose log, and each star as its pass ends. Every method does nothing unless
/// overridden.
class Observer {
public:
    virtual ~Observer() = default;
    /// A console line (without its newline).
    virtual void console(const std::string& line) { (void)line; }
    /// A line of the verbose log (verbose = yes only).
    virtual void log(const std::string& line) { (void)line; }
    /// A caution (also kept in Result::cautions).
    virtual void caution(const std::string& line) { (void)line; }
    /// A star whose pass has ended, with the record's row of it.
    virtual void star_done(const StarEntry& star) { (void)star; }
};

/// Repairs the saturated stars of `frame`: the stars of `stars` that saturated are
/// fitted with `psf` in their unsaturated wings and their cores replaced with the
/// scaled PSF, brightest first, exactly as the command line repairs the same frame.
/// sat_kmag, when not set, takes the default of the frame's IRAC channel. Colour
/// correction and the PSF calibration are not applied (the command line's defaults).
/// Throws InputError, with the message the command line gives, for a frame or PSF it
/// cannot use (a frame without the header values the repair needs, a PSF of another
/// channel or too small for the cut-out).
Result repair(const Frame& frame, const std::vector<Star>& stars, const Psf& psf,
              const Settings& settings = {}, Observer* observer = nullptr);

}  // namespace pixelsalvager::api
