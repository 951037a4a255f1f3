#pragma once
// The batch's template parameter file, turned into one parameter file per frame.
//
// Each run works in its frame's own output folder, so every name in the file that
// the run resolves from its working folder must be rewritten: line 1 becomes the
// frame (a link to it in the output folder, so the products land there), and the
// user table (line 2), the star list (line 15), the PSF prefix (line 19) and the
// colour-correction prefix (line 20) are taken from the folder the batch started in.

#include <filesystem>
#include <string>
#include <vector>

#include "batch/frame_list.h"

namespace pixelsalvager::batch {

/// What a frame's parameter file needs: its lines, or why it cannot be written.
struct FrameParameters {
    std::string text;   ///< the file's content (empty when `error` is set)
    std::string error;  ///< why the frame cannot run (a name too long for its line)
    /// The run's options beside the parameter file: "--stars" and the star list of line
    /// 15 when it is read as downloaded, then --columns and --blank-value when given.
    std::vector<std::string> arguments;

    /// What the frame's stamp holds for a run with these parameters: the text, and the
    /// options (when there are any) on a line of their own, so that a complete run
    /// counts only when it was started with both.
    std::string stamp() const;
};

class ParameterTemplate {
public:
    /// Reads the template. Throws InputError naming the file when it cannot be read or
    /// holds fewer than the 27 lines every parameter file has.
    static ParameterTemplate read(const std::string& path);
    /// The template of a keyword file (--config): its entries and the defaults of the
    /// others; when the file leaves out sat_kmag, each frame takes its channel's default
    /// (the frame's CHNLNUM, as a single run of the named form does). Throws InputError
    /// as the run's keyword reader does.
    static ParameterTemplate from_config(const std::string& path);
    /// A template from its lines (the first 27 at least).
    explicit ParameterTemplate(std::vector<std::string> lines) : lines_(std::move(lines)) {}

    /// Every run reads `stars` (a path, "{stem}" standing for each frame's stem; it takes
    /// the place of line 15) as the single run's --stars reads it: the table as
    /// downloaded, its header after any number of "\" lines, IPAC, CSV or ECSV.
    void use_star_table(const std::string& stars);
    /// The star list of line 15 read as downloaded (a keyword file's stars entry).
    void read_stars_as_downloaded() { stars_as_downloaded_ = true; }
    /// Options every run is given as they are: --columns MAP, --blank-value nan|-inf.
    void add_run_options(const std::vector<std::string>& options);

    /// The template's lines, each with its newline.
    std::string text() const;

    /// The parameter file of `frame`: line 1 is the frame's file name (the run finds
    /// the image through a link of that name in its output folder); "{stem}" in line 15
    /// becomes the frame's stem; lines 2, 15, 19 and 20 (unless "null") are resolved
    /// from `start_dir` and written as seen from the frame's output folder, absolute or
    /// relative, whichever is shorter. Every other line is copied as it is.
    FrameParameters for_frame(const Frame& frame, const std::filesystem::path& start_dir) const;

private:
    std::vector<std::string> lines_;
    bool sat_kmag_by_channel_ = false;  ///< line 17 from each frame's CHNLNUM
    bool stars_as_downloaded_ = false;  ///< line 15 given to each run as --stars
    std::vector<std::string> run_options_;
};

/// A path or a name prefix ("psf/" or "psf/irac_") given relative to `start_dir`, as
/// the run working in `work_dir` must see it: absolute, or relative to `work_dir`,
/// whichever is shorter. The text after the last "/" is kept as it is, so a prefix
/// still joins with the names after it.
std::string resolved_prefix(const std::string& prefix, const std::filesystem::path& start_dir,
                            const std::filesystem::path& work_dir);

}  // namespace pixelsalvager::batch
