#pragma once
// Image set-up and calibration: the BCD image and its header values, the instrument's
// settings, the uncertainty image, the colour correction, the radii in pixels and the
// image's background level and noise.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/messages.h"
#include "fits/header_values.h"
#include "fits/image_reader.h"
#include "run/startup.h"
#include "run/work_planes.h"

namespace pixelsalvager {

/// What image set-up leaves for the stages that follow.
struct ImageSetup {
    int nx = 0, ny = 0;                         ///< working size: that of the last image read
    int image_nx = 0, image_ny = 0;             ///< the image size later stages restore
    HeaderValues header;                        ///< BCD header values and plate solution
    bool irac = false;                          ///< instrument is "IRAC"
    float psf_scale = 0;                        ///< PSF pixels per image pixel
    std::array<std::string, 4> psf_file;        ///< PSF image names, channels 1 to 4
    std::array<std::string, 4> colorcorr_file;  ///< colour-correction image names
    float aperture_radius_px = 0;               ///< photometry aperture radius, pixels
    float sky_inner_px = 0;                     ///< inner radius of the local sky annulus, pixels
    float sky_width_px = 0;                     ///< width of the local sky annulus, pixels
    float cutout_radius_px = 0;                 ///< half-size of a star's cut-out, pixels
    float sat_kmag = 0;                         ///< saturation K magnitude for this exposure time
    float sat_shift = 0;                        ///< magnitudes added to the 1.2 s saturation limit
    float pscale = 0;                           ///< pixel scale, degrees per pixel
    float pixel_sr = 0;                         ///< solid angle of one pixel, steradians
    float image_mean = 0, image_median = 0, image_rms = 0;  ///< clipped image statistics
    float sky_level = 0, sky_rms = 0;  ///< background level and noise of the image
};

/// The message for an input named by a prefix line (the folder lines 19 and 20)
/// joined to a name, when no file of the joined name exists: "no such file", the
/// input and its parameter line, and, when the prefix does not end in "/", the hint
/// that the line is a prefix joined as text.
std::string missing_prefixed_file_message(const std::string& path, const std::string& what,
                                          const std::string& prefix, int prefix_line);

/// Where image set-up takes its images from: the files the parameters name (the command
/// line, FileImages) or arrays in memory (the library). Each returns the image's size
/// and header values, or nothing when it cannot be read (after saying why).
class ImageInputs {
public:
    virtual ~ImageInputs() = default;
    /// The BCD image, into `image` and `image_copy` as loadimage places it (every value
    /// at or below -999, and NaN, as -998); `bcd_file` gets ".fits" appended when it
    /// lacks it. Nothing: it cannot be read.
    virtual std::optional<ImageInfo> frame(std::string& bcd_file, WorkPlanes& planes, bool verbose,
                                           Messages& messages) = 0;
    /// An image the run can do without (`what` names it for a caution, `without` says
    /// what the run does without it), packed into `pixels`. Nothing, after a caution:
    /// it cannot be read.
    virtual std::optional<ImageInfo> optional_image(const std::string& path,
                                                    const std::string& what,
                                                    const std::string& without,
                                                    std::vector<float>& pixels,
                                                    Messages& messages) = 0;
    /// Whether the optional image `path` is there to be read.
    virtual bool has_image(const std::string& path) = 0;
};

/// The images of the files the run's parameters name.
class FileImages : public ImageInputs {
public:
    std::optional<ImageInfo> frame(std::string& bcd_file, WorkPlanes& planes, bool verbose,
                                   Messages& messages) override;
    std::optional<ImageInfo> optional_image(const std::string& path, const std::string& what,
                                            const std::string& without, std::vector<float>& pixels,
                                            Messages& messages) override;
    bool has_image(const std::string& path) override;
};

/// Runs image set-up. `run.params.bcd_file` gets ".fits" appended when it lacks it and
/// `run.flags.unc_present` is cleared for images of other instruments or when the
/// uncertainty image cannot be read (with a caution). Throws InputError when the BCD
/// image cannot be read, and for an IRAC image without a channel 1 to 4 in CHNLNUM.
/// The images come from `inputs`.
ImageSetup set_up_image(StartupResult& run, WorkPlanes& planes, Messages& messages,
                        ImageInputs& inputs);
/// Image set-up of the files the parameters name.
ImageSetup set_up_image(StartupResult& run, WorkPlanes& planes, Messages& messages);

}  // namespace pixelsalvager
