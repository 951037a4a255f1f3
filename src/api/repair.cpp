// The repair of one frame in memory: the stages of the command line's run, from image
// set-up to the star loop, fed with arrays instead of files. The images come through
// ImageInputs and PsfInputs that hand over the caller's arrays, the star list is placed
// by the star-list reader's own rule (keep_star), and the star loop's sink keeps the
// modified pixels and the stars' rows in the result. No file is opened.

#include "pixelsalvager/repair.h"

#include <cmath>
#include <functional>
#include <ostream>
#include <streambuf>
#include <utility>

#include "astrometry/sky_wcs.h"
#include "base/errors.h"
#include "base/messages.h"
#include "base/product_names.h"
#include "catalog/star_catalog.h"
#include "fits/image_reader.h"
#include "run/final_products.h"
#include "run/image_setup.h"
#include "run/product_failures.h"
#include "run/run_counters.h"
#include "run/star_loop.h"
#include "run/star_recorder.h"
#include "run/star_selection.h"
#include "run/startup.h"
#include "run/work_planes.h"

namespace pixelsalvager::api {
namespace {

// Where messages about the settings' entries say they were given.
constexpr const char* kSettingsName = "the settings";

// A stream that hands each complete line written to it to `take` (without its newline).
class LineBuffer : public std::streambuf {
public:
    explicit LineBuffer(std::function<void(const std::string&)> take) : take_(std::move(take)) {}
    ~LineBuffer() override {
        if (!line_.empty()) take_(line_);
    }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (traits_type::to_char_type(c) == '\n') {
            take_(line_);
            line_.clear();
        } else {
            line_.push_back(traits_type::to_char_type(c));
        }
        return c;
    }

private:
    std::function<void(const std::string&)> take_;
    std::string line_;
};

// The frame's size and arrays, checked before any is read.
void check_frame(const Frame& frame) {
    const std::string size = std::to_string(frame.nx) + " x " + std::to_string(frame.ny);
    if (frame.nx < 1 || frame.ny < 1)
        throw InputError(frame.name + ": image of " + size + " pixels holds no pixels");
    if (frame.nx > kPlaneDim || frame.ny > kPlaneDim)
        throw InputError(frame.name + ": image of " + size + " pixels is larger than the " +
                         std::to_string(kPlaneDim) + " x " + std::to_string(kPlaneDim) +
                         " image planes");
    const std::size_t n = static_cast<std::size_t>(frame.nx) * static_cast<std::size_t>(frame.ny);
    if (frame.pixels.size() != n)
        throw InputError(frame.name + ": " + std::to_string(frame.pixels.size()) +
                         " pixel values for an image of " + size + " pixels");
    if (!frame.uncertainty.empty() && frame.uncertainty.size() != n)
        throw InputError(frame.name + ": uncertainty image of " +
                         std::to_string(frame.uncertainty.size()) + " values for an image of " +
                         size + " pixels");
}

// The pixels as the FITS reader would have returned them from a file.
void as_read(const std::vector<float>& values, std::vector<float>& pixels) {
    pixels.resize(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) pixels[k] = as_read_from_file(values[k]);
}

// The frame and its uncertainty image from the caller's arrays.
class FrameArrays : public ImageInputs {
public:
    explicit FrameArrays(const Frame& frame) : frame_(frame) {}

    std::optional<ImageInfo> frame(std::string&, WorkPlanes& planes, bool, Messages&) override {
        ImageInfo info{frame_.nx, frame_.ny, header_values_of_cards(frame_.header)};
        as_read(frame_.pixels, planes.scratch);
        place_bcd_pixels(planes.scratch, info.nx, info.ny, planes.image, planes.image_copy);
        return info;
    }
    // The only optional image in memory is the uncertainty image.
    std::optional<ImageInfo> optional_image(const std::string&, const std::string&,
                                            const std::string&, std::vector<float>& pixels,
                                            Messages&) override {
        if (frame_.uncertainty.empty()) return std::nullopt;
        as_read(frame_.uncertainty, pixels);
        return ImageInfo{frame_.nx, frame_.ny, {}};
    }
    bool has_image(const std::string&) override { return false; }

private:
    const Frame& frame_;
};

// The PSF image from the caller's array.
class PsfArray : public PsfInputs {
public:
    explicit PsfArray(const Psf& psf) : psf_(psf) {}

