#include "run/star_selection.h"

#include <cstddef>
#include <string>

#include "base/errors.h"
#include "base/number_format.h"
#include "base/text_fields.h"
#include "catalog/star_catalog.h"
#include "fits/image_reader.h"
#include "repair/crater_find.h"
#include "run/psf_image_check.h"
#include "stats/heapsort.h"

namespace pixelsalvager {
namespace {

// Characters of the PSF image name shown in the log and on the console.
constexpr std::size_t kPsfNameShown = 70;

std::string missing_psf_message(const StartupResult& run, int band) {
    return run.param_path + ": no PSF image for band " + std::to_string(band) +
           " (lines 22 to 25 name the IRAC PSF images of channels 1 to 4; line 27 names the "
           "PSF of other instruments, used for band 1)";
}

}  // namespace

StarList load_star_list(const StartupResult& run, const ImageSetup& image, Messages& messages) {
    const ParameterSet& p = run.params;
    StarList stars =
        load2mass(image.nx, image.ny, p.kmag_limit, image.header.plate, run.flags.use_user_table,
                  p.user_table, p.star_file, p.color_ref, run.flags.verbose, messages);
    messages.log(" total number of stars loaded : " + format_int(stars.nstars(), 6));
    if (run.flags.use_user_table) {
        for (int k = 0; k < stars.nstars(); ++k)
            messages.log(format_fixed(stars.star_x[k], 10, 3) +
                         format_fixed(stars.star_y[k], 10, 3) +
                         format_fixed(stars.star_kmag[k], 9, 3));
    }
    return stars;
}

float psf_multiplier(float psf_scale) { return psf_scale > 5.0f ? 1.0e6f : 1.0e5f; }

PsfModel load_psf(const StartupResult& run, const ImageSetup& image, WorkPlanes& planes,
                  Messages& messages) {
    const bool verbose = run.flags.verbose;
    if (verbose) messages.console("");
    const int band = image.header.band;
    const std::string psf_image_name =
        band >= 1 && band <= 4 ? image.psf_file[band - 1] : std::string();
    if (trimmed(psf_image_name).empty()) throw InputError(missing_psf_message(run, band));

    const std::string shown = fixed_field(psf_image_name, kPsfNameShown);
    messages.log("  PSF image = " + shown);
    if (verbose) messages.console(" loading PSF image = " + shown);

    // readimage throws InputError, naming the file, for an image larger than a plane.
    const auto info = readimage(psf_image_name, planes.scratch, messages.console_stream());
    if (!info)
        throw InputError(psf_image_name + ": cannot read the PSF image for band " +
                         std::to_string(band) + " (not a FITS image with NAXIS1 and NAXIS2)");

    PsfModel psf;
    psf.psf_nx = info->nx;
    psf.psf_ny = info->ny;
    psf.psf_xc = 0.5f * static_cast<float>(psf.psf_nx);
    psf.psf_yc = 0.5f * static_cast<float>(psf.psf_ny);
    psf.psf_scale = image.psf_scale;

    // The PSF must be able to describe a star before any star is fitted with it.
    if (const std::string problem =
            psf_image_problem(planes.scratch, psf, image.cutout_radius_px, kUndefinedPixel);
        !problem.empty()) {
        const int line = image.irac ? 22 + band - 1 : 27;
        throw InputError(psf_image_name + ": the PSF image " + problem + " (parameter line " +
                         std::to_string(line) + " of " + run.param_path + ")");
    }

    const std::string size_line =
        " psf image size : " + format_int(psf.psf_nx, 6) + format_int(psf.psf_ny, 6);
    const std::string scale_line = " psf scaling factor : " + format_fixed(psf.psf_scale, 9, 3);
    messages.log(size_line);
    messages.log(scale_line);
    if (verbose) {
        messages.console(size_line);
        messages.console(scale_line);
    }

    const float multiplier = psf_multiplier(psf.psf_scale);
    for (int j = 1; j <= psf.psf_ny; ++j)
        for (int i = 1; i <= psf.psf_nx; ++i)
            planes.psf_plane(i, j) =
                planes.scratch[static_cast<std::size_t>(j - 1) * psf.psf_nx + (i - 1)] * multiplier;
    return psf;
}

CandidateList sort_candidates(const StarList& stars) {
    CandidateList list;
    for (int k = 0; k < stars.nstars(); ++k) {
        if (stars.star_flag[k] != 1) continue;
        list.cand_star.push_back(static_cast<float>(k + 1));
        list.cand_kmag.push_back(stars.star_kmag[k]);
    }
    sort2(list.cand_kmag, list.cand_star);
    return list;
}

CandidateList find_candidates(const StartupResult& run, const ImageSetup& image,
                              const ImagePlane& image_plane, StarList& stars, Messages& messages) {
    const int ncand = crater_find(image.nx, image.ny, image_plane, image.header.exptime,
                                  image.header.fluxconv, image.header.gain, stars, image.sat_kmag,
                                  run.flags.use_user_table, run.flags.verbose, messages);
    if (ncand == 0) return {};
    CandidateList list = sort_candidates(stars);
    messages.log(" ");
    if (run.flags.verbose) messages.console("************************* ");
    messages.log("************************* ");
    return list;
}

}  // namespace pixelsalvager
