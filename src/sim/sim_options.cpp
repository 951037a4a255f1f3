/*
 * Turns the simulator's command line into checked SimOptions and back into text, and derives the
 * names of the files a frame set writes. parse_command_line registers switches and valued options
 * with the shared CLI11 set-up and reads every value as text. It converts each value here, then
 * passes the whole option set to check_options, so a command line reaches the run action only
 * after check_options accepts it. field_star_count and saturated_star_count turn options into star
 * numbers. frame_set_names fixes the file names, and options_text writes a command that reproduces
 * a run's non-default options.
 */
#include "sim/sim_options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "base/command_line.h"
#include "products/product_names.h"
#include "sim/psf_model.h"

namespace pixelsalvager::sim {
namespace {

// Bounds of the numeric options, each with its reason.
constexpr double kMaxExptimeS = 1000.0;  // beyond it the sky alone nears the full well in channel 4
constexpr int kMaxStars = 100000;        // ten times the repair's star-list capacity
constexpr int kMaxSaturated =
    50;  // more cannot be kept apart in a 4096-pixel frame's worth of cut-outs
constexpr double kMaxMismatch =
    1.5;  // a PSF half again as broad is no longer "slightly" mismatched
// The smallest box a PSF file is cut to (arcsec): 20" still covers the repair's
// cut-out core and inner wings; the shift of a decentred file, PSF pixels (2 image
// pixels at 5 PSF pixels each).
constexpr double kMinPsfBoxArcsec = 20.0;
constexpr int kMaxPsfShift = 10;
constexpr double kMaxShapeMismatch = 2.0;  // twice the measured difference between model and
                                           // real stars; beyond it the core runs out of light
constexpr int kMaxMarginal = 50;
// Worked example: a 60-character name plus "_truth.fits" (11 characters) gives 71.
constexpr std::size_t kMaxNameLength = 60;        // leaves the derived names inside 72 characters
constexpr std::size_t kMaxInstrumentLength = 68;  // longest FITS string value

// Stars per 256 x 256 pixels (5.2 x 5.2 arcmin) in a field away from the Galactic
// plane, down to the 2MASS limit; a crowded field has six times as many.
constexpr double kDefaultStarsPer256 = 50.0;
// Applied after the count is settled, so it multiplies an explicit --stars value as well as the
// default density.
constexpr int kCrowdingFactor = 6;

// Plain ASCII ranges, so the accepted set does not depend on the locale. A name therefore holds no
// space, slash or quote, which lets it go unquoted into file names and into the command
// options_text writes.
bool valid_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '+';
}

// Accepts only text that from_chars consumes entirely: "12" passes, while "12x", " 12", "+12" and
// "" fail. A value beyond T's range fails with result_out_of_range instead of wrapping.
template <typename T>
bool parse_integer(const std::string& text, T& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Works like parse_integer, and also refuses "inf" and "nan", which from_chars parses
// successfully; "1e400" fails as out of range for double.
bool parse_real(const std::string& text, double& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec == std::errc() && ptr == end && !text.empty() && std::isfinite(value);
}

// %.10g keeps messages short: 10.4 prints as "10.4" and 1000 as "1000", while a value needing more
// than ten significant digits is rounded to ten.
std::string format_number(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10g", v);
    return buffer;
}

}  // namespace

// Returns the first problem found as a message, or an empty string when every option is in range.
// The checks run in a fixed order, so only one error is reported at a time.
std::string check_options(const SimOptions& o) {
    if (o.band < 1 || o.band > 4)
        return "--band must be 1, 2, 3 or 4 (got " + std::to_string(o.band) + ")";
    if (o.size < kMinFrameSize || o.size > kMaxFrameSize)
        return "--size must be " + std::to_string(kMinFrameSize) + " to " +
               std::to_string(kMaxFrameSize) + " pixels (got " + std::to_string(o.size) + ")";
    // The bound is written as a negated range test so that a NaN, for which every comparison is
    // false, is refused as well; the PSF checks below use the same form.
    if (!(o.exptime_s > 0.0 && o.exptime_s <= kMaxExptimeS))
        return "--exptime must be above 0 and at most " + format_number(kMaxExptimeS) +
               " seconds (got " + format_number(o.exptime_s) + ")";
    // -1 passes here because field_star_count reads any negative count as "use the default
    // density"; parse_command_line itself refuses a negative --stars.
    if (o.stars < -1 || o.stars > kMaxStars)
        return "--stars must be 0 to " + std::to_string(kMaxStars) + " (got " +
               std::to_string(o.stars) + ")";
    if (o.saturated < 0 || o.saturated > kMaxSaturated)
        return "--saturated must be 0 to " + std::to_string(kMaxSaturated) + " (got " +
               std::to_string(o.saturated) + ")";
    // Both are switches, so this pair can be refused without looking at counts. --no-saturated
    // together with an explicit --saturated is caught in parse_command_line instead.
    if (o.no_saturated && o.edge_star)
        return "--edge-star asks for a saturated star, --no-saturated for none";
    if (!(o.psf_mismatch >= 1.0 && o.psf_mismatch <= kMaxMismatch))
        return "--psf-mismatch must be 1.0 to " + format_number(kMaxMismatch) + " (got " +
               format_number(o.psf_mismatch) + ")";
    if (!(o.psf_radial >= 0.0 && o.psf_radial <= kMaxShapeMismatch))
        return "--psf-radial must be 0 to " + format_number(kMaxShapeMismatch) + " (got " +
               format_number(o.psf_radial) + ")";
    if (!(o.psf_structure >= 0.0 && o.psf_structure <= kMaxShapeMismatch))
        return "--psf-structure must be 0 to " + format_number(kMaxShapeMismatch) + " (got " +
               format_number(o.psf_structure) + ")";
    // 0 is accepted alongside 20 to 200 arcsec; any other value below 20 is refused.
    if (!(o.psf_file_box == 0.0 || (o.psf_file_box >= kMinPsfBoxArcsec && o.psf_file_box <= 200.0)))
        return "--psf-file-box must be " + format_number(kMinPsfBoxArcsec) +
               " to 200 arcsec (got " + format_number(o.psf_file_box) + ")";
    if (o.psf_file_oversampling < 1 || o.psf_file_oversampling > kMaxPsfFileOversampling)
        return "--psf-file-oversampling must be 1 to " + std::to_string(kMaxPsfFileOversampling) +
               " (got " + std::to_string(o.psf_file_oversampling) + ")";
    if (o.psf_file_shift < -kMaxPsfShift || o.psf_file_shift > kMaxPsfShift)
        return "--psf-file-shift must be -" + std::to_string(kMaxPsfShift) + " to " +
               std::to_string(kMaxPsfShift) + " PSF pixels (got " +
               std::to_string(o.psf_file_shift) + ")";
    if (o.marginal < 0 || o.marginal > kMaxMarginal)
        return "--marginal must be 0 to " + std::to_string(kMaxMarginal) + " (got " +
               std::to_string(o.marginal) + ")";
    // This runs before the character loop and the first-character test, so both always see at
    // least one character.
    if (o.name.empty() || o.name.size() > kMaxNameLength)
        return "--name must be 1 to " + std::to_string(kMaxNameLength) + " characters";
    for (char c : o.name)
        if (!valid_name_char(c))
            return "--name may hold letters, digits and _ - . + only (got '" + o.name + "')";
    // A leading '.' would make every derived file hidden, and a leading '-' would look like an
    // option in a command such as the one options_text writes. For example, "-x" and ".x" fail
    // while "x.-" passes.
    if (o.name[0] == '-' || o.name[0] == '.')
        return "--name must not start with '-' or '.' (got '" + o.name + "')";
    if (o.instrument.empty() || o.instrument.size() > kMaxInstrumentLength)
        return "--instrument must be 1 to " + std::to_string(kMaxInstrumentLength) + " characters";
    // With a signed char, bytes of 0x80 and above are negative and fail the first test; with an
    // unsigned char they fail the second, so any non-ASCII byte is refused either way. Single
    // quotes are excluded because FITS delimits string values with them.
    for (char c : o.instrument)
        if (c < 0x20 || c > 0x7e || c == '\'')
            return "--instrument must be printable ASCII without quotes (got '" + o.instrument +
                   "')";
    return "";
}

// Example: size 512 gives an area of 4 and 200 stars by default, or 1200 when crowded. Size 64
// gives 50 x 0.0625 = 3.125, rounded to 3. An explicit --stars 100 with --crowded gives 600.
int field_star_count(const SimOptions& o) {
    int n = o.stars;
    if (n < 0) {
        const double area = static_cast<double>(o.size) * o.size / (256.0 * 256.0);
        n = static_cast<int>(std::lround(kDefaultStarsPer256 * area));
    }
    return o.crowded ? n * kCrowdingFactor : n;
}

// --no-saturated wins over the count, so any default or explicit --saturated is ignored when it is
// set.
int saturated_star_count(const SimOptions& o) { return o.no_saturated ? 0 : o.saturated; }

// A case-sensitive prefix test: "IRAC" and "IRAC-2" match, "irac" and "IRA" do not. compare cannot
// throw here because position 0 always lies within the string.
bool is_irac(const SimOptions& o) {
    return o.instrument.compare(0, 4, "IRAC") == 0 && o.instrument.size() >= 4;
}

std::string uncertainty_name(const std::string& bcd_name) {
    // The repair derives the name it looks for; the simulator writes exactly that one.
    return derive_product_names(bcd_name).unc_file;
}

// Only the frame set's own files carry the prefix. The PSF and colour-correction names are the
// same for every run, so runs sharing a directory share those files. Index b - 1 maps channel 1 to
// slot 0.
FrameSetNames frame_set_names(const SimOptions& o) {
    FrameSetNames n;
    n.bcd = o.name + "_bcd.fits";
    n.uncertainty = uncertainty_name(n.bcd);
    n.truth_image = o.name + "_truth.fits";
    n.truth_table = o.name + "_truth.tbl";
    n.star_list = o.name + "_2mass.tbl";
    n.param = o.name + ".param";
    for (int b = 1; b <= 4; ++b) {
        n.psf[b - 1] = "sim_psf_ch" + std::to_string(b) + ".fits";
        n.photcorr[b - 1] = "ch" + std::to_string(b) + "_photcorr_rj.fits";
    }
    return n;
}

// Returns a CommandLine whose action tells main what to do next. After an error the options may be
// only partly filled, and only action and error are meaningful.
CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine cl;
    SimOptions& o = cl.options;
    // Sets the error action and message, then returns a copy of cl, so any check can end parsing
    // in one return statement.
    auto fail = [&](const std::string& message) {
        cl.action = CommandLine::Action::error;
        cl.error = message;
        return cl;
    };

