#include "batch/frame_job.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/printable.h"
#include "base/run_outcome.h"
#include "base/temporary_file.h"
#include "base/text_product.h"
#include "products/product_names.h"

namespace pixelsalvager::batch {
namespace {

namespace fs = std::filesystem;

bool exists_here(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

/// Puts a symbolic link to `target` at `link`. Only a symbolic link, the batch's own
/// from an earlier run, is ever replaced: a file or a folder standing at that name is
/// someone's data, never removed (and a link that is the frame itself is no link of ours).
void place_link(const fs::path& target, const fs::path& link) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(link, error);
    if (fs::is_symlink(status)) {
        if (link.lexically_normal() == target.lexically_normal())
            throw std::runtime_error(printable(target.string()) +
                                     " is a link in its own output folder: not replaced");
        fs::remove(link, error);
    } else if (fs::exists(status)) {
        throw std::runtime_error(printable(link.string()) + " is in the way of the link to " +
                                 printable(target.string()) +
                                 " and is not the batch's: it is left alone");
    }
    fs::create_symlink(target, link, error);
    if (error)
        throw std::runtime_error("cannot link " + printable(target.string()) +
                                 " into the output folder (" + error.message() + ")");
}

/// Removes the batch's own link at `link` (a frame's uncertainty image that is gone);
/// anything that is not a symbolic link stays.
void remove_link(const fs::path& link) {
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(link, error))) fs::remove(link, error);
}

/// Source rows of a text table: the lines that are neither header ("\") nor column
/// ("|") lines. Nothing when the table cannot be read.
std::optional<long long> table_rows(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    long long rows = 0;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '\\' && line[0] != '|') ++rows;
    return rows;
}

// The frame's own folder under --out, with the reason when it cannot be made.
std::string create_frame_folder(const Frame& frame) {
    std::error_code error;
    fs::create_directories(frame.work_dir, error);
    if (error)
        return "cannot create the output folder " + frame.work_dir.string() + " (" +
               error.message() + ")";
    return "";
}

}  // namespace

/// At most the last 4 KiB are read: a run that wrote megabytes of errors is told by its
/// last line.
std::string last_line_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff start = size > 4096 ? size - 4096 : 0;
    in.seekg(start);
    std::string tail(static_cast<std::size_t>(size - start), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    std::istringstream lines(tail);
    std::string line, last;
    while (std::getline(lines, line))
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    return last;
}

RunLastLines run_last_lines(const fs::path& outcome_file, const fs::path& err_file,
                            const fs::path& out_file, int exit_code, int signal) {
    std::optional<RunOutcome> outcome;
    try {
        outcome = read_outcome(outcome_file);
    } catch (const std::exception&) {
        // Unreadable: the console files tell.
    }
    std::error_code error;
    fs::remove(outcome_file, error);
    if (outcome && signal == 0 && outcome->status == exit_code)
        return {outcome->message, outcome->console};
    return {last_line_of(err_file), last_line_of(out_file)};
}

namespace {

/// The calibration stamp of the frame's folder as written (with its newline); none
/// when the folder has none or it cannot be read.
std::optional<std::string> read_stamp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::pair<unsigned long long, unsigned long long>> identity_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return std::make_pair(static_cast<unsigned long long>(info.st_dev),
                          static_cast<unsigned long long>(info.st_ino));
}

/// The table's row count when this run wrote it (it is not the file `earlier` was).
std::optional<long long> rows_written(
    const fs::path& path,
    const std::optional<std::pair<unsigned long long, unsigned long long>>& earlier) {
    const auto now = identity_of(path);
    if (!now || now == earlier) return std::nullopt;
    return table_rows(path);
}

/// Keeps the header and the last row of the frame's run summary table.
void keep_last_summary_row(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::vector<std::string> header;
    std::vector<std::string> rows;
    std::string line;
    while (std::getline(in, line))
        (!line.empty() && (line[0] == '\\' || line[0] == '|') ? header : rows).push_back(line);
    if (rows.size() < 2) return;
    TextProduct table(path.string());
    for (const std::string& text : header) table.line(text);
    table.line(rows.back());
    table.commit();
}

void write_done_marker(const Frame& frame, const FrameRecord& row) {
    TextProduct marker((frame.work_dir / kFrameDoneName).string());
    const std::string text = record_text({RecordMeta{}, {row}});
    marker.line(text.substr(0, text.size() - 1));
    marker.commit();
}

}  // namespace

std::string frame_record_name(const Frame& frame) { return frame.stem + ".record.ecsv"; }

