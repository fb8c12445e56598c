// AllelicFractionTest.cpp: the allele-fraction model: site regrouping, the
// per-site signal, the likelihoods against direct numerical integration, and
// the fit on planted segments.
#include "algo/cnv/allelic/AllelicFraction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include "algo/cnv/cbs/Segment.h"
#include "algo/cnv/cbs/Segments.h"
#include "base/math/JavaUtilRandom.h"

namespace {

using cnv::AllelicFraction;
using cnv::HetSite;

// Gives `af` one SNP segment per [first, end) pair.
void setSegments(AllelicFraction& af, const std::vector<std::pair<int, int>>& ranges) {
  // A fresh Segments replaces whatever an earlier call left, so only the given ranges remain in
  // the model.
  af.snpSegments = std::make_unique<cnv::Segments>();
  // Ranges are half-open site indices. The data vector gets end - first zeros, and the max keeps
  // an empty or inverted range at size zero instead of a huge unsigned length.
  for (auto [first, end] : ranges)
    af.snpSegments->segments.push_back(std::make_unique<cnv::Segment>(
        "s", first, end, af.snpSegments.get(), std::vector<double>(std::max(end - first, 0))));
}

// The reference counts 1 to 6 are unique, so they serve as labels that show where each input
// record ended up.
TEST(AllelicFractionTest, SitesGroupedByContigInByteOrderKeepingEveryRun) {
  AllelicFraction af;
  // chr1 comes in two runs; neither run may be lost or copied twice.
  af.rawSites = {{"chr2", 5, 1, 1}, {"chr2", 9, 2, 2}, {"chr10", 1, 3, 3}, {"chr1", 7, 4, 4},
                 {"chr2", 3, 5, 5}, {"chr1", 2, 6, 6}};
  // Reads rawSites and fills both sortedContigs and sites, which the checks below inspect.
  af.sortSitesByContig();
  // Byte order puts chr10 before chr2, because '1' sorts before '2' at the fourth character.
  const std::vector<std::string> sortedWant = {"chr1", "chr10", "chr2"};
  EXPECT_EQ(af.sortedContigs, sortedWant);
  std::vector<int> order;
  for (const HetSite& s : af.sites) order.push_back(s.refCount);
  // Grouping does not sort by position: the chr1 sites at 7 and 2 stay in input order as 4, 6, and
  // the late chr2 site at 3 follows those at 5 and 9.
  EXPECT_EQ(order, (std::vector<int>{4, 6, 3, 1, 2, 5}));
}

TEST(AllelicFractionTest, PrepareSitesNamesIntervalsCachesSignalAndSeedsMerges) {
  AllelicFraction af;
  af.rawSites = {{"chr1", 99, 30, 10}, {"chr1", 150, 12, 28}, {"chr2", 7, 20, 20}};
  af.sortSitesByContig();
  // Seeding with 7 first makes the later state check meaningful, since prepareSites must replace
  // this seed.
  af.mergeRandom().setSeed(7);
  af.prepareSites();
  ASSERT_EQ(af.siteIntervals.size(), 3u);
  EXPECT_EQ(af.siteIntervals[0]->name, "chr1_99");
  EXPECT_STREQ(af.siteIntervals[0]->contig, "chr1");
  EXPECT_EQ(af.siteIntervals[0]->start, 99u);
  // Each site becomes a half-open interval one base long.
  EXPECT_EQ(af.siteIntervals[0]->end, 100u);
  // java.util.Random XORs its seed with 0x5DEECE66D, so this state is the one left by seed 42
  // before any draw.
  EXPECT_EQ(af.mergeRandom().state(), 0x5DEECE647LL);
  ASSERT_EQ(af.signalCache.size(), 3u);
  // At bias 1 the best minor fraction is the minor read share.
  EXPECT_NEAR(af.signalCache[0], 0.25, 0.002);
  // Here the reference is the minor allele: 12 of 40 reads give 0.3, while the first site has 10
  // alternate reads of 40, or 0.25.
  EXPECT_NEAR(af.signalCache[1], 0.3, 0.002);
  EXPECT_NEAR(af.signalCache[2], 0.5, 0.002);
  // A cached value is returned as is; just off the cached bias it is recomputed.
  af.signalCache[0] = 0.125;
  // The planted 0.125 differs from the 0.25 a computation would give, so getting it back proves
  // that the cache was read.
  EXPECT_EQ(af.siteSignal(1.0)[0], 0.125);
  EXPECT_NEAR(af.siteSignal(1.0 + 1e-7)[0], 0.25, 0.002);
}

// The arguments run alternate count, reference count, bias, minor fraction. The result is a
// natural log, so the expected value takes the log of the sum over both phases, not a sum of logs.
TEST(AllelicFractionTest, FixedBiasLikelihoodSumsBothPhases) {
  // At bias 1: f^r (1-f)^a + (1-f)^r f^a.
  const double f = 0.3;
  const double want = std::log(std::pow(f, 7) * std::pow(1 - f, 4) + std::pow(1 - f, 7) * std::pow(f, 4));
  EXPECT_NEAR(cnv::fixedBiasSiteLogLikelihood(4, 7, 1.0, f), want, 1e-12);
  // Swapping the two counts and inverting the bias only exchanges the two phases, so their sum
  // must stay the same.
  EXPECT_NEAR(cnv::fixedBiasSiteLogLikelihood(4, 7, 1.3, f), cnv::fixedBiasSiteLogLikelihood(7, 4, 1 / 1.3, f),
              1e-9);
}

// ln of the integral over lambda of Gamma(alpha, beta)(lambda) f^a ((1-f) lambda)^r / (f + (1-f) lambda)^n,
// by the trapezoid rule in log lambda on a wide, fine grid.
double exactBiasIntegral(int a, int r, double alpha, double beta, double f) {
  const int n = a + r;
  // Log of the constant factor of the gamma density with shape alpha and rate beta.
  const double logNorm = alpha * std::log(beta) - std::lgamma(alpha);
  double sum = 0;
  // The grid is even in log lambda, so it resolves the narrow peak near 1 and still spans 1e-4 to
  // 50.
  const double lo = std::log(1e-4), hi = std::log(50.0);
  const int steps = 200000;
  const double h = (hi - lo) / steps;
  for (int i = 0; i <= steps; ++i) {
    const double t = lo + i * h, lambda = std::exp(t);
    // The terms are summed as logs and exponentiated once, because powers with up to 200 reads
    // would become extremely small if multiplied directly.
    const double logv = logNorm + (alpha - 1) * t - beta * lambda + a * std::log(f) + r * std::log((1 - f) * lambda) -
                        n * std::log(f + (1 - f) * lambda) + t;  // + t: d lambda = lambda dt
    // The trapezoid rule gives the two end points half weight.
    sum += (i == 0 || i == steps ? 0.5 : 1.0) * std::exp(logv);
  }
  return std::log(sum * h);
}

TEST(AllelicFractionTest, GammaIntegratedLikelihoodWithinOnePercentOfTheIntegral) {
  struct Case { int a, r; double mean, variance, f; };
  const Case cases[] = {
      {5, 5, 1.0, 0.1, 0.5},     {20, 30, 1.1, 0.05, 0.4}, {60, 140, 1.05, 0.02, 0.3},
      {10, 90, 1.2, 0.1, 0.1},   {100, 100, 0.9, 0.01, 0.5}, {45, 5, 1.0, 0.1, 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "/" + std::to_string(c.r) + " f=" + std::to_string(c.f));
    // Matches the gamma moments, mean = alpha / beta and variance = alpha / beta^2. Mean 1.0 with
    // variance 0.1 gives alpha = beta = 10.
    const double alpha = c.mean * c.mean / c.variance, beta = c.mean / c.variance;
    const double approx = cnv::biasIntegratedLogLikelihood(c.a, c.r, alpha, beta, c.f);
    const double exact = exactBiasIntegral(c.a, c.r, alpha, beta, c.f);
    // expm1 of the log difference is the relative error of the likelihood itself, so the bound
    // means one percent whatever its magnitude.
    EXPECT_LT(std::fabs(std::expm1(approx - exact)), 0.01) << approx << " vs " << exact;
  }
}

TEST(AllelicFractionTest, StartFractions) {
  AllelicFraction af;
  af.sites = {{"chr1", 1, 10, 0}, {"chr1", 2, 50, 50}};
  // The first segment holds no site, the second only the 10/0 site and the third only the 50/50
  // site.
  setSegments(af, {{0, 0}, {0, 1}, {1, 2}});
  af.initialMinorFractions();
  ASSERT_EQ(af.minorFractions.size(), 3u);
  // With no reads to go on, the start value is one half.
  EXPECT_EQ(af.minorFractions[0], 0.5);
  // With 10 reference and no alternate reads the reference is almost surely the major allele. The
  // opposite case has weight 0.5^11, so the value is (1 + 10/2048) / 12, about 0.0837.
  EXPECT_NEAR(af.minorFractions[1], (1 + 10 * std::pow(0.5, 11)) / 12, 1e-15);
  // Balanced counts start near one half.
  EXPECT_NEAR(af.minorFractions[2], 0.5, 0.05);
}

// Every formula against tests/data/algo/cnv/allele_fraction_oracle.py, which
// re-implements them with scipy.special (gammaln, betainc).
TEST(AllelicFractionTest, LikelihoodsEqualTheScipyReimplementation) {
  const std::string cmd = std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                          "/algo/cnv/allele_fraction_oracle.py 2>/dev/null";
  // The script's standard output is the test data, one case per line: a kind, two counts, then the
  // numbers belonging to that kind.
  std::FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  // Reads to the end of the output before pclose, so the script is never cut off while still
  // writing.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << "the scipy oracle failed (scripts/setup installs python3-scipy)";
  std::istringstream lines(text);
  int checked = 0;
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    std::istringstream in(line);
    std::string kind;
    int a, r;
    in >> kind >> a >> r;
    double got, want;
    if (kind == "fixed") {
      double lambda, f;
      in >> lambda >> f >> want;
      got = cnv::fixedBiasSiteLogLikelihood(a, r, lambda, f);
    } else if (kind == "integrated") {
      double alpha, beta, f;
      in >> alpha >> beta >> f >> want;
      got = cnv::biasIntegratedLogLikelihood(a, r, alpha, beta, f);
    } else if (kind == "site") {
      double mean, variance, outlier, f;
      in >> mean >> variance >> outlier >> f >> want;
      AllelicFraction af;
      // HetSite takes the reference count before the alternate count, the reverse of the
      // likelihood functions' order.
      af.sites = {{"chr1", 0, r, a}};
      setSegments(af, {{0, 1}});
      // With a single site in the segment, the segment sum is just that site's term, outlier part
      // included.
      got = af.segmentLogLikelihood(0, mean, variance, outlier, f);
    } else {
      // The remaining kind supplies only d, the weight of the alternate allele being the major
      // one; the expected start fraction is worked out from it below.
      double d;
      in >> d;
      AllelicFraction af;
      af.sites = {{"chr1", 0, r, a}};
      setSegments(af, {{0, 1}});
      af.initialMinorFractions();
      got = af.minorFractions[0];
      want = (1 + (1 - d) * r + d * a) / (a + r + 2.0);
    }
    // Catches a short or malformed line before its unread numbers can be compared.
    ASSERT_FALSE(in.fail());
    // The tolerance is relative for values above 1 and absolute below, as large log-likelihoods
    // lose absolute digits.
    EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want)));
    ++checked;
  }
  // Without a minimum count, a script that printed nothing would pass.
  EXPECT_GT(checked, 300);
}

