#pragma once
// The run's side of the per-star record and the quick-look report: a watcher of the
// star loop that takes down each star's figures (and, for the report, its pictures)
// at the end of its pass, and the run's description for their headers.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "astrometry/sky_wcs.h"
#include "report/html_report.h"
#include "report/star_entry.h"
#include "run/star_loop.h"
#include "run/startup.h"

namespace pixelsalvager {

/// The record's reason for a star's rejection (none for a star not rejected).
Rejection record_reason(const StarPass& star);

/// The error of a repaired star's rectified flux with the model's term: the
/// photometric error `photometric_err` (mJy) and the error of the light the scaled PSF
/// supplies, `model_fill_mjy`, from the error `scale_error` of the scale `fit_scale`
/// (see scale_error), added in quadrature. None when the photometric error is none or
/// the scale is not positive.
std::optional<float> total_flux_error(std::optional<float> photometric_err, float model_fill_mjy,
                                      float scale_error, float fit_scale);

/// What the record holds of a star whose pass has ended.
StarEntry star_entry(const StarPass& star, const StarList& stars);

/// The four pictures of a star whose pass has just ended, from the work planes.
StarPictures star_pictures(const StarPass& star, const WorkPlanes& planes);

/// The first nx x ny pixels of `plane`; values below -500 (blank or bad) become NaN.
FloatImage frame_image(const ImagePlane& plane, int nx, int ny);

/// Takes down every star of the loop; the pictures only when asked for.
class StarRecorder : public StarObserver {
public:
    explicit StarRecorder(bool keep_pictures) : keep_pictures_(keep_pictures) {}
    void star_done(const StarPass& star, const StarLoop& loop) override;

    /// With a calibrated PSF: each repaired star's core fluxes with the PSF the loop
    /// scales and with `uncorrected_psf`, the PSF as loaded (held by the caller for the
    /// whole loop).
    void compare_cores_with(const ImagePlane& uncorrected_psf);

    /// Gives each star's fitted centre its sky position through `sky`, the frame's
    /// full WCS; without it fit_ra and fit_dec stay masked.
    void place_on_sky(SkyWcs sky) { sky_ = std::move(sky); }

    const std::vector<StarEntry>& entries() const { return entries_; }
    const std::vector<StarPictures>& pictures() const { return pictures_; }

private:
    bool keep_pictures_ = false;
    std::vector<StarEntry> entries_;
    std::vector<StarPictures> pictures_;
    std::optional<SkyWcs> sky_;
    const ImagePlane* uncorrected_psf_ = nullptr;
    std::unique_ptr<ImagePlane> uncorrected_grid_;  ///< its resampling onto a cut-out
};

/// The full WCS of the run's BCD image, or nothing when its header has no celestial
/// WCS that wcslib can use (the record's fit_ra and fit_dec are then left empty).
std::optional<SkyWcs> frame_sky_wcs(const StartupResult& run);

/// The frame, parameters, program version and `date` of the run.
RunDescription run_description(const StartupResult& run, const ImageSetup& image,
                               const std::string& date);

}  // namespace pixelsalvager
