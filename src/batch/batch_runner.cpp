#include "batch/batch_runner.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>

#include "base/printable.h"
#include "batch/batch_index.h"
#include "batch/blocked_signals.h"
#include "batch/calibration_pool.h"
#include "batch/child_pool.h"
#include "batch/child_process.h"
#include "batch/frame_job.h"
#include "batch/progress.h"

namespace pixelsalvager::batch {
namespace {

using Clock = std::chrono::steady_clock;

/// The record is rewritten at most this often while the batch runs (each rewrite is
/// the whole table), so a batch killed outright still leaves a recent record.
constexpr std::chrono::seconds kRecordInterval{10};

/// Exit status of a batch whose record or index could not be written.
constexpr int kExitProductLost = 2;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int report_record(const Record& record, std::ostream& out) {
    std::size_t ok = 0;
    std::map<std::string, std::size_t> by_status;
    for (const FrameRecord& row : record.rows) {
        ++by_status[row.status];
        if (row.status == kStatusOk) ++ok;
    }
    out << record.rows.size() << " frames: " << ok << " ok";
    for (const auto& [status, count] : by_status)
        if (status != kStatusOk) out << ", " << count << ' ' << status;
    out << '\n';
    if (ok == record.rows.size()) return 0;
    out << "frames that were not repaired:\n";
    for (const FrameRecord& row : record.rows)
        if (row.status != kStatusOk)
            out << "  " << printable(row.frame) << "  [" << row.status << "] "
                << printable(row.message) << '\n';
    return 1;
}

int run_batch(const BatchSettings& settings, const ParameterTemplate& parameters, std::ostream& out,
              std::ostream& progress_out) {
    BlockedSignals signals;
    const std::size_t n = settings.frames.size();
    const Clock::time_point start = Clock::now();
    // With --psf-calibration, every frame's calibration first: a pooled curve per
    // channel and exposure time, made before any frame is repaired.
    CalibrationPool calibration;
    if (settings.psf_calibration)
        calibration = pool_calibration(settings, parameters, signals, out, progress_out);
    const auto calibration_of = [&](std::size_t k) -> const FrameCalibration* {
        return settings.psf_calibration ? &calibration.frames[k] : nullptr;
    };
    std::vector<std::optional<FrameRecord>> rows(n);
    Progress progress(progress_out, n, settings.terminal);
    // The signal that stopped the batch, during its calibration or its repairs; 0: none.
    int stop_signal = calibration.stop_signal;
    bool finished = false;
    Clock::time_point last_record = start;
    double run_seconds = 0;
    bool save_failing = false;
    // The tables of each frame before its run, so that only what the run wrote is counted.
    std::vector<CountedTables> earlier_tables(n);
    // Each frame's parameter file: a complete run counts only when it was started with it.
    std::vector<std::string> parameter_texts(n);
    std::vector<std::vector<std::string>> run_options(n);
    for (std::size_t k = 0; k < n; ++k) {
        const FrameParameters frame_parameters =
            parameters.for_frame(settings.frames[k], settings.start_dir);
        // A frame whose parameters cannot be written keeps an empty text: its
        // preparation fails and says why.
        parameter_texts[k] = frame_parameters.error.empty() ? frame_parameters.stamp() : "";
        run_options[k] = frame_parameters.arguments;
    }

    auto record = [&] {
        Record table;
        table.meta = {settings.shard, settings.frames_in_list, settings.list_digest};
        for (std::size_t k = 0; k < n; ++k) {
            if (rows[k]) {
                table.rows.push_back(*rows[k]);
            } else {
                FrameRecord row;
                row.frame = settings.frames[k].path;
                row.status = kStatusNotRun;
                row.message =
                    finished && stop_signal != 0 ? "the batch was interrupted" : "not run yet";
                table.rows.push_back(row);
            }
        }
        return table;
    };
    // A record that cannot be saved (a full disk, a folder at its name) does not stop
    // the batch: the runs go on, the failure is told once, and the save is tried again
    // at the next interval and at the end.
    auto save_record = [&] {
        last_record = Clock::now();
        try {
            write_record(settings.record, record());
            if (save_failing) progress_out << "\nthe record is saved again\n";
            save_failing = false;
        } catch (const std::exception& e) {
            if (!save_failing)
                progress_out << '\n'
                             << e.what() << "; trying again every " << kRecordInterval.count()
                             << " s\n";
            save_failing = true;
        }
    };
    auto frame_failed = [&](std::size_t k, const std::string& message) {
        FrameRecord failed;
        failed.frame = settings.frames[k].path;
        failed.status = kStatusFailed;
        failed.message = message;
        rows[k] = failed;
        progress.frame_done(failed, false);
    };

    ChildPoolHooks hooks;
    hooks.child = [&](std::size_t k) -> std::optional<ChildSpec> {
        const Frame& frame = settings.frames[k];
        if (!settings.force) {
            if (std::optional<FrameRecord> done = completed_frame(
                    frame, settings.reports, calibration_of(k), &parameter_texts[k])) {
                rows[k] = *done;
                progress.frame_done(*rows[k], true);
                return std::nullopt;
            }
            if (!parameter_texts[k].empty() && parameters_changed(frame, parameter_texts[k]))
                progress.note(frame.path +
                              ": the template's parameters changed since its "
                              "complete run: running it again");
        }
        earlier_tables[k] = counted_tables(frame);
        const std::string problem = prepare_frame(frame, parameters, settings.start_dir,
                                                  settings.reports, calibration_of(k));
        if (!problem.empty()) {
            frame_failed(k, problem);
            return std::nullopt;
        }
        return ChildSpec{settings.program,
                         run_arguments(frame, settings.reports, calibration_of(k), run_options[k]),
                         frame.work_dir,
                         frame.work_dir / kFrameOutName,
                         frame.work_dir / kFrameErrName,
                         frame.work_dir / kFrameOutcomeName};
    };
    hooks.not_started = frame_failed;
    hooks.ended = [&](std::size_t k, const ChildEnd& end, double seconds, bool stopping) {
        run_seconds += seconds;
        rows[k] = finish_frame(settings.frames[k], end.exit_code, end.signal, seconds,
                               settings.reports, earlier_tables[k]);
        // A frame repaired without the pooled curve says why.
        if (const FrameCalibration* c = calibration_of(k);
            c && rows[k]->status == kStatusOk && !c->note.empty())
            rows[k]->message = c->note + (rows[k]->message.empty() ? "" : "; " + rows[k]->message);
        if (stopping && rows[k]->status != kStatusOk) {
            rows[k]->status = kStatusInterrupted;
            rows[k]->message = "the batch was interrupted; " + rows[k]->message;
        }
        progress.frame_done(*rows[k], false);
    };
    hooks.reaped = [&] {
        if (Clock::now() - last_record >= kRecordInterval) save_record();
    };
    hooks.idle = [&] { progress.tick(); };
    if (stop_signal == 0)
        stop_signal = run_child_pool(n, settings.jobs, signals, hooks, progress_out);
    finished = true;
    progress.finish();
    const Record table = record();
    int status = report_record(table, out);
    const double wall = seconds_since(start);
    char figures[200];
    std::snprintf(figures, sizeof figures,
                  "wall time %.2f s for %zu frames; runs took %.2f s in all with %zu worker(s)\n",
                  wall, n, run_seconds, settings.jobs);
    out << figures;
    // A record or index that cannot be written is a product lost: status 2, as for a run.
    try {
        write_record(settings.record, table);
        out << "record: " << settings.record.string() << '\n';
    } catch (const std::exception& e) {
        out << e.what() << '\n';
        status = kExitProductLost;
    }
    if (settings.reports) {
        std::vector<IndexRow> index;
        const std::filesystem::path index_dir = settings.index.parent_path();
        for (std::size_t k = 0; k < n; ++k) {
            const Frame& frame = settings.frames[k];
            index.push_back(
                {table.rows[k], report_link(index_dir, frame.work_dir / frame_report_name(frame))});
        }
        try {
            write_index(settings.index, index);
            out << "index: " << settings.index.string() << '\n';
        } catch (const std::exception& e) {
            out << e.what() << '\n';
            status = kExitProductLost;
        }
    }
    // Stopped by a signal: the shell's 128 + N (130 for SIGINT), whatever the frames did.
    return stop_signal != 0 ? 128 + stop_signal : status;
}

}  // namespace pixelsalvager::batch

#include <regex>

#include "base/errors.h"

namespace pixelsalvager::batch {

int merge_shard_records(const std::filesystem::path& dir, const std::filesystem::path& record,
                        std::ostream& out) {
    static const std::regex kShardName(R"(pixelsalvager-batch\.([0-9]+)-of-([0-9]+)\.ecsv)");
    std::vector<Record> shards;
    std::error_code error;
    std::filesystem::directory_iterator entries(dir, error);
    if (error)
        throw InputError(dir.string() + ": cannot read the folder (" + error.message() + ")");
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!std::regex_match(name, kShardName)) continue;
        shards.push_back(read_record(entry.path()));
        const RecordMeta& meta = shards.back().meta;
        if (shard_record_name(meta.shard) != name)
            throw InputError(entry.path().string() + ": holds shard " + meta.shard.text() +
                             ", not the one its name says");
        // Shard K of N holds the positions K, K + N, ... of the list: as many rows as
        // those below frames_in_list. A header that claims otherwise is not believed.
        const std::size_t expected =
            meta.frames_in_list > meta.shard.index
                ? (meta.frames_in_list - meta.shard.index + meta.shard.count - 1) / meta.shard.count
                : 0;
        if (shards.back().rows.size() != expected)
            throw InputError(
                entry.path().string() + ": holds " + std::to_string(shards.back().rows.size()) +
                " rows, but shard " + meta.shard.text() + " of a list of " +
                std::to_string(meta.frames_in_list) + " frames has " + std::to_string(expected));
    }
    if (shards.empty())
        throw InputError(dir.string() +
                         ": holds no shard record (pixelsalvager-batch.K-of-N.ecsv)");
    for (const Record& shard : shards)
        if (shard.meta.shard.count != shards.front().meta.shard.count ||
            shard.meta.frames_in_list != shards.front().meta.frames_in_list ||
            shard.meta.list_digest != shards.front().meta.list_digest)
            throw InputError(
                dir.string() + ": holds records of different batches (shard " +
                shard.meta.shard.text() + " of " + std::to_string(shard.meta.frames_in_list) +
                " frames and shard " + shards.front().meta.shard.text() + " of " +
                std::to_string(shards.front().meta.frames_in_list) +
                " frames, or of other lists or templates: digests " + shard.meta.list_digest +
                " and " + shards.front().meta.list_digest + ")");
    std::vector<std::size_t> missing;
    Record merged = merge_records(shards, missing);
    write_record(record, merged);
    int status = report_record(merged, out);
    for (const std::size_t k : missing) {
        out << "shard " << k << '/' << shards.front().meta.shard.count
            << " left no record: its frames are not in the table\n";
        status = 1;
    }
    if (missing.empty() && merged.rows.size() != merged.meta.frames_in_list) status = 1;
    out << "record: " << record.string() << '\n';

    // Shards share --out DIR, so each frame's folder is DIR/STEM: a batch run with
    // --report gets the index of the whole list here.
    std::vector<IndexRow> index;
    bool any_report = false;
    for (const FrameRecord& row : merged.rows) {
        Frame frame;
        frame.stem = frame_stem(std::filesystem::path(row.frame).filename().string());
        index.push_back({row, report_link(dir, dir / frame.stem / frame_report_name(frame))});
        any_report = any_report || index.back().report_url.has_value();
    }
    if (any_report) {
        write_index(dir / kIndexName, index);
        out << "index: " << (dir / kIndexName).string() << '\n';
    }
    return status;
}

}  // namespace pixelsalvager::batch
