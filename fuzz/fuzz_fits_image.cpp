// Fuzzes the FITS image reader through a file, as the run reads every image: any bytes
// must end in an image, "no image" (nullopt), or an InputError, never in a crash, a
// read outside a buffer or another exception. The capacity is kept small (256 x 256)
// so that a header claiming a large image is refused quickly.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

#include "base/errors.h"
#include "base/image_plane.h"
#include "fits/image_reader.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pixelsalvager;
    const std::string path = fuzz::input_file(data, size, "fuzz.fits");
    std::ostringstream out;
    std::vector<float> pixels;
    try {
        const auto info = readimage(path, pixels, out, 256 * 256);
        if (info && pixels.size() != static_cast<std::size_t>(info->nx) * info->ny)
            __builtin_trap();
    } catch (const InputError&) {
    }
    return 0;
}