    ImageInfo read(const std::string&, const std::string& what, const StartupResult&,
                   std::vector<float>& pixels, Messages&) override {
        const std::string size = std::to_string(psf_.nx) + " x " + std::to_string(psf_.ny);
        if (psf_.nx < 1 || psf_.ny < 1 || psf_.nx > kPlaneDim || psf_.ny > kPlaneDim)
            throw InputError(psf_.name + ": " + what + " of " + size +
                             " pixels does not fit the image planes");
        if (psf_.pixels.size() != static_cast<std::size_t>(psf_.nx) * psf_.ny)
            throw InputError(psf_.name + ": " + std::to_string(psf_.pixels.size()) +
                             " pixel values for " + what + " of " + size + " pixels");
        as_read(psf_.pixels, pixels);
        return ImageInfo{psf_.nx, psf_.ny, {}};
    }
    std::optional<double> header_number(const std::string&, const char* keyword) override {
        return header_number_of_cards(psf_.header, keyword);
    }

private:
    const Psf& psf_;
};

// The star loop's findings, kept in the result.
class ResultSink : public StarSink {
public:
    explicit ResultSink(Result& result) : result_(result) {}
    void modified_pixel(int i, int j, float before, float after) override {
        result_.modified.push_back({i, j, before, after});
    }
    void star_row(const StarPass&, const SourceRow& row) override {
        result_.photometry.push_back(row);
    }
    void residual_image(const StarPass&, const std::vector<float>&) override {}

private:
    Result& result_;
};

// The record's watcher of the loop, and the caller's.
class StarWatch : public StarObserver {
public:
    StarWatch(StarRecorder& recorder, Observer* observer)
        : recorder_(recorder), observer_(observer) {}
    void star_done(const StarPass& star, const StarLoop& loop) override {
        recorder_.star_done(star, loop);
        if (observer_) observer_->star_done(recorder_.entries().back());
    }

private:
    StarRecorder& recorder_;
    Observer* observer_;
};

// The run's configuration from the settings, as the command line's named form makes it.
StartupResult configuration(const Frame& frame, const Psf& psf, Settings settings) {
    // sat_kmag depends on the channel: unless it was set, the frame's CHNLNUM picks it.
    if (!settings.is_set("sat_kmag"))
        if (const auto channel = header_number_of_cards(frame.header, "CHNLNUM"))
            if (const char* sat_kmag = channel_sat_kmag(*channel))
                settings.set_from("sat_kmag", sat_kmag, "the default of the frame's channel");
    if (const std::string dir = settings.get("colorcorr_dir"); dir.compare(0, 4, "null") != 0)
        throw InputError("colorcorr_dir = " + dir +
                         ": a repair in memory applies no colour correction (it takes the "
                         "corrected frame); leave colorcorr_dir null");
    StartupResult run;
    run.param_path = kSettingsName;
    run.blank_value = settings.blank_value;
    run.params = settings.parameters();
    ParameterSet& p = run.params;
    p.bcd_file = frame.name;
    // The PSF is the one given, whatever the channel: its name stands for every line.
    p.psf_dir.clear();
    for (std::string& name : p.irac_psf_file) name = psf.name;
    p.other_psf_file = psf.name;
    if (psf.oversampling) p.irac_psf_scale = p.other_psf_scale = *psf.oversampling;
    run.flags.verbose = p.verbose_switch.compare(0, 2, "-v") == 0;
    run.flags.use_user_table = false;
    run.flags.colorcorr_on = false;
    run.flags.unc_present = !frame.uncertainty.empty();
    run.names = derive_product_names(frame.name);
    return run;
}

// The stars on the image, kept as the star-list reader keeps a table's rows.
StarList place_stars(const std::vector<Star>& given, const ImageSetup& image,
                     const StartupResult& run, Messages& messages) {
    const ParameterSet& p = run.params;
    const StarSelection selection{image.nx,           image.ny,    p.kmag_limit,
                                  image.header.plate, p.color_ref, run.flags.verbose};
    StarList stars;
    long rows = 0;
    for (const Star& star : given) {
        if (stars.nstars() >= kMaxStars) {
            messages.caution("** caution: star list full (" + std::to_string(kMaxStars) +
                             " stars): " + std::to_string(given.size() - rows) + " stars not read");
            break;
        }
        ++rows;
        if (!star.k_mag) continue;  // no K magnitude: nothing to judge the star by
        CatalogueValues catalogue;
        if (star.j_mag) catalogue.jmag = *star.j_mag;
        catalogue.kmag = *star.k_mag;
        keep_star(star.ra_deg, star.dec_deg, star.j_mag.value_or(kNullJ), *star.k_mag, catalogue,
                  selection, stars);
    }
    report_stars_loaded(rows, stars, selection, messages);
    log_star_list(run, stars, messages);
    return stars;
}

std::string header_text(const std::vector<std::string>& cards) {
    std::string text;
    for (const std::string& card : cards) {
        std::string padded = card.substr(0, 80);
        padded.resize(80, ' ');
        if (padded.compare(0, 8, "END     ") == 0) break;
        text += padded;
    }
    return text;
}

}  // namespace

