#include "run/run_driver.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/command_line.h"
#include "base/errors.h"
#include "base/file_names.h"
#include "base/input_file.h"
#include "base/messages.h"
#include "base/named_parameters.h"
#include "base/temporary_file.h"
#include "base/text_fields.h"
#include "base/text_product.h"
#include "fits/image_reader.h"
#include "report/star_record.h"
#include "run/calibration_record.h"
#include "run/final_products.h"
#include "run/image_setup.h"
#include "run/product_failures.h"
#include "run/psf_calibration_pool.h"
#include "run/psf_calibration_step.h"
#include "run/run_counters.h"
#include "run/star_files.h"
#include "run/star_loop.h"
#include "run/star_recorder.h"
#include "run/star_selection.h"
#include "run/startup.h"
#include "run/work_planes.h"

namespace pixelsalvager {

namespace {

// The record and the report, written after every other product: a failure to write
// them is told like any product's and leaves the run's status at 2.
void write_extra_products(const RunOptions& options, const StartupResult& run,
                          const ImageSetup& image, const std::string& date,
                          const StarRecorder& recorder, const FrameImages& frame,
                          const PsfCalibrationOutcome& calibration, const Messages& messages,
                          ProductFailures& failures) {
    RunDescription description = run_description(run, image, date);
    description.cautions = messages.cautions();
    if (calibration.asked) description.psf_calibration = calibration_summary(calibration);
    if (!options.record_path.empty())
        failures.attempt(options.record_path, [&] {
            write_star_record(options.record_path, description, recorder.entries());
        });
    if (!options.report_path.empty())
        failures.attempt(options.report_path, [&] {
            write_report(options.report_path, description, recorder.entries(), recorder.pictures(),
                         frame);
        });
}

// True when `path` holds a FITS image (plain or gzip-compressed); false for any other
// file and for one that cannot be read, which the parameter file's reader then reports.
bool is_fits_file(const std::string& path) {
    // Only a regular file is looked into: a FIFO given by mistake must not block here.
    std::string problem;
    const int fd = try_open_regular_file(path, problem);
    if (fd < 0) return false;
    char start[9] = {};
    const ssize_t got = ::read(fd, start, sizeof start);
    ::close(fd);
    const std::string_view text(start, got > 0 ? static_cast<std::size_t>(got) : 0);
    return text == "SIMPLE  =" || text.starts_with("\x1f\x8b");
}

void write_config_file(const std::string& path, const NamedValues& values) {
    // Written whole under a temporary name, then put in place: never half a file.
    TextProduct file(path);
    std::string text = config_file_text(values);
    text.pop_back();  // line() ends the text with its own newline
    file.line(text);
    file.commit();
}

}  // namespace

int run_command_line(RunOptions options, std::ostream& console, std::ostream& errors) {
    const bool have_argument = !options.arguments.empty();
    const std::string argument = have_argument ? options.arguments.front() : std::string();
    const bool frame_given = have_argument && is_fits_file(argument);
    // A positional parameter file alone runs as it always did (arguments after it
    // were always ignored).
    if (!options.named_form() && !frame_given)
        return run_pixelsalvager(argument, have_argument, console, errors, options);
    if (options.arguments.size() > 1)
        throw CommandLineError("pixelsalvager: unexpected argument '" + options.arguments[1] +
                               "' (one parameter file or one frame)");

    // The named form: the defaults, then a positional file given (to convert or
    // override it), the keyword file, the frame argument and the command line's entries.
    std::vector<NamedSetting> settings;
    if (have_argument && !frame_given)
        settings = settings_of(read_parameter_file(argument), argument);
    if (!options.config_file.empty()) {
        const std::vector<NamedSetting> from_file = read_config_file(options.config_file);
        settings.insert(settings.end(), from_file.begin(), from_file.end());
    }
    if (frame_given) settings.push_back({"frame", argument, "the frame " + argument});
    settings.insert(settings.end(), options.settings.begin(), options.settings.end());
    // sat_kmag depends on the channel: when no one gave it, the frame's CHNLNUM picks
    // its default (channel 1's value when the header names no IRAC channel).
    const auto given = [&settings](std::string_view name) {
        return std::any_of(settings.begin(), settings.end(),
                           [name](const NamedSetting& s) { return s.name == name; });
    };
    if (!given("sat_kmag") && given("frame")) {
        const auto frame = std::find_if(settings.rbegin(), settings.rend(),
                                        [](const NamedSetting& s) { return s.name == "frame"; });
        const auto channel = read_header_number(with_fits_suffix(trimmed(frame->value)), "CHNLNUM");
        if (const char* sat_kmag = channel ? channel_sat_kmag(*channel) : nullptr)
            settings.insert(settings.begin(), {"sat_kmag", sat_kmag,
                                               "the default of IRAC channel " +
                                                   std::to_string(static_cast<int>(*channel))});
    }
    // --stars is the entry stars too, so that a keyword file written now keeps it.
    if (!options.stars_path.empty()) settings.push_back({"stars", options.stars_path, "--stars"});
    const NamedValues values = named_values(settings);
    if (!options.write_config_file.empty()) {
        write_config_file(options.write_config_file, values);
        return 0;
    }
    options.parameters = parameter_set_of(values);
    // A new form has no scripts reading its console: it says what its numbers are.
    options.labelled_console = true;
    // The named form reads its star list as it was downloaded (IPAC with any preamble,
    // CSV or ECSV), however it was named: --stars, a keyword file or --set.
    if (options.stars_path.empty()) options.stars_path = trimmed(options.parameters->star_file);
    const std::string source = !options.config_file.empty() ? options.config_file
                               : have_argument && !frame_given
                                   ? argument
                                   : std::string("the named parameters");
    return run_pixelsalvager(source, true, console, errors, options);
}

std::string quiet_summary(const ProductNames& names, bool unc_present, const RunCounters& counters,
                          const RunOptions& options) {
    std::string products = names.fixed_base + ".fits";
    if (unc_present) products += ", " + names.unc_fixed_file;
    products += ", " + names.modpix_file;
    if (!options.record_path.empty()) products += ", " + options.record_path;
    if (!options.report_path.empty()) products += ", " + options.report_path;
    return std::to_string(counters.n_repaired) + (counters.n_repaired == 1 ? " star" : " stars") +
           " repaired, " + std::to_string(counters.n_modified) +
           (counters.n_modified == 1 ? " pixel" : " pixels") + " modified; products: " + products;
}

int run_pixelsalvager(const std::string& param_path, bool have_param, std::ostream& console,
                      std::ostream& errors, const RunOptions& options) {
    const bool recording = !options.record_path.empty() || !options.report_path.empty();
    const std::string date = recording ? utc_now() : std::string();
    WorkPlanes planes;
    Messages messages(console, &errors);
    messages.set_labelled(options.labelled_console);
    messages.console(kBanner);
    if (!have_param)
        throw InputError(
            "pixelsalvager: no parameter file given (usage: pixelsalvager PARAMFILE; see --help)");
    // The runs that only pool calibration stars over many frames.
    if (!options.calibration_stars_path.empty())
        return run_calibration_stars(param_path, options, messages, errors);
    if (!options.combined_curve_path.empty())
        return run_calibration_combine(param_path, options, messages, errors);

    StartupResult run = start_run(param_path, messages, options);
    const ImageSetup image = set_up_image(run, planes, messages);
    // The run is under way (its inputs read and checked): only now the shared table.
    open_run_summary(run.names);

    // The stars repaired and the pixels changed, counted by the star loop's reporting
    // step and recorded in the run summary row.
    RunCounters counters;
    // Products that could not be written: the run goes on without them and ends with
    // a status that says so.
    ProductFailures failures(messages, errors);

    // The star list, the PSF and the candidates; then one pass of the star loop per
    // candidate, brightest first. Without stars or candidates the run goes straight
    // to its products.
    // The record's and the report's watcher of the star loop, and the frame before
    // the loop for the report's thumbnails; a plain run has neither.
    std::optional<StarRecorder> recorder;
    FrameImages frame;
    if (recording) {
        recorder.emplace(!options.report_path.empty());
        if (std::optional<SkyWcs> sky = frame_sky_wcs(run)) recorder->place_on_sky(std::move(*sky));
    }
    if (!options.report_path.empty())
        frame.before = frame_image(planes.image, image.image_nx, image.image_ny);

    // The stars' own tables and residual images, complete under temporary names until
    // they go in place with the frame's products.
    std::vector<TemporaryFile> star_products;

    // What the calibration did, for the record; and, when it corrects the PSF, the PSF
    // as loaded, for each repaired star's uncorrected core flux.
    PsfCalibrationOutcome calibration;
    calibration.asked = options.psf_calibration;
    calibration.reason = "no saturated star to repair: not calibrated";
    std::unique_ptr<ImagePlane> uncorrected_psf;

    StarList stars = load_star_list(run, image, messages);
    if (stars.nstars() >= 1) {
        const PsfModel psf = load_psf(run, image, planes, messages);
        const CandidateList candidates = find_candidates(run, image, planes.image, stars, messages);
        if (candidates.size() > 0) check_cutout_radius(image.cutout_radius_px, run);
        // Only when asked: the PSF calibrated on the frame's unsaturated stars.
        if (candidates.size() > 0 && options.psf_calibration) {
            if (recorder) {
                uncorrected_psf = std::make_unique<ImagePlane>();
                for (int j = 1; j <= psf.psf_ny; ++j)
                    for (int i = 1; i <= psf.psf_nx; ++i)
                        (*uncorrected_psf)(i, j) = planes.psf_plane(i, j);
            }
            calibration =
                calibrate_psf(options, run, image, planes, stars, psf, failures, messages, errors);
            if (recorder && calibration.applied) recorder->compare_cores_with(*uncorrected_psf);
        } else if (options.psf_calibration) {
            // Asked for, but there is no core to write: say so rather than nothing.
            calibration.asked = true;
            calibration.reason = "no saturated star to repair";
            messages.both("PSF calibration: no saturated star to repair: not applied");
        }
        StarFiles files(run, image.header.band, messages, failures);
        StarLoop loop(planes, run, image, stars, psf, counters, failures, messages, files);
        if (recorder) loop.observer = &*recorder;
        for (const float cand_star : candidates.cand_star) repair_star(cand_star, loop);
        star_products = std::move(files.star_products);
    }

    if (!options.report_path.empty())
        frame.after = frame_image(planes.image, image.image_nx, image.image_ny);

    // Every input is read: a run refused for bad input has said only why. The log has
    // never held this line; it stays as it was.
    if (run.flags.unc_missing)
        messages.caution("** caution: uncertainty image " + run.names.unc_file + " does not exist",
                         false);
    write_final_products(run, image, planes, counters, messages, failures,
                         std::move(star_products));
    if (recorder)
        write_extra_products(options, run, image, date, *recorder, frame, calibration, messages,
                             failures);
    if (options.labelled_console && !run.flags.verbose)
        messages.console(quiet_summary(run.names, run.flags.unc_present, counters, options));
    return failures.count() == 0 ? 0 : kStatusProductNotWritten;
}

std::string usage_text() {
    return R"(usage: pixelsalvager PARAMFILE [--record FILE.ecsv] [--report FILE.html]
                     [--psf-calibration [CURVE.ecsv]] [--blank-value nan|-inf]
                     [--stars FILE [--columns MAP]] [--out DIR]
       pixelsalvager FRAME.fits --stars STARS.tbl --psf-dir DIR [--unc FILE] [--out DIR]
                     [--verbose] [--config FILE] [--set NAME=VALUE]... [--NAME VALUE]...
       pixelsalvager --write-config FILE [PARAMFILE | FRAME.fits] [--config FILE] [...]
       pixelsalvager PARAMFILE --psf-calibration-stars STARS.ecsv
       pixelsalvager PARAMFILE --psf-calibration-combine CURVE.ecsv STARS.ecsv... | @LIST
       pixelsalvager -h | --help | --version

Repairs the saturated stars of one IRAC BCD image: finds the catalogue stars that
saturated, fits the PSF to each one's unsaturated wings, replaces the saturated core
with the scaled PSF model, measures the star, and writes the repaired image and
tables recording every changed pixel.

PARAMFILE holds one entry per line, in this order (a number may be followed by a
remark on its line; text entries are the whole line):
   1  BCD image (FITS)
   2  user star table, or null to use the 2MASS star list of line 15
   3  -v for verbose mode (log, photometry table, per-star tables and images)
   4  IRAC aperture radius (arcsec)
   5  IRAC sky annulus inner radius (arcsec)
   6  IRAC sky annulus width (arcsec)
   7  aperture radius for other instruments (arcsec)
   8  sky annulus inner radius for other instruments (arcsec)
   9  sky annulus width for other instruments (arcsec)
  10  cut-out radius (arcsec)
  11  least signal-to-noise of the wing pixels the fit uses
  12  two numbers: a spare value, and the replacement radius factor
  13  largest accepted peak and flux ratio
  14  spare value
  15  2MASS star list (pipe-delimited table with ra, dec, j_m, k_m)
  16  faintest K magnitude loaded
  17  K magnitude that saturates in a 1.2 s frame
  18  reference J-K colour for red stars
  19  PSF directory (prefix, ending in / if it is a directory)
  20  colour-correction directory (prefix), or null
  21  IRAC PSF oversampling factor (PSF pixels per image pixel)
  22-25  IRAC PSF image names, channels 1 to 4
  26  PSF oversampling factor for other instruments
  27  PSF image name for other instruments
  28  optional: fit significance threshold (default 0.3333)

--psf-calibration calibrates the PSF image on the frame's own unsaturated stars
before the repair: their light over the model's, ring by ring, corrects the PSF the
repair scales (at least 8 calibration stars, else the PSF is used as given). With a
file, the curve an earlier run wrote is used instead.

To calibrate once on the stars of many frames of one channel and exposure time
(pixelsalvager-batch --psf-calibration does this): --psf-calibration-stars measures
the frame's calibration stars and writes them to STARS.ecsv; --psf-calibration-combine
pools the stars of the tables (the frame of PARAMFILE gives the PSF; @LIST names a file
listing the tables, one a line) into one curve, written to CURVE.ecsv when at least 8
stars make it. Neither writes any other product.

Products, named after the BCD image NAME_bcd.fits:
  NAME_bcd_SatFixed.fits     the repaired image
  NAME_bunc_SatFixed.fits    the repaired uncertainty image (when NAME_bunc.fits exists)
  NAME_bcd.modpix.tbl        every modified pixel, before and after
  NAME_bcd.psfcal.ecsv       with --psf-calibration: the PSF correction curve
  verbose mode also: log, NAME_bcd.phot.log, NAME_bcd.phot.tbl, a table and a residual
  image per repaired star, and a row in Pixelsalvager.meta.tbl

The named form: given a FITS image (a file that starts "SIMPLE  =") in place of the
parameter file, every entry takes its default for IRAC frames unless it is set by
name, so a run needs only the frame, the star list and the PSF folder. The first
argument is told by its content, never by its name. Entries, their defaults and units:
  name                   default           meaning
)" + named_parameters_help() +
           R"(
Options may stand before or after the arguments, as "--opt value" or "--opt=value";
"--" ends them. An option the program does not know is an error.
  --stars FILE    the star list as downloaded (entry stars; with a parameter file,
                  read instead of line 15's): an IPAC table (its header on any
                  line), CSV or ECSV, columns by name
  --psf-dir DIR   the folder of the PSF images (entry psf_dir; "psf" and "psf/" alike)
  --unc FILE      the uncertainty image, when its name does not follow the frame's
  --out DIR       every product (images, tables, log, the stars' files, the run
                  summary table) into DIR, made when missing; nothing beside the frame
  --columns MAP   the star table's names for the four columns, as
                  ra=RAJ2000,dec=DEJ2000,j_m=Jmag,k_m=Kmag (case-sensitive)
  -v, --verbose   verbose mode (entry verbose = yes)
  --set NAME=VALUE, --NAME VALUE
                  an entry by name (--cutout-radius 24, --set cutout_radius=24)
  --config FILE   a keyword file: "name = value" a line, "#" starts a comment; an
                  entry given on the command line as well takes the command line's value
  --write-config FILE
                  write a keyword file of every entry (its value, default, unit and
                  meaning) and stop; with PARAMFILE, the entries of that file
  -h, --help      this text
  --version       the program's version
  --record FILE   a row for every star of the star loop, its outcome, fit and
                  photometry, as an ECSV table (astropy: Table.read(FILE,
                  format="ascii.ecsv"))
  --report FILE   a self-contained HTML page: the frame before and after, and each
                  star's cut-out, PSF model, repair and residual
  With --psf-calibration, both show the curve, the number of calibration stars, and
  each repaired star's core flux with and without the correction.
  --blank-value nan|-inf
                  the value of blank pixels in the repaired images and of unmeasured
                  pixels in the residual images: nan (default, the FITS convention)
                  or -inf (as earlier versions wrote them)

Examples:
  pixelsalvager run.param
  pixelsalvager SPITZER_I1_0001_bcd.fits --stars 2mass.tbl --psf-dir psf/ --verbose
  pixelsalvager --config run.cfg SPITZER_I1_0001_bcd.fits --set ratio_limit=1.5
  pixelsalvager --write-config run.cfg run.param

Exit status: 0 when every product is in place, 1 for an input or command line that
cannot be used (nothing is written), 2 when some product could not be written,
128 + N when stopped by signal N (130: SIGINT, 143: SIGTERM).
)";
}

}  // namespace pixelsalvager
