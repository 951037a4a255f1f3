#include "batch/calibration_pool.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "base/text_product.h"
#include "batch/child_pool.h"
#include "batch/child_process.h"
#include "calibration/calibration_profiles.h"
#include "calibration/psf_calibration.h"

namespace pixelsalvager::batch {
namespace {

namespace fs = std::filesystem;

// Files of the run that combines a group, in the folder of the group's first frame.
constexpr const char* kCombineListName = "pixelsalvager-batch.psfcal.list";
constexpr const char* kCombineOutName = "pixelsalvager-batch.psfcal.out";
constexpr const char* kCombineErrName = "pixelsalvager-batch.psfcal.err";
constexpr const char* kCombineOutcomeName = "pixelsalvager-batch.psfcal.outcome";

struct JobEnd {
    bool ran = false;
    ChildEnd end;
    std::string error;  ///< why it could not be started
};

// Runs the children, up to `jobs` at a time. A signal to stop (SIGINT, SIGTERM,
// SIGHUP) starts no more and asks the running ones to end; returns that signal once
// they have, 0 when every child ran.
int run_children(const std::vector<ChildSpec>& children, std::size_t jobs, BlockedSignals& signals,
                 std::vector<JobEnd>& ends, std::ostream& progress) {
    ends.assign(children.size(), JobEnd{});
    ChildPoolHooks hooks;
    hooks.child = [&](std::size_t k) { return std::optional<ChildSpec>(children[k]); };
    hooks.not_started = [&](std::size_t k, const std::string& why) { ends[k].error = why; };
    hooks.ended = [&](std::size_t k, const ChildEnd& end, double, bool) {
        ends[k].ran = true;
        ends[k].end = end;
    };
    return run_child_pool(children.size(), jobs, signals, hooks, progress);
}

// The last lines of a child run that ran (none for one that could not be started).
RunLastLines last_lines_of(const JobEnd& job, const ChildSpec& child) {
    if (!job.ran) return {};
    return run_last_lines(child.outcome_file, child.err_file, child.out_file, job.end.exit_code,
                          job.end.signal);
}

// Why a child run did not do its work (`last` its last lines); empty when it exited
// with 0.
std::string failure_of(const JobEnd& job, const RunLastLines& last) {
    if (!job.ran) return job.error;
    const std::string& line = last.message;
    if (job.end.signal != 0) {
        std::string text = "killed by signal " + std::to_string(job.end.signal);
        if (const char* name = ::strsignal(job.end.signal)) text += std::string(" (") + name + ")";
        return text;
    }
    if (job.end.exit_code != 0)
        return line.empty() ? "exit status " + std::to_string(job.end.exit_code) : line;
    return "";
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The count of stars a combining run's console line gives ("PSF calibration pooled: N
// calibration stars ..."); none when the line is not such a line.
std::optional<std::size_t> pooled_star_count(const std::string& line) {
    constexpr std::string_view kStart = "PSF calibration pooled: ";
    if (line.rfind(kStart, 0) != 0) return std::nullopt;
    std::size_t n = 0;
    const char* first = line.data() + kStart.size();
    const auto [end, error] = std::from_chars(first, line.data() + line.size(), n);
    if (error != std::errc() || end == first) return std::nullopt;
    return n;
}

// Frames of one channel, exposure time and ring edges.
struct Group {
    int band = 0;
    std::string exptime;
    std::vector<float> edges;
    std::vector<std::size_t> members;  ///< indices in settings.frames, list order
    std::size_t stars = 0;
    fs::path curve;
};

}  // namespace

std::string pooled_curve_name(int band, const std::string& exptime, const Shard& shard,
                              std::size_t variant) {
    std::string name = "psfcal_ch" + std::to_string(band) + "_" + exptime + "s";
    if (variant > 1) name += "-" + std::to_string(variant);
    if (shard.count > 1)
        name += "." + std::to_string(shard.index) + "-of-" + std::to_string(shard.count);
    return name + ".ecsv";
}

CalibrationPool pool_calibration(const BatchSettings& settings, const ParameterTemplate& parameters,
                                 BlockedSignals& signals, std::ostream& out,
                                 std::ostream& progress) {
    const std::size_t n = settings.frames.size();
    CalibrationPool pool;
    pool.frames.resize(n);
    std::vector<std::string> problem(n);  // why a frame's stars are in no pool

    // 1. Each frame's calibration stars, measured where the table is missing.
    std::vector<ChildSpec> children;
    std::vector<std::size_t> child_frame;
    for (std::size_t k = 0; k < n; ++k) {
        const Frame& frame = settings.frames[k];
        problem[k] = prepare_folder(frame, parameters, settings.start_dir);
        if (!problem[k].empty()) continue;
        const fs::path table = frame.work_dir / frame_stars_name(frame);
        std::error_code error;
        if (!settings.force && fs::exists(table, error)) continue;
        fs::remove(table, error);
        // The stars are read as the repair run reads them (--stars as downloaded).
        std::vector<std::string> arguments =
            parameters.for_frame(frame, settings.start_dir).arguments;
        arguments.insert(arguments.begin(), kFrameParamName);
        arguments.insert(arguments.end(), {"--psf-calibration-stars", frame_stars_name(frame)});
        children.push_back(
            {settings.program, arguments, frame.work_dir, frame.work_dir / kFrameStarsOutName,
             frame.work_dir / kFrameStarsErrName, frame.work_dir / kFrameStarsOutcomeName});
        child_frame.push_back(k);
    }
    if (!children.empty())
        progress << "measuring the calibration stars of " << children.size() << " frame(s)\n";
    std::vector<JobEnd> ends;
    if ((pool.stop_signal = run_children(children, settings.jobs, signals, ends, progress)))
        return pool;
    for (std::size_t j = 0; j < children.size(); ++j)
        problem[child_frame[j]] = failure_of(ends[j], last_lines_of(ends[j], children[j]));

    // 2. The tables grouped by channel, exposure time and rings, in list order.
    std::vector<Group> groups;
    for (std::size_t k = 0; k < n; ++k) {
        if (!problem[k].empty()) continue;
        const Frame& frame = settings.frames[k];
        StarProfileTable table;
        try {
            table = read_star_profiles((frame.work_dir / frame_stars_name(frame)).string());
        } catch (const std::exception& e) {
            problem[k] = e.what();
            continue;
        }
        const std::string exptime = exptime_text(table.exptime_s);
        Group* group = nullptr;
        for (Group& g : groups)
            if (g.band == table.band && g.exptime == exptime && g.edges == table.edges) group = &g;
        if (!group) {
            groups.push_back({table.band, exptime, table.edges, {}, 0, {}});
            group = &groups.back();
            // Two groups of one channel and exposure time differ in their rings (another
            // cut-out in pixels): the second curve gets a number.
            std::size_t same = 0;
            for (const Group& g : groups) same += g.band == table.band && g.exptime == exptime;
            group->curve = settings.calibration_dir /
                           pooled_curve_name(table.band, exptime, settings.shard, same);
        }
        group->members.push_back(k);
        group->stars += calibration_star_count(table.profiles);
    }

    // 3. One curve per group, each combined by a run in its first frame's folder.
    children.clear();
    std::vector<std::string> group_problem(groups.size());
    std::vector<std::size_t> child_group;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        const Frame& first = settings.frames[group.members.front()];
        std::error_code error;
        fs::remove(group.curve, error);
        if (error) {
            group_problem[g] = "cannot remove the earlier " + group.curve.string();
            continue;
        }
        try {
            TextProduct list((first.work_dir / kCombineListName).string());
            for (const std::size_t k : group.members) {
                const Frame& frame = settings.frames[k];
                list.line((frame.work_dir / frame_stars_name(frame)).string());
            }
            list.commit();
        } catch (const std::exception& e) {
            group_problem[g] = e.what();
            continue;
        }
        children.push_back({settings.program,
                            {kFrameParamName, "--psf-calibration-combine", group.curve.string(),
                             std::string("@") + kCombineListName},
                            first.work_dir,
                            first.work_dir / kCombineOutName,
                            first.work_dir / kCombineErrName,
                            first.work_dir / kCombineOutcomeName});
        child_group.push_back(g);
    }
    if ((pool.stop_signal = run_children(children, settings.jobs, signals, ends, progress)))
        return pool;
    std::vector<char> consistent(groups.size(), 0), refused(groups.size(), 0);
    for (std::size_t j = 0; j < children.size(); ++j) {
        const std::size_t g = child_group[j];
        const RunLastLines last = last_lines_of(ends[j], children[j]);
        group_problem[g] = failure_of(ends[j], last);
        std::error_code error;
        if (group_problem[g].empty() && !fs::exists(groups[g].curve, error)) {
            // The run said why on its console: too few stars, too few rings measured,
            // or stars consistent with the PSF file.
            group_problem[g] = last.console;
            if (group_problem[g].empty()) group_problem[g] = "no curve written";
            consistent[g] = group_problem[g].find(kPooledConsistent) != std::string::npos;
            refused[g] = group_problem[g].find(kPooledRefused) != std::string::npos;
            if (const auto n = pooled_star_count(group_problem[g])) groups[g].stars = *n;
        } else if (group_problem[g].empty()) {
            // The curve's header holds the count the combination used.
            try {
                groups[g].stars = static_cast<std::size_t>(
                    read_calibration_ecsv(groups[g].curve.string()).n_stars);
            } catch (const std::exception& e) {
                group_problem[g] = e.what();
            }
        }
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        const std::string name = group.curve.filename().string();
        if (consistent[g]) {
            // The pooled stars, many more than any frame's own, find the PSF file right
            // for them: each frame is repaired with it as it is (a frame's own few stars
            // could only add their noise).
            out << "PSF calibration " << name << ": not made (" << group_problem[g] << ")\n";
            for (const std::size_t k : group.members)
                pool.frames[k] = {{},
                                  "pooled " + name + ": consistent with the PSF file",
                                  "PSF calibration pooled (" + std::to_string(group.stars) +
                                      " calibration stars): consistent with the PSF file, "
                                      "not corrected"};
            continue;
        }
        if (refused[g]) {
            // The pooled curve failed its checks: a frame's own few stars would make
            // no sounder one, so each frame is repaired with the PSF file as it is.
            const std::size_t open = group_problem[g].find(kPooledRefused);
            const std::size_t close = group_problem[g].rfind(')');
            const std::string why = close != std::string::npos && close > open
                                        ? group_problem[g].substr(open, close + 1 - open)
                                        : std::string(kPooledRefused);
            out << "PSF calibration " << name << ": not made (" << group_problem[g] << ")\n";
            for (const std::size_t k : group.members)
                pool.frames[k] = {{},
                                  "pooled " + name + ": " + kPooledRefused,
                                  "PSF calibration pooled (" + std::to_string(group.stars) +
                                      " calibration stars): " + why + ", not corrected"};
            continue;
        }
        if (!group_problem[g].empty()) {
            out << "PSF calibration " << name << ": not made (" << group_problem[g] << ")\n";
            for (const std::size_t k : group.members)
                problem[k] = "the pooled curve " + name + " was not made";
            continue;
        }
        out << "PSF calibration " << name << ": " << group.stars << " calibration stars from "
            << group.members.size() << " frame(s)\n";
        std::string text = file_text(group.curve);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // The stamp names the curve by its file name and holds its text: a frame is
        // redone when the curve changes, not when the output folder is moved.
        for (const std::size_t k : group.members)
            pool.frames[k] = {{"--psf-calibration", group.curve.string()},
                              "pooled " + name + "\n" + text,
                              "PSF calibration pooled (" + std::to_string(group.stars) +
                                  " calibration stars): " + name};
    }

    // Frames without a pooled curve calibrate on their own stars.
    for (std::size_t k = 0; k < n; ++k) {
        if (problem[k].empty()) continue;
        pool.frames[k] = {
            {"--psf-calibration"},
            "frame",
            "PSF calibration not pooled (" + problem[k] + "): calibrated on the frame's own stars"};
        progress << settings.frames[k].path << ": " << pool.frames[k].note << '\n';
    }
    return pool;
}

}  // namespace pixelsalvager::batch
