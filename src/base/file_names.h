#pragma once
// File names as the run handles them: the ".fits" ending, names joined from a prefix
// and a name, and whether a file of a name exists. Names are cut to kPathWidth, the
// width of the parameter file's path entries, so a name means the same file wherever
// it is used.

#include <string>
#include <string_view>

namespace pixelsalvager {

/// The ending of FITS file names.
inline constexpr std::string_view kFitsSuffix = ".fits";

/// True when `name` ends in ".fits" (lower case only: "A.FITS" does not).
bool has_fits_suffix(std::string_view name);

/// `name` with ".fits" appended (and the result cut to kPathWidth) when it lacks the
/// ending; otherwise `name` as it is.
std::string with_fits_suffix(std::string_view name);

/// `prefix` followed by `name` (a directory prefix and a file name, or a base name and
/// an ending), cut to kPathWidth.
std::string joined_name(std::string_view prefix, std::string_view name);

/// True when something of that name exists (a file, a directory, or the target of a
/// link). An empty name and a name holding a NUL character name nothing: read up to
/// the NUL it would name another file.
bool file_exists(std::string_view name);

}  // namespace pixelsalvager
