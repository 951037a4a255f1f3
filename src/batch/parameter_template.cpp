#include "batch/parameter_template.h"

#include <algorithm>
#include <fstream>

#include "base/errors.h"
#include "base/input_file.h"
#include "base/named_parameters.h"
#include "base/text_fields.h"
#include "base/widths.h"
#include "fits/image_reader.h"

namespace pixelsalvager::batch {
namespace {

/// Lines every parameter file has; line 28 is optional.
constexpr std::size_t kRequiredLines = 27;
/// Lines a template may have: the run reads 28; the rest are notes copied along. Far
/// more means the file is no parameter file.
constexpr std::size_t kMaxTemplateLines = 1000;

/// The text entries holding a path, with their widths and what they are. Lines 2 and
/// 20 switch their feature off with a text starting "null".
struct PathEntry {
    std::size_t line;  ///< 1-based
    std::size_t width;
    bool may_be_null;
    const char* what;
};
constexpr PathEntry kPathEntries[] = {
    {2, kNameWidth, true, "the user table"},
    {15, kPathWidth, false, "the star list"},
    {19, kPathWidth, false, "the PSF prefix"},
    {20, kPathWidth, true, "the colour-correction prefix"},
};

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

ParameterTemplate ParameterTemplate::read(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw InputError(path + ": is a directory, not a parameter file");
    // Read as the run reads a parameter file: a regular file only, lines of a bounded
    // length, so that a FITS image or a device given by mistake is refused at once
    // instead of becoming every frame's parameter file.
    BoundedLineReader in(open_regular_file(path, "the template parameter file"), kMaxParameterLine);
    std::vector<std::string> lines;
    std::string line;
    for (;;) {
        const BoundedLineReader::Result result = in.next(line, path);
        if (result == BoundedLineReader::Result::end) break;
        const std::string where = path + " line " + std::to_string(lines.size() + 1);
        if (result == BoundedLineReader::Result::too_long)
            throw InputError(where + ": the line is longer than " +
                             std::to_string(kMaxParameterLine) +
                             " characters (not a parameter file?)");
        if (lines.size() >= kMaxTemplateLines)
            throw InputError(path + ": more than " + std::to_string(kMaxTemplateLines) +
                             " lines (not a parameter file?)");
        if (line.find('\0') != std::string::npos)
            throw InputError(where + ": holds a NUL character (not a parameter file?)");
        // A byte-order mark some editors write is not part of line 1, as for the run.
        if (lines.empty() && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    if (lines.size() < kRequiredLines)
        throw InputError(path + ": the template ends after line " + std::to_string(lines.size()) +
                         " (a parameter file has 27 lines)");
    return ParameterTemplate(std::move(lines));
}

ParameterTemplate ParameterTemplate::from_config(const std::string& path) {
    // The keyword file's entries (with the defaults) as the 28 lines of a parameter
    // file; line 1 becomes each frame's name.
    const std::vector<NamedSetting> settings = read_config_file(path);
    const std::string text = positional_text(named_values(settings));
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // The named form reads its star list as downloaded, in a single run as here (unless
    // a user table of line 2 is read in its place).
    const bool star_list_read = lines.size() > 1 && lines[1].compare(0, 4, "null") == 0;
    ParameterTemplate parameters(std::move(lines));
    parameters.stars_as_downloaded_ = star_list_read;
    parameters.sat_kmag_by_channel_ =
        std::none_of(settings.begin(), settings.end(),
                     [](const NamedSetting& s) { return s.name == "sat_kmag"; });
    return parameters;
}

std::string FrameParameters::stamp() const {
    if (arguments.empty()) return text;
    std::string line = "# run options:";
    for (const std::string& argument : arguments) line += " " + argument;
    return text + line + "\n";
}

void ParameterTemplate::use_star_table(const std::string& stars) {
    lines_[14] = stars;
    stars_as_downloaded_ = true;
}

void ParameterTemplate::add_run_options(const std::vector<std::string>& options) {
    run_options_.insert(run_options_.end(), options.begin(), options.end());
}

std::string ParameterTemplate::text() const {
    std::string text;
    for (const std::string& line : lines_) text += line + '\n';
    return text;
}

std::string resolved_prefix(const std::string& prefix, const std::filesystem::path& start_dir,
                            const std::filesystem::path& work_dir) {
    const std::size_t slash = prefix.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : prefix.substr(0, slash + 1);
    const std::string tail = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    std::string absolute = (start_dir / folder).lexically_normal().string();
    if (absolute.empty() || absolute.back() != '/') absolute += '/';
    std::string relative = std::filesystem::path(absolute).lexically_relative(work_dir).string();
    if (relative.empty() || relative == ".") relative = "./";
    if (relative.back() != '/') relative += '/';
    const std::string& shorter = relative.size() < absolute.size() ? relative : absolute;
    return shorter + tail;
}

FrameParameters ParameterTemplate::for_frame(const Frame& frame,
                                             const std::filesystem::path& start_dir) const {
    std::vector<std::string> lines = lines_;
    lines[0] = frame.file_name;
    // The saturation magnitude differs by channel (three magnitudes between channels 1
    // and 3): a frame of a batch whose keyword file leaves it out takes its own.
    if (sat_kmag_by_channel_)
        if (const auto channel = read_header_number(frame.source.string(), "CHNLNUM"))
            if (const char* sat_kmag = channel_sat_kmag(*channel)) lines[16] = sat_kmag;
    if (lines[0].size() > kPathWidth)
        return {"",
                "the frame's file name is longer than " + std::to_string(kPathWidth) +
                    " characters, the width of parameter line 1",
                {}};
    for (const PathEntry& entry : kPathEntries) {
        std::string name = trimmed(fixed_field(lines[entry.line - 1], entry.width));
        if (entry.may_be_null && name.compare(0, 4, "null") == 0) continue;
        if (entry.line == 15) replace_all(name, "{stem}", frame.stem);
        const std::string resolved = resolved_prefix(name, start_dir, frame.work_dir);
        if (resolved.size() > entry.width)
            return {"",
                    std::string(entry.what) + " (line " + std::to_string(entry.line) + ") is " +
                        resolved + " from the frame's output folder, longer than " +
                        std::to_string(entry.width) + " characters",
                    {}};
        lines[entry.line - 1] = resolved;
    }
    FrameParameters parameters{ParameterTemplate(lines).text(), "", {}};
    if (stars_as_downloaded_) parameters.arguments = {"--stars", lines[14]};
    parameters.arguments.insert(parameters.arguments.end(), run_options_.begin(),
                                run_options_.end());
    return parameters;
}

}  // namespace pixelsalvager::batch
