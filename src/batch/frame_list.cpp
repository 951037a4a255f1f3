#include "batch/frame_list.h"

#include <unistd.h>

#include <charconv>
#include <map>
#include <sstream>
#include <stdexcept>

#include "base/errors.h"
#include "base/input_file.h"
#include "base/printable.h"
#include "products/product_names.h"

namespace pixelsalvager::batch {
namespace {

bool ends_with(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

/// Longest line of a frame list: a path as long as the system allows (PATH_MAX). A
/// longer line means the file is no list (a FITS image, a binary file, /dev/zero).
constexpr std::size_t kMaxListLine = 4096;

/// The folder as the system finds it: links and ".." followed wherever the folder (or
/// the part of it that exists) exists, so that two spellings of one folder compare equal.
std::filesystem::path identity_of(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::path real = std::filesystem::weakly_canonical(dir, error);
    return error ? dir : real;
}

/// "frame 3 'a/b_bcd.fits'", the name escaped.
std::string frame_text(std::size_t k, const std::string& path) {
    return "frame " + std::to_string(k + 1) + " '" + printable(path) + "'";
}

bool read_count(const std::string& text, std::size_t& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

Shard parse_shard(const std::string& text) {
    const std::size_t slash = text.find('/');
    Shard shard;
    if (slash == std::string::npos || !read_count(text.substr(0, slash), shard.index) ||
        !read_count(text.substr(slash + 1), shard.count))
        throw std::invalid_argument("--shard wants K/N with whole numbers, not '" + text + "'");
    if (shard.count == 0 || shard.index >= shard.count)
        throw std::invalid_argument("--shard " + text + ": K must be at least 0 and below N");
    return shard;
}

std::vector<std::string> read_frame_list(std::istream& in) {
    std::vector<std::string> paths;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        paths.push_back(line);
    }
    return paths;
}

std::vector<std::string> read_frame_list_file(const std::string& path) {
    const int fd = path == "-" ? ::dup(0) : open_regular_file(path, "the frame list");
    if (fd < 0) throw InputError("cannot read the frame list from standard input");
    const std::string name = path == "-" ? "the frame list on standard input" : path;
    BoundedLineReader in(fd, kMaxListLine);
    std::string text, line;
    int number = 0;
    for (;;) {
        const BoundedLineReader::Result result = in.next(line, name);
        if (result == BoundedLineReader::Result::end) break;
        ++number;
        if (result == BoundedLineReader::Result::too_long)
            throw InputError(name + " line " + std::to_string(number) + ": longer than " +
                             std::to_string(kMaxListLine) + " characters (not a frame list?)");
        if (line.find('\0') != std::string::npos)
            throw InputError(name + " line " + std::to_string(number) + ": '" + printable(line) +
                             "' holds a NUL character (not a frame list?)");
        text += line + '\n';
    }
    std::istringstream lines(text);
    std::vector<std::string> paths = read_frame_list(lines);
    if (paths.empty()) throw InputError(name + ": the frame list names no frame");
    return paths;
}

std::string frame_stem(const std::string& file_name) {
    for (const std::string ending : {"_bcd.fits", ".fits"})
        if (ends_with(file_name, ending) && file_name.size() > ending.size())
            return file_name.substr(0, file_name.size() - ending.size());
    return file_name;
}

std::vector<Frame> plan_frames(const std::vector<std::string>& paths,
                               const std::filesystem::path& start_dir,
                               const std::optional<std::filesystem::path>& out_dir) {
    std::vector<Frame> frames;
    frames.reserve(paths.size());
    std::map<std::filesystem::path, std::size_t> folder_owner;
    const std::optional<std::filesystem::path> out =
        out_dir ? std::optional((start_dir / *out_dir).lexically_normal()) : std::nullopt;
    for (std::size_t k = 0; k < paths.size(); ++k) {
        Frame frame;
        frame.position = k;
        frame.path = paths[k];
        frame.source = (start_dir / paths[k]).lexically_normal();
        frame.file_name = frame.source.filename().string();
        if (frame.file_name.empty() || frame.file_name == "." || frame.file_name == "..")
            throw std::invalid_argument(frame_text(k, paths[k]) +
                                        " names a folder, not a BCD image");
        // The name becomes line 1 of the run's parameter file and a row of the record:
        // a line end would split both, a blank at either end is lost by both readers.
        if (has_control_bytes(paths[k]))
            throw std::invalid_argument(frame_text(k, paths[k]) + " holds a control character");
        if (paths[k].front() == ' ' || paths[k].back() == ' ' || paths[k].front() == '\t' ||
            paths[k].back() == '\t')
            throw std::invalid_argument(frame_text(k, paths[k]) + " starts or ends with a blank");
        frame.stem = frame_stem(frame.file_name);
        // The output folder is STEM: "." or ".." would be the frame's folder or its parent.
        if (frame.stem.empty() || frame.stem == "." || frame.stem == "..")
            throw std::invalid_argument(frame_text(k, paths[k]) + " gives the output folder '" +
                                        frame.stem + "', which is no folder of its own");
        frame.work_dir = (out ? *out : frame.source.parent_path()) / frame.stem;
        // The uncertainty image is found the way the run finds it: from the BCD
        // image's name, beside the image.
        frame.unc_file_name = derive_product_names(frame.file_name).unc_file;
        frame.unc_source = frame.source.parent_path() / frame.unc_file_name;
        const auto [owner, fresh] = folder_owner.emplace(frame.work_dir, k);
        if (!fresh)
            throw std::invalid_argument(frame_text(owner->second, paths[owner->second]) + " and " +
                                        frame_text(k, paths[k]) +
                                        " would share the output folder " +
                                        printable(frame.work_dir.string()));
        frames.push_back(std::move(frame));
    }
    // The batch links each frame into its output folder, cleans that folder and writes
    // products there: a frame (or its uncertainty image, beside it) that lies in any
    // frame's output folder could be replaced or removed. Compared as the system finds
    // the folders, so that no spelling of a path slips by.
    std::map<std::filesystem::path, std::size_t> folder_of_frame;
    for (const Frame& frame : frames)
        folder_of_frame.emplace(identity_of(frame.work_dir), frame.position);
    for (const Frame& frame : frames) {
        const auto owner = folder_of_frame.find(identity_of(frame.source.parent_path()));
        if (owner == folder_of_frame.end()) continue;
        const Frame& other = frames[owner->second];
        throw std::invalid_argument(
            frame_text(frame.position, frame.path) + " and its uncertainty image lie in " +
            (other.position == frame.position
                 ? "its own output folder "
                 : "the output folder of " + frame_text(other.position, other.path) + ", ") +
            printable(other.work_dir.string()) +
            ", where the batch writes: move the frames or choose another --out");
    }
    return frames;
}

}  // namespace pixelsalvager::batch
