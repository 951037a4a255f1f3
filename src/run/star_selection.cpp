/*
 * Prepares what the star loop needs: the star list, the frame's PSF and the ordered repair
 * candidates. load_star_list reads either a downloaded star table or the 2MASS/user list and logs
 * it. load_psf picks the PSF image for the frame's band and reads it through a PsfInputs source
 * into planes.scratch. It then checks the header's channel against the frame, validates the image
 * and copies it, scaled, into planes.psf_plane. find_candidates runs crater_find, which flags
 * stars in the list, and sort_candidates then orders those flagged stars.
 */
#include "run/star_selection.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "base/errors.h"
#include "base/file_names.h"
#include "base/number_format.h"
#include "base/text_fields.h"
#include "catalog/star_catalog.h"
#include "fits/image_reader.h"
#include "repair/crater_find.h"
#include "run/psf_image_check.h"
#include "stats/heapsort.h"

namespace pixelsalvager {
namespace {

// Characters of the PSF image name shown in the log and on the console.
constexpr std::size_t kPsfNameShown = 70;

// Names the parameter file and the band so the user knows which PSF line to fill in.
std::string missing_psf_message(const StartupResult& run, int band) {
    return run.param_path + ": no PSF image for band " + std::to_string(band) +
           " (lines 22 to 25 name the IRAC PSF images of channels 1 to 4; line 27 names the "
           "PSF of other instruments)";
}

// Keywords that may give a PSF image's wavelength, in microns, after CHNLNUM.
constexpr const char* kWavelengthKeywords[] = {"WAVELENG", "WAVELNTH", "WAVELEN", "LAMBDA"};
// IRAC's channels by their nominal wavelengths, 3.6, 4.5, 5.8 and 8.0 microns: a
// wavelength names the channel it lies nearest to, the bounds being the midpoints
// between them. Values outside 3 to 10 microns are no IRAC wavelength in microns
// (another unit, another instrument) and name no channel.
constexpr double kChannelUpperMicrons[4] = {4.05, 5.15, 6.9, 10.0};
// Lower bound of the wavelengths read as IRAC microns; the upper bound is the last entry of
// kChannelUpperMicrons.
constexpr double kLowestIracMicrons = 3.0;

// A channel together with the header card that named it, so the mismatch error can quote its
// evidence.
struct PsfChannel {
    int channel = 0;
    std::string evidence;  ///< "CHNLNUM = 1", "WAVELENG = 3.6"
};

// The IRAC channel a PSF image's header names, if any.
std::optional<PsfChannel> psf_header_channel(const HeaderNumber& header_number) {
    // CHNLNUM wins when it holds exactly 1, 2, 3 or 4; any other value, such as 2.5 or 0, falls
    // through to the wavelength keywords.
    if (const auto chnlnum = header_number("CHNLNUM")) {
        const double c = *chnlnum;
        if (c == 1 || c == 2 || c == 3 || c == 4) {
            const int channel = static_cast<int>(c);
            return PsfChannel{channel, "CHNLNUM = " + std::to_string(channel)};
        }
    }
    // Only the first wavelength keyword present decides; an out-of-range value there returns no
    // channel without trying the later keywords.
    for (const char* keyword : kWavelengthKeywords) {
        const auto microns = header_number(keyword);
        if (!microns) continue;
        // A NaN also fails this test, because its comparisons are false, so it names no channel.
        if (!(*microns >= kLowestIracMicrons && *microns <= kChannelUpperMicrons[3])) return {};
        // Walks up the channel bounds: 5.0 microns exceeds 4.05 but not 5.15, giving channel 2.
        // The loop stops by channel 4, since the value is at most 10.0.
        int channel = 1;
        while (*microns > kChannelUpperMicrons[channel - 1]) ++channel;
        // Room for an eight-character keyword, " = " and a %g number of at most a dozen
        // characters.
        char text[48];
        std::snprintf(text, sizeof text, "%s = %g", keyword, *microns);
        return PsfChannel{channel, text};
    }
    return {};
}

}  // namespace

// Reads each keyword straight from the PSF file on disk.
void check_psf_channel(const std::string& psf_image_name, int psf_line, const std::string& bcd_file,
                       int band) {
    check_psf_channel(psf_image_name, psf_line, bcd_file, band,
                      [&psf_image_name](const char* keyword) {
                          return read_header_number(psf_image_name, keyword);
                      });
}

// Throws only when a channel is found and differs from the band; a header naming no channel
// passes.
void check_psf_channel(const std::string& psf_image_name, int psf_line, const std::string& bcd_file,
                       int band, const HeaderNumber& header_number) {
    const auto psf = psf_header_channel(header_number);
    if (!psf || psf->channel == band) return;
    // The PSF of another channel has another width: scaled to the star's wings it
    // gives fluxes off by tens of percent.
    throw InputError(psf_image_name + ": the PSF image of parameter line " +
                     std::to_string(psf_line) + " is for channel " + std::to_string(psf->channel) +
                     " (" + psf->evidence + "), but the BCD image " + bcd_file + " is channel " +
                     std::to_string(band) + " (CHNLNUM = " + std::to_string(band) + ")");
}

// An empty stars_file means the list comes from load2mass (2MASS or user table); otherwise a
// downloaded table is read with its column layout.
StarList load_star_list(const StartupResult& run, const ImageSetup& image, Messages& messages) {
    const ParameterSet& p = run.params;
    StarList stars =
        run.stars_file.empty()
            ? load2mass(image.nx, image.ny, p.kmag_limit, image.header.plate,
                        run.flags.use_user_table, p.user_table, p.star_file, p.color_ref,
                        run.flags.verbose, messages)
            : read_downloaded_star_table(run.stars_file, run.star_columns,
                                         {image.nx, image.ny, p.kmag_limit, image.header.plate,
                                          p.color_ref, run.flags.verbose},
                                         messages);
    log_star_list(run, stars, messages);
    return stars;
}

void log_star_list(const StartupResult& run, const StarList& stars, Messages& messages) {
    messages.log(" total number of stars loaded : " + format_int(stars.nstars(), 6));
    if (run.flags.use_user_table) {
        for (int k = 0; k < stars.nstars(); ++k)
            messages.log(format_fixed(stars.star_x[k], 10, 3) +
                         format_fixed(stars.star_y[k], 10, 3) +
                         format_fixed(stars.star_kmag[k], 9, 3));
    }
}

// The threshold is strict: a psf_scale of exactly 5 gets 1e5, and 5.01 gets 1e6.
float psf_multiplier(float psf_scale) { return psf_scale > 5.0f ? 1.0e6f : 1.0e5f; }

// Checking existence first gives an error naming the psf_dir prefix, rather than a generic read
// failure.
ImageInfo PsfFiles::read(const std::string& name, const std::string& what, const StartupResult& run,
                         std::vector<float>& pixels, Messages& messages) {
    if (!file_exists(name))
        throw InputError(missing_prefixed_file_message(name, what, run.params.psf_dir, 19));
    // readimage throws InputError, naming the file, for an image larger than a plane.
    const auto info = readimage(name, pixels, messages.console_stream());
    // An empty result means readimage found no usable 2-D image.
    if (!info)
        throw InputError(name + ": cannot read " + what +
                         " (not a FITS image with NAXIS1 and NAXIS2)");
    return *info;
}

std::optional<double> PsfFiles::header_number(const std::string& name, const char* keyword) {
    return read_header_number(name, keyword);
}

PsfModel load_psf(const StartupResult& run, const ImageSetup& image, WorkPlanes& planes,
                  Messages& messages) {
    PsfFiles files;
    return load_psf(run, image, planes, messages, files);
}

PsfModel load_psf(const StartupResult& run, const ImageSetup& image, WorkPlanes& planes,
                  Messages& messages, PsfInputs& inputs) {
    const bool verbose = run.flags.verbose;
    if (verbose) messages.console("");
    // An IRAC frame takes the PSF of its channel (set-up has refused frames without
    // one); a frame of another instrument always takes the PSF of line 27, whatever its
    // header's CHNLNUM says (its band numbers are not IRAC's).
    const int band = image.header.band;
    // An IRAC frame whose band is outside 1 to 4 gets an empty name below, and so stops with the
    // missing-PSF error.
    const bool irac_band = image.irac && band >= 1 && band <= 4;
    const int psf_line = irac_band ? 21 + band : 27;
    const std::string psf_image_name =
        irac_band ? image.psf_file[band - 1] : (image.irac ? std::string() : image.psf_file[0]);
    if (trimmed(psf_image_name).empty()) throw InputError(missing_psf_message(run, band));

    const std::string shown = fixed_field(psf_image_name, kPsfNameShown);
    messages.log("  PSF image = " + shown);
    if (verbose) messages.console(" loading PSF image = " + shown);

    const std::string what = "the PSF image of parameter line " + std::to_string(psf_line);
    // The pixels land packed in planes.scratch, row after row, before any scaling.
    const ImageInfo info = inputs.read(psf_image_name, what, run, planes.scratch, messages);
    // Only IRAC frames are checked, because other instruments' band numbers are not IRAC channels.
    if (image.irac)
        check_psf_channel(
            psf_image_name, psf_line, run.params.bcd_file, band,
            [&](const char* keyword) { return inputs.header_number(psf_image_name, keyword); });

    PsfModel psf;
    psf.psf_nx = info.nx;
    psf.psf_ny = info.ny;
    // The centre is half the size, so a 128-pixel side gives 64.0.
    psf.psf_xc = 0.5f * static_cast<float>(psf.psf_nx);
    psf.psf_yc = 0.5f * static_cast<float>(psf.psf_ny);
    psf.psf_scale = image.psf_scale;

    // The PSF must be able to describe a star before any star is fitted with it.
    if (const std::string problem =
            psf_image_problem(planes.scratch, psf, image.cutout_radius_px, kUndefinedPixel);
        !problem.empty()) {
        throw InputError(psf_image_name + ": the PSF image " + problem + " (parameter line " +
                         std::to_string(psf_line) + " of " + run.param_path + ")");
    }

    const std::string size_line =
        " psf image size : " + format_int(psf.psf_nx, 6) + format_int(psf.psf_ny, 6);
    const std::string scale_line = " psf scaling factor : " + format_fixed(psf.psf_scale, 9, 3);
    messages.log(size_line);
    messages.log(scale_line);
    if (verbose) {
        messages.console(size_line);
        messages.console(scale_line);
    }

    const float multiplier = psf_multiplier(psf.psf_scale);
    // Copies the 1-based plane from the 0-based packed buffer at (j-1)*nx+(i-1), applying the
    // multiplier on the way.
    for (int j = 1; j <= psf.psf_ny; ++j)
        for (int i = 1; i <= psf.psf_nx; ++i)
            planes.psf_plane(i, j) =
                planes.scratch[static_cast<std::size_t>(j - 1) * psf.psf_nx + (i - 1)] * multiplier;
    return psf;
}

CandidateList sort_candidates(const StarList& stars) {
    CandidateList list;
    for (int k = 0; k < stars.nstars(); ++k) {
        // Only stars flagged 1 (by crater_find) become candidates; their numbers are stored
        // 1-based.
        if (stars.star_flag[k] != 1) continue;
        list.cand_star.push_back(static_cast<float>(k + 1));
        list.cand_kmag.push_back(stars.star_kmag[k]);
    }
    // sort2 orders by K magnitude ascending and carries the star numbers along, so the smallest
    // magnitude, the brightest star, comes first.
    sort2(list.cand_kmag, list.cand_star);
    return list;
}

CandidateList find_candidates(const StartupResult& run, const ImageSetup& image,
                              const ImagePlane& image_plane, StarList& stars, Messages& messages) {
    // crater_find sets star_flag in `stars` and returns how many it flagged.
    const int ncand = crater_find(image.nx, image.ny, image_plane, image.header.exptime,
                                  image.header.fluxconv, image.header.gain, stars, image.sat_kmag,
                                  run.flags.use_user_table, run.flags.verbose, messages);
    // With no candidates, nothing is sorted and the separator lines are not logged.
    if (ncand == 0) return {};
    CandidateList list = sort_candidates(stars);
    messages.log(" ");
    if (run.flags.verbose) messages.console("************************* ");
    messages.log("************************* ");
    return list;
}

}  // namespace pixelsalvager
