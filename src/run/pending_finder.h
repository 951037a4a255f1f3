#pragma once
// TEMPORARY stand-ins for the star list reader and the saturated-source finder, which
// are on their way to main; removed when they arrive.

#include <string>

#include "base/image_plane.h"
#include "base/messages.h"
#include "base/plate_solution.h"
#include "catalog/star_list.h"

namespace pixelsalvager {

inline StarList load2mass(int, int, float, const PlateSolution&, bool, const std::string&,
                          const std::string&, float, bool, Messages&) {
    return {};
}

inline int crater_find(int, int, const ImagePlane&, float, float, float, StarList&, float, bool,
                       bool, Messages&) {
    return 0;
}

}  // namespace pixelsalvager