    // The same parser as the repair's: "--opt value" or "--opt=value", options before
    // or after OUTDIR, "--" ending them, an unknown option refused with the nearest
    // known one. Values are read as text and checked here, in the simulator's words.
    CLI::App app("pixelsalvager-sim");
    set_up_app(app);
    bool help = false, version = false;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    // Each switch is bound to its SimOptions field by pointer, so one table serves both the CLI11
    // registration and the "=value" scan below.
    const std::pair<const char*, bool*> switches[] = {
        {"--crowded", &o.crowded},           {"--edge-star", &o.edge_star},
        {"--no-saturated", &o.no_saturated}, {"--cdelt", &o.cdelt_form},
        {"--nan-patches", &o.nan_patches},   {"--quiet", &o.quiet_repair},
        {"--nan-cores", &o.nan_cores},       {"--psf-file-peak", &o.psf_file_peak},
        {"--no-muxbleed", &o.no_muxbleed},   {"--no-pulldown", &o.no_pulldown},
        {"--no-banding", &o.no_banding},     {"--no-distortion", &o.no_distortion},
    };
    for (const auto& [name, field] : switches) app.add_flag(name, *field);
    // A switch is on when given; "--crowded=0" would read as on to a user and as off
    // to CLI11, so a switch takes no value at all.
    for (const std::string& arg : args) {
        // Words after "--" are positional, so a "--crowded=1" there is left to be read as an
        // output directory rather than refused here.
        if (arg == "--") break;
        for (const auto& [name, field] : switches)
            if (arg.starts_with(std::string(name) + "="))
                return fail("option " + std::string(name) + " takes no value");
    }
    static const char* const kValued[] = {
        "--seed",         "--band",           "--size",
        "--exptime",      "--stars",          "--saturated",
        "--psf-mismatch", "--instrument",     "--name",
        "--psf-radial",   "--marginal",       "--psf-structure",
        "--psf-file-box", "--psf-file-shift", "--psf-file-oversampling"};
    // texts is sized once, before add_option binds a reference to each element; growing it
    // afterwards could move the strings and leave CLI11 holding stale references. texts[k],
    // valued[k] and kValued[k] stay parallel by index.
    std::vector<std::string> texts(std::size(kValued));
    std::vector<CLI::Option*> valued;
    for (std::size_t k = 0; k < texts.size(); ++k)
        valued.push_back(app.add_option(kValued[k], texts[k]));
    // OUTDIR is collected into a vector so that a second positional word lands here and can be
    // reported by name below.
    std::vector<std::string> outdirs;
    app.add_option("OUTDIR", outdirs);
    try {
        parse_arguments(app, args);
    } catch (const CommandLineError& e) {
        return fail(e.what());
    }
    // Help is checked before version and before any value is converted, so "--help --band 9"
    // prints the usage and exits 0. Words that parse_arguments itself refuses still fail first.
    if (help) {
        cl.action = CommandLine::Action::help;
        return cl;
    }
    if (version) {
        cl.action = CommandLine::Action::version;
        return cl;
    }

