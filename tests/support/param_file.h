#pragma once
// Builds parameter files for tests: 27 lines of sensible values, any of which a test
// may replace, and an optional 28th.

#include <map>
#include <optional>
#include <string>

namespace pixelsalvager::testing {

struct ParamFileLayout {
    std::map<int, std::string> lines;   ///< 1-based line number -> replacement text
    std::optional<std::string> line28;  ///< the optional 28th line
    int keep_lines = 27;                ///< write only the first N of the 27 lines
};

inline std::string param_file_text(const ParamFileLayout& layout) {
    static const char* const kDefaults[27] = {
        "r123_bcd.fits",           // 1 BCD image
        "null",                    // 2 user table
        "-v",                      // 3 verbose
        "6.0  aperture radius",    // 4
        "12.0  sky inner radius",  // 5
        "8.0  sky width",          // 6
        "5.0",                     // 7
        "10.0",                    // 8
        "6.0",                     // 9
        "30.0  cut-out radius",    // 10
        "3.0",                     // 11
        "0.0 1.2",                 // 12
        "0.25",                    // 13
        "0",                       // 14
        "stars.tbl",               // 15
        "14.0",                    // 16
        "9.5",                     // 17
        "0.5",                     // 18
        "psf/",                    // 19
        "null",                    // 20
        "5",                       // 21
        "ch1_psf.fits",            // 22
        "ch2_psf.fits",            // 23
        "ch3_psf.fits",            // 24
        "ch4_psf.fits",            // 25
        "5",                       // 26
        "other_psf.fits",          // 27
    };
    std::string text;
    for (int line = 1; line <= layout.keep_lines && line <= 27; ++line) {
        const auto it = layout.lines.find(line);
        text += (it != layout.lines.end() ? it->second : std::string(kDefaults[line - 1])) + "\n";
    }
    if (layout.line28) text += *layout.line28 + "\n";
    return text;
}

}  // namespace pixelsalvager::testing
