// CountHistogramTest.cpp: the coverage statistics' counting and rounding
// rules, and the het-SNP sensitivity sampler.
#include "algo/metrics/coverage/CountHistogram.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "algo/metrics/coverage/HetSensitivity.h"
#include "base/math/JavaUtilRandom.h"
#include "testutil/RunningPool.h"

namespace {

// Counts of n zero bins with `at` (key -> count) filled in.
std::vector<std::uint64_t> counts(std::size_t n, std::initializer_list<std::pair<std::size_t, std::uint64_t>> at) {
  std::vector<std::uint64_t> c(n, 0);
  for (auto [k, v] : at) c[k] = v;
  return c;
}

}  // namespace

TEST(CountHistogramTest, MedianMadMeanAndDeviationRules) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> counts;
    double mean, median, mad;
  };
  const Case cases[] = {
      {"empty", counts(5, {}), 0, 0, 0},
      // One count: the first key, wherever the count sits.
      {"one count at 7", counts(10, {{7, 1}}), 7, 0, 0},
      {"three at 10", counts(12, {{10, 3}}), 10, 10, 0},
      // Both deviations are 0.5, truncated to 0.
      {"10 and 11 once each", counts(12, {{10, 1}, {11, 1}}), 10.5, 10.5, 0},
      {"10 once, 11 twice", counts(12, {{10, 1}, {11, 2}}), 32.0 / 3, 11, 0},
      // Median 10.5; deviations 0.5 and 1.5 in the middle truncate to 0 and 1.
      {"9..12 once each", counts(13, {{9, 1}, {10, 1}, {11, 1}, {12, 1}}), 10.5, 10.5, 0.5},
      // Median 10.5; middle deviations 2.5 and 3.5 give (2 + 3) / 2.
      {"7,8,13,14", counts(15, {{7, 1}, {8, 1}, {13, 1}, {14, 1}}), 10.5, 10.5, 2.5},
      {"0 x2, 4 x3", counts(5, {{0, 2}, {4, 3}}), 2.4, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountHistogram h(c.counts);
    EXPECT_DOUBLE_EQ(h.mean(), c.mean);
    EXPECT_EQ(h.median(), c.median);
    EXPECT_EQ(h.medianAbsoluteDeviation(), c.mad);
  }
  EXPECT_TRUE(std::isnan(CountHistogram(counts(10, {{7, 1}})).standardDeviation()));
  // Sample deviation of 1, 2, 3, 4: sqrt(5/3).
  EXPECT_DOUBLE_EQ(CountHistogram(counts(5, {{1, 1}, {2, 1}, {3, 1}, {4, 1}})).standardDeviation(),
                   std::sqrt(5.0 / 3.0));
  EXPECT_EQ(CountHistogram(counts(3, {{1, 5}})).total(), 5u);
}

TEST(HetSensitivityTest, GeneratorDrawsJavaRandomOf51) {
  // make_random51.sh (jshell) printed these.
  const std::uint64_t java[] = {0x3fe759148eef75fc, 0x3fe91416fcfb6ba9, 0x3fc88f7ba6f0365c,
                                0x3fd2378093eb2d1c, 0x3fc34a4a17070ac0, 0x3fdb4f0e5c08ea4e,
                                0x3fb01bc233ea3688, 0x3fd3da4e78d36688};
  JavaUtil::Random r(51);
  EXPECT_EQ(r.state(), 0x5DEECE65ELL);
  for (std::uint64_t bits : java) EXPECT_EQ(std::bit_cast<std::uint64_t>(r.nextDouble()), bits);
}