Result repair(const Frame& frame, const std::vector<Star>& stars, const Psf& psf,
              const Settings& settings, Observer* observer) {
    check_frame(frame);
    const auto say = [observer](void (Observer::*what)(const std::string&)) {
        return [observer, what](const std::string& line) {
            if (observer) (observer->*what)(line);
        };
    };
    LineBuffer console_lines(say(&Observer::console));
    LineBuffer error_lines(say(&Observer::caution));
    std::ostream console(&console_lines);
    std::ostream errors(&error_lines);
    Messages messages(console, &errors);
    // The named form's console: its numbers labelled.
    messages.set_labelled(true);
    if (observer) messages.watch_log(say(&Observer::log));

    StartupResult run = configuration(frame, psf, settings);
    WorkPlanes planes;
    FrameArrays images(frame);
    const ImageSetup image = set_up_image(run, planes, messages, images);

    Result result;
    RunCounters counters;
    ProductFailures failures(messages, errors);
    StarRecorder recorder(false);
    std::string problem;
    if (std::optional<SkyWcs> sky = SkyWcs::from_header(header_text(frame.header), problem))
        recorder.place_on_sky(std::move(*sky));

    StarList list = place_stars(stars, image, run, messages);
    if (list.nstars() >= 1) {
        PsfArray psf_array(psf);
        const PsfModel model = load_psf(run, image, planes, messages, psf_array);
        const CandidateList candidates = find_candidates(run, image, planes.image, list, messages);
        if (candidates.size() > 0) check_cutout_radius(image.cutout_radius_px, run);
        ResultSink sink(result);
        StarWatch watch(recorder, observer);
        StarLoop loop(planes, run, image, list, model, counters, failures, messages, sink);
        loop.observer = &watch;
        for (const float cand_star : candidates.cand_star) repair_star(cand_star, loop);
    }

    result.nx = image.image_nx;
    result.ny = image.image_ny;
    pack_final_image(planes.image, result.nx, result.ny, run.blank_value, result.image);
    result.image.resize(static_cast<std::size_t>(result.nx) * result.ny);
    if (run.flags.unc_present) {
        pack_final_image(planes.unc_image, result.nx, result.ny, run.blank_value,
                         result.uncertainty);
        result.uncertainty.resize(result.image.size());
    }
    result.stars = recorder.entries();
    result.cautions = messages.cautions();
    result.stars_repaired = counters.n_repaired;
    result.pixels_modified = counters.n_modified;
    console.flush();
    errors.flush();
    return result;
}

}  // namespace pixelsalvager::api
