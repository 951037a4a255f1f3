#pragma once
// Between image set-up and the star loop: the star list, the PSF image of the frame's
// band, and the repair candidates in the order they are repaired (brightest first).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/image_plane.h"
#include "base/messages.h"
#include "catalog/star_list.h"
#include "fits/image_reader.h"
#include "repair/psf_resample.h"
#include "run/image_setup.h"
#include "run/startup.h"
#include "run/work_planes.h"

namespace pixelsalvager {

/// Reads the star list (the user table or the 2MASS list) and places its stars on the
/// image. Verbose mode logs their number and, for a user table, every star.
StarList load_star_list(const StartupResult& run, const ImageSetup& image, Messages& messages);
/// The log's lines of a loaded star list: its number of stars and, for a user table,
/// every star.
void log_star_list(const StartupResult& run, const StarList& stars, Messages& messages);

/// Factor applied to the PSF image's pixels: it brings a unit-sum PSF to values of the
/// order of image pixels. Finely oversampled PSFs (more than 5 PSF pixels per image
/// pixel) spread the light over more pixels and get ten times more.
float psf_multiplier(float psf_scale);

/// Stops the run (InputError naming the PSF image, its parameter line `psf_line` and
/// both channels) when the PSF image's header names an IRAC channel other than the
/// frame's `band`. The header names a channel by CHNLNUM (1 to 4) or, without one, by a
/// wavelength in microns (WAVELENG, WAVELNTH, WAVELEN or LAMBDA, first found): 3 to 10
/// microns name the channel of the nearest of 3.6, 4.5, 5.8 and 8.0 microns. A header
/// naming no channel is accepted.
void check_psf_channel(const std::string& psf_image_name, int psf_line, const std::string& bcd_file,
                       int band);
/// The number a keyword of the PSF image's header holds, if any.
using HeaderNumber = std::function<std::optional<double>(const char* keyword)>;
/// As check_psf_channel, reading the PSF image's header with `header_number`.
void check_psf_channel(const std::string& psf_image_name, int psf_line, const std::string& bcd_file,
                       int band, const HeaderNumber& header_number);

/// Where the PSF image comes from: the file the parameters name (PsfFiles) or an array
/// in memory (the library).
class PsfInputs {
public:
    virtual ~PsfInputs() = default;
    /// The PSF image `name` (`what`: "the PSF image of parameter line 22"), packed into
    /// `pixels`. Throws InputError when it is missing or cannot be read.
    virtual ImageInfo read(const std::string& name, const std::string& what,
                           const StartupResult& run, std::vector<float>& pixels,
                           Messages& messages) = 0;
    /// The number `keyword` holds in the PSF image's header, if any.
    virtual std::optional<double> header_number(const std::string& name, const char* keyword) = 0;
};

/// The PSF image of the file the parameters name.
class PsfFiles : public PsfInputs {
public:
    ImageInfo read(const std::string& name, const std::string& what, const StartupResult& run,
                   std::vector<float>& pixels, Messages& messages) override;
    std::optional<double> header_number(const std::string& name, const char* keyword) override;
};

/// Loads the PSF image into `planes.psf_plane`, scaled by psf_multiplier, and returns
/// its size and centre: for IRAC images the PSF of the frame's channel (lines 22 to 25),
/// checked with check_psf_channel; for images of other instruments always the PSF of
/// line 27. Throws InputError when the PSF image has no name, does not exist (naming
/// the folder prefix of line 19), cannot be read or does not fit a plane.
PsfModel load_psf(const StartupResult& run, const ImageSetup& image, WorkPlanes& planes,
                  Messages& messages);
/// As load_psf, the PSF image coming from `inputs`.
PsfModel load_psf(const StartupResult& run, const ImageSetup& image, WorkPlanes& planes,
                  Messages& messages, PsfInputs& inputs);

/// The repair candidates: star numbers (1-based, held as floats as the sort carries
/// them) and K magnitudes, in the order they are repaired.
struct CandidateList {
    std::vector<float> cand_star;
    std::vector<float> cand_kmag;
    int size() const { return static_cast<int>(cand_star.size()); }
};

/// The flagged stars of `stars`, in list order, sorted with sort2 on K magnitude,
/// brightest first. Equal magnitudes leave the sort in the order its heapsort gives
/// (keys 5, 5, 5 on stars 1, 2, 3 give stars 2, 3, 1): the repair of one star changes
/// the image the next one sees, so this order is part of the result.
///
/// Every candidate is kept, however many there are: the list grows as needed.
CandidateList sort_candidates(const StarList& stars);

/// Runs the saturated-source finder over the star list (flagging the candidates in
/// it) and returns the candidates in repair order; empty when there are none.
CandidateList find_candidates(const StartupResult& run, const ImageSetup& image,
                              const ImagePlane& image_plane, StarList& stars, Messages& messages);

}  // namespace pixelsalvager
