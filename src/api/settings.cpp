// The library's settings: the named parameters of the command line, read and checked
// as its keyword files are.

#include <algorithm>

#include "base/errors.h"
#include "pixelsalvager/repair.h"

namespace pixelsalvager::api {
namespace {

// Stand-ins for the two entries without a default: a repair in memory names neither a
// frame file nor a star list file, and the parameter set of the named form needs both.
constexpr const char* kFrameStandIn = "frame.fits";
constexpr const char* kStarsStandIn = "stars.tbl";

bool given(const std::vector<NamedSetting>& entries, const char* name) {
    return std::any_of(entries.begin(), entries.end(),
                       [name](const NamedSetting& s) { return s.name == name; });
}

ParameterSet parameters_of(const std::vector<NamedSetting>& entries) {
    std::vector<NamedSetting> all;
    if (!given(entries, "frame")) all.push_back({"frame", kFrameStandIn, "the library"});
    if (!given(entries, "stars")) all.push_back({"stars", kStarsStandIn, "the library"});
    all.insert(all.end(), entries.begin(), entries.end());
    return parameter_set_of(named_values(all));
}

const NamedParameter& known_parameter(const std::string& name) {
    const NamedParameter* entry = find_named_parameter(name);
    if (!entry) throw InputError(unknown_name_message(name));
    return *entry;
}

}  // namespace

float psf_centre_x(const Psf& psf) { return 0.5f * static_cast<float>(psf.nx); }
float psf_centre_y(const Psf& psf) { return 0.5f * static_cast<float>(psf.ny); }

void Settings::set(const std::string& name, const std::string& value_text) {
    set_from(name, value_text, std::string("setting ") + known_parameter(name).name);
}

void Settings::set_from(const std::string& name, const std::string& value_text,
                        const std::string& origin) {
    const NamedParameter& entry = known_parameter(name);
    // A later value replaces an earlier one, as on the command line.
    std::vector<NamedSetting> next = entries_;
    std::erase_if(next, [&entry](const NamedSetting& s) { return s.name == entry.name; });
    next.push_back({entry.name, value_text, origin});
    parameters_of(next);  // throws for a value the parameter cannot take
    entries_ = std::move(next);
}

std::string Settings::get(const std::string& name) const {
    const NamedParameter& entry = known_parameter(name);
    for (const NamedSetting& s : entries_)
        if (s.name == entry.name) return s.value;
    return entry.default_value;
}

bool Settings::is_set(const std::string& name) const {
    return given(entries_, known_parameter(name).name);
}

std::vector<std::string> Settings::names() {
    std::vector<std::string> names;
    for (const NamedParameter& p : named_parameters()) names.push_back(p.name);
    return names;
}

ParameterSet Settings::parameters() const { return parameters_of(entries_); }

}  // namespace pixelsalvager::api
