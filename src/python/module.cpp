// The extension module pixelsalvager._core: the library's C++ API as Python sees it.
// The package around it (python/pixelsalvager) turns numpy arrays and astropy objects
// into these calls' plain lists and buffers and back; this file holds no astronomy.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/command_line.h"
#include "base/errors.h"
#include "base/named_parameters.h"
#include "base/parameters.h"
#include "pixelsalvager/files.h"
#include "pixelsalvager/repair.h"
#include "report/star_record.h"
#include "run/run_driver.h"
#include "run/run_options.h"

namespace py = pybind11;

namespace pixelsalvager {
namespace {

/// A setting as Python passes it: (name, value as text, where it was given).
using SettingTuple = std::tuple<std::string, std::string, std::string>;

std::vector<SettingTuple> as_tuples(const std::vector<NamedSetting>& settings) {
    std::vector<SettingTuple> tuples;
    for (const NamedSetting& s : settings) tuples.emplace_back(s.name, s.value, s.origin);
    return tuples;
}

py::list named_parameter_table() {
    py::list table;
    for (const NamedParameter& p : named_parameters())
        table.append(py::make_tuple(p.name, p.line, p.default_value, p.unit, p.meaning));
    return table;
}

/// A float32 image as numpy hands it over: C order, the machine's byte order (the
/// package converts any other array once before it comes here).
using ImageArray = py::array_t<float, py::array::c_style>;

std::vector<float> pixels_of(const ImageArray& image) {
    return std::vector<float>(image.data(), image.data() + image.size());
}

// A catalogue number as the star-list reader gets it: the reader rounds the table's
// decimal text once to a float. Python hands over the double that text read as; its
// shortest decimal form is the table's text (for any text of up to 15 digits), and
// rounding that once to a float gives the reader's value, where a cast of the double
// would round twice.
float catalogue_float(double value) {
    if (!std::isfinite(value)) return static_cast<float>(value);
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    float f = 0;
    std::from_chars(text, written.ptr, f);
    return f;
}

py::array_t<float> image_array(const std::vector<float>& pixels, int nx, int ny) {
    py::array_t<float> a({ny, nx});
    std::copy(pixels.begin(), pixels.end(), a.mutable_data());
    return a;
}

// The repair of arrays through the library's API. The inputs are copied while the
// interpreter's lock is held; the repair runs without it.
py::dict repair_arrays(const ImageArray& data, const std::optional<ImageArray>& uncertainty,
                       const std::vector<std::string>& header, const std::string& frame_name,
                       const std::vector<double>& ra, const std::vector<double>& dec,
                       const std::vector<double>& j_mag, const std::vector<double>& k_mag,
                       const ImageArray& psf_pixels, const std::vector<std::string>& psf_header,
                       const std::vector<SettingTuple>& settings) {
    api::Frame frame;
    frame.ny = static_cast<int>(data.shape(0));
    frame.nx = static_cast<int>(data.shape(1));
    frame.pixels = pixels_of(data);
    if (uncertainty) frame.uncertainty = pixels_of(*uncertainty);
    frame.header = header;
    frame.name = frame_name;
    std::vector<api::Star> stars;
    for (std::size_t k = 0; k < ra.size(); ++k) {
        api::Star star;
        star.ra_deg = catalogue_float(ra[k]);
        star.dec_deg = catalogue_float(dec[k]);
        if (!std::isnan(j_mag[k])) star.j_mag = catalogue_float(j_mag[k]);
        if (!std::isnan(k_mag[k])) star.k_mag = catalogue_float(k_mag[k]);
        stars.push_back(star);
    }
    api::Psf psf;
    psf.ny = static_cast<int>(psf_pixels.shape(0));
    psf.nx = static_cast<int>(psf_pixels.shape(1));
    psf.pixels = pixels_of(psf_pixels);
    psf.header = psf_header;
    api::Settings chosen;
    for (const auto& [name, value, origin] : settings) chosen.set_from(name, value, origin);

    api::Result result;
    {
        py::gil_scoped_release unlocked;
        result = api::repair(frame, stars, psf, chosen);
    }

    py::dict out;
    out["image"] = image_array(result.image, result.nx, result.ny);
    out["uncertainty"] = result.uncertainty.empty()
                             ? py::object(py::none())
                             : py::object(image_array(result.uncertainty, result.nx, result.ny));
    // The per-star record's text: the package reads it with astropy, which gives the
    // record's columns, units, descriptions and masked values as the command line's
    // --record file has them.
    RunDescription run;
    run.frame = frame_name;
    run.version = PIXELSALVAGER_VERSION;
    std::string record;
    for (const std::string& line : record_lines(run, result.stars)) record += line + "\n";
    out["record"] = record;
    const std::size_t n = result.modified.size();
    py::array_t<int> x(n), y(n);
    py::array_t<float> before(n), after(n);
    for (std::size_t k = 0; k < n; ++k) {
        x.mutable_at(k) = result.modified[k].x;
        y.mutable_at(k) = result.modified[k].y;
        before.mutable_at(k) = result.modified[k].before;
        after.mutable_at(k) = result.modified[k].after;
    }
    out["x"] = x;
    out["y"] = y;
    out["before"] = before;
    out["after"] = after;
    out["cautions"] = result.cautions;
    out["stars_repaired"] = result.stars_repaired;
    out["pixels_modified"] = result.pixels_modified;
    return out;
}

/// What a run of the command line left: its exit status and its console.
struct RunOutcome {
    int status = 0;
    std::string console;  ///< standard output
    std::string errors;   ///< standard error: one line per product not written
};

// The command line's run, in this process: `arguments` as the program's arguments
// (without its name). The work happens without the interpreter's lock, so that
// threads repair frames side by side; the run touches nothing of Python's.
RunOutcome run_arguments(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv{"pixelsalvager"};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    RunOutcome outcome;
    py::gil_scoped_release unlocked;
    RunOptions options = parse_run_options(static_cast<int>(argv.size()), argv.data());
    std::ostringstream console, errors;
    outcome.status = run_command_line(std::move(options), console, errors);
    outcome.console = console.str();
    outcome.errors = errors.str();
    return outcome;
}

}  // namespace
}  // namespace pixelsalvager

