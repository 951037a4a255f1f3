// Reading 2-D images from FITS files through CFITSIO.
//
// readimage takes the image size from NAXIS1/NAXIS2 (the only keywords that must be
// there), every other header value from its keyword or a fixed default, and the
// pixels as 32-bit floats with -999 for every undefined pixel. loadimage completes
// the BCD image's file name and unpacks the pixels into two planes, turning every
// undefined or marker value at or below -999 into the blank value -998.
//
// Plate solution from the header. The CDELT/CROTA2 keywords are read first. When a
// CD matrix is present (CD2_2 or CD1_1 nonzero) it replaces them:
//
//   theta  = -atan(CD1_2 / CD2_2)            when CD2_2 != 0
//          =  atan(CD2_1 / CD1_1)            otherwise
//   cdelt2 =  CD2_2 / cos(theta)             when |CD2_2| > |CD1_2|, else -CD1_2 / sin(theta)
//   cdelt1 = -CD1_1 / cos(theta)             when |CD1_1| > |CD2_1|, else -CD2_1 / sin(theta)
//   crota2 =  theta (degrees)
//
// which inverts CD = [[CDELT1 cos r, -CDELT2 sin r], [CDELT1 sin r, CDELT2 cos r]] with
// the sign of CDELT1 reversed (our cdelt1 is positive when RA decreases with x). The
// larger of the two matrix elements of a column is used so that the division is
// never by a cosine or sine near zero.

#include "fits/image_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <ostream>

#include "base/file_names.h"
#include "base/input_file.h"
#include "base/text_fields.h"
#include "fits/fits_file.h"

