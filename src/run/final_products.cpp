// The run's last steps, after the star loop, in this order:
//   1. the working image packed row by row with the blank rule (blank pixels NaN,
//      or negative infinity when asked);
//   2-4. (verbose) the console banner of the write and the log's list of products;
//   5. the repaired image, with the BCD image's header;
//   6. the repaired uncertainty image, when the run has one;
//   7. (verbose) the log closed, then copied: the copy is made from the complete log,
//      never from a log still being written;
//   8. (verbose) the photometry table closed;
//   9-10. the closing console lines: where the log and photometry went, and the two
//      "display" hints for viewing the input and the repaired image;
//   11. the modified-pixel table closed;
//   12. every product renamed into place, the stars' own tables and residual images
//       (written during the star loop) first, all of them or (on any failure of the
//       frame's products) none;
//   13. (verbose) the run summary row appended.
// Steps 5 to 11 write temporary files only, so a run stopped by bad input or a full
// disk never leaves a product half-written or some products replaced and others not.

#include "run/final_products.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/provenance.h"
#include "base/shared_table.h"
#include "base/temporary_file.h"
#include "fits/image_writer.h"
#include "products/product_names.h"
#include "products/run_summary.h"
#include "products/source_table.h"

namespace pixelsalvager {
namespace {

constexpr const char* kAsteriskLine = "****************************************";

/// writeimage's image kinds: the final images keep the BCD image's size.
constexpr int kRepairedImageKind = 1;
constexpr int kRepairedUncertaintyKind = 2;

/// Why `target` cannot be replaced by a rename, or "" when it can. The temporary file
/// beside it was created, so its directory takes new files; what remains is a
/// directory in the product's place, which no rename replaces.
std::string target_problem(const std::string& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return "";
    if (S_ISDIR(st.st_mode)) return target + ": is a directory, not replaced by the product";
    return "";
}

}  // namespace

std::string program_version() {
    return std::string(PIXELSALVAGER_VERSION) + " (" + kVersionText + ")";
}

std::vector<std::string> run_provenance(const StartupResult& run, const std::string& date,
                                        const RunCounters& counters) {
    Provenance provenance;
    provenance.program = "pixelsalvager";
    provenance.version = program_version();
    provenance.date = date;
    provenance.settings = named_settings(run.params);
    // The star table read is --stars's when given, not line 15's.
    if (!run.stars_file.empty())
        for (auto& [name, value] : provenance.settings)
            if (name == "stars") value = run.stars_file;
    const ColumnMapping& columns = run.star_columns;
    const ColumnMapping plain;
    if (columns.ra != plain.ra || columns.dec != plain.dec || columns.j_m != plain.j_m ||
        columns.k_m != plain.k_m)
        provenance.settings.emplace_back("columns", "ra=" + columns.ra + ",dec=" + columns.dec +
                                                        ",j_m=" + columns.j_m +
                                                        ",k_m=" + columns.k_m);
    provenance.settings.emplace_back("blank_value", std::isnan(run.blank_value) ? "nan" : "-inf");
    provenance.stars_repaired = counters.n_repaired;
    provenance.pixels_modified = counters.n_modified;
    return provenance_lines(provenance);
}

void pack_final_image(const ImagePlane& plane, int nx, int ny, float blank_value,
                      std::vector<float>& scratch) {
    if (nx > kPlaneDim || ny > kPlaneDim)
        throw std::length_error("pack_final_image: " + std::to_string(nx) + " x " +
                                std::to_string(ny) + " pixels exceed the image plane");
    if (nx < 1 || ny < 1) return;
    const std::size_t npixels = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    if (scratch.size() < npixels) scratch.resize(npixels);
    std::size_t k = 0;
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) scratch[k++] = final_pixel_value(plane(i, j), blank_value);
}

void copy_file_whole(const std::string& from, const std::string& to) {
    copy_to_temporary(from, to).commit();
}

TemporaryFile copy_to_temporary(const std::string& from, const std::string& to) {
    TemporaryFile temporary{std::filesystem::path(to)};
    // Without overwrite, copy_file creates its target exclusively: it never writes
    // through a file or a link that appeared under the reserved name.
    std::error_code error;
    std::filesystem::copy_file(from, temporary.path(), std::filesystem::copy_options::none, error);
    if (error) throw OutputError(to + ": cannot copy " + from + " (" + error.message() + ")");
    return temporary;
}