std::string frame_stars_name(const Frame& frame) { return frame.stem + ".psfstars.ecsv"; }

std::string frame_report_name(const Frame& frame) { return frame.stem + ".report.html"; }

std::vector<std::string> run_arguments(const Frame& frame, bool reports,
                                       const FrameCalibration* calibration,
                                       const std::vector<std::string>& options) {
    std::vector<std::string> arguments{kFrameParamName};
    arguments.insert(arguments.end(), options.begin(), options.end());
    if (reports) {
        // Relative to the run's folder. The run takes the argument after --record or
        // --report as the file whatever it holds, so a stem starting with '-' is safe.
        arguments.insert(arguments.end(), {"--record", frame_record_name(frame), "--report",
                                           frame_report_name(frame)});
    }
    if (calibration)
        arguments.insert(arguments.end(), calibration->arguments.begin(),
                         calibration->arguments.end());
    return arguments;
}

std::vector<std::string> required_products(const Frame& frame, bool reports) {
    const ProductNames names = derive_product_names(frame.file_name);
    std::vector<std::string> products{names.fixed_base + ".fits", names.modpix_file};
    if (exists_here(frame.unc_source)) products.push_back(names.unc_fixed_file);
    if (reports) {
        products.push_back(frame_record_name(frame));
        products.push_back(frame_report_name(frame));
    }
    return products;
}

namespace {

/// The parameter file the frame's complete run was started with: its stamp, or, for a
/// folder of a batch that wrote no stamp, the parameter file itself.
std::optional<std::string> stamped_parameters(const Frame& frame) {
    if (std::optional<std::string> stamp = read_stamp(frame.work_dir / kFrameParamStampName))
        return stamp;
    return read_stamp(frame.work_dir / kFrameParamName);
}

}  // namespace

bool parameters_changed(const Frame& frame, const std::string& parameter_text) {
    if (!exists_here(frame.work_dir / kFrameDoneName)) return false;
    const std::optional<std::string> stamp = stamped_parameters(frame);
    return stamp && *stamp != parameter_text;
}

