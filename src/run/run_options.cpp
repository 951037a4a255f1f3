#include "run/run_options.h"

#include <string_view>

#include "base/errors.h"

namespace pixelsalvager {

RunOptions parse_run_options(int argc, const char* const* argv) {
    RunOptions options;
    for (int k = 2; k < argc; ++k) {
        const std::string_view arg(argv[k]);
        if (arg == "--psf-calibration") {
            options.psf_calibration = true;
            if (k + 1 < argc && argv[k + 1][0] != '-' && argv[k + 1][0] != '\0')
                options.psf_calibration_file = argv[++k];
            continue;
        }
        const bool record = arg == "--record";
        if (!record && arg != "--report") continue;
        std::string& path = record ? options.record_path : options.report_path;
        if (k + 1 >= argc || argv[k + 1][0] == '\0')
            throw InputError("pixelsalvager: " + std::string(arg) + " needs a file name");
        if (!path.empty()) throw InputError("pixelsalvager: " + std::string(arg) + " given twice");
        path = argv[++k];
    }
    return options;
}

}  // namespace pixelsalvager
