#include "batch/frame_job.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/product_names.h"
#include "base/text_product.h"

namespace pixelsalvager::batch {
namespace {

namespace fs = std::filesystem;

bool exists_here(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

/// Replaces whatever is at `link` by a symbolic link to `target`.
void place_link(const fs::path& target, const fs::path& link) {
    std::error_code error;
    fs::remove(link, error);
    fs::create_symlink(target, link, error);
    if (error)
        throw std::runtime_error("cannot link " + target.string() + " into the output folder (" +
                                 error.message() + ")");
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
                                       const FrameCalibration* calibration) {
    std::vector<std::string> arguments{kFrameParamName};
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

std::optional<FrameRecord> completed_frame(const Frame& frame, bool reports,
                                           const FrameCalibration* calibration) {
    const fs::path marker = frame.work_dir / kFrameDoneName;
    if (!exists_here(marker)) return std::nullopt;
    // Repaired with the calibration asked for now, or with none when none is asked.
    const std::optional<std::string> stamp = read_stamp(frame.work_dir / kFrameCalibrationName);
    if (calibration ? stamp != calibration->stamp + "\n" : stamp.has_value()) return std::nullopt;
    for (const std::string& product : required_products(frame, reports))
        if (!exists_here(frame.work_dir / product)) return std::nullopt;
    FrameRecord row;
    try {
        const Record earlier = read_record(marker);
        if (earlier.rows.size() != 1 || earlier.rows[0].status != kStatusOk) return std::nullopt;
        row = earlier.rows[0];
    } catch (const std::exception&) {
        return std::nullopt;
    }
    row.frame = frame.path;
    row.message = "complete from an earlier batch";
    return row;
}

std::string prepare_folder(const Frame& frame, const ParameterTemplate& parameters,
                           const fs::path& start_dir) {
    try {
        if (std::string problem = create_frame_folder(frame); !problem.empty()) return problem;
        std::error_code error;
        // A run killed while writing leaves its products' temporary files
        // (".NAME.tmp-PID-N"): the folder is this frame's alone, so they are removed.
        for (const fs::directory_entry& entry : fs::directory_iterator(frame.work_dir)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 1 && name[0] == '.' && name.find(".tmp-") != std::string::npos)
                fs::remove(entry.path(), error);
        }
        const FrameParameters text = parameters.for_frame(frame, start_dir);
        if (!text.error.empty()) return text.error;
        place_link(frame.source, frame.work_dir / frame.file_name);
        const fs::path unc_link = frame.work_dir / frame.unc_file_name;
        if (exists_here(frame.unc_source))
            place_link(frame.unc_source, unc_link);
        else
            fs::remove(unc_link, error);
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
                         bool reports) {
    FrameRecord row;
    row.frame = frame.path;
    row.exit_code = exit_code;
    row.seconds = seconds;
    const ProductNames names = derive_product_names(frame.file_name);
    row.pixels_modified = table_rows(frame.work_dir / names.modpix_file);
    // The photometry table holds one row per repaired star; only a verbose run writes it.
    if (exists_here(frame.work_dir / names.phot_table_file))
        row.stars_repaired = table_rows(frame.work_dir / names.phot_table_file);

    std::string missing;
    for (const std::string& product : required_products(frame, reports))
        if (!exists_here(frame.work_dir / product))
            missing += (missing.empty() ? "" : ", ") + product;
    if (signal == 0 && exit_code == 0 && missing.empty()) {
        row.status = kStatusOk;
        try {
            write_done_marker(frame, row);
        } catch (const std::exception& e) {
            row.status = kStatusFailed;
            row.message = std::string("cannot mark the frame done: ") + e.what();
        }
        return row;
    }
    row.status = kStatusFailed;
    const std::string error_line = last_line_of(frame.work_dir / kFrameErrName);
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
