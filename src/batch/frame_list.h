#pragma once
// The frames of a batch: the list as the user gave it, each frame's name parts and
// output folder, and the share of the list one process takes (its shard).

#include <cstddef>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace pixelsalvager::batch {

/// One frame of the batch and where its run works.
struct Frame {
    std::size_t position = 0;          ///< 0-based position in the whole list
    std::string path;                  ///< as given (relative to the batch's start folder)
    std::filesystem::path source;      ///< absolute path of the BCD image
    std::string file_name;             ///< the BCD image's file name
    std::string stem;                  ///< file name without "_bcd.fits" (or ".fits")
    std::filesystem::path work_dir;    ///< absolute output folder of this frame's run
    std::filesystem::path unc_source;  ///< absolute path of its uncertainty image
    std::string unc_file_name;         ///< the uncertainty image's file name
};

/// Every K-th frame of the list counted from K modulo N: N processes given 0/N ...
/// (N-1)/N take every frame exactly once without speaking to each other.
struct Shard {
    std::size_t index = 0;
    std::size_t count = 1;
    bool takes(std::size_t position) const { return position % count == index; }
    std::string text() const { return std::to_string(index) + "/" + std::to_string(count); }
};

/// Reads "K/N" (0 <= K < N). Throws std::invalid_argument with the reason.
Shard parse_shard(const std::string& text);

/// The frame paths of a list: one a line, a trailing CR dropped, blank lines skipped.
/// `source_name` names the list in error messages.
std::vector<std::string> read_frame_list(std::istream& in);

/// The frame paths of the list file `path` ("-": standard input), as read_frame_list
/// reads them. Throws InputError naming the file (and the line) when it is not a
/// regular file, holds a line longer than a path can be or a NUL character, or names
/// no frame at all.
std::vector<std::string> read_frame_list_file(const std::string& path);

/// The frame's file name without "_bcd.fits"; a name without that ending loses only
/// ".fits" (and a name without that keeps its whole self).
std::string frame_stem(const std::string& file_name);

/// Places every frame: its absolute source path (relative paths taken from
/// `start_dir`), its name parts and its output folder, `out_dir`/STEM, or
/// FRAME_FOLDER/STEM beside the frame when no `out_dir` is given. Throws
/// std::invalid_argument when two frames would share an output folder (the same frame
/// listed twice, or two frames of one name from different folders): their runs would
/// overwrite each other's products; when a frame lies in an output folder (its own or
/// another frame's), where the batch links, cleans and writes; when a frame's name
/// holds a control character or starts or ends with a blank; and when its stem is
/// empty, "." or "..". Names in the messages are escaped (see printable).
std::vector<Frame> plan_frames(const std::vector<std::string>& paths,
                               const std::filesystem::path& start_dir,
                               const std::optional<std::filesystem::path>& out_dir);

}  // namespace pixelsalvager::batch