// Planted segments: per site a bias from a gamma distribution of mean 1.1,
// the minor allele on a random side, 1 % of sites with a uniform fraction.
TEST(AllelicFractionTest, FitRecoversPlantedMinorFractionsAndBias) {
  const double planted[] = {0.5, 0.33, 0.2, 0.1};
  const double meanBias = 1.1, biasVariance = 0.01;
  std::mt19937_64 rng(2024);
  // The standard library takes shape and scale, not rate: 1.21 / 0.01 = 121 and 0.01 / 1.1, which
  // give back the mean 1.1 and variance 0.01.
  std::gamma_distribution<double> bias(meanBias * meanBias / biasVariance, biasVariance / meanBias);
  std::uniform_int_distribution<int> depth(40, 160);
  std::uniform_real_distribution<double> unit(0, 1);
  AllelicFraction af;
  std::vector<std::pair<int, int>> ranges;
  for (double f : planted) {
    const int first = static_cast<int>(af.sites.size());
    for (int i = 0; i < 500; ++i) {
      const int n = depth(rng);
      double altFraction = unit(rng) < 0.5 ? f : 1 - f;
      double pAlt;
      if (unit(rng) < 0.01) {
        pAlt = unit(rng);
      } else {
        const double lambda = bias(rng);
        // The bias multiplies the reference share. With an alternate fraction of 0.2 and lambda
        // 1.1 this is 0.2 / (0.2 + 0.88), about 0.185.
        pAlt = altFraction / (altFraction + (1 - altFraction) * lambda);
      }
      const int a = std::binomial_distribution<int>(n, pAlt)(rng);
      // The running index doubles as the position, so positions rise through the contig.
      af.sites.push_back({"chr1", static_cast<std::uint32_t>(af.sites.size()), n - a, a});
    }
    // The ranges adjoin and hold 500 sites each, in the order of the planted fractions.
    ranges.emplace_back(first, static_cast<int>(af.sites.size()));
  }
  setSegments(af, ranges);
  af.fitParameters();
  EXPECT_GE(af.fitIterations, 2);
  EXPECT_LE(af.fitIterations, 50);
  ASSERT_EQ(af.minorFractions.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(af.minorFractions[i], planted[i], 0.02) << "segment " << i;
  EXPECT_NEAR(af.meanBias, meanBias, 0.05);
}

}  // namespace
