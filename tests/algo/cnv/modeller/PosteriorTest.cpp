// PosteriorTest.cpp: posterior summaries: deciles against numpy's Weibull
// percentiles, the credible interval against a brute-force narrowest window,
// and the degenerate draws (identical, single, NaN, none).
#include "algo/cnv/modeller/Posterior.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include "algo/cnv/ModelOracle.h"

namespace {

using cnv::computePosterior;
using cnv::Posterior;

// Draws come from a seeded generator, so a run can be repeated. The standard fixes the numbers of
// mt19937_64 but not the algorithm of gamma_distribution, so the tests compute what they expect
// from the draws and hold no literal results.
std::vector<double> drawsOf(int n, unsigned seed, double shape) {
  std::mt19937_64 gen(seed);
  std::gamma_distribution<double> gamma(shape, 1.0);
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back(gamma(gen));
  return out;
}

TEST(PosteriorTest, DecilesAndIntervalAgainstNumpyAndBruteForce) {
  const std::vector<std::vector<double>> sets = {
      drawsOf(100, 1, 2.0),             // alpha 0.05: windows of 95 draws
      drawsOf(50, 2, 0.5),              // skewed
      drawsOf(7, 3, 5.0),               // fewer draws than deciles' spacing
      {3, 1, 2, 2, 2, 5, 1, 4, 2, 2},  // ties
  };
  std::vector<cnvtest::OracleRequest> requests;
  // One request per set, in the order of the sets, so that numpy[c] answers sets[c].
  for (const auto& s : sets) requests.push_back({"deciles", s, {}});
  const auto numpy = cnvtest::askModelOracle(requests);
  ASSERT_EQ(numpy.size(), sets.size());
  for (std::size_t c = 0; c < sets.size(); ++c) {
    SCOPED_TRACE(c);
    const std::vector<double> before = sets[c];
    const Posterior p = computePosterior(sets[c], 0.05);
    EXPECT_EQ(sets[c], before);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(p.deciles[k], numpy[c][k], 1e-12) << k;
    // The narrowest window holding floor(0.95 n) + 1 sorted draws.
    std::vector<double> t = sets[c];
    std::sort(t.begin(), t.end());
    // For 7 draws this is floor(6.65) + 1 = 7 and for 10 draws floor(9.5) + 1 = 10, so both
    // windows span the whole set; 50 draws need 48.
    const std::size_t need = static_cast<std::size_t>(std::floor(0.95 * t.size())) + 1;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < t.size(); ++i)
      for (std::size_t j = i; j < t.size(); ++j)
        if (j - i + 1 >= need) best = std::min(best, t[j] - t[i]);
    // Widths are compared and not ends, because two windows can tie for the narrowest.
    EXPECT_DOUBLE_EQ(p.hi - p.lo, best);
    // Both ends count as inside. Draws equal to an end can lift the count above the need, hence
    // the GE below.
    const auto inside = std::count_if(t.begin(), t.end(), [&](double v) { return v >= p.lo && v <= p.hi; });
    EXPECT_GE(static_cast<std::size_t>(inside), need);
    EXPECT_GE(p.mode, t.front());
    EXPECT_LE(p.mode, t.back());
  }
}

TEST(PosteriorTest, ModeFindsTheDensityPeak) {
  // Most draws near 1, a thin tail to 10: the mode sits near 1, not at the mean.
  std::vector<double> draws;
  for (int i = 0; i < 90; ++i) draws.push_back(1 + 0.01 * (i % 10));
  // The tail runs from 5 to 9.5 and averages 7.25, which pulls the mean up from 1.045 to 1.67.
  for (int i = 0; i < 10; ++i) draws.push_back(5 + i * 0.5);
  const Posterior p = computePosterior(draws, 0.05);
  EXPECT_NEAR(p.mode, 1.05, 0.2);
  EXPECT_LT(p.mode, 1.3);  // the mean is 1.67
}

TEST(PosteriorTest, DegenerateDraws) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> draws;
    double all;  // every field
  };
  const Case cases[] = {
      {"identical", {0.3, 0.3, 0.3, 0.3}, 0.3},
      {"single", {2.5}, 2.5},
      {"all NaN", {nan, nan, nan}, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Posterior p = computePosterior(c.draws, 0.05);
    std::vector<double> fields = {p.mode, p.lo, p.hi};
    fields.insert(fields.end(), p.deciles.begin(), p.deciles.end());
    for (double v : fields) {
      // NaN is unequal to itself, so an equality check could not confirm it.
      if (std::isnan(c.all))
        EXPECT_TRUE(std::isnan(v));
      else
        EXPECT_DOUBLE_EQ(v, c.all);
    }
  }
  try {
    computePosterior({}, 0.05);
    // Reached only when nothing was thrown.
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Cannot get posterior for zero-length dataset.");
  }
  // Both ends of the range 0 to 1 are refused, as is a negative alpha.
  for (double alpha : {0.0, 1.0, -0.5})
    EXPECT_THROW(computePosterior({1, 2}, alpha), std::invalid_argument) << alpha;
  EXPECT_THROW(cnv::computeDeciles(nullptr, 0), std::invalid_argument);
}

}  // namespace
