#pragma once
// Between image set-up and the star loop: the star list, the PSF image of the frame's
// band, and the repair candidates in the order they are repaired (brightest first).

#include <vector>

#include "base/image_plane.h"
#include "base/messages.h"
#include "catalog/star_list.h"
#include "repair/psf_resample.h"
#include "run/image_setup.h"
#include "run/startup.h"
#include "run/work_planes.h"

namespace pixelsalvager {

/// Reads the star list (the user table or the 2MASS list) and places its stars on the
/// image. Verbose mode logs their number and, for a user table, every star.
StarList load_star_list(const StartupResult& run, const ImageSetup& image, Messages& messages);

/// Factor applied to the PSF image's pixels: it brings a unit-sum PSF to values of the
/// order of image pixels. Finely oversampled PSFs (more than 5 PSF pixels per image
/// pixel) spread the light over more pixels and get ten times more.
float psf_multiplier(float psf_scale);

/// Loads the PSF image of the frame's band into `planes.psf_plane`, scaled by
/// psf_multiplier, and returns its size and centre. Throws InputError when the band has
/// no PSF image name (images of other instruments name one PSF, for band 1) or the PSF
/// image cannot be read or does not fit a plane.
PsfModel load_psf(const StartupResult& run, const ImageSetup& image, WorkPlanes& planes,
                  Messages& messages);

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
