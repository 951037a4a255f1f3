#include "sim/scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/irac_bands.h"
#include "sim/random.h"

namespace pixelsalvager::sim {
namespace {

constexpr double kPi = std::numbers::pi;

// Magnitudes.
constexpr double kFaintestK = 15.5;          // the depth of the 2MASS catalogue
constexpr double kCountSlope = 0.3;          // log10 of the star-count growth per magnitude
constexpr double kFieldMarginMag = 0.4;      // field stars stay this far below saturation:
                                             // their peak is then at most 0.69 of the full
                                             // well, room for the colour correction and sky
constexpr double kSaturatedBrightest = 6.0;  // saturated stars: 4 to 250 times the flux
constexpr double kSaturatedFaintest = 1.5;   // that saturates a centred star: even one on a
                                             // pixel corner (half the peak) saturates, and
                                             // the brightest show wide craters with blank
                                             // centres
constexpr double kMarginalBrightest = 1.5;   // marginal stars: from where a corner-centred
constexpr double kMarginalFaintest = 0.4;    // star still saturates to where none can
constexpr double kNeighbourBrightest = 0.5;  // neighbours: bright but unsaturated
constexpr double kNeighbourFaintest = 3.5;

// Geometry, pixels.
constexpr double kSaturatedEdgeMargin = 45.0;  // keeps the 51-pixel cut-out and the sky
                                               // annulus (16 pixels) inside the frame
constexpr double kSaturatedMinEdgeMargin = 25.0;
constexpr double kSaturatedSeparation = 60.0;  // two cut-outs (+-25 pixels) do not overlap
constexpr double kEdgeStarNearest = 11.0;      // inside the repair's 10-pixel edge limit...
constexpr double kEdgeStarFarthest = 16.0;     // ...but with a cut-out that runs off the frame
constexpr double kNeighbourNearest = 4.0;      // inside the saturated star's wings
constexpr double kNeighbourFarthest = 14.0;
constexpr int kNeighboursPerStar = 3;
constexpr double kCatalogMarginPx = 30.0;  // the cone reaches this far beyond the frame's corners

// Catalogue completeness: 2MASS misses some faint stars in one band or another.
constexpr double kKListedLimit = 14.6, kHListedLimit = 15.2, kJListedLimit = 16.5;
constexpr double kMissedFraction = 0.35;  // share of the stars past those limits shown as null
constexpr double kJBlendFraction = 0.02;  // stars of any brightness without a valid J

double round_mag(double m) { return std::round(m * 1000.0) / 1000.0; }

// K drawn from counts rising as 10^(0.3 K) between k_bright and k_faint.
double draw_count_mag(Random& rng, double k_bright, double k_faint) {
    const double lo = std::pow(10.0, kCountSlope * k_bright);
    const double hi = std::pow(10.0, kCountSlope * k_faint);
    return std::log10(lo + rng.uniform() * (hi - lo)) / kCountSlope;
}

// J - K of a field star.
double draw_colour(Random& rng) {
    const double u = rng.uniform();
    if (u < 0.60) return std::clamp(rng.normal(0.50, 0.15), 0.0, 1.2);  // F-K dwarfs
    if (u < 0.95) return std::clamp(rng.normal(0.80, 0.12), 0.4, 1.2);  // K-M giants and M dwarfs
    return std::min(1.2 + rng.exponential(0.5), 4.0);                   // red giants, dusty stars
}

// `irac_mag` is the magnitude the star must have in the channel (its K follows from
// its colour).
void set_magnitudes(SimStar& s, Random& rng, const BandConstants& bc, double irac_mag) {
    const double jk = draw_colour(rng);
    s.k_mag = round_mag(irac_mag + red_excess_mag(bc.band, jk));
    s.j_mag = round_mag(s.k_mag + jk);
    s.h_mag = round_mag(s.k_mag + 0.22 * jk + rng.normal(0.0, 0.02));
    s.irac_mag = s.k_mag - red_excess_mag(bc.band, s.j_mag - s.k_mag);
    s.flux_mjy = flux_mjy_from_mag(bc, s.irac_mag);
}

bool inside_frame(double x, double y, int size) {
    return x >= 0.5 && x <= size + 0.5 && y >= 0.5 && y <= size + 0.5;
}

// A position in [lo, hi]^2 at least `separation` from every position in `taken`; the
// separation is relaxed step by step when the frame is too small to honour it.
void place_apart(Random& rng, double lo, double hi, const std::vector<SimStar>& taken,
                 double separation, double& x, double& y) {
    for (double sep = separation;; sep *= 0.75) {
        for (int attempt = 0; attempt < 500; ++attempt) {
            x = rng.uniform(lo, hi);
            y = rng.uniform(lo, hi);
            bool clear = true;
            for (const SimStar& t : taken)
                if (std::hypot(t.x - x, t.y - y) < sep) clear = false;
            if (clear) return;
        }
        if (sep < 1.0) return;
    }
}

}  // namespace

double red_excess_mag(int band, double j_minus_k) {
    static constexpr double kSlope[4] = {0.25, 0.35, 0.5, 0.7};
    return kSlope[band - 1] * std::max(0.0, j_minus_k - 1.0);
}

const char* role_name(StarRole role) {
    switch (role) {
        case StarRole::saturated:
            return "saturated";
        case StarRole::edge:
            return "edge";
        case StarRole::neighbour:
            return "neighbour";
        case StarRole::field:
            return "field";
        case StarRole::outside:
            return "outside";
        case StarRole::marginal:
            return "marginal";
    }
    return "field";
}

namespace {

// Builds the star list step by step; every step draws from the one stars stream, in
// the order make_scene calls them.
class StarMaker {
public:
    StarMaker(const SimOptions& o, double k_sat, std::vector<SimStar>& stars)
        : o_(o),
          bc_(band_constants(o.band)),
          size_(o.size),
          k_sat_(k_sat),
          margin_(std::max(kSaturatedMinEdgeMargin, std::min(kSaturatedEdgeMargin, 0.25 * o.size))),
          rng_(o.seed, Stream::stars),
          stars_(stars) {}

