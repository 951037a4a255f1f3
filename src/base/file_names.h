#pragma once
// File names as the run handles them: the ".fits" ending, names joined from a prefix
// and a name, and whether a file of a name exists. Names are cut to kPathWidth, the
// width of the parameter file's path entries, so a name means the same file wherever
// it is used.

#include <cstddef>
#include <string>
#include <string_view>

namespace pixelsalvager {

/// The ending of FITS file names.
inline constexpr std::string_view kFitsSuffix = ".fits";

/// The ending of gzip-compressed FITS file names (CFITSIO reads such files).
inline constexpr std::string_view kGzipFitsSuffix = ".fits.gz";

/// True when `name` ends in ".fits" or ".fits.gz" (lower case only: "A.FITS" does not).
bool has_fits_suffix(std::string_view name);

/// Characters of the FITS ending of `name`: 8 for ".fits.gz", 5 for ".fits", else 0.
std::size_t fits_suffix_length(std::string_view name);

/// `name` with ".fits" appended (and the result cut to kPathWidth) when it has neither
/// FITS ending; otherwise `name` as it is.
std::string with_fits_suffix(std::string_view name);

/// `prefix` followed by `name` (a directory prefix and a file name, or a base name and
/// an ending), cut to kPathWidth.
std::string joined_name(std::string_view prefix, std::string_view name);

/// True when something of that name exists (a file, a directory, or the target of a
/// link). An empty name and a name holding a NUL character name nothing: read up to
/// the NUL it would name another file.
bool file_exists(std::string_view name);

}  // namespace pixelsalvager
