// pixelsalvager: repairs saturated stars in IRAC BCD images.
// Argument handling only; the run itself is run_pixelsalvager.

#include <cstring>
#include <exception>
#include <iostream>
#include <new>

#include "base/errors.h"
#include "base/product_names.h"
#include "run/run_driver.h"

int main(int argc, char** argv) {
    using namespace pixelsalvager;
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::cout << usage_text();
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "pixelsalvager " << kVersionText << '\n';
        return 0;
    }
    try {
        // The parameter file first; after it only --record and --report are read,
        // other arguments are ignored.
        const ExtraProducts extra = parse_extra_products(argc, argv);
        return run_pixelsalvager(argc >= 2 ? argv[1] : "", argc >= 2, std::cout, std::cerr, extra);
    } catch (const InputError& e) {
        std::cout.flush();
        std::cerr << e.what() << '\n';
    } catch (const OutputError& e) {
        std::cout.flush();
        std::cerr << e.what() << '\n';
        return kStatusProductNotWritten;
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        std::cerr << "pixelsalvager: out of memory\n";
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "pixelsalvager: " << e.what() << '\n';
    }
    return kStatusRunStopped;
}
