#pragma once
// The run driver: one pass over one image, its phases called in order.

#include <ostream>
#include <string>

namespace pixelsalvager {

/// Runs the repair driven by the parameter file `param_path` (empty: none was given),
/// reporting on `console`. Returns the exit status; throws InputError or OutputError
/// for errors that stop the run.
int run_pixelsalvager(const std::string& param_path, bool have_param, std::ostream& console);

/// The text of `--help`.
std::string usage_text();

}  // namespace pixelsalvager