    bool saturated_given = false;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        // count() is zero for an option that was not given, which leaves its SimOptions default in
        // place.
        if (valued[k]->count() == 0) continue;
        const std::string arg = kValued[k];
        const std::string& text = texts[k];
        if (arg == "--seed") {
            std::int64_t seed = 0;
            // The seed is parsed as signed 64-bit and checked non-negative before the cast to
            // std::uint64_t, so the accepted range is 0 to 2^63 - 1; "-1" and
            // "18446744073709551615" are both refused.
            if (!parse_integer(text, seed) || seed < 0)
                return fail("--seed needs a whole number from 0 to " +
                            std::to_string(std::numeric_limits<std::int64_t>::max()) + " (got '" +
                            text + "')");
            o.seed = static_cast<std::uint64_t>(seed);
        } else if (arg == "--band" || arg == "--size" || arg == "--stars" || arg == "--saturated" ||
                   arg == "--marginal" || arg == "--psf-file-shift" ||
                   arg == "--psf-file-oversampling") {
            int v = 0;
            // A value beyond int's range fails parsing, so --size 99999999999 is refused here
            // rather than wrapping into range.
            if (!parse_integer(text, v))
                return fail(arg + " needs a whole number (got '" + text + "')");
            // Ranges are left to check_options. Only --stars is refused here when negative,
            // because check_options lets -1 through as the default-density marker.
            if (arg == "--band") o.band = v;
            if (arg == "--size") o.size = v;
            if (arg == "--marginal") o.marginal = v;
            if (arg == "--psf-file-shift") o.psf_file_shift = v;
            if (arg == "--psf-file-oversampling") o.psf_file_oversampling = v;
            if (arg == "--stars") {
                if (v < 0) return fail("--stars must be 0 or more (got '" + text + "')");
                o.stars = v;
            }
            // saturated_given records that the count was typed, so the contradiction test below
            // fires only for an explicit --saturated and never for the default.
            if (arg == "--saturated") {
                o.saturated = v;
                saturated_given = true;
            }
        } else if (arg == "--exptime" || arg == "--psf-mismatch" || arg == "--psf-radial" ||
                   arg == "--psf-structure" || arg == "--psf-file-box") {
            // The conditional below picks the field to assign as an lvalue; its last branch is
            // reached only by --psf-structure, the one name the enclosing test leaves.
            double v = 0;
            if (!parse_real(text, v)) return fail(arg + " needs a number (got '" + text + "')");
            (arg == "--exptime"        ? o.exptime_s
             : arg == "--psf-mismatch" ? o.psf_mismatch
             : arg == "--psf-radial"   ? o.psf_radial
             : arg == "--psf-file-box" ? o.psf_file_box
                                       : o.psf_structure) = v;
        } else if (arg == "--instrument") {
            // Copied raw here; check_options then checks its length and characters.
            o.instrument = text;
        } else if (arg == "--name") {
            o.name = text;
        }
    }

    // Positional checks come first, range checks next, and a missing OUTDIR last, so a bad option
    // value is reported even when no directory was given.
    if (outdirs.size() > 1)
        return fail("more than one output directory given ('" + outdirs[0] + "' and '" +
                    outdirs[1] + "')");
    // An empty word given as OUTDIR is refused here, because an empty cl.outdir later stands for
    // "none given".
    if (!outdirs.empty() && outdirs[0].empty()) return fail("the output directory name is empty");
    if (!outdirs.empty()) cl.outdir = outdirs[0];
    // Only an explicit positive count conflicts; "--no-saturated --saturated 0" is accepted.
    if (o.no_saturated && saturated_given && o.saturated > 0)
        return fail("--no-saturated and --saturated " + std::to_string(o.saturated) +
                    " contradict each other");
    if (const std::string problem = check_options(o); !problem.empty()) return fail(problem);
    if (cl.outdir.empty())
        return fail("no output directory given (usage: pixelsalvager-sim [options] OUTDIR)");
    cl.action = CommandLine::Action::run;
    return cl;
}