    // Saturated stars, their brightness spread evenly over the saturated range so that
    // a frame with a few of them shows both mild and deep craters.
    void add_saturated_stars(int count) {
        const double span = kSaturatedBrightest - kSaturatedFaintest;
        for (int i = 0; i < count; ++i) {
            double x = 0, y = 0;
            place_apart(rng_, margin_, size_ + 1.0 - margin_, stars_, kSaturatedSeparation, x, y);
            add(StarRole::saturated, x, y,
                k_sat_ - kSaturatedFaintest - span * (i + rng_.uniform()) / count);
        }
    }

    // Stars at the edge of saturation, placed apart like the saturated ones.
    void add_marginal_stars(int count) {
        for (int i = 0; i < count; ++i) {
            double x = 0, y = 0;
            place_apart(rng_, margin_, size_ + 1.0 - margin_, stars_, kSaturatedSeparation, x, y);
            add(StarRole::marginal, x, y,
                rng_.uniform(k_sat_ - kMarginalBrightest, k_sat_ + kMarginalFaintest));
        }
    }

    void add_edge_star() {
        const auto edge = rng_.below(4);
        const double d = rng_.uniform(kEdgeStarNearest, kEdgeStarFarthest);
        const double along = rng_.uniform(margin_, size_ + 1.0 - margin_);
        double x = 0.5 + d, y = along;                  // left
        if (edge == 1) x = size_ + 0.5 - d;             // right
        if (edge == 2) x = along, y = 0.5 + d;          // bottom
        if (edge == 3) x = along, y = size_ + 0.5 - d;  // top
        add(StarRole::edge, x, y,
            rng_.uniform(k_sat_ - kSaturatedBrightest, k_sat_ - kSaturatedFaintest));
    }

    // Bright unsaturated stars close to every saturated star made so far.
    void add_neighbours() {
        const std::size_t n_bright = stars_.size();
        for (std::size_t b = 0; b < n_bright; ++b) {
            if (stars_[b].role != StarRole::saturated && stars_[b].role != StarRole::edge) continue;
            for (int i = 0; i < kNeighboursPerStar; ++i) {
                double x = 0, y = 0;
                do {
                    const double r = rng_.uniform(kNeighbourNearest, kNeighbourFarthest);
                    const double a = rng_.uniform(0.0, 2.0 * kPi);
                    x = stars_[b].x + r * std::cos(a);
                    y = stars_[b].y + r * std::sin(a);
                } while (!inside_frame(x, y, o_.size));
                add(StarRole::neighbour, x, y,
                    rng_.uniform(k_sat_ + kNeighbourBrightest, k_sat_ + kNeighbourFaintest));
            }
        }
    }

    void add_field_stars(int count) {
        for (int i = 0; i < count; ++i) {
            const double x = rng_.uniform(0.5, size_ + 0.5);
            const double y = rng_.uniform(0.5, size_ + 0.5);
            add(StarRole::field, x, y, draw_count_mag(rng_, field_k_bright(), field_k_faint()));
        }
    }