PYBIND11_MODULE(_core, m) {
    using namespace pixelsalvager;
    m.doc() = "The C++ core of pixelsalvager; use the functions of the package pixelsalvager.";
    m.attr("__version__") = PIXELSALVAGER_VERSION;

    // The command line prints these messages and stops with status 1 (bad input) or 2
    // (a product not written): Python gets the same message as ValueError or OSError.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const InputError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const OutputError& e) {
            PyErr_SetString(PyExc_OSError, e.what());
        }
    });

    m.def("named_parameters", &named_parameter_table,
          "Every setting as (name, line of the parameter file, IRAC default, unit, meaning).");
    m.def("nearest_name", &nearest_name, py::arg("word"), py::arg("names"),
          "The name among names nearest to word, or '' when none is near.");
    m.def(
        "read_config_file",
        [](const std::string& path) { return as_tuples(read_config_file(path)); }, py::arg("path"),
        "The settings of a keyword file as (name, value, origin).");
    m.def(
        "read_parameter_file",
        [](const std::string& path) {
            return as_tuples(settings_of(read_parameter_file(path), path));
        },
        py::arg("path"), "The settings of a positional parameter file as (name, value, origin).");
    m.def("repair", &repair_arrays, py::arg("data"), py::arg("uncertainty"), py::arg("header"),
          py::arg("frame_name"), py::arg("ra"), py::arg("dec"), py::arg("j_mag"), py::arg("k_mag"),
          py::arg("psf"), py::arg("psf_header"), py::arg("settings"),
          "Repairs a frame held in memory; returns a dict of the result's parts. Raises "
          "ValueError with the command line's message for an input it cannot use.");
    m.def(
        "read_stars",
        [](const std::string& path) {
            std::vector<std::vector<double>> columns(4);
            const double none = std::nan("");
            for (const api::Star& s : api::read_stars(path)) {
                columns[0].push_back(s.ra_deg);
                columns[1].push_back(s.dec_deg);
                columns[2].push_back(s.j_mag ? *s.j_mag : none);
                columns[3].push_back(s.k_mag ? *s.k_mag : none);
            }
            return columns;
        },
        py::arg("path"),
        "The ra, dec, j_m, k_m of a star table's stars as the command line reads them.");
    m.def(
        "read_psf",
        [](const std::string& path) {
            const api::Psf psf = api::read_psf(path);
            return py::make_tuple(image_array(psf.pixels, psf.nx, psf.ny), psf.header);
        },
        py::arg("path"),
        "The pixels and header cards of a PSF image as the command line reads them.");
    m.def(
        "run",
        [](const std::vector<std::string>& arguments) {
            const RunOutcome o = run_arguments(arguments);
            return py::make_tuple(o.status, o.console, o.errors);
        },
        py::arg("arguments"),
        "Runs the command line with arguments; returns (exit status, console, error lines). "
        "Raises ValueError (bad input) or OSError (a product that stops the run).");
}
