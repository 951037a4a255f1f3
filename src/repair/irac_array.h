#pragma once
// Constants of the IRAC arrays that the repair and the PSF calibration both need: the
// level at which each channel's detector saturates, and which channels show the band
// discs that the fit masks. (The marker values that pixels carry instead of data,
// -99 and below, are in repair/pixel_markers.h.)

#include <optional>

namespace pixelsalvager {

/// IRAC's channels, numbered 1 to 4 (3.6, 4.5, 5.8 and 8.0 microns).
inline constexpr int kIracChannels = 4;

/// Saturation levels of the IRAC arrays in DN, channels 1 to 4: the full wells of the
/// InSb (1, 2) and Si:As (3, 4) arrays as the BCD frames record them.
inline constexpr float kSaturationDn[kIracChannels] = {43000.0f, 42400.0f, 52000.0f, 47000.0f};

/// Saturation level of IRAC channel `band` in DN; none for other bands.
inline std::optional<float> saturation_level_dn(int band) {
    if (band < 1 || band > kIracChannels) return std::nullopt;
    return kSaturationDn[band - 1];
}

/// Channels 3 and 4 show the band discs to the right of a bright star on its row
/// (maskbandy); channels 1 and 2, and images of other instruments, have none.
inline bool has_band_discs(int band) { return band >= 3; }

}  // namespace pixelsalvager