TEST(HetSensitivityTest, EdgeCasesOfTheSampler) {
  std::vector<double> q(40, 0.0);
  q[30] = 1.0;  // every base Q30
  std::vector<double> f(20, 0.05);
  EXPECT_EQ(theoreticalHetSensitivity(q, f, 0, 3.0), 0.0);
  EXPECT_EQ(theoreticalHetSensitivity(q, f, -5, 3.0), 0.0);
  EXPECT_EQ(theoreticalHetSensitivity(q, {}, 100, 3.0), 0.0);
  const double once = theoreticalHetSensitivity(q, f, 200, 3.0);
  EXPECT_EQ(theoreticalHetSensitivity(q, f, 200, 3.0), once);
  EXPECT_GT(once, 0.0);
  EXPECT_LE(once, 1.0);

  // All depth at 0 or 1: one read can never reach 30 + 3 = 33 with Q30.
  std::vector<double> shallow(20, 0.0);
  shallow[0] = 0.5;
  shallow[1] = 0.5;
  EXPECT_EQ(theoreticalHetSensitivity(q, shallow, 50, 3.0), 0.0);

  // Every base Q30 and every position at depth d: the sum of k draws is 30k,
  // which reaches (d log10 2 + 3) * 10 when k >= 1 + d log10(2) / 3; the
  // sensitivity is the binomial mass of those k, exactly.
  for (int d : {2, 5, 10, 30}) {
    SCOPED_TRACE(d);
    std::vector<double> at(d + 1, 0.0);
    at[d] = 1.0;
    double want = 0.0;
    for (int k = 0; k <= d; ++k)
      if (30.0 * k >= (d * 0.3010299956639812 + 3.0) * 10)
        want += std::tgamma(d + 1) / (std::tgamma(k + 1) * std::tgamma(d - k + 1)) * std::pow(0.5, d);
    EXPECT_NEAR(theoreticalHetSensitivity(q, at, 30, 3.0), want, 1e-12);
  }

  // Depths from 1001 on take no part.
  std::vector<double> longF(1200, 0.0), cutF(1001, 0.0);
  longF[20] = cutF[20] = 0.5;
  longF[1100] = 0.5;
  EXPECT_EQ(theoreticalHetSensitivity(q, longF, 10, 3.0), theoreticalHetSensitivity(q, cutF, 10, 3.0));
}

TEST(HetSensitivityTest, DefaultSamplingIsFast) {
  // Qualities spread like a real run's over 127 bins, depths 0 to the default cap 250.
  std::vector<double> q(127, 0.0);
  for (int i = 2; i <= 41; ++i) q[i] = 1.0 / 40;
  q[37] += 0.2;
  std::vector<double> f(251, 0.0);
  for (int d = 20; d < 40; ++d) f[d] = 0.05;
  const auto start = std::chrono::steady_clock::now();
  const double s = theoreticalHetSensitivity(q, f, 10000, 3.0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(s, 0.9);
  RecordProperty("seconds", std::to_string(seconds));
  std::printf("default sampling: %.3f s\n", seconds);
}

// Sensitivities of the sequential sampler, pinned bit for bit: with a pool
// or without, the draws must stay those of the one generator stream, the
// 600-attempt cap included (the last two cases accept ~1 attempt in 1000).
TEST(HetSensitivityTest, DrawsStayThoseOfTheSequentialStream) {
  std::vector<double> spread(127, 0.0);
  for (int i = 2; i <= 41; ++i) spread[i] = 1.0 / 50;
  spread[37] += 0.2;
  std::vector<double> rare(1000, 0.0);
  rare[40] = 1.0;
  std::vector<double> mixed(1000, 0.0);
  mixed[30] = 0.5;
  mixed[35] = 0.3;
  mixed[900] = 0.2;
  std::vector<double> depths(251, 0.0);
  for (int d = 10; d < 60; ++d) depths[d] = 0.02;
  struct Case {
    const char* what;
    const std::vector<double>& qualities;
    std::int32_t samples;
    double want;
  };
  const Case cases[] = {
      {"spread", spread, 700, 0x1.fc534716e5d09p-1},
      {"rare", rare, 150, 0x1.e33cd9874cf0ep-1},
      {"mixed", mixed, 150, 0x1.f9ffa65440bd2p-1},
  };
  RunningPool pool(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double alone = theoreticalHetSensitivity(c.qualities, depths, c.samples, 3.0);
    EXPECT_EQ(alone, c.want);
    EXPECT_EQ(theoreticalHetSensitivity(c.qualities, depths, c.samples, 3.0, pool.get()), c.want);
  }
}
