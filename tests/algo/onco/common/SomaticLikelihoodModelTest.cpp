// SomaticLikelihoodModelTest.cpp: the digamma branches, the Dirichlet
// posterior and evidence, and the somatic log-odds on small read tables.
#include "algo/onco/common/SomaticLikelihoodModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using onco::SomaticLikelihoodModel;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kGamma = 0.5772156649015329;

// n copies of one row.
std::vector<double> repeat(const std::vector<double>& row, int n) {
  std::vector<double> t;
  for (int i = 0; i < n; ++i) t.insert(t.end(), row.begin(), row.end());
  return t;
}

}  // namespace

TEST(SomaticLikelihoodModelTest, DigammaBranches) {
  struct Case {
    double x;
    double want;
    double tolerance;
  };
  const Case cases[] = {
      {1e-5, -kGamma - 1 / 1e-5, 0},              // small-argument branch, the test is <=
      {49, 3.88158151016259, 1e-12},               // series, the test is >=
      {1, -kGamma, 1e-12},                         // recursion up to 49
      {0.5, -kGamma - 2 * std::log(2.0), 1e-12},   // recursion from below 1
      {2e-5, -kGamma - 5e4 + 1.6449 * 2e-5, 1e-3}, // just above the small branch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    if (c.tolerance == 0) EXPECT_EQ(SomaticLikelihoodModel::digamma(c.x), c.want);
    else EXPECT_NEAR(SomaticLikelihoodModel::digamma(c.x), c.want, c.tolerance);
  }
}

TEST(SomaticLikelihoodModelTest, NoReadsGivePriorAndZeroLods) {
  std::vector<double> posterior;
  SomaticLikelihoodModel::getAlleleFractionsPosterior(0, 3, {}, {1, 1, 1}, posterior);
  EXPECT_EQ(posterior, (std::vector<double>{1, 1, 1}));
  EXPECT_NEAR(SomaticLikelihoodModel::log10Evidence(0, 3, {}, {1, 1, 1}), 0.0, 1e-12);
  std::vector<double> lods;
  onco::somaticLodsPerAllele(0, 3, {}, lods);
  ASSERT_EQ(lods.size(), 2u);
  for (double v : lods) EXPECT_NEAR(v, 0.0, 1e-12);
  onco::somaticLodsPerAllele(0, 1, {}, lods);
  EXPECT_TRUE(lods.empty());
}

// Columns REF, ALT1, ALT2: the tumor's reads against the site's alleles.
TEST(SomaticLikelihoodModelTest, LodsFollowTheSupport) {
  struct Case {
    const char* name;
    std::vector<double> table;
    std::size_t reads;
    double minLod1, maxLod1, minLod2, maxLod2;
  };
  const double lo = -1e9, hi = 1e9;
  std::vector<double> mixed = repeat({0, -4, -4}, 20);
  const std::vector<double> alt = repeat({-4, 0, -4}, 6);
  mixed.insert(mixed.end(), alt.begin(), alt.end());
  const Case cases[] = {
      {"all for ALT1", repeat({-6, 0, -6}, 20), 20, 20, hi, lo, 0.5},
      {"all for REF", repeat({0, -6, -6}, 20), 20, lo, 0.5, lo, 0.5},
      {"ALT1 at 23 %", mixed, 26, 5, hi, lo, 0.5},
      // No haplotype carries ALT2: its column is -infinity.
      {"ALT2 uncarried", repeat({-6, 0, -kInf}, 10), 10, 5, hi, lo, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> lods;
    onco::somaticLodsPerAllele(c.reads, 3, c.table, lods);
    ASSERT_EQ(lods.size(), 2u);
    EXPECT_TRUE(std::isfinite(lods[0]) && std::isfinite(lods[1]));
    EXPECT_GE(lods[0], c.minLod1);
    EXPECT_LE(lods[0], c.maxLod1);
    EXPECT_GE(lods[1], c.minLod2);
    EXPECT_LE(lods[1], c.maxLod2);
  }
}

// The result is a fixed point: one more step moves it by less than 0.001.
TEST(SomaticLikelihoodModelTest, PosteriorStopsBelowTheTolerance) {
  std::vector<double> table = repeat({0, -1, -3}, 7);
  const std::vector<double> more = repeat({-2, 0, -1}, 5);
  table.insert(table.end(), more.begin(), more.end());
  std::vector<double> alpha, counts;
  SomaticLikelihoodModel::getAlleleFractionsPosterior(12, 3, table, {1, 1, 1}, alpha);
  onco::expectedCounts(12, 3, table, alpha, counts);
  double change = 0;
  for (std::size_t a = 0; a < 3; ++a) change += std::fabs(counts[a] + 1 - alpha[a]);
  EXPECT_LT(change, 0.001);
  EXPECT_NEAR(alpha[0] + alpha[1] + alpha[2], 15.0, 1e-9);
}

// A read no allele explains makes the change NaN: the loop stops at once with
// the last finite estimate instead of running on.
TEST(SomaticLikelihoodModelTest, DegenerateTableStopsWithFiniteEstimate) {
  const std::vector<double> table = {0, -3, -kInf, -kInf};
  std::vector<double> alpha;
  SomaticLikelihoodModel::getAlleleFractionsPosterior(2, 2, table, {1, 1}, alpha);
  EXPECT_EQ(alpha, (std::vector<double>{1, 1}));
}
