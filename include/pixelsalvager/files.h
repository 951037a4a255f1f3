#pragma once
// The library's edges: the repair's inputs read from the files the command line reads.
// Each reader checks its file as the command line does and throws InputError with the
// command line's message (naming the file, and the line where there is one).

#include <optional>
#include <string>
#include <vector>

#include "pixelsalvager/repair.h"

namespace pixelsalvager::api {

/// The primary image of the FITS file `path`: its size, its pixels as the command line
/// reads them (undefined pixels, NaN and +-Inf, as -999) and its header cards (END
/// left out). `name` of the frame is `path`. Throws InputError when it cannot be read
/// or is larger than 4096 x 4096 pixels.
Frame read_frame(const std::string& path);

/// Reads the uncertainty image `path` into `frame.uncertainty`. Throws InputError when
/// it cannot be read or its size is not the frame's.
void read_uncertainty(const std::string& path, Frame& frame);

/// The PSF image of the FITS file `path` (pixels and header cards), with
/// `oversampling` PSF pixels per image pixel (none: the settings' psf_scale).
Psf read_psf(const std::string& path, std::optional<float> oversampling = {});

/// The stars of a star table as downloaded (IPAC with any preamble, CSV or ECSV,
/// columns found by name as the command line's --stars finds them; `column_map` as its
/// --columns, "ra=RAJ2000,dec=DEJ2000,j_m=Jmag,k_m=Kmag", empty for the 2MASS names).
/// Every row with a K magnitude, in table order; a null J is an absent j_mag.
std::vector<Star> read_stars(const std::string& path, const std::string& column_map = "");

/// The settings of a keyword file ("name = value" a line, the command line's
/// --config), each with its file and line as origin.
Settings settings_from_config(const std::string& path);

/// The settings of a positional parameter file (27 or 28 lines), every entry set.
Settings settings_from_parameter_file(const std::string& path);

}  // namespace pixelsalvager::api
