#include "batch/frame_list.h"

#include <charconv>
#include <map>
#include <stdexcept>

#include "base/product_names.h"

namespace pixelsalvager::batch {
namespace {

bool ends_with(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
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
            throw std::invalid_argument("frame " + std::to_string(k + 1) + " '" + paths[k] +
                                        "' names a folder, not a BCD image");
        frame.stem = frame_stem(frame.file_name);
        frame.work_dir = (out ? *out : frame.source.parent_path()) / frame.stem;
        // The uncertainty image is found the way the run finds it: from the BCD
        // image's name, beside the image.
        frame.unc_file_name = derive_product_names(frame.file_name).unc_file;
        frame.unc_source = frame.source.parent_path() / frame.unc_file_name;
        const auto [owner, fresh] = folder_owner.emplace(frame.work_dir, k);
        if (!fresh)
            throw std::invalid_argument("frames " + std::to_string(owner->second + 1) + " '" +
                                        paths[owner->second] + "' and " + std::to_string(k + 1) +
                                        " '" + paths[k] + "' would share the output folder " +
                                        frame.work_dir.string());
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace pixelsalvager::batch
