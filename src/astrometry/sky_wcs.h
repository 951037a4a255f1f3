#pragma once
// A frame's full world coordinate system, read by wcslib, the reference implementation
// of the FITS WCS papers: every projection, the PC, CD and CDELT/CROTA forms of the
// linear part, and the SIP distortion polynomials that IRAC BCD headers carry (up to
// 1.6" at the frame's corners). The plate solution of coord_pos keeps its own
// orthographic transform for the run's tables; this one gives the sky positions that
// astropy and ds9 show for the same header.
//
// Pixels follow the FITS convention, as the run's images do: column and row counted
// from 1, pixel centres at whole numbers.

#include <memory>
#include <optional>
#include <string>

namespace pixelsalvager {

/// A sky position, degrees.
struct SkyPosition {
    double ra_deg = 0;
    double dec_deg = 0;
};

/// The celestial WCS of one image header. A class only to own wcslib's structure.
class SkyWcs {
public:
    /// Reads the primary WCS from `header`, the header's 80-character cards one after
    /// another (as CFITSIO's fits_hdr2str gives them). Returns nothing, with the reason
    /// in `problem`, when the header holds no celestial WCS that wcslib can set up.
    static std::optional<SkyWcs> from_header(const std::string& header, std::string& problem);

    /// The sky position of pixel (`x`, `y`), 1-based with centres at whole numbers;
    /// nothing for a pixel the projection cannot take.
    std::optional<SkyPosition> sky_of(double x, double y) const;

private:
    struct Holder;
    explicit SkyWcs(std::shared_ptr<Holder> holder) : holder_(std::move(holder)) {}
    std::shared_ptr<Holder> holder_;
};

}  // namespace pixelsalvager
