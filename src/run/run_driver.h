#pragma once
// The run driver: one pass over one image, its phases called in order.

#include <ostream>
#include <string>

#include "products/product_names.h"
#include "run/run_counters.h"
#include "run/run_options.h"

namespace pixelsalvager {

/// Exit status of a run stopped by an input it cannot use (InputError), or by an
/// error that is neither an input's nor a product's (out of memory).
inline constexpr int kStatusRunStopped = 1;
/// Exit status of a run that could not write some product: the run went on and wrote
/// the others, or (OutputError) it could not go on without it.
inline constexpr int kStatusProductNotWritten = 2;

/// Runs the repair driven by the parameter file `param_path` (empty: none was given),
/// reporting on `console`. Returns the exit status: 0 when every product is in place,
/// kStatusProductNotWritten (2) when some product could not be written (each told on
/// `errors`, one line per product, while the run wrote all the others). Throws
/// InputError or OutputError for errors that stop the run (a table or the log that
/// cannot be started).
/// `options` are those given after the parameter file (none by default); the record
/// and the report they name are written after all the other products.
int run_pixelsalvager(const std::string& param_path, bool have_param, std::ostream& console,
                      std::ostream& errors, const RunOptions& options = {});

/// Runs what the command line asks: with --write-config, writes the keyword file of
/// the entries (from the defaults, a positional parameter file given, --config and the
/// settings) and stops; otherwise the repair, of a positional parameter file as it
/// always ran, or of the named form's entries. The two are told apart by content: a
/// FITS image (it starts "SIMPLE  =", or is gzip-compressed) is the frame of the named
/// form, any other file a parameter file. Returns the exit status as
/// run_pixelsalvager does; throws what it throws.
int run_command_line(RunOptions options, std::ostream& console, std::ostream& errors);

/// A quiet run's last console line, with a labelled console: the stars repaired, the
/// pixels modified and the products written (the repaired uncertainty image when
/// `unc_present`), e.g. "2 stars repaired, 57 pixels modified; products:
/// r1_bcd_SatFixed.fits, r1_bunc_SatFixed.fits, r1_bcd.modpix.tbl".
std::string quiet_summary(const ProductNames& names, bool unc_present, const RunCounters& counters,
                          const RunOptions& options);

/// The text of `--help`.
std::string usage_text();

}  // namespace pixelsalvager
