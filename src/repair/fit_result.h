#pragma once
// What the PSF centring and scaling fit tells about one star: where the PSF sits on
// the cut-out, how much of it the star holds, how well the wings follow it, and which
// core the star does not follow (the pixels the repair replaces).

#include "repair/psf_resample.h"

namespace pixelsalvager {

/// How far the fit got.
enum class FitOutcome {
    fitted,            ///< a best trial position was found and measured
    no_rim,            ///< no crater rim within +-15 pixels: scale 1, spread 999999, not rejected
    annulus_too_thin,  ///< less than one ring between the rim and the largest radius: rejected
    no_wing,           ///< no ring pattern showed the star's wing: rejected
    no_position,       ///< no trial position gathered 3 samples: rejected
};

/// Results of `findcenterw`, in cut-out coordinates (pixel (i, j) at position (i, j),
/// both counted from 1). The acceptance tests and the core repair read them.
struct FitResult {
    float start_x = 0;  ///< start centre handed to the fit (sub_xc)
    float start_y = 0;  ///< (sub_yc)
    float xc = 0;       ///< best trial centre on return
    float yc = 0;
    float fit_x = 0;  ///< best-fit centre
    float fit_y = 0;
    float core_radius = 0;       ///< radius of the core the star does not follow, pixels
    float profile_radius = 0;    ///< extent of the profile that follows the PSF, pixels
    float fit_scale = 1.0f;      ///< robust star-to-PSF ratio: the PSF scale factor
    float fit_spread = 99999;    ///< weighted spread of the ratio at the best position
    float max_fit_pixel = 0;     ///< largest cut-out value among the final-pass samples
    bool rim_at_centre = false;  ///< the crater rim lies on the rounded start centre
    float fsig = 0;              ///< fit_spread / fit_scale at the best position
    int star_band = 0;           ///< copy of the image's band
    bool rejected = false;       ///< no wing annulus, or no trial position with 3 samples

    FitOutcome outcome = FitOutcome::fitted;
    int rim_x = 0;           ///< crater rim column (0 when none was found)
    int rim_y = 0;           ///< crater rim row
    float rim_radius = 0;    ///< inner radius of the wing annulus, pixels
    float outer_radius = 0;  ///< outer radius of the wing annulus, pixels
    PsfShift best_shift{};   ///< PSF shift of the best trial position, PSF pixels
};

}  // namespace pixelsalvager
