#pragma once
// Widths of the fixed text fields shared by every stage: the parameter file's entries,
// the names derived from them and the names the FITS reader completes are all held
// cut to these widths, so a name means the same file wherever it is used.

#include <cstddef>

namespace pixelsalvager {

inline constexpr std::size_t kPathWidth = 152;  ///< image, star list and directory paths
inline constexpr std::size_t kNameWidth = 72;   ///< user table and PSF file names
inline constexpr std::size_t kSwitchWidth = 4;  ///< the verbose switch

/// Longest parameter line read (by the run and by the batch's template), far above the
/// widest field: a longer line means the file is not a parameter file (a binary file,
/// /dev/zero).
inline constexpr std::size_t kMaxParameterLine = 4096;

}  // namespace pixelsalvager
