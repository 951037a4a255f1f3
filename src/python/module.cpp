// The extension module pixelsalvager._core: the library's C++ API as Python sees it.
// The package around it (python/pixelsalvager) turns numpy arrays and astropy objects
// into these calls' plain lists and buffers and back; this file holds no astronomy.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/command_line.h"
#include "base/errors.h"
#include "base/named_parameters.h"
#include "base/parameters.h"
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
