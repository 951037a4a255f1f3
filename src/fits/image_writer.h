#pragma once
// Writing 32-bit float images that carry the BCD image's header, and the small file
// housekeeping around it.

#include <string>
#include <vector>

#include "base/temporary_file.h"

namespace pixelsalvager {

/// Writes nx * ny packed values (row after row) to `file_name` (used trimmed) with
/// the header cards of `template_file` copied in order, plus the COMMENT card naming
/// the repair. `image_kind` 0 (an image smaller than the template, such as a star's
/// residual cut-out) sets NAXIS1/NAXIS2 to nx/ny with the comment "array size"; any
/// other kind keeps the template's NAXISn. The file is written to a temporary name in
/// the same directory and renamed over `file_name` only once complete, so a failed
/// write never destroys an existing file or leaves a half-written one behind.
/// Throws OutputError (or InputError for an unreadable template) on failure.
void writeimage(int nx, int ny, const std::vector<float>& pixels, const std::string& template_file,
                const std::string& file_name, int image_kind);

/// Writes the image as writeimage does, but stops short of the rename: the complete
/// file is left under its temporary name, and the caller puts it in place with
/// commit() (or drops it, which removes it). A run that writes several products
/// writes them all first and renames them only once every one is complete.
TemporaryFile write_image_file(int nx, int ny, const std::vector<float>& pixels,
                               const std::string& template_file, const std::string& file_name,
                               int image_kind);

/// What a cut-out's header says beside the frame's cards it copies.
struct CutoutHeader {
    /// The frame's column and row of the cut-out's pixel (1, 1); either may lie off the
    /// frame (below 1) for a cut-out at its edge.
    int first_col = 1;
    int first_row = 1;
    std::string bunit;          ///< BUNIT of the pixels; "" for a dimensionless ratio
    std::string bunit_comment;  ///< its comment
    /// COMMENT cards saying what the pixels are (e.g. which ones hold no measurement).
    std::vector<std::string> comments;
};

/// Writes a cut-out of the template's frame as write_image_file does with image kind
/// 0, and makes its header describe the cut-out: every pixel keeps its sky position
/// (CRPIX1/CRPIX2 and those of the alternate WCSs A ... Z shifted by the cut-out's
/// origin; SIP polynomials, taken about CRPIX, stay valid as they are), LTV1/LTV2 map
/// its pixels back to the frame's (IRAF's physical coordinates, which ds9 shows), and
/// BUNIT and the COMMENT cards come from `header`.
TemporaryFile write_cutout_file(int nx, int ny, const std::vector<float>& pixels,
                                const std::string& template_file, const std::string& file_name,
                                const CutoutHeader& header);

/// Adds a HISTORY card for each of `cards` (texts of at most 72 characters, see
/// history_cards) at the end of the header of the FITS file at `path`, an image this
/// run has written under a temporary name; `name` is the product's name for errors.
/// Checksums the file carries are made afresh. Throws OutputError on failure.
void add_history_cards(const std::string& path, const std::string& name,
                       const std::vector<std::string>& cards);

/// Removes `file_name` (trimmed) if it exists, unless `status` > 0 on entry; leaves
/// `status` at 0. A missing file or a failed removal is not an error; a name holding a
/// NUL character names no file.
void deletefile(const std::string& file_name, int& status);

/// Tells whether `file_name` exists; removes it when it does and `remove_flag` is set.
/// A name holding a NUL character names no file.
bool faccess(const std::string& file_name, bool remove_flag);

}  // namespace pixelsalvager
