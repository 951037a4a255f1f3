#pragma once
// The readers under fuzzing take file names, as the program gives them: each input is
// written to a file of its own in a private temporary folder first.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pixelsalvager::fuzz {

/// The path of a file holding `data` (the same path for every input of a process).
inline std::string input_file(const std::uint8_t* data, std::size_t size, const char* name) {
    static const std::string dir = [] {
        std::string pattern = "/tmp/pixelsalvager-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

}  // namespace pixelsalvager::fuzz
