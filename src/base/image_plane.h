#pragma once
// The image plane: the fixed-capacity 2-D buffer every stage works on.
//
// Capacity is 4096 x 4096 values, stored column-fastest with a leading dimension of
// 4096: pixel (i, j), column i and row j counted from 1 as in FITS, is element
// (i - 1) + (j - 1) * 4096. The valid area (nx x ny) travels beside the plane.
//
// Every plane starts zero-filled and later stages rely on that (an unwritten mask
// plane means "nothing masked"). The storage comes from calloc, which for a block of
// this size maps fresh zero pages lazily: a 256 x 256 run touches only the pages of
// the rows it uses, so resident memory follows the image actually processed rather
// than the 64 MB capacity of each plane.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <span>

namespace pixelsalvager {

/// Columns and rows a plane can hold; also its leading dimension.
inline constexpr int kPlaneDim = 4096;
/// Number of values a plane (or a packed pixel vector) can hold.
inline constexpr std::size_t kPlaneCapacity = std::size_t{kPlaneDim} * kPlaneDim;

template <typename T>
class Plane {
public:
    Plane() : data_(static_cast<T*>(std::calloc(kPlaneCapacity, sizeof(T)))) {
        if (!data_) throw std::bad_alloc();
    }
    Plane(const Plane&) = delete;
    Plane& operator=(const Plane&) = delete;
    Plane(Plane&&) noexcept = default;
    Plane& operator=(Plane&&) noexcept = default;

    /// Element index of pixel (i, j), 1-based.
    static constexpr std::size_t index(int i, int j) {
        return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * kPlaneDim;
    }
    /// True when (i, j), 1-based, lies inside the plane's capacity.
    static constexpr bool in_capacity(int i, int j) {
        return i >= 1 && i <= kPlaneDim && j >= 1 && j <= kPlaneDim;
    }

    T& operator()(int i, int j) { return data_.get()[index(i, j)]; }
    const T& operator()(int i, int j) const { return data_.get()[index(i, j)]; }

    /// Raw column-major storage, leading dimension kPlaneDim.
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }

private:
    struct FreeDeleter {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T, FreeDeleter> data_;
};

using ImagePlane = Plane<float>;
using FlagPlane = Plane<std::int16_t>;

/// Index of pixel (i, j), 1-based, among packed values: an image of nx columns stored
/// row after row, as a FITS file holds it and the reader returns it.
inline std::size_t packed_index(int nx, int i, int j) {
    return static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(nx) +
           static_cast<std::size_t>(i - 1);
}

/// Places the nx * ny packed values (at least that many) in pixels (1..nx, 1..ny) of
/// `plane`, each passed through `transform` first; the rest of the plane is left as
/// it was.
template <typename Transform = std::identity>
void unpack(std::span<const float> packed, int nx, int ny, ImagePlane& plane,
            Transform transform = {}) {
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) plane(i, j) = transform(packed[packed_index(nx, i, j)]);
}

}  // namespace pixelsalvager