// Builds a command that reproduces the run's options. --seed is always written, any other option
// only when it differs from a default-constructed SimOptions, and OUTDIR is left out. With seed 1,
// band 3, --crowded and all else default, the result is "--seed 1 --band 3 --crowded".
std::string options_text(const SimOptions& o) {
    const SimOptions d;
    std::string text = "--seed " + std::to_string(o.seed);
    if (o.band != d.band) text += " --band " + std::to_string(o.band);
    if (o.size != d.size) text += " --size " + std::to_string(o.size);
    if (o.exptime_s != d.exptime_s) text += " --exptime " + format_number(o.exptime_s);
    if (o.stars != d.stars) text += " --stars " + std::to_string(o.stars);
    // With --no-saturated the count is not written, since a positive count next to it would be
    // refused when the command is run again.
    if (o.no_saturated)
        text += " --no-saturated";
    else if (o.saturated != d.saturated)
        text += " --saturated " + std::to_string(o.saturated);
    if (o.crowded) text += " --crowded";
    if (o.edge_star) text += " --edge-star";
    if (o.psf_mismatch != d.psf_mismatch)
        text += " --psf-mismatch " + format_number(o.psf_mismatch);
    if (o.psf_radial != d.psf_radial) text += " --psf-radial " + format_number(o.psf_radial);
    if (o.psf_structure != d.psf_structure)
        text += " --psf-structure " + format_number(o.psf_structure);
    if (o.psf_file_box != d.psf_file_box)
        text += " --psf-file-box " + format_number(o.psf_file_box);
    if (o.psf_file_peak) text += " --psf-file-peak";
    if (o.psf_file_shift != d.psf_file_shift)
        text += " --psf-file-shift " + std::to_string(o.psf_file_shift);
    if (o.psf_file_oversampling != d.psf_file_oversampling)
        text += " --psf-file-oversampling " + std::to_string(o.psf_file_oversampling);
    if (o.marginal != d.marginal) text += " --marginal " + std::to_string(o.marginal);
    if (o.nan_patches) text += " --nan-patches";
    if (o.nan_cores) text += " --nan-cores";
    if (o.no_muxbleed) text += " --no-muxbleed";
    if (o.no_pulldown) text += " --no-pulldown";
    if (o.no_banding) text += " --no-banding";
    if (o.no_distortion) text += " --no-distortion";
    if (o.cdelt_form) text += " --cdelt";
    // An instrument with spaces is wrapped in single quotes to stay one word. check_options keeps
    // quotes out of the value, so nothing inside can break the quoting; names hold no spaces and
    // go unquoted.
    if (o.instrument != d.instrument)
        text +=
            " --instrument " +
            (o.instrument.find(' ') == std::string::npos ? o.instrument : "'" + o.instrument + "'");
    if (o.name != d.name) text += " --name " + o.name;
    if (o.quiet_repair) text += " --quiet";
    return text;
}

