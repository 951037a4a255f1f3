#pragma once
// The simulator's random numbers: a small generator and samplers whose every step is
// written here, so that a seed gives the same frame with any C++ library.
//
// The standard library's engines are defined to the bit, but its distributions
// (std::normal_distribution, std::poisson_distribution) are not: two library versions
// may turn the same engine output into different numbers. The frames must be the same
// bytes for the same seed wherever they are made, so the samplers are our own:
// xoshiro256** seeded through splitmix64 (Blackman & Vigna), Marsaglia's polar method
// for normal deviates, and for Poisson deviates Knuth's product method below a mean of
// 10 and Hoermann's PTRS transformed rejection above it (the method numpy uses).
// Only +, *, /, sqrt, log, exp and lgamma of double values are involved.

#include <cstdint>

namespace pixelsalvager::sim {

/// splitmix64: one step of the generator that seeds xoshiro. Also used to derive the
/// seeds of independent streams from the user's seed.
std::uint64_t splitmix64(std::uint64_t& state);

/// Independent random streams of one simulation. Each part of the scene draws from its
/// own stream, so that changing, say, the number of hot pixels does not move the stars.
enum class Stream : std::uint64_t {
    plate = 1,      ///< pointing and rotation
    stars = 2,      ///< star positions, magnitudes and colours
    catalog = 3,    ///< catalogue errors and flags
    noise = 4,      ///< photon and read noise
    artefacts = 5,  ///< hot pixels, cosmic rays, blank patches
};

/// xoshiro256** with deterministic samplers.
class Random {
public:
    /// A generator for `stream` of the simulation with `seed`.
    Random(std::uint64_t seed, Stream stream);

    /// 64 random bits.
    std::uint64_t next_u64();
    /// Uniform in [0, 1), 53 random bits.
    double uniform();
    /// Uniform in [lo, hi).
    double uniform(double lo, double hi);
    /// Uniform integer in [0, n), n > 0 (Lemire's multiply-shift, with rejection).
    std::uint64_t below(std::uint64_t n);
    /// Standard normal deviate (Marsaglia's polar method; the second value of each
    /// pair is kept for the next call).
    double normal();
    /// Normal deviate with the given mean and standard deviation.
    double normal(double mean, double sigma) { return mean + sigma * normal(); }
    /// Poisson deviate of the given mean (0 for a mean of 0 or less).
    std::int64_t poisson(double mean);
    /// Exponential deviate of the given mean.
    double exponential(double mean);

private:
    std::uint64_t s_[4];
    bool has_spare_ = false;
    double spare_ = 0.0;
};

}  // namespace pixelsalvager::sim
