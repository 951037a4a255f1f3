#pragma once
// The run driver: one pass over one image, its phases called in order.

#include <ostream>
#include <string>

namespace pixelsalvager {

/// Runs the repair driven by the parameter file `param_path` (empty: none was given),
/// reporting on `console`. Returns the exit status: 0 when every product is in place,
/// kStatusProductNotWritten (2) when some product could not be written (each told on
/// `errors`, one line per product, while the run wrote all the others). Throws
/// InputError or OutputError for errors that stop the run.
int run_pixelsalvager(const std::string& param_path, bool have_param, std::ostream& console,
                      std::ostream& errors);

/// The text of `--help`.
std::string usage_text();

}  // namespace pixelsalvager
