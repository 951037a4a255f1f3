// Fuzzes the star-table readers (the 2MASS list, a user table, and a table as
// downloaded: IPAC, CSV or ECSV with its YAML header): any bytes must end in a star list
// or an InputError, never in a crash or another exception. The plate
// solution is that of a 256 x 256 IRAC frame with 1.22 arcsec pixels.

#include <cstddef>
#include <cstdint>
#include <sstream>

#include "base/errors.h"
#include "base/messages.h"
#include "catalog/star_catalog.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pixelsalvager;
    const std::string path = fuzz::input_file(data, size, "fuzz.tbl");
    PlateSolution plate;
    plate.crval1 = 150.0f;
    plate.crval2 = 30.0f;
    plate.crpix1 = 128.5f;
    plate.crpix2 = 128.5f;
    plate.cdelt1 = 1.22f / 3600.0f;
    plate.cdelt2 = 1.22f / 3600.0f;
    std::ostringstream console;
    Messages messages(console);
    // Both ways of reading: as the 2MASS list and as a user table.
    for (const bool user_table : {false, true}) {
        try {
            const StarList stars =
                load2mass(256, 256, 14.0f, plate, user_table, path, path, 0.5f, true, messages);
            (void)stars;
        } catch (const InputError&) {
        }
    }
    try {
        StarSelection selection;
        selection.nx = 256;
        selection.ny = 256;
        selection.kmag_limit = 14.0f;
        selection.plate = plate;
        selection.color_ref = 0.5f;
        selection.verbose = true;
        (void)read_downloaded_star_table(path, ColumnMapping{}, selection, messages);
    } catch (const InputError&) {
    }
    return 0;
}
