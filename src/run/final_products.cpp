// The run's last steps, after the star loop, in this order:
//   1. the working image packed row by row with the blank rule;
//   2-4. (verbose) the console banner of the write and the log's list of products;
//   5. the repaired image, with the BCD image's header;
//   6. the repaired uncertainty image, when the run has one;
//   7. (verbose) the log put in place, then copied: the copy is made from the
//      complete log, never from a log still being written;
//   8. (verbose) the photometry table put in place and the run summary row appended;
//   9-10. the closing console lines: where the log and photometry went, and the two
//      "display" hints for viewing the input and the repaired image;
//   11. the modified-pixel table put in place.
// Tables and the log are put in place here only, when the run has come this far, so
// a run stopped by bad input never leaves them half-written.

#include "run/final_products.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/errors.h"
#include "base/product_names.h"
#include "base/temporary_file.h"
#include "fits/image_writer.h"
#include "products/run_summary.h"

namespace pixelsalvager {
namespace {

constexpr const char* kAsteriskLine = "****************************************";

/// writeimage's image kinds: the final images keep the BCD image's size.
constexpr int kRepairedImageKind = 1;
constexpr int kRepairedUncertaintyKind = 2;

/// Appends `row` to the run summary table and closes the table. The row is written
/// in one piece and flushed before the table is closed.
void append_summary_row(AppendFile& table, const std::string& row) {
    if (!table) throw OutputError(std::string(kSummaryTableName) + ": the table is not open");
    const std::string line = row + "\n";
    const bool written = std::fwrite(line.data(), 1, line.size(), table.get()) == line.size() &&
                         std::fflush(table.get()) == 0;
    const int write_errno = errno;
    const bool closed = std::fclose(table.release()) == 0;
    if (!written || !closed)
        throw OutputError(std::string(kSummaryTableName) + ": cannot append the run summary row (" +
                          std::strerror(written ? errno : write_errno) + ")");
}

}  // namespace

void pack_final_image(const ImagePlane& plane, int nx, int ny, std::vector<float>& scratch) {
    if (nx > kPlaneDim || ny > kPlaneDim)
        throw std::length_error("pack_final_image: " + std::to_string(nx) + " x " +
                                std::to_string(ny) + " pixels exceed the image plane");
    if (nx < 1 || ny < 1) return;
    const std::size_t npixels = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    if (scratch.size() < npixels) scratch.resize(npixels);
    std::size_t k = 0;
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) scratch[k++] = final_pixel_value(plane(i, j));
}

void copy_file_whole(const std::string& from, const std::string& to) {
    TemporaryFile temporary{std::filesystem::path(to)};
    // Without overwrite, copy_file creates its target exclusively: it never writes
    // through a file or a link that appeared under the reserved name.
    std::error_code error;
    std::filesystem::copy_file(from, temporary.path(), std::filesystem::copy_options::none, error);
    if (error) throw OutputError(to + ": cannot copy " + from + " (" + error.message() + ")");
    temporary.commit();
}

void write_final_products(StartupResult& run, const ImageSetup& image, WorkPlanes& planes,
                          const RunCounters& counters, Messages& messages,
                          ProductFailures& failures) {
    const bool verbose = run.flags.verbose;
    const ProductNames& names = run.names;
    const std::string& bcd_file = run.params.bcd_file;
    const int nx = image.image_nx;
    const int ny = image.image_ny;

    pack_final_image(planes.image, nx, ny, planes.scratch);
    if (verbose) {
        messages.console("");
        messages.log("");
        messages.console(kAsteriskLine);
        messages.console("** writing to disk improved BCD image **");
    }
    const std::string fixed_file = names.fixed_base + ".fits";
    if (verbose) {
        messages.console("improved BCD: " + fixed_file);
        messages.log("");
        messages.log("modified BCD: " + fixed_file);
        messages.log("photometry: " + names.phot_table_file);
        messages.log("modified pixel map: " + names.modpix_file);
        messages.log("log: " + names.phot_log_file);
        messages.console(kAsteriskLine);
    }

    // writeimage renames the finished file over an existing one, so an earlier run's
    // image is replaced whole and survives a write that fails.
    failures.attempt(fixed_file, [&] {
        writeimage(nx, ny, planes.scratch, bcd_file, fixed_file, kRepairedImageKind);
    });
    if (run.flags.unc_present) {
        pack_final_image(planes.unc_image, nx, ny, planes.scratch);
        failures.attempt(names.unc_fixed_file, [&] {
            writeimage(nx, ny, planes.scratch, bcd_file, names.unc_fixed_file,
                       kRepairedUncertaintyKind);
        });
    }

    if (verbose) {
        // Nothing is logged from here on: the log is complete before it is copied.
        // Without it in place there is nothing to copy; an earlier run's log under
        // that name must not be copied in its stead.
        if (failures.attempt(kLogName, [&] { messages.commit_log(); }))
            failures.attempt(names.phot_log_file,
                             [&] { copy_file_whole(kLogName, names.phot_log_file); });
        else
            failures.report(names.phot_log_file + ": not written: there is no complete " +
                            kLogName + " to copy");

        if (run.phot_table)
            failures.attempt(names.phot_table_file, [&] { run.phot_table->commit(); });
        const std::string row =
            summary_row(counters.n_repaired, counters.n_modified,
                        {bcd_file, names.phot_log_file, names.phot_table_file, names.fixed_base});
        failures.attempt(kSummaryTableName, [&] { append_summary_row(run.summary_table, row); });

        messages.console("");
        messages.console("see the log file: " + names.phot_log_file);
        messages.console("see the phot file: " + names.phot_table_file);
    }

    // Hints for viewing the input and the repaired image side by side; no viewer is
    // started.
    messages.console("");
    messages.console(display_line(names.bcd_base, 1));
    messages.console(display_line(names.fixed_base, 2));

    failures.attempt(names.modpix_file, [&] { run.modpix_table.commit(); });
    messages.console_stream().flush();
}

}  // namespace pixelsalvager
