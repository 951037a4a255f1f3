#include "run/psf_calibration_pool.h"

#include <ostream>

#include "base/errors.h"
#include "base/text_product.h"
#include "calibration/calibration_profiles.h"
#include "run/image_setup.h"
#include "run/psf_calibration_step.h"
#include "run/run_driver.h"
#include "run/star_loop.h"
#include "run/star_selection.h"
#include "run/startup.h"
#include "run/work_planes.h"

namespace pixelsalvager {
namespace {

// Writes `lines` to `path` (temporary name, then renamed); 0, or 2 with the reason
// on `errors` when it cannot be written.
int write_lines(const std::string& path, const std::vector<std::string>& lines,
                std::ostream& errors) {
    try {
        TextProduct out(path);
        for (const std::string& line : lines) out.line(line);
        out.commit();
        return 0;
    } catch (const OutputError& e) {
        errors << e.what() << '\n';
        return kStatusProductNotWritten;
    }
}

}  // namespace

int run_calibration_stars(const std::string& param_path, const RunOptions& options,
                          Messages& messages, std::ostream& errors, CreatedFolders& folders) {
    // Start-up opens the run's tables and (verbose) its log under temporary names; none
    // is committed here, so none replaces an earlier run's product.
    WorkPlanes planes;
    StartupResult run = start_run(param_path, messages, options, folders);
    const ImageSetup image = set_up_image(run, planes, messages);
    StarList stars = load_star_list(run, image, messages);
    StarProfileTable table;
    table.frame = run.params.bcd_file;
    table.band = image.header.band;
    table.exptime_s = image.header.exptime;
    const CalibrationSettings settings = calibration_settings(run, image);
    table.edges = ring_edges(settings.cutout_radius_px);
    if (stars.nstars() >= 1) {
        const PsfModel psf = load_psf(run, image, planes, messages);
        // The candidates are flagged in the star list: saturated, never calibration stars.
        find_candidates(run, image, planes.image, stars, messages);
        check_cutout_radius(image.cutout_radius_px, run);
        const CalibrationStars found = measure_calibration_stars(settings, planes, stars, psf,
                                                                 psf_centre(planes.psf_plane, psf));
        table.chosen = found.chosen;
        table.profiles = found.profiles;
    }
    const int status =
        write_lines(options.calibration_stars_path, star_profiles_ecsv(table), errors);
    if (status == 0)
        messages.console(
            "PSF calibration stars: " + std::to_string(calibration_star_count(table.profiles)) +
            " of " + std::to_string(table.chosen) + " chosen, written to " +
            options.calibration_stars_path);
    return status;
}

int run_calibration_combine(const std::string& param_path, const RunOptions& options,
                            Messages& messages, std::ostream& errors, CreatedFolders& folders) {
    WorkPlanes planes;
    StartupResult run = start_run(param_path, messages, options, folders);
    const ImageSetup image = set_up_image(run, planes, messages);
    const PsfModel psf = load_psf(run, image, planes, messages);
    const int band = image.header.band;
    const std::vector<float> edges = ring_edges(image.cutout_radius_px);

    std::vector<StarProfile> profiles;
    for (const std::string& path : options.calibration_tables) {
        StarProfileTable table = read_star_profiles(path);
        if (table.band != band)
            throw InputError(path + ": calibration stars of band " + std::to_string(table.band) +
                             ", the image is band " + std::to_string(band));
        // The rings follow from the cut-out radius in pixels: stars measured with
        // another cut-out (another parameter file, another pixel scale) do not pool.
        if (table.edges != edges)
            throw InputError(path + ": its rings are not this run's (another cut-out radius)");
        for (StarProfile& p : table.profiles) profiles.push_back(std::move(p));
    }
    const PsfCalibration cal = combine_profiles(profiles, edges, band, planes.psf_plane, psf,
                                                psf_centre(planes.psf_plane, psf));
    const std::size_t n_tables = options.calibration_tables.size();
    // One count of the stars everywhere: those the combination used (its header's
    // n_stars), not the rows of the tables, some of which it leaves out.
    const std::string pooled = "PSF calibration pooled: " + std::to_string(cal.n_stars) +
                               " calibration stars from " + std::to_string(n_tables) + " table" +
                               (n_tables == 1 ? "" : "s");
    if (!cal.refusal.empty()) {
        // The frames are then repaired with the PSF file as it is: a curve that fails
        // its checks on hundreds of stars would fail on each frame's few too.
        if (cal.usable()) show_calibration_curve(cal, messages);
        const std::string line =
            pooled + ", " + kPooledRefused + " (" + cal.refusal + "): no curve written";
        errors << options.combined_curve_path << ": " << line << '\n';
        messages.console(line);
        return 0;
    }
    if (!cal.usable()) {
        messages.console(pooled + ", " + too_few_stars_reason(cal) + ": no curve written");
        return 0;
    }
    if (cal.consistent) {
        // Within their errors the pooled stars agree with the PSF file: a curve would
        // only carry their noise into every frame. The curve is shown all the same, as a
        // frame's own calibration shows it, so that the contrast the decision rests on
        // can be seen; the verdict stays the last line (the batch reads it there).
        show_calibration_curve(cal, messages);
        messages.console(pooled + ", " + kPooledConsistent);
        return 0;
    }
    messages.console(pooled);
    show_calibration_curve(cal, messages);
    const int status = write_lines(options.combined_curve_path, calibration_ecsv(cal), errors);
    if (status == 0) messages.console("PSF calibration written to " + options.combined_curve_path);
    return status;
}

}  // namespace pixelsalvager
