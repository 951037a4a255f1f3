#pragma once
// The parameter file: 27 fixed lines and an optional 28th, read once at start-up and
// then only read. There are no keys: each entry is known by its line number.

#include <cstddef>
#include <string>
#include <vector>

#include "base/widths.h"

namespace pixelsalvager {

/// Default of the optional line 28: a fit is rejected when both of its significance
/// figures exceed one third.
inline constexpr float kDefaultFitSigThreshold = 0.3333f;

/// The entries of the parameter file, in file order. Text entries are held cut to
/// their width and without trailing blanks; numbers are 32-bit floats.
struct ParameterSet {
    std::string bcd_file;              ///< 1: the BCD image (FITS)
    std::string user_table;            ///< 2: a user-supplied star table, or "null"
    std::string verbose_switch;        ///< 3: "-v" turns verbose mode on
    float irac_aperture_radius = 0;    ///< 4: IRAC photometry aperture radius, arcsec
    float irac_sky_inner_radius = 0;   ///< 5: IRAC sky annulus inner radius, arcsec
    float irac_sky_width = 0;          ///< 6: IRAC sky annulus width, arcsec
    float other_aperture_radius = 0;   ///< 7: other instruments: aperture radius, arcsec
    float other_sky_inner_radius = 0;  ///< 8: other instruments: sky inner radius, arcsec
    float other_sky_width = 0;         ///< 9: other instruments: sky annulus width, arcsec
    float cutout_radius = 0;           ///< 10: half-size of each star's cut-out, arcsec
    float fit_min_snr = 0;             ///< 11: least wing-pixel S/N used by the fit
    float fit_spare = 0;               ///< 12, first number: read and not used
    float replace_radius_factor = 0;   ///< 12, second number: replaced radius / core radius
    float ratio_limit = 0;             ///< 13: largest accepted peak and flux ratio
    float spare_value = 0;             ///< 14: read and not used
    std::string star_file;             ///< 15: the 2MASS star list
    float kmag_limit = 0;              ///< 16: faintest K magnitude loaded
    float sat_kmag = 0;                ///< 17: K magnitude that saturates in a 1.2 s frame
    float color_ref = 0;               ///< 18: reference J-K colour of the red-star allowance
    std::string psf_dir;               ///< 19: prefix of the PSF image names
    std::string colorcorr_dir;         ///< 20: prefix of the colour-correction images, or "null"
    float irac_psf_scale = 0;          ///< 21: IRAC PSF pixels per image pixel
    std::string irac_psf_file[4];      ///< 22-25: IRAC PSF image names, channels 1 to 4
    float other_psf_scale = 0;         ///< 26: other instruments: PSF oversampling factor
    std::string other_psf_file;        ///< 27: other instruments: PSF image name
    float fit_sig_threshold = kDefaultFitSigThreshold;  ///< 28 (optional)
};

/// Upper limits of the values that make sense. A radius of a degree is far beyond any
/// IRAC frame (5.2 arcmin across) and any star's wings; a PSF oversampled a hundred
/// times, or a replacement radius a hundred core radii, is no PSF or star of these images.
inline constexpr float kMaxRadiusArcsec = 3600.0f;
inline constexpr float kMaxPsfScale = 100.0f;
inline constexpr float kMaxRadiusFactor = 100.0f;
/// A value without an upper limit: only its lower limit is checked.
inline constexpr float kNoUpperLimit = 3.4e38f;

/// The sensible range of a number of the parameter file: above `low`, at most `high`.
struct ParameterRange {
    int line = 0;           ///< its line in the parameter file
    const char* what = "";  ///< its name in the message
    float low = 0;          ///< exclusive lower limit
    float high = 0;         ///< inclusive upper limit
    const char* unit = "";  ///< unit shown after the numbers, or ""
};

/// Throws InputError "<path> line N: the <what> of V is out of range (...)" when
/// `value` lies outside `range`.
void check_parameter_range(const std::string& path, const ParameterRange& range, float value);

/// As check_parameter_range, for a value given at `where` ("run.cfg line 7").
void check_parameter_range_at(const std::string& where, const ParameterRange& range, float value);

/// Checks the values that depend on the instrument (IRAC: lines 4-6 and 21; other
/// instruments: lines 7-9 and 26): radii and the PSF oversampling factor must be
/// positive and within their limits. Throws InputError naming the line.
void check_instrument_parameters(const ParameterSet& p, bool irac, const std::string& path);

/// Reads the parameter file. Throws InputError naming the file and the line when the
/// file cannot be opened (or is a directory, a FIFO or a device), ends before line 27,
/// holds no number where one is due, a line longer than kMaxParameterLine, a NUL
/// character inside a name, or a name longer than its field; and when the cut-out
/// radius (line 10), the replacement radius factor (12), the ratio limit (13) or the
/// fit significance threshold (28) is not above zero or above its limit. A UTF-8
/// byte-order mark at the start of the file is ignored.
ParameterSet read_parameter_file(const std::string& path);

/// Reads the entries of the named form as read_parameter_file reads a file: `lines`
/// holds the text of each of the 28 lines, `origins` where each was given, which the
/// messages name in place of "<path> line N". Every check is the file's.
ParameterSet read_parameter_lines(const std::vector<std::string>& lines,
                                  const std::vector<std::string>& origins);

}  // namespace pixelsalvager
