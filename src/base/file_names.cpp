/*
 * Recognises the FITS endings, appends ".fits" where neither is present, and joins a prefix with a
 * name, cutting every joined name to kPathWidth.
 */
#include "base/file_names.h"

#include <filesystem>
#include <system_error>

#include "base/widths.h"

namespace pixelsalvager {

std::size_t fits_suffix_length(std::string_view name) {
    if (name.ends_with(kGzipFitsSuffix)) return kGzipFitsSuffix.size();
    if (name.ends_with(kFitsSuffix)) return kFitsSuffix.size();
    return 0;
}

bool has_fits_suffix(std::string_view name) { return fits_suffix_length(name) > 0; }

std::string with_fits_suffix(std::string_view name) {
    if (has_fits_suffix(name)) return std::string(name);
    return joined_name(name, kFitsSuffix);
}

std::string joined_name(std::string_view prefix, std::string_view name) {
    std::string joined(prefix);
    joined += name;
    // The cut comes after joining, so a prefix long enough can cut away the appended ".fits"
    // itself.
    if (joined.size() > kPathWidth) joined.resize(kPathWidth);
    return joined;
}

bool file_exists(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    std::error_code error;
    // With the error_code overload, a name that cannot be examined counts as absent instead of
    // throwing.
    return std::filesystem::exists(std::filesystem::path(name), error);
}

}  // namespace pixelsalvager