void write_final_products(StartupResult& run, const ImageSetup& image, WorkPlanes& planes,
                          const RunCounters& counters, const std::vector<std::string>& provenance,
                          Messages& messages, ProductFailures& failures,
                          std::vector<TemporaryFile> star_products) {
    const bool verbose = run.flags.verbose;
    const int failures_before = failures.count();
    const ProductNames& names = run.names;
    const std::string& bcd_file = run.params.bcd_file;
    const int nx = image.image_nx;
    const int ny = image.image_ny;

    pack_final_image(planes.image, nx, ny, run.blank_value, planes.scratch);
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

    // Every product is written in full under a temporary name first; only when all of
    // them are complete, and every name they go to can take them, are they renamed into
    // place. A failure therefore replaces no product of an earlier run, rather than
    // leaving some replaced and some not.
    // The counts are known only now, so the images get their HISTORY cards here: the
    // residual images, written during the star loop, too.
    const std::vector<std::string> history = history_cards(provenance);
    std::vector<TemporaryFile> pending;
    failures.attempt(fixed_file, [&] {
        pending.push_back(
            write_image_file(nx, ny, planes.scratch, bcd_file, fixed_file, kRepairedImageKind));
        add_history_cards(pending.back().path(), fixed_file, history);
    });
    if (run.flags.unc_present) {
        pack_final_image(planes.unc_image, nx, ny, run.blank_value, planes.scratch);
        failures.attempt(names.unc_fixed_file, [&] {
            pending.push_back(write_image_file(nx, ny, planes.scratch, bcd_file,
                                               names.unc_fixed_file, kRepairedUncertaintyKind));
            add_history_cards(pending.back().path(), names.unc_fixed_file, history);
        });
    }

    if (verbose) {
        // Nothing is logged from here on: the log is complete before it is copied, and
        // the copy is made from this run's complete log, never from an earlier run's.
        if (failures.attempt(names.log_file, [&] { pending.push_back(messages.finish_log()); })) {
            const std::string log_written = pending.back().path().string();
            failures.attempt(names.phot_log_file, [&] {
                pending.push_back(copy_to_temporary(log_written, names.phot_log_file));
            });
        } else {
            failures.report(names.phot_log_file + ": not written: there is no complete " +
                            names.log_file + " to copy");
        }
        if (run.phot_table)
            failures.attempt(names.phot_table_file,
                             [&] { pending.push_back(run.phot_table->finish()); });

        messages.console("");
        messages.console("see the log file: " + names.phot_log_file);
        messages.console("see the phot file: " + names.phot_table_file);
    }

    // Hints for viewing the input and the repaired image side by side; no viewer is
    // started.
    messages.console("");
    messages.console(display_line(names.bcd_base, 1));
    messages.console(display_line(names.fixed_base, 2));

    failures.attempt(names.modpix_file, [&] { pending.push_back(run.modpix_table.finish()); });

    // The star loop's own products (a star's table or residual image) that could not
    // be written are counted too, but do not hold back the run's products.
    if (failures.count() == failures_before) {
        for (const TemporaryFile& product : pending)
            if (const std::string problem = target_problem(product.target().string());
                !problem.empty())
                failures.report(problem);
    }
    if (failures.count() > failures_before) {
        // Dropping the temporary files removes them.
        pending.clear();
        star_products.clear();
        failures.report(
            "pixelsalvager: no product was put in place; those of an earlier run are unchanged");
        messages.console_stream().flush();
        return;
    }

    // A star's own product whose name cannot take it is told and left out, like one
    // that could not be written: the other products go in place.
    std::erase_if(star_products, [&](const TemporaryFile& product) {
        const std::string problem = target_problem(product.target().string());
        if (!problem.empty()) failures.report(problem);
        return !problem.empty();
    });
    for (TemporaryFile& product : star_products) {
        const std::string name = product.target().string();
        failures.attempt(name, [&] {
            if (name.ends_with(kResidualImageSuffix))
                add_history_cards(product.path(), name, history);
            product.commit();
        });
    }
    const int failures_before_frame = failures.count();
    for (TemporaryFile& product : pending) {
        const std::string name = product.target().string();
        failures.attempt(name, [&] { product.commit(); });
    }

    // The row records products that are in place; it is appended under the table's
    // lock so that runs finishing together never mix their rows.
    if (verbose && failures.count() == failures_before_frame) {
        const std::string row =
            summary_row(counters.n_repaired, counters.n_modified,
                        {bcd_file, names.phot_log_file, names.phot_table_file, names.fixed_base});
        failures.attempt(names.summary_table_file, [&] {
            append_to_shared_table(names.summary_table_file, summary_table_header(), row + "\n");
        });
    }
    messages.console_stream().flush();
}

}  // namespace pixelsalvager
