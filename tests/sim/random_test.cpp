#include "sim/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pixelsalvager::sim {
namespace {

TEST(SimRandom, SameSeedAndStreamGiveTheSameSequence) {
    Random a(42, Stream::noise), b(42, Stream::noise);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(a.next_u64(), b.next_u64()) << "draw " << i;
}

TEST(SimRandom, StreamsAndSeedsAreIndependent) {
    Random stars(42, Stream::stars), noise(42, Stream::noise), other_seed(43, Stream::stars);
    const std::uint64_t s = stars.next_u64();
    EXPECT_NE(s, noise.next_u64());
    EXPECT_NE(s, other_seed.next_u64());
}

// The generator is integer arithmetic only, so its output is fixed for all time: these
// values were recorded once and guard against any change to the seeding or the
// generator, which would silently change every simulated frame.
TEST(SimRandom, FirstDrawsAreFixed) {
    Random r(1, Stream::stars);
    EXPECT_EQ(r.next_u64(), 0xcd9365a882d0137eULL);
    EXPECT_EQ(r.next_u64(), 0xf14d570d72d07bc0ULL);
    std::uint64_t state = 0;
    EXPECT_EQ(splitmix64(state), 0xe220a8397b1dcdafULL);  // the published first splitmix64 output
}

TEST(SimRandom, UniformStaysInItsInterval) {
    Random r(3, Stream::stars);
    for (int i = 0; i < 100000; ++i) {
        const double u = r.uniform();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        ASSERT_LT(r.below(7), 7u);
    }
}

struct Moments {
    double mean = 0, variance = 0;
};

template <typename Draw>
Moments moments(int n, Draw draw) {
    double sum = 0, sum2 = 0;
    for (int i = 0; i < n; ++i) {
        const double v = draw();
        sum += v;
        sum2 += v * v;
    }
    Moments m;
    m.mean = sum / n;
    m.variance = sum2 / n - m.mean * m.mean;
    return m;
}

// With N draws the sample mean scatters by sigma / sqrt(N) and the sample variance by
// about sigma^2 sqrt(2 / N) (normal) or sqrt((2 mu^2 + mu) / N) (Poisson): the
// tolerances are five of those standard errors, so a correct sampler fails once in
// millions of runs (and the draws are fixed by the seed anyway).
TEST(SimRandom, NormalDeviatesHaveUnitVariance) {
    Random r(5, Stream::noise);
    constexpr int n = 200000;
    const Moments m = moments(n, [&] { return r.normal(); });
    EXPECT_NEAR(m.mean, 0.0, 5.0 / std::sqrt(n));
    EXPECT_NEAR(m.variance, 1.0, 5.0 * std::sqrt(2.0 / n));
}

struct PoissonCase {
    double mean;
};

void PrintTo(const PoissonCase& c, std::ostream* os) { *os << "mean " << c.mean; }

class SimRandomPoisson : public ::testing::TestWithParam<PoissonCase> {};

TEST_P(SimRandomPoisson, MeanAndVarianceEqualTheMean) {
    const double mu = GetParam().mean;
    Random r(11, Stream::noise);
    constexpr int n = 100000;
    const Moments m = moments(n, [&] { return static_cast<double>(r.poisson(mu)); });
    EXPECT_NEAR(m.mean, mu, 5.0 * std::sqrt(mu / n)) << "mean " << mu;
    EXPECT_NEAR(m.variance, mu, 5.0 * std::sqrt((2.0 * mu * mu + mu) / n)) << "mean " << mu;
}

// Both branches: Knuth's product below 10, the transformed rejection above.
INSTANTIATE_TEST_SUITE_P(Means, SimRandomPoisson,
                         ::testing::Values(PoissonCase{0.7}, PoissonCase{3.5}, PoissonCase{9.99},
                                           PoissonCase{10.0}, PoissonCase{250.0},
                                           PoissonCase{1.4e5}));

TEST(SimRandom, PoissonOfNothingIsZero) {
    Random r(1, Stream::noise);
    EXPECT_EQ(r.poisson(0.0), 0);
    EXPECT_EQ(r.poisson(-3.0), 0);
}

}  // namespace
}  // namespace pixelsalvager::sim
