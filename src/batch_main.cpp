// pixelsalvager-batch: repairs many frames, one pixelsalvager run per frame.
// Argument handling only; the work is in src/batch.

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "base/errors.h"
#include "base/file_identity.h"
#include "base/printable.h"
#include "base/temporary_file.h"
#include "batch/batch_index.h"
#include "batch/batch_options.h"
#include "batch/batch_runner.h"
#include "batch/child_process.h"
#include "batch/output_lock.h"
#include "products/product_names.h"

namespace {

using namespace pixelsalvager;
using namespace pixelsalvager::batch;
namespace fs = std::filesystem;

// The order matters: the record path is checked against every input and stale temporaries are
// removed before the lock is taken. The lock then stays held through run_batch and is released
// when run returns.
int run(const BatchOptions& options) {
    const fs::path start_dir = fs::current_path();
    BatchSettings settings;
    settings.start_dir = start_dir;
    // An empty result from find_program means the program was not found.
    settings.program =
        options.program ? fs::absolute(*options.program).string() : find_program("pixelsalvager");
    if (settings.program.empty())
        throw UsageError("cannot find pixelsalvager beside this program or along PATH (--program)");

    // A keyword file, when given, is used in place of the template.
    ParameterTemplate parameters = options.config_file.empty()
                                       ? ParameterTemplate::read(options.template_file)
                                       : ParameterTemplate::from_config(options.config_file);
    if (options.stars) parameters.use_star_table(*options.stars);
    if (options.columns) parameters.add_run_options({"--columns", *options.columns});
    if (options.blank_value) parameters.add_run_options({"--blank-value", *options.blank_value});
    std::vector<std::string> paths = options.frames;
    if (options.list_file) {
        const std::vector<std::string> listed = read_frame_list_file(*options.list_file);
        paths.insert(paths.end(), listed.begin(), listed.end());
    }
    const std::optional<fs::path> out_dir =
        options.out_dir ? std::optional<fs::path>(*options.out_dir) : std::nullopt;
    std::vector<Frame> all;
    try {
        all = plan_frames(paths, start_dir, out_dir);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
    // Every file the batch reads, each with a description, so that product_paths_problem can
    // refuse a record path that would replace one of them.
    std::vector<NamedFile> inputs = {
        options.config_file.empty() ? NamedFile{options.template_file, "the parameter template"}
                                    : NamedFile{options.config_file, "the keyword file"}};
    // "-" is standard input, which the record cannot overwrite.
    if (options.list_file && *options.list_file != "-")
        inputs.push_back({*options.list_file, "the frame list"});
    for (const Frame& frame : all) {
        inputs.push_back({frame.source.string(), "the frame " + frame.path});
        inputs.push_back({frame.unc_source.string(), "the uncertainty image of " + frame.path});
    }
    settings.shard = options.shard.value_or(Shard{});
    settings.frames_in_list = all.size();
    // Computed over the whole list before it is narrowed to the shard, so every shard of one list
    // gets the same digest.
    settings.list_digest = list_digest(paths, parameters.text());
    // Only this shard's frames are moved out; `all` is used only for its size after this.
    for (Frame& frame : all)
        if (settings.shard.takes(frame.position)) settings.frames.push_back(std::move(frame));
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0, which falls back to one job.
    settings.jobs = options.jobs.value_or(cores > 0 ? cores : 1);
    settings.force = options.force;
    const fs::path record_dir = out_dir ? start_dir / *out_dir : start_dir;
    // A shard gets a record of its own, so shards sharing a folder do not write each other's
    // record.
    settings.record = options.record  ? start_dir / *options.record
                      : options.shard ? record_dir / shard_record_name(settings.shard)
                                      : record_dir / kRecordName;
    settings.reports = options.reports;
    settings.psf_calibration = options.psf_calibration;
    settings.calibration_dir = record_dir;
    settings.index = record_dir / (options.shard ? shard_index_name(settings.shard) : kIndexName);
    // The record is renamed over its name when saved: never over an input.
    if (const std::string problem =
            product_paths_problem(inputs, {{settings.record.string(), "the batch record"}});
        !problem.empty())
        throw InputError(problem);
    // Temporary files of the record and the index that a killed batch left behind.
    remove_stale_temporaries(settings.record);
    remove_stale_temporaries(settings.index);
    // Errors are ignored here: a folder that could not be made shows up when OutputLock cannot
    // open its lock file and throws OutputError.
    std::error_code error;
    fs::create_directories(settings.record.parent_path(), error);
    fs::create_directories(record_dir, error);
    // Held until the batch ends: no second batch works in this folder meanwhile.
    const OutputLock lock(record_dir, options.shard);
    settings.terminal = ::isatty(STDERR_FILENO) == 1;
    return run_batch(settings, parameters, std::cout, std::cerr);
}

int failed_frames(const BatchOptions& options) {
    // One name a line, ready for --list: a name holding a line end (which no list can
    // give) would become two frames, so it is named on standard error instead.
    int status = 0;
    // Prints each frame whose status is not ok, from every record in turn; the status becomes 1
    // when any frame had to be left out.
    for (const std::string& path : options.records)
        for (const FrameRecord& row : read_record(path).rows) {
            if (row.status == kStatusOk) continue;
            if (has_control_bytes(row.frame)) {
                std::cerr << "pixelsalvager-batch: " << printable(path) << ": frame '"
                          << printable(row.frame) << "' holds a control character: not listed\n";
                status = 1;
                continue;
            }
            std::cout << row.frame << '\n';
        }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        const BatchOptions options = parse_batch_options(arguments);
        switch (options.command) {
            case Command::Help:
                std::cout << batch_usage_text();
                return 0;
            case Command::Version:
                std::cout << "pixelsalvager-batch " << PIXELSALVAGER_VERSION << " (pixelsalvager "
                          << kVersionText << ")\n";
                return 0;
            case Command::Merge: {
                // --merge takes the folder's lock exclusively, so it is refused while the shards
                // of a batch hold it shared. When the folder is missing, no lock is taken and
                // merge_shard_records is left to handle it.
                const fs::path dir = fs::absolute(*options.out_dir);
                const fs::path record =
                    options.record ? fs::absolute(*options.record) : dir / kRecordName;
                std::error_code error;
                std::optional<OutputLock> lock;
                if (fs::is_directory(dir, error)) lock.emplace(dir, std::nullopt);
                return merge_shard_records(dir, record, std::cout);
            }
            case Command::Failed:
                return failed_frames(options);
            case Command::Run:
                return run(options);
        }
    } catch (const FolderInUse& e) {
        std::cerr << "pixelsalvager-batch: " << e.what() << '\n';
        return kExitFolderInUse;
    } catch (const UsageError& e) {
        std::cerr << "pixelsalvager-batch: " << e.what() << "\n(pixelsalvager-batch --help)\n";
        return 2;
    } catch (const InputError& e) {
        std::cerr << "pixelsalvager-batch: " << e.what() << '\n';
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "pixelsalvager-batch: " << e.what() << '\n';
        return 2;
    }
    // Reached only when the command matches no case of the switch.
    return 2;
}
