#include "run/run_options.h"

#include <string_view>

namespace pixelsalvager {

RunOptions parse_run_options(int argc, const char* const* argv) {
    RunOptions options;
    for (int k = 2; k < argc; ++k) {
        if (std::string_view(argv[k]) != "--psf-calibration") continue;
        options.psf_calibration = true;
        if (k + 1 < argc && argv[k + 1][0] != '-' && argv[k + 1][0] != '\0')
            options.psf_calibration_file = argv[++k];
    }
    return options;
}

}  // namespace pixelsalvager