    // Stars inside the catalogue's cone (radius_px around the frame's centre) but
    // beyond the frame, as many as the field stars' density puts there.
    void add_outside_stars(int field_count, double radius_px) {
        const double centre = 0.5 * size_ + 0.5;
        const double outside_area = kPi * radius_px * radius_px - size_ * size_;
        const int count =
            static_cast<int>(std::lround(field_count * outside_area / (size_ * size_)));
        for (int i = 0; i < count; ++i) {
            double x = 0, y = 0;
            do {
                const double r = radius_px * std::sqrt(rng_.uniform());
                const double a = rng_.uniform(0.0, 2.0 * kPi);
                x = centre + r * std::cos(a);
                y = centre + r * std::sin(a);
            } while (inside_frame(x, y, o_.size));
            add(StarRole::outside, x, y, draw_count_mag(rng_, field_k_bright(), field_k_faint()));
        }
    }

private:
    // Field stars are fainter than the saturation limit; a very long exposure pushes
    // the limit near the catalogue's depth, and then half a magnitude of range is kept.
    double field_k_bright() const { return k_sat_ + kFieldMarginMag; }
    double field_k_faint() const { return std::max(kFaintestK, field_k_bright() + 0.5); }

    void add(StarRole role, double x, double y, double k_mag) {
        SimStar s;
        s.role = role;
        s.x = x;
        s.y = y;
        set_magnitudes(s, rng_, bc_, k_mag);
        stars_.push_back(s);
    }

    const SimOptions& o_;
    const BandConstants& bc_;
    double size_;
    double k_sat_;
    double margin_;  // saturated stars keep this far from the edges
    Random rng_;
    std::vector<SimStar>& stars_;
};

// Pointing: anywhere on the sky within 60 degrees of the equator (uniform on the
// sphere), with the small roll of a frame that is nearly north-up.
SkyPlate choose_pointing(const SimOptions& o) {
    Random rng(o.seed, Stream::plate);
    const double ra = rng.uniform(0.0, 360.0);
    const double dec = std::asin(rng.uniform(-1.0, 1.0) * std::sin(kPi / 3.0)) * 180.0 / kPi;
    const double roll = rng.uniform(2.0, 12.0) * (rng.uniform() < 0.5 ? -1.0 : 1.0);
    SkyPlate plate = make_sky_plate(ra, dec, o.size, o.size, roll, o.cdelt_form,
                                    band_constants(o.band).pixel_scale_arcsec);
    // The pointing reconstruction errs by 0.1 to 0.5 arcsec in any direction.
    const double error_arcsec = rng.uniform(0.1, 0.5);
    const double error_angle = rng.uniform(0.0, 360.0);
    if (!o.no_distortion) add_distortion(plate, o.band, o.size, o.size, error_arcsec, error_angle);
    return plate;
}

// Numbers, sky positions, and which magnitudes the catalogue missed: faint field
// stars beyond the survey's limits in a band, and a few stars without a valid J.
void catalogue_stars(Scene& scene, const SimOptions& o) {
    Random rng(o.seed, Stream::catalog);
    for (std::size_t i = 0; i < scene.stars.size(); ++i) {
        SimStar& s = scene.stars[i];
        s.id = static_cast<int>(i) + 1;
        s.in_frame = inside_frame(s.x, s.y, o.size);
        pixel_to_sky(scene.plate, s.x, s.y, s.ra_deg, s.dec_deg);
        const double u_k = rng.uniform(), u_h = rng.uniform(), u_j = rng.uniform();
        const double u_blend = rng.uniform();
        if (s.role != StarRole::field && s.role != StarRole::outside) continue;
        s.k_listed = !(s.k_mag > kKListedLimit && u_k < kMissedFraction);
        s.h_listed = !(s.h_mag > kHListedLimit && u_h < kMissedFraction);
        s.j_listed =
            !(s.j_mag > kJListedLimit && u_j < kMissedFraction) && !(u_blend < kJBlendFraction);
    }
}

}  // namespace

Scene make_scene(const SimOptions& o, double peak_fraction) {
    Scene scene;
    scene.size = o.size;
    scene.plate = choose_pointing(o);
    scene.sat_kmag_frame = saturation_kmag(band_constants(o.band), o.exptime_s, peak_fraction);

    StarMaker maker(o, scene.sat_kmag_frame, scene.stars);
    maker.add_saturated_stars(saturated_star_count(o));
    maker.add_marginal_stars(o.no_saturated ? 0 : o.marginal);
    if (o.edge_star) maker.add_edge_star();
    if (o.crowded) maker.add_neighbours();
    const int n_field = field_star_count(o);
    maker.add_field_stars(n_field);
    // The catalogue's cone: a circle through the frame's corners plus a margin.
    const double radius_px = std::sqrt(2.0) * 0.5 * o.size + kCatalogMarginPx;
    maker.add_outside_stars(n_field, radius_px);

    const double centre = 0.5 * o.size + 0.5;
    pixel_to_sky(scene.plate, centre, centre, scene.catalog_ra_deg, scene.catalog_dec_deg);
    scene.catalog_radius_arcsec = radius_px * band_constants(o.band).pixel_scale_arcsec;
    catalogue_stars(scene, o);
    return scene;
}

}  // namespace pixelsalvager::sim
