#pragma once
// What the user asks of one simulated frame set, and the command line that says it.

#include <cstdint>
#include <string>
#include <vector>

namespace pixelsalvager::sim {

/// The choices behind one frame set. Defaults make a 12 s channel-1 frame of a
/// moderately rich field with three saturated stars.
struct SimOptions {
    std::uint64_t seed = 1;   ///< the same seed gives the same files
    int band = 1;             ///< IRAC channel, 1 to 4
    int size = 256;           ///< columns and rows of the frame, 64 to 4096
    double exptime_s = 10.4;  ///< EXPTIME, seconds (10.4 s: the 12 s frame)
    int stars = -1;           ///< unsaturated stars in the frame; -1: 50 per 256 x 256 pixels
    int saturated = 3;        ///< saturated stars in the frame (not counting the edge star)
    bool crowded =
        false;  ///< six times the star density, and close neighbours round the saturated stars
    bool edge_star = false;     ///< one more saturated star 11 to 16 pixels from an edge
    bool no_saturated = false;  ///< no saturated star at all
    double psf_mismatch = 1.0;  ///< stars drawn with the PSF this much broader than the PSF files
    /// Radial mismatch: light moved between core and wings of the stars drawn (0: none,
    /// 1: the difference between an instrument team's model and real stars).
    double psf_radial = 0.0;
    /// Structured mismatch: the stars drawn with a triangular core, lumps at 8-12 arcsec
    /// and (channels 1 and 2) a pixel-phase response (0: none, 1: as real stars show them).
    double psf_structure = 0.0;
    /// The PSF files as users have them, not as the stars were drawn: cut to a square
    /// this many arcsec wide, no light beyond (0: the whole file) ...
    double psf_file_box = 0.0;
    /// ... normalised to a peak of 1 rather than a total of 1 ...
    bool psf_file_peak = false;
    /// ... and moved this many PSF pixels along the rows and columns from the centre
    /// its header states.
    int psf_file_shift = 0;
    /// ... and sampled this many PSF pixels per image pixel (the repair's parameter
    /// file says so on its lines 21 and 26).
    int psf_file_oversampling = 5;
    int marginal = 2;          ///< stars within 1.5 mag brighter to 0.4 fainter than saturation
    bool nan_cores = false;    ///< blank the saturated pixels whose pedestal found the well full
    bool no_muxbleed = false;  ///< channels 1 and 2: no muxbleed trails
    bool no_pulldown = false;  ///< channels 1 and 2: no column pull-down
    bool no_banding = false;   ///< channels 3 and 4: no banding
    bool no_distortion =
        false;                ///< a linear TAN header matching the sky exactly, no pointing error
    bool cdelt_form = false;  ///< CDELTn/CROTA2 in the header instead of the CD matrix
    std::string instrument =
        "IRAC";                ///< INSTRUME; not starting with IRAC takes the repair's one-PSF path
    bool nan_patches = false;  ///< blank (NaN) patches and a blank column segment
    std::string name = "SIM_0000";  ///< file name prefix: <name>_bcd.fits and so on
    bool quiet_repair = false;      ///< the parameter file asks the repair for quiet mode
};

/// Largest frame: the repair's image planes hold 4096 x 4096 pixels.
inline constexpr int kMaxFrameSize = 4096;
/// Smallest frame: room for a saturated star's 51-pixel cut-out away from the edges.
inline constexpr int kMinFrameSize = 64;

/// Empty when the options are usable, otherwise one line saying what is wrong.
std::string check_options(const SimOptions& options);

/// Unsaturated stars to place in the frame (the default scaled to the frame's area,
/// times six in a crowded field).
int field_star_count(const SimOptions& options);

/// Saturated stars to place in the frame away from the edges.
int saturated_star_count(const SimOptions& options);

/// True when the instrument takes the repair's IRAC path (INSTRUME starts with IRAC).
bool is_irac(const SimOptions& options);

/// The file names of a frame set.
struct FrameSetNames {
    std::string bcd;          ///< <name>_bcd.fits
    std::string uncertainty;  ///< by the uncertainty-name rule: <name>_bunc.fits
    std::string truth_image;  ///< <name>_truth.fits
    std::string truth_table;  ///< <name>_truth.tbl
    std::string star_list;    ///< <name>_2mass.tbl
    std::string param;        ///< <name>.param
    std::string psf[4];       ///< sim_psf_ch1.fits ... sim_psf_ch4.fits
    std::string photcorr[4];  ///< ch1_photcorr_rj.fits ... ch4_photcorr_rj.fits
};

FrameSetNames frame_set_names(const SimOptions& options);

/// The uncertainty image that belongs to a BCD image name: the BCD name without a
/// final ".fits" (L characters), cut to its first max(L - 3, 0) characters, followed
/// by "bunc.fits" (r1_bcd.fits gives r1_bunc.fits).
std::string uncertainty_name(const std::string& bcd_name);

/// The outcome of reading the command line.
struct CommandLine {
    enum class Action { run, help, version, error };
    Action action = Action::error;
    SimOptions options;
    std::string outdir;
    std::string error;  ///< one line, for Action::error
};

/// Reads the arguments (without the program name). Options take their value as the
/// next argument or after "=" (--seed 7, --seed=7).
CommandLine parse_command_line(const std::vector<std::string>& args);

/// The command line that makes the same frame set (options that differ from the
/// defaults, then the output directory left out): "--seed 7 --band 2 --crowded".
std::string options_text(const SimOptions& options);

/// The --help text.
std::string usage_text();

}  // namespace pixelsalvager::sim
