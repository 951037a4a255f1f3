#pragma once
// What the run does after the star loop: the repaired image and uncertainty image,
// the log closed and copied, the photometry table closed, the run summary row, the
// closing console lines, and the tables put in place.
//
// Products are put in place all together or not at all: each is written in full under
// a temporary name (the stars' own tables and residual images during the star loop),
// and only when every one is complete and every target can take it are they renamed. A product that
// cannot be written is told on standard error, one line per product, naming the file and the
// reason; then no product replaces an earlier run's, and the run driver ends the run with a status
// that says products are missing, never with 0.

#include <limits>
#include <string>
#include <vector>

#include "base/image_plane.h"
#include "base/messages.h"
#include "base/temporary_file.h"
#include "run/image_setup.h"
#include "run/product_failures.h"
#include "run/run_counters.h"
#include "run/startup.h"
#include "run/work_planes.h"

namespace pixelsalvager {

/// Values below this are written as blanks in the final images: blank input pixels are
/// held as -998 in the image and -999 in the uncertainty image, far below any real
/// surface brightness.
inline constexpr float kFinalBlankLimit = -500.0f;

/// The value the final images hold for a blank pixel unless asked otherwise: NaN, the
/// mark of an undefined pixel in floating-point FITS images (IRAC BCDs use it too), which
/// numpy's nan-functions, ds9 and mosaickers skip. Negative infinity, the earlier
/// convention, is kept for pipelines built on it (--blank-value -inf).
inline constexpr float kDefaultBlankValue = std::numeric_limits<float>::quiet_NaN();

/// The blank rule of the final images: a value below -500 becomes `blank_value`; every
/// other value, -500 itself and NaN included, is kept.
inline float final_pixel_value(float value, float blank_value) {
    return value < kFinalBlankLimit ? blank_value : value;
}

/// Packs pixels (1 ... nx, 1 ... ny) of `plane` into `scratch` row after row, the
/// blank rule applied with `blank_value`; `scratch` grows when it holds fewer than
/// nx * ny values.
void pack_final_image(const ImagePlane& plane, int nx, int ny, float blank_value,
                      std::vector<float>& scratch);

/// Copies the file `from` to `to` byte for byte: written under a temporary name
/// beside `to` and renamed over it once complete, so an existing `to` is replaced
/// whole or left as it was. Throws OutputError naming `to` and the reason.
void copy_file_whole(const std::string& from, const std::string& to);

/// Copies `from` to a complete temporary file beside `to`, not yet renamed (see
/// write_image_file). Throws OutputError naming `to` and the reason.
TemporaryFile copy_to_temporary(const std::string& from, const std::string& to);

/// The program's version as the products give it: "1.4.0 (June 12, 2008)".
std::string program_version();

/// The provenance lines of the run's products (see provenance_lines): its parameters
/// by name, the star table it read (--stars) and its column names (--columns, when not
/// the 2MASS names), the blank value, the run's `date` and its counts.
std::vector<std::string> run_provenance(const StartupResult& run, const std::string& date,
                                        const RunCounters& counters);

/// Writes the products of the run after the star loop, in order, reporting on
/// `messages` and recording each product that cannot be written in `failures`, and
/// puts them in place together with `star_products`, the stars' own tables and
/// residual images that the loop wrote under temporary names: all of them, or (when
/// a product of the frame fails) none. A star's own product whose name cannot take it
/// (a directory stands there) is told and left out, as one that could not be written:
/// it does not hold back the others. Every image (the repaired ones and the residual
/// images) gets the `provenance` lines as HISTORY cards.
void write_final_products(StartupResult& run, const ImageSetup& image, WorkPlanes& planes,
                          const RunCounters& counters, const std::vector<std::string>& provenance,
                          Messages& messages, ProductFailures& failures,
                          std::vector<TemporaryFile> star_products);

}  // namespace pixelsalvager
