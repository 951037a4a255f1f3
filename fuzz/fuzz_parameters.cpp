// Fuzzes the parameter-file reader: any bytes must end in a parameter set or in an
// InputError naming the file and line, never in a crash, a hang or another exception.

#include <cstddef>
#include <cstdint>

#include "base/errors.h"
#include "base/parameters.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = pixelsalvager::fuzz::input_file(data, size, "fuzz.param");
    try {
        const pixelsalvager::ParameterSet p = pixelsalvager::read_parameter_file(path);
        // Every value that passed is one the run can use.
        if (!(p.cutout_radius > 0) || !(p.replace_radius_factor > 0) || !(p.ratio_limit > 0))
            __builtin_trap();
        for (const std::string* name : {&p.bcd_file, &p.star_file, &p.psf_dir, &p.colorcorr_dir})
            if (name->size() > pixelsalvager::kPathWidth) __builtin_trap();
        pixelsalvager::check_instrument_parameters(p, true, path);
        pixelsalvager::check_instrument_parameters(p, false, path);
    } catch (const pixelsalvager::InputError&) {
    }
    return 0;
}