// The defaults, ranges and file names in this text are written out by hand, so a change to a
// constant, a SimOptions default or frame_set_names needs a matching edit here.
std::string usage_text() {
    return R"(Usage: pixelsalvager-sim [options] OUTDIR

Simulates a Spitzer/IRAC frame with saturated stars whose true fluxes are known, and
writes everything the repair needs to run on it, plus the truth, into OUTDIR (created
when missing; files of the same names are replaced). The same seed gives the same files.

Files written (NAME is set by --name, default SIM_0000):
  NAME_bcd.fits         the frame (BCD), MJy/sr, with the header keywords of a pipeline
                        frame: INSTRUME, CHNLNUM, EXPTIME, FLUXCONV, GAIN and the plate
                        solution (CRVALn, CRPIXn, a CD matrix for the channel's pixels
                        of 1.221/1.213/1.222/1.220", TAN projection with SIP distortion
                        A_ORDER/A_p_q/B_ORDER/B_p_q reaching 1.3/1.6/1.4/2.2 pixels at the
                        corners, and CRVAL off the true pointing by 0.1-0.5")
  NAME_bunc.fits        its per-pixel uncertainty, MJy/sr
  NAME_truth.fits       the sky as it was: background plus stars, no noise, no
                        saturation, no detector artefacts (MJy/sr)
  NAME_truth.tbl        every star: pixel and sky position, K, H, J, flux density in
                        the frame's channel (mJy), flux inside the 6" aperture, flux in
                        the calibration aperture (10 pixels, sky annulus 12-20 pixels),
                        magnitude in the channel (red stars are brighter than in K),
                        whether it saturated
  NAME_2mass.tbl        the star list in the 2MASS point-source table format: upper
                        limits (quality U, read flag 0, no errors) where a band missed
                        the star, read flag 3 and larger errors for stars that saturate
                        the survey's short reads, contamination flags (c, d) near bright
                        stars
  NAME.param            a parameter file for the repair; run it from OUTDIR:
                          cd OUTDIR && pixelsalvager NAME.param
  sim_psf_ch1.fits ... sim_psf_ch4.fits
                        the PSF of each channel (diffraction by the 85 cm telescope,
                        blurred by pointing jitter and wavefront errors, with the
                        arrays' diffusion halo, integrated over the pixel), 5 times
                        oversampled, summing to 1
  ch1_photcorr_rj.fits ... ch4_photcorr_rj.fits
                        point-source colour-correction images (IRAC frames only),
                        as large as the frame: frame sets of different sizes need
                        directories of their own

Options may stand before or after OUTDIR, as "--opt value" or "--opt=value"; "--"
ends them. An option the program does not know is an error.
  --seed N            random seed (default 1)
  --band N            IRAC channel 1-4: 3.6, 4.5, 5.8, 8.0 micron (default 1)
  --size N            frame of N x N pixels, 64 to 4096 (default 256)
  --exptime S         exposure time EXPTIME in seconds (default 10.4, the 12 s frame;
                      the 2, 30 and 100 s frames expose 1.2, 26.8 and 93.6 s)
  --stars N           unsaturated stars in the frame (default 50 per 256 x 256 pixels);
                      the star list also holds the stars around the frame
  --saturated N       saturated stars in the frame (default 3)
  --no-saturated      a frame without any saturated star
  --edge-star         one more saturated star 11 to 16 pixels from an edge
  --crowded           six times the star density, and bright neighbours close to
                      each saturated star
  --marginal N        stars at the edge of saturation, 1.5 mag brighter to 0.4 mag
                      fainter than a centred star's limit (default 2; none with
                      --no-saturated): pixel phase decides whether they saturate
  --psf-mismatch F    draw the stars with a PSF F times broader than the PSF files
                      (1.0 to 1.5; real frames never match their PSF model exactly)
  --psf-radial A      draw the stars with a different split of light between core and
                      wings than the PSF files (0 to 2, default 0 = the same PSF; 1 =
                      as real stars differ from a PSF model: channels 1-2 add 11.5 %
                      to the light at 3-15", taken from within 1", channel 3 half
                      that, channel 4 halves the light at 6-15")
  --psf-structure A   draw the stars with a PSF whose shape differs from the PSF
                      files' symmetric model (0 to 2, default 0 = the same PSF; 1 = as
                      real stars show it): a triangular core (brightness at 1 lambda/D
                      varying by +-25 % x A round the star), six lumps at 8-12" peaking
                      at 1 + A times the ring's mean, and in channels 1-2 a pixel-phase
                      response (a star's summed pixels highest at the pixel's centre,
                      4.2 % / 3.4 % x A more than at its corner; the truth image
                      leaves the response out, as a detector effect)
  --psf-file-box S    the PSF files cut to a square S arcsec wide (20 to 200), no
                      light beyond (1e-21 of it, as numerical leftovers), as some
                      published PSF files are
  --psf-file-peak     the PSF files normalised to a peak of 1 instead of a total of 1
  --psf-file-shift N  the PSF files' light moved N PSF pixels (-10 to 10) along rows
                      and columns from the centre their headers state
  --psf-file-oversampling N
                      the PSF files sampled N PSF pixels per image pixel (1 to 10,
                      default 5; the parameter file's lines 21 and 26 say N)
  --nan-cores         blank (NaN) the saturated pixels whose pedestal read already
                      found the well full; by default they read W - mu r floored at 0
                      plus read noise, finite, as the pipeline delivers them
  --no-muxbleed       channels 1-2: no muxbleed trail (every 4th pixel along the row
                      after a bright pixel); on by default
  --no-pulldown       channels 1-2: no column pull-down (columns through bright
                      pixels read low); on by default
  --no-banding        channels 3-4: no banding (rows and columns of bright pixels
                      read slightly high); on by default
  --no-distortion     a linear SIN header that matches the sky exactly: no SIP
                      distortion and no pointing error
  --nan-patches       blank (NaN) patches and a blank column segment
  --cdelt             CDELT1/CDELT2/CROTA2 in the header instead of the CD matrix
  --instrument NAME   INSTRUME value (default IRAC); a name not starting with IRAC
                      takes the repair's one-PSF path for other instruments
  --name NAME         file name prefix (default SIM_0000)
  --quiet             the parameter file asks the repair for quiet mode
  --help              this text (also -h)
  --version           the program's version

Examples:
  pixelsalvager-sim --seed 6 --saturated 5 frames
  pixelsalvager-sim frames --band=3 --size 1024 --nan-patches --name field3
  pixelsalvager-sim --psf-file-oversampling 4 --psf-mismatch 1.1 -- frames

Exit status: 0 when every file was written, 2 for a bad command line, 1 when a file
could not be written.
)";
}

}  // namespace pixelsalvager::sim