std::optional<FrameRecord> completed_frame(const Frame& frame, bool reports,
                                           const FrameCalibration* calibration,
                                           const std::string* parameter_text) {
    const fs::path marker = frame.work_dir / kFrameDoneName;
    if (!exists_here(marker)) return std::nullopt;
    // Repaired with the calibration asked for now, or with none when none is asked.
    const std::optional<std::string> stamp = read_stamp(frame.work_dir / kFrameCalibrationName);
    if (calibration ? stamp != calibration->stamp + "\n" : stamp.has_value()) return std::nullopt;
    if (parameter_text && stamped_parameters(frame) != *parameter_text) return std::nullopt;
    FrameRecord row;
    try {
        const Record earlier = read_record(marker);
        if (earlier.rows.size() != 1 || earlier.rows[0].status != kStatusOk) return std::nullopt;
        row = earlier.rows[0];
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const bool without_unc = row.message.rfind(kNoUncertaintyNote, 0) == 0;
    const std::string unc_product = derive_product_names(frame.file_name).unc_fixed_file;
    for (const std::string& product : required_products(frame, reports))
        if (!(without_unc && product == unc_product) && !exists_here(frame.work_dir / product))
            return std::nullopt;
    row.frame = frame.path;
    row.message = "complete from an earlier batch" + (without_unc ? "; " + row.message : "");
    return row;
}

CountedTables counted_tables(const Frame& frame) {
    const ProductNames names = derive_product_names(frame.file_name);
    return {identity_of(frame.work_dir / names.modpix_file),
            identity_of(frame.work_dir / names.phot_table_file)};
}

std::string prepare_folder(const Frame& frame, const ParameterTemplate& parameters,
                           const fs::path& start_dir) {
    try {
        if (std::string problem = create_frame_folder(frame); !problem.empty()) return problem;
        // A run killed while writing leaves its products' temporary files
        // (".NAME.tmp-PID-N"): those of processes that are gone are removed; a file of a
        // living process, or one that is not a regular file, is not the batch's to remove.
        remove_stale_temporaries_of(frame.work_dir, [](std::string_view) { return true; });
        const FrameParameters text = parameters.for_frame(frame, start_dir);
        if (!text.error.empty()) return text.error;
        place_link(frame.source, frame.work_dir / frame.file_name);
        const fs::path unc_link = frame.work_dir / frame.unc_file_name;
        if (exists_here(frame.unc_source))
            place_link(frame.unc_source, unc_link);
        else
            remove_link(unc_link);
        TextProduct param((frame.work_dir / kFrameParamName).string());
        param.line(text.text.substr(0, text.text.size() - 1));
        param.commit();
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string prepare_frame(const Frame& frame, const ParameterTemplate& parameters,
                          const fs::path& start_dir, bool reports,
                          const FrameCalibration* calibration) {
    try {
        if (std::string problem = create_frame_folder(frame); !problem.empty()) return problem;
        std::error_code error;
        fs::remove(frame.work_dir / kFrameDoneName, error);
        if (error) return "cannot remove the earlier done marker (" + error.message() + ")";
        const FrameParameters parameter_text = parameters.for_frame(frame, start_dir);
        if (!parameter_text.error.empty()) return parameter_text.error;
        TextProduct parameter_stamp((frame.work_dir / kFrameParamStampName).string());
        const std::string parameters_stamp = parameter_text.stamp();
        parameter_stamp.line(parameters_stamp.substr(0, parameters_stamp.size() - 1));
        parameter_stamp.commit();
        if (reports) {
            for (const std::string& name : {frame_record_name(frame), frame_report_name(frame)}) {
                fs::remove(frame.work_dir / name, error);
                if (error)
                    return "cannot remove the earlier " + name + " (" + error.message() + ")";
            }
        }
        // The stamp is written before the run and the done marker only after it: a
        // complete run always has the stamp of the calibration it was started with.
        const fs::path stamp = frame.work_dir / kFrameCalibrationName;
        if (calibration) {
            TextProduct out(stamp.string());
            out.line(calibration->stamp);
            out.commit();
        } else {
            fs::remove(stamp, error);
            if (error)
                return "cannot remove the earlier calibration stamp (" + error.message() + ")";
        }
        return prepare_folder(frame, parameters, start_dir);
    } catch (const std::exception& e) {
        return e.what();
    }
}

FrameRecord finish_frame(const Frame& frame, int exit_code, int signal, double seconds,
                         bool reports, const CountedTables& before) {
    FrameRecord row;
    row.frame = frame.path;
    row.exit_code = exit_code;
    row.seconds = seconds;
    const ProductNames names = derive_product_names(frame.file_name);
    row.pixels_modified = rows_written(frame.work_dir / names.modpix_file, before.modpix);
    // The photometry table holds one row per repaired star; only a verbose run writes it.
    row.stars_repaired = rows_written(frame.work_dir / names.phot_table_file, before.phot);
    try {
        keep_last_summary_row(frame.work_dir / kSummaryTableName);
    } catch (const std::exception&) {
        // The table stays as the run left it: a row too many is no reason to fail the frame.
    }

    std::string missing;
    bool unc_missing = false;
    for (const std::string& product : required_products(frame, reports)) {
        if (exists_here(frame.work_dir / product)) continue;
        if (product == names.unc_fixed_file) unc_missing = true;
        missing += (missing.empty() ? "" : ", ") + product;
    }
    // The run puts its products in place all together: a run that ended well with the
    // repaired image but without the repaired uncertainty image found the uncertainty
    // image unusable (its caution says why), and never meant to write one.
    const bool only_unc_missing = unc_missing && missing == names.unc_fixed_file &&
                                  exists_here(frame.work_dir / (names.fixed_base + ".fits"));
    const RunLastLines last =
        run_last_lines(frame.work_dir / kFrameOutcomeName, frame.work_dir / kFrameErrName,
                       frame.work_dir / kFrameOutName, exit_code, signal);
    if (signal == 0 && exit_code == 0 && (missing.empty() || only_unc_missing)) {
        row.status = kStatusOk;
        if (only_unc_missing) {
            const std::string& caution = last.message;
            row.message =
                kNoUncertaintyNote +
                (caution.empty() ? "the run did not use " + frame.unc_file_name : caution);
        }
        try {
            write_done_marker(frame, row);
        } catch (const std::exception& e) {
            row.status = kStatusFailed;
            row.message = std::string("cannot mark the frame done: ") + e.what();
        }
        return row;
    }
    row.status = kStatusFailed;
    const std::string& error_line = last.message;
    if (signal != 0) {
        row.message = "killed by signal " + std::to_string(signal);
        if (const char* name = ::strsignal(signal)) row.message += std::string(" (") + name + ")";
        if (!error_line.empty()) row.message += ": " + error_line;
    } else if (exit_code != 0) {
        row.message = error_line.empty() ? "exit status " + std::to_string(exit_code) : error_line;
    } else {
        row.message = "exit status 0 but missing: " + missing;
    }
    return row;
}

}  // namespace pixelsalvager::batch
