#include "batch/parameter_template.h"

#include <fstream>

#include "base/errors.h"
#include "base/text_fields.h"
#include "base/widths.h"

namespace pixelsalvager::batch {
namespace {

/// Lines every parameter file has; line 28 is optional.
constexpr std::size_t kRequiredLines = 27;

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
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path + ": cannot open the template parameter file");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    if (lines.size() < kRequiredLines)
        throw InputError(path + ": the template ends after line " + std::to_string(lines.size()) +
                         " (a parameter file has 27 lines)");
    return ParameterTemplate(std::move(lines));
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
    if (lines[0].size() > kPathWidth)
        return {"", "the frame's file name is longer than " + std::to_string(kPathWidth) +
                        " characters, the width of parameter line 1"};
    for (const PathEntry& entry : kPathEntries) {
        std::string name = trimmed(fixed_field(lines[entry.line - 1], entry.width));
        if (entry.may_be_null && name.compare(0, 4, "null") == 0) continue;
        if (entry.line == 15) replace_all(name, "{stem}", frame.stem);
        const std::string resolved = resolved_prefix(name, start_dir, frame.work_dir);
        if (resolved.size() > entry.width)
            return {"", std::string(entry.what) + " (line " + std::to_string(entry.line) + ") is " +
                            resolved + " from the frame's output folder, longer than " +
                            std::to_string(entry.width) + " characters"};
        lines[entry.line - 1] = resolved;
    }
    FrameParameters parameters;
    for (const std::string& line : lines) parameters.text += line + '\n';
    return parameters;
}

}  // namespace pixelsalvager::batch