namespace pixelsalvager {

namespace {

/// Degrees per radian to seven decimals (180/pi is 57.29577951...). The CD-matrix
/// angle goes into degrees and back into radians with this same factor, so the scales
/// come out of atan's own angle whatever its last digits; only crota2 carries it, and
/// its 2.3e-10 relative difference from 180/pi is some 250 times finer than a 32-bit
/// crota2 resolves.
constexpr double kDegreesPerRadian = 57.2957795;

constexpr const char* kNaxisFailure = "READIMAGE failed to read the NAXISn keywords.";

/// A missing optional keyword is not an error: forget CFITSIO's status and the
/// messages it stacked so that the next read starts clean.
void forget_failure(int& status) {
    if (status != 0) {
        status = 0;
        fits_clear_errmsg();
    }
}

/// The keyword's value as a 32-bit float, 0 when it is missing or unreadable.
float read_float_key(fitsfile* fptr, const char* keyword) {
    int status = 0;
    float value = 0.0f;
    fits_read_key_flt(fptr, keyword, &value, nullptr, &status);
    if (status != 0) {
        forget_failure(status);
        value = 0.0f;
    }
    return value;
}

/// The keyword's value as the header writes it (a text value in its quotes), "" when
/// the keyword is missing. Characters that are not printable are shown as '?', so that
/// a message quoting the value stays one line.
std::string read_key_text(fitsfile* fptr, const char* keyword) {
    int status = 0;
    char value[FLEN_VALUE] = {0};
    char comment[FLEN_COMMENT] = {0};
    fits_read_keyword(fptr, keyword, value, comment, &status);
    if (status != 0) {
        forget_failure(status);
        return "";
    }
    std::string text = trimmed(value);
    for (char& c : text)
        if (c < ' ' || c > '~') c = '?';
    return text;
}

/// The keyword's value as a 32-bit integer, 0 when it is missing or unreadable. A
/// value beyond the 32-bit range is unreadable as such, never cut to its low bits; a
/// value with a fraction is cut toward zero, as CFITSIO converts it.
///
/// The value is read as a double and converted here rather than read with TINT:
/// CFITSIO 4.2's integer conversion builds its error message in an 81-byte buffer
/// with 83 bytes when the unreadable value is 28 characters or longer, and the
/// fortified library then aborts the whole run on a header such as
/// CHNLNUM = 'abcdefghijklmnopqrstuvwxyz0123'. Its double conversion gives the same
/// numbers without that fault.
int read_int_key(fitsfile* fptr, const char* keyword) {
    int status = 0;
    double value = 0;
    fits_read_key_dbl(fptr, keyword, &value, nullptr, &status);
    if (status != 0) {
        forget_failure(status);
        return 0;
    }
    // NaN fails both comparisons.
    if (!(value >= static_cast<double>(std::numeric_limits<int>::min()) &&
          value <= static_cast<double>(std::numeric_limits<int>::max()))) {
        return 0;
    }
    return static_cast<int>(value);
}

/// The first four characters of INSTRUME ("IRAC_WARM" gives "IRAC"); "IRAC" when the
/// keyword is missing. CFITSIO has already dropped the value's trailing blanks, so a
/// shorter value stays shorter.
std::string read_instrument(fitsfile* fptr) {
    int status = 0;
    char value[FLEN_VALUE] = {0};
    fits_read_key_str(fptr, "INSTRUME", value, nullptr, &status);
    if (status != 0) {
        forget_failure(status);
        return "IRAC";
    }
    return std::string(value).substr(0, 4);
}

/// Fills the plate solution: CRVALn, CRPIXn, -CDELT1, CDELT2, CROTA2, then the CD
/// matrix in their place when there is one.
PlateSolution read_plate_solution(fitsfile* fptr) {
    PlateSolution plate;
    plate.crval1 = read_float_key(fptr, "CRVAL1");
    plate.crval2 = read_float_key(fptr, "CRVAL2");
    plate.crpix1 = read_float_key(fptr, "CRPIX1");
    plate.crpix2 = read_float_key(fptr, "CRPIX2");
    // 0 - x rather than -x: a missing CDELT1 gives +0, never a -0 that prints as "-0.0".
    plate.cdelt1 = 0.0f - read_float_key(fptr, "CDELT1");
    plate.cdelt2 = read_float_key(fptr, "CDELT2");
    plate.crota2 = read_float_key(fptr, "CROTA2");

    // The matrix elements are header floats; the trigonometry is done in double.
    const double cd11 = read_float_key(fptr, "CD1_1");
    const double cd12 = read_float_key(fptr, "CD1_2");
    const double cd21 = read_float_key(fptr, "CD2_1");
    const double cd22 = read_float_key(fptr, "CD2_2");

    double theta_deg = 0.0;
    if (cd22 != 0.0) {
        theta_deg = -std::atan(cd12 / cd22) * kDegreesPerRadian;
    } else if (cd11 != 0.0) {
        theta_deg = std::atan(cd21 / cd11) * kDegreesPerRadian;
    } else {
        return plate;  // no CD matrix: the CDELT/CROTA2 values stand
    }
    if (theta_deg == 0.0) theta_deg = 0.0;  // -atan(0) is -0, which would print as "-0.0"
    const double t = theta_deg / kDegreesPerRadian;
    plate.cdelt2 = static_cast<float>(std::fabs(cd22) > std::fabs(cd12) ? cd22 / std::cos(t)
                                                                        : -cd12 / std::sin(t));
    plate.cdelt1 = static_cast<float>(std::fabs(cd11) > std::fabs(cd21) ? -cd11 / std::cos(t)
                                                                        : -cd21 / std::sin(t));
    plate.crota2 = static_cast<float>(theta_deg);
    return plate;
}

/// The number `keyword` holds; nullopt when it is missing or not a number.
std::optional<double> read_number_key(fitsfile* fptr, const char* keyword) {
    int status = 0;
    double value = 0;
    fits_read_key_dbl(fptr, keyword, &value, nullptr, &status);
    if (status != 0 || std::isnan(value)) {
        forget_failure(status);
        return std::nullopt;
    }
    return value;
}

/// The header values the pipeline needs, each with its default when missing.
HeaderValues read_header_values(fitsfile* fptr) {
    HeaderValues header;
    header.instrument = read_instrument(fptr);
    header.band = read_int_key(fptr, "CHNLNUM");
    header.exptime = read_float_key(fptr, "EXPTIME");
    header.fluxconv = read_float_key(fptr, "FLUXCONV");
    header.gain = read_float_key(fptr, "GAIN");
    header.exptime_text = read_key_text(fptr, "EXPTIME");
    header.fluxconv_text = read_key_text(fptr, "FLUXCONV");
    header.gain_text = read_key_text(fptr, "GAIN");
    header.plate = read_plate_solution(fptr);
    return header;
}

/// Keywords that describe a header's own layout and data, not the image: CFITSIO writes
/// its own for the header built in memory.
bool is_structural_keyword(const std::string& card) {
    static const char* const kStructural[] = {"SIMPLE",   "BITPIX", "NAXIS",  "EXTEND", "END",
                                              "XTENSION", "PCOUNT", "GCOUNT", "BSCALE", "BZERO"};
    const std::string keyword = trimmed(card.substr(0, 8));
    for (const char* name : kStructural)
        if (keyword == name) return true;
    // NAXIS1, NAXIS2 ...
    return keyword.starts_with("NAXIS");
}

struct MemoryFileCloser {
    void operator()(fitsfile* fptr) const {
        int status = 0;
        fits_close_file(fptr, &status);
    }
};
using MemoryFits = std::unique_ptr<fitsfile, MemoryFileCloser>;

/// A FITS header held in CFITSIO's memory, built from `cards`, so that the keywords
/// read exactly as they read from a file. No file is touched.
MemoryFits memory_header(const std::vector<std::string>& cards) {
    int status = 0;
    fitsfile* fptr = nullptr;
    fits_create_file(&fptr, "mem://", &status);
    if (status != 0)
        throw InputError("cannot hold a FITS header in memory (" + fits_error_text(status) + ")");
    MemoryFits file(fptr);
    fits_create_img(fptr, FLOAT_IMG, 0, nullptr, &status);
    if (status != 0)
        throw InputError("cannot hold a FITS header in memory (" + fits_error_text(status) + ")");
    for (const std::string& card : cards) {
        if (is_structural_keyword(card)) continue;
        // A card is 80 characters; CFITSIO pads a shorter one and a longer one is cut.
        std::string text = card.substr(0, 80);
        fits_write_record(fptr, text.c_str(), &status);
        // A card CFITSIO refuses is left out, as a file's unreadable keyword is.
        forget_failure(status);
    }
    return file;
}

}  // namespace

HeaderValues header_values_of_cards(const std::vector<std::string>& cards) {
    const MemoryFits file = memory_header(cards);
    return read_header_values(file.get());
}

std::optional<double> header_number_of_cards(const std::vector<std::string>& cards,
                                             const char* keyword) {
    const MemoryFits file = memory_header(cards);
    return read_number_key(file.get(), keyword);
}

std::optional<ImageInfo> readimage(const std::string& file_name, std::vector<float>& pixels,
                                   std::ostream& out, std::size_t capacity) {
    // Only a regular file is handed to CFITSIO: a FIFO would block the run at the open
    // and a device would feed it without end. A file that exists but cannot be read is
    // refused with the operating system's reason ("Permission denied"), not reported as
    // one that is no FITS image.
    if (const std::string problem = regular_file_problem(file_name);
        !problem.empty() && !is_missing_file_problem(problem))
        throw InputError(file_name + ": cannot open the image (" + problem + ")");

    // A missing file is reported like one without NAXISn keywords. The handle closes
    // the file on every return below.
    int status = 0;
    FitsFile file = FitsFile::try_open_readonly(file_name, status);
    if (!file) {
        forget_failure(status);
        out << kNaxisFailure << '\n';
        return std::nullopt;
    }
    fitsfile* fptr = file.get();

    // Only the first two axes are looked at: a cube is read as its first plane.
    long naxes[2] = {0, 0};
    int nfound = 0;
    fits_read_keys_lng(fptr, "NAXIS", 1, 2, naxes, &nfound, &status);
    if (status != 0 || nfound != 2) {
        forget_failure(status);
        out << kNaxisFailure << '\n';
        return std::nullopt;
    }

    // The planes hold at most kPlaneDim x kPlaneDim pixels and the caller's vector
    // `capacity`; a larger image is refused rather than cut or read past the end.
    const long nx = naxes[0];
    const long ny = naxes[1];
    const std::string size_text = std::to_string(nx) + " x " + std::to_string(ny);
    if (nx < 1 || ny < 1)
        throw InputError(file_name + ": image of " + size_text +
                         " pixels holds no pixels (NAXIS1 and NAXIS2 must be at least 1)");
    if (nx > kPlaneDim || ny > kPlaneDim)
        throw InputError(file_name + ": image of " + size_text + " pixels is larger than the " +
                         std::to_string(kPlaneDim) + " x " + std::to_string(kPlaneDim) +
                         " image planes");
    const std::size_t npixels = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    if (npixels > capacity)
        throw InputError(file_name + ": image of " + size_text + " pixels holds " +
                         std::to_string(npixels) + " values, more than the " +
                         std::to_string(capacity) + " the pixel buffer can hold");

    ImageInfo info;
    info.nx = static_cast<int>(nx);
    info.ny = static_cast<int>(ny);
    info.header = read_header_values(fptr);

    // CFITSIO puts -999 in place of every undefined pixel: NaN (and, as CFITSIO
    // counts them undefined too, +-Inf) in floating-point images, BLANK in integer
    // images. BSCALE/BZERO are applied by CFITSIO.
    pixels.resize(npixels);
    int anynul = 0;
    fits_read_img_flt(fptr, 1, 1, static_cast<LONGLONG>(npixels), kUndefinedPixel, pixels.data(),
                      &anynul, &status);
    file.check(status, "cannot read the " + size_text + " image pixels");
    return info;
}

std::optional<double> read_header_number(const std::string& file_name, const char* keyword) {
    // Only a regular file is opened (see readimage).
    if (!regular_file_problem(file_name).empty()) return std::nullopt;
    int status = 0;
    FitsFile file = FitsFile::try_open_readonly(file_name, status);
    if (!file) {
        forget_failure(status);
        return std::nullopt;
    }
    return read_number_key(file.get(), keyword);
}

void place_bcd_pixels(std::span<const float> packed, int nx, int ny, ImagePlane& image,
                      ImagePlane& image_copy) {
    // Every value not above -999 (the substitute for undefined pixels and anything
    // below it) is a blank; a NaN fails the comparison and becomes one as well.
    const auto blank_rule = [](float v) { return v > kUndefinedPixel ? v : kBlankPixel; };
    unpack(packed, nx, ny, image, blank_rule);
    unpack(packed, nx, ny, image_copy, blank_rule);
}

float as_read_from_file(float value) {
    if (!std::isfinite(value)) return kUndefinedPixel;
    // CFITSIO's check for undefined values also finds a zero exponent: it reads a
    // denormal number, and -0, as 0.
    const int kind = std::fpclassify(value);
    if (kind == FP_SUBNORMAL || kind == FP_ZERO) return 0.0f;
    return value;
}

std::optional<ImageInfo> loadimage(std::string& file_name, std::vector<float>& scratch,
                                   ImagePlane& image, ImagePlane& image_copy, bool verbose,
                                   std::ostream& out, std::size_t capacity) {
    // Complete the name first; the message shows it as the caller gave it.
    const std::string given = trimmed(file_name);
    if (!has_fits_suffix(given)) file_name = with_fits_suffix(given);
    if (verbose) out << "reading image " << given << '\n';

    auto info = readimage(trimmed(file_name), scratch, out, capacity);
    if (!info) return info;

    place_bcd_pixels(scratch, info->nx, info->ny, image, image_copy);
    const auto nan_count =
        std::count_if(scratch.begin(), scratch.end(), [](float v) { return std::isnan(v); });
    // readimage substitutes every NaN, so the count is a safeguard that stays 0.
    if (verbose && nan_count > 0) out << nan_count << "  NAN pixels read\n";
    return info;
}

}  // namespace pixelsalvager
