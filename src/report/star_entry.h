#pragma once
// What the per-star record and the quick-look report know of one star of the star
// loop: where the catalogue put it, what became of it and, when it got that far, the
// figures of its fit and its photometry. A figure the star never reached is absent
// (std::nullopt), never a marker value: the record writes it as a masked value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repair/rejection.h"
#include "report/calibration_summary.h"

namespace pixelsalvager {

/// One star of the loop, as recorded. Positions are image pixels (1-based).
struct StarEntry {
    int star = 0;                     ///< place in the star list, 1-based
    std::optional<float> ra, dec;     ///< catalogue sky position, degrees
    float x = 0, y = 0;               ///< catalogue position on the image
    std::optional<float> jmag, kmag;  ///< catalogue J and K magnitudes
    bool repaired = false;
    Rejection reason = Rejection::none;  ///< none for a repaired star
    std::optional<bool> saturated;       ///< its peak reached 2 % of the full well (when tested)

    std::optional<float> fit_x, fit_y;  ///< fitted centre on the image
    /// Sky position of the fitted centre through the frame's full WCS (SIP included),
    /// degrees; double, since a float holds a right ascension near 150 deg only to 0.05".
    std::optional<double> fit_ra, fit_dec;
    std::optional<float> fit_scale;   ///< PSF scale factor
    std::optional<float> fsig, hsig;  ///< residual widths, capped at 9.9 as in the tables
    std::optional<float> core_radius, profile_radius, replace_radius;  ///< pixels

    std::optional<float> raw_flux, raw_flux_err;              ///< measured cut-out, mJy
    std::optional<float> model_flux, model_flux_err;          ///< scaled PSF model, mJy
    std::optional<float> rectified_flux, rectified_flux_err;  ///< repaired cut-out, mJy
    std::optional<float> Pratio, Fratio;

    int pixels_modified = 0;                 ///< image pixels this star's repair changed
    std::optional<float> peak_before;        ///< brightest pixel near the star, MJy/sr
    std::optional<float> peak_after;         ///< brightest repaired pixel, MJy/sr
    std::optional<std::string> source_name;  ///< name of its per-star products

    /// With a PSF calibration applied, a repaired star's core as written (the scaled
    /// corrected PSF summed over the replaced pixels) and as the uncorrected PSF at the
    /// same place and scale would have written it, mJy.
    std::optional<float> core_flux_corrected, core_flux_uncorrected;

    /// rectified_flux_err with the model's term: the spread of the star-to-PSF ratio
    /// over the fitted wing carried through the light the model supplies, mJy.
    std::optional<float> rectified_flux_err_total;
};

/// A small picture of float values, row 1 (the image's first row) first. Values that
/// are not a number are shown as "no data".
struct FloatImage {
    int nx = 0, ny = 0;
    std::vector<float> values;  ///< nx * ny values, columns fastest

    bool empty() const { return nx <= 0 || ny <= 0; }
    float at(int i, int j) const {  ///< 0-based column and row
        return values[static_cast<std::size_t>(j) * static_cast<std::size_t>(nx) +
                      static_cast<std::size_t>(i)];
    }
};

/// Where a fitted star's radial profile is centred and the radii the fit and the
/// repair used, in cut-out pixels (pixel (i, j) of the pictures at position (i + 1,
/// j + 1), as the cut-out counts from 1).
struct ProfileMarks {
    float centre_x = 0, centre_y = 0;  ///< the fitted centre
    float wing_inner = 0;              ///< inner radius of the wing the fit used
    float wing_outer = 0;              ///< its outer radius
    float core_radius = 0;             ///< radius of the core that does not follow the PSF
    float replace_radius = 0;          ///< radius of the replaced core
};

/// The four pictures of one star's report row; a picture the star never reached is
/// empty.
struct StarPictures {
    FloatImage before;    ///< the background-subtracted cut-out, masked pixels blank
    FloatImage model;     ///< the scaled PSF model at the fitted position
    FloatImage repaired;  ///< the repaired cut-out (repaired stars only), masked pixels
                          ///< outside the replaced core blank
    FloatImage residual;  ///< data minus model over the pixels the fit used, else blank
    std::optional<ProfileMarks> profile;  ///< a repaired star's profile centre and radii
};

/// The frame and run a record or report belongs to.
struct RunDescription {
    std::string frame;           ///< the BCD image's file name
    std::string parameter_file;  ///< the parameter file's path
    float exptime_s = 0;         ///< exposure time, seconds
    int band = 0;                ///< IRAC channel (or other instrument's band)
    std::string date;            ///< the run's start, ISO 8601 UTC
    std::string version;         ///< program version
    /// The parameter values in file order: name and value, each as written in the
    /// header (a number or a text).
    struct Parameter {
        std::string name;
        std::string text;  ///< a text entry, when not a number
        std::optional<float> number;
    };
    std::vector<Parameter> parameters;
    /// With --psf-calibration: the curve and whether it was applied.
    std::optional<CalibrationSummary> psf_calibration;
    /// The run's cautions (optional inputs it went on without), in order.
    std::vector<std::string> cautions;
    /// The provenance lines the run's images carry as HISTORY cards (provenance_lines).
    std::vector<std::string> history;
};

/// The run's counts of loop stars.
struct LoopCounts {
    int stars = 0;  ///< stars that entered the loop
    int repaired = 0;
    int rejected = 0;
    long pixels_modified = 0;
};

LoopCounts count_entries(const std::vector<StarEntry>& entries);

}  // namespace pixelsalvager
