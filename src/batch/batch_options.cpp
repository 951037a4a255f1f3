/*
 * Turns the batch's arguments into a BatchOptions. CLI11 collects raw strings and flags; each
 * value is then checked and converted here, and every parser or validation error is rethrown as
 * UsageError so that main can print it with the usage hint. Optional values are copied only when
 * their option's count shows it was given. Last, the positional arguments are split by command:
 * template and frames for a run, none for a merge, record files for --failed.
 */
#include "batch/batch_options.h"

#include <charconv>

#include "base/command_line.h"
#include "base/errors.h"
#include "catalog/star_catalog.h"

namespace pixelsalvager::batch {

// The raw string literal is printed as written, so its line breaks and indents are the layout of
// the help text.
std::string batch_usage_text() {
    return R"(Usage: pixelsalvager-batch [options] TEMPLATE.param FRAME...
       pixelsalvager-batch [options] TEMPLATE.param --list FILE
       pixelsalvager-batch [options] --config FILE FRAME... | --list FILE
       pixelsalvager-batch --merge --out DIR [--record FILE]
       pixelsalvager-batch --failed RECORD...

Repairs many BCD frames: runs pixelsalvager once per frame, each run in an output
folder of its own (DIR/STEM, or STEM beside the frame without --out, where STEM is
the frame's file name without "_bcd.fits"), with a parameter file made from the
template: line 1 becomes the frame, "{stem}" in the star-list line 15 becomes STEM,
and the paths of lines 2, 15, 19 and 20 are taken from the folder the batch was
started in. The frame's uncertainty image is used when it lies beside the frame.

With --config FILE, a keyword file of named entries ("name = value", as
pixelsalvager --config reads it; the entries left out take their IRAC defaults) stands
in for the template, and every argument is a frame. Its star list (the stars entry)
is read as pixelsalvager --stars reads it: as downloaded.

A frame whose products are complete (a run that exited with 0 and left its repaired
images and modified-pixel table) is skipped, so a stopped batch run again goes on
where it stopped. A failed frame is recorded and the batch goes on.

Options (before or after the frames; "--opt value" or "--opt=value"; "--" ends them):
  --config FILE     a keyword file of named entries in place of TEMPLATE.param
  --list FILE       frames, one path a line ("-": standard input), after any FRAME
  --out DIR         put each frame's output folder into DIR
  --jobs N          runs at a time (default: the number of cores)
  --shard K/N       take only the frames whose position in the list (from 0) is K
                    modulo N: N processes given 0/N ... (N-1)/N share the list
  --force           run frames whose products are complete as well
  --record FILE     the batch record (ECSV table, one row per frame); default
                    pixelsalvager-batch.ecsv, or pixelsalvager-batch.K-of-N.ecsv
                    for a shard, in DIR (or in the start folder without --out)
  --report          give every run --record STEM.record.ecsv --report STEM.report.html
                    (in its output folder; a frame is complete only with both), and
                    write index.html in DIR (or in the start folder without --out;
                    index.K-of-N.html for a shard, index.html at --merge): each
                    frame's status and counts, linked to its report
  --psf-calibration calibrate the PSF on the frames' own unsaturated stars, pooled
                    over all frames of a channel and exposure time before any is
                    repaired: each frame's stars are measured (STEM.psfstars.ecsv in
                    its output folder), each group's are combined into one curve,
                    psfcal_chB_Ts.ecsv in DIR (or the start folder; a shard pools its
                    own frames, psfcal_chB_Ts.K-of-N.ecsv), and every frame is repaired
                    with pixelsalvager --psf-calibration CURVE. A frame whose stars
                    could not be measured, or whose group holds too few stars for a
                    curve, is repaired with --psf-calibration alone and its record row
                    says why. A complete frame counts only when it was repaired with the
                    same curve; --force measures every frame again
  --program PATH    the pixelsalvager to run (default: beside this program, then PATH)
  --stars FILE      every frame's star list in place of line 15 (or of the stars
                    entry), "{stem}" standing for the frame's stem, read as downloaded
                    (pixelsalvager --stars): an IPAC table (its header on any line),
                    CSV or ECSV, columns by name
  --columns MAP     the star table's names for the four columns, as
                    ra=RAJ2000,dec=DEJ2000,j_m=Jmag,k_m=Kmag (with --stars or --config)
  --blank-value nan|-inf
                    the value of blank pixels in the repaired images, given to every
                    run (pixelsalvager --blank-value; default nan)
  --merge           join the shard records found in DIR into one record, print the
                    summary and the frames that failed
  --failed RECORD   print the frames of the records that are not ok, one a line
                    (a list for --list)
  --help            this text
  --version         the program's version

Examples:
  pixelsalvager-batch run.param data/*_bcd.fits --out results --jobs 8
  pixelsalvager-batch --config run.cfg --list frames.txt --out=results --report

Record columns: frame, status (ok, failed, interrupted, not_run), exit_code,
stars_repaired, pixels_modified, seconds, message.

Exit status: 0 when every frame is ok, 1 when some frame is not (they are listed),
2 for a command line, list or template that cannot be used or a record that cannot be
written, 3 when another batch holds the output folder, 128 + N when stopped by
signal N (130: SIGINT).
)";
}

BatchOptions parse_batch_options(const std::vector<std::string>& arguments) {
    BatchOptions options;
    CLI::App app("pixelsalvager-batch");
    set_up_app(app);
    // These flags are applied only after parsing. --help and --version return before any other
    // check, and --failed overrides --merge when both are given.
    bool help = false, version = false, merge = false, failed = false;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    // Values are taken as text and converted below, where each bad value is reported with a
    // message of its own.
    std::string list, out, jobs, shard, record, program, config;
    CLI::Option* list_option = app.add_option("--list", list)->type_name("FILE");
    CLI::Option* out_option = app.add_option("--out", out)->type_name("DIR");
    CLI::Option* jobs_option = app.add_option("-j,--jobs", jobs);
    CLI::Option* shard_option = app.add_option("--shard", shard);
    app.add_flag("--force", options.force);
    app.add_flag("--report", options.reports);
    app.add_flag("--psf-calibration", options.psf_calibration);
    CLI::Option* record_option = app.add_option("--record", record)->type_name("FILE");
    CLI::Option* program_option = app.add_option("--program", program);
    app.add_option("--config", config)->type_name("FILE");
    std::string stars, columns, blank_value;
    CLI::Option* stars_option = app.add_option("--stars", stars)->type_name("FILE");
    CLI::Option* columns_option = app.add_option("--columns", columns)->type_name("MAP");
    CLI::Option* blank_option = app.add_option("--blank-value", blank_value)->type_name("nan|-inf");
    app.add_flag("--merge", merge);
    app.add_flag("--failed", failed);
    std::vector<std::string> positional;
    // Every non-option argument is collected here in order: the template (left out with --config),
    // then the frames, or the record files for --failed.
    app.add_option("arguments", positional);
    try {
        parse_arguments(app, arguments);
    } catch (const CommandLineError& e) {
        // The parser's message is kept; only the type changes, so main treats it as a usage error.
        throw UsageError(e.what());
    }
    // Returning before the checks below means --help still prints its text alongside, say, a bad
    // --jobs value.
    if (help || version) {
        options.command = help ? Command::Help : Command::Version;
        return options;
    }
    if (merge) options.command = Command::Merge;
    if (failed) options.command = Command::Failed;
    if (list_option->count() > 0) options.list_file = list;
    if (out_option->count() > 0) options.out_dir = out;
    if (record_option->count() > 0) options.record = record;
    if (program_option->count() > 0) options.program = program;
    if (stars_option->count() > 0) options.stars = stars;
    if (columns_option->count() > 0) {
        // Checked here, once, rather than by every frame's run.
        try {
            // The mapping is parsed only to check it; its text is what is stored and handed to
            // every run.
            parse_column_mapping(columns);
        } catch (const InputError& e) {
            throw UsageError(e.what());
        }
        // --columns names columns of a table read as downloaded, which only --stars or --config
        // supplies; a template's star-list line alone is refused.
        if (!options.stars && config.empty())
            throw UsageError(
                "--columns names the columns of a star table read as downloaded: give --stars "
                "FILE or --config FILE too");
        options.columns = columns;
    }
    if (blank_option->count() > 0) {
        // Only these exact spellings pass: "NaN" or "-Inf" is refused.
        if (blank_value != "nan" && blank_value != "-inf")
            throw UsageError("--blank-value takes nan or -inf, not '" + blank_value + "'");
        options.blank_value = blank_value;
    }
    if (jobs_option->count() > 0) {
        std::size_t n = 0;
        // from_chars into an unsigned value takes digits only. "8" passes; "-1" and "+8" have no
        // digits at the start, "8x" stops short of the end, and "0" or a value past size_t's range
        // is refused as well.
        const auto [end, error] = std::from_chars(jobs.data(), jobs.data() + jobs.size(), n);
        if (error != std::errc() || end != jobs.data() + jobs.size() || n == 0)
            throw UsageError("--jobs wants a whole number of at least 1, not '" + jobs + "'");
        options.jobs = n;
    }
    if (shard_option->count() > 0) {
        try {
            // parse_shard reports text that is not K/N with std::invalid_argument.
            options.shard = parse_shard(shard);
        } catch (const std::invalid_argument& e) {
            throw UsageError(e.what());
        }
    }
    // With a keyword file, every positional argument is a frame.
    if (!config.empty()) {
        options.config_file = config;
        // An empty placeholder takes the template's place at the front, so the Run case reads one
        // layout either way and treats every real positional argument as a frame; template_file
        // then stays empty.
        positional.insert(positional.begin(), std::string());
    }
    switch (options.command) {
        case Command::Run:
            // With --config the placeholder keeps the list non-empty, so this is reached only
            // without it.
            if (positional.empty())
                throw UsageError("no template parameter file given (or --config FILE)");
            options.template_file = positional.front();
            options.frames.assign(positional.begin() + 1, positional.end());
            // The list file is only named here; its frames are not read, so an empty list file is
            // not caught at this point.
            if (options.frames.empty() && !options.list_file)
                throw UsageError("no frames given (FRAME... or --list FILE)");
            break;
        case Command::Merge:
            // A merge reads the shard records found in the output folder, so that folder must be
            // given.
            if (!options.out_dir) throw UsageError("--merge needs --out DIR");
            if (!positional.empty()) throw UsageError("--merge takes no other arguments");
            break;
        case Command::Failed:
            if (positional.empty()) throw UsageError("--failed needs a record");
            // Every positional argument is a record path, kept in the order given.
            options.records = positional;
            break;
        // Help and Version returned earlier; no other command needs checks here.
        default:
            break;
    }
    return options;
}

}  // namespace pixelsalvager::batch
