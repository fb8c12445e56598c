// AlleleCountModelsTest.cpp: the allele-count models against a brute-force
// enumeration of every genotype assignment in long double, the genotype
// order, and the models' edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include "algo/vcalgo/AlleleCountModels.h"
#include "base/math/Log10Math.h"

namespace {

using LD = long double;
constexpr LD kNegInfL = -std::numeric_limits<LD>::infinity();

LD log10SumL(const std::vector<LD>& v) {
  LD m = kNegInfL;
  for (LD x : v) m = std::max(m, x);
  if (m == kNegInfL) return m;
  LD s = 0;
  for (LD x : v) s += std::pow(10.0L, x - m);
  return m + std::log10(s);
}

void normalizeL(LD& a, LD& b) {
  LD s = log10SumL({a, b});
  a -= s;
  b -= s;
}

LD binomL(int n, int k) {
  LD r = 1;
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

bool informative(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s < -0.1;
}

// The six values and the per-allele vectors of one biallelic computation,
// from every assignment of ALT copies to the samples (each with P + 1
// likelihoods by ALT copies).
struct OracleResult {
  LD likAC0, likNZ, priorAC0, priorNZ, postAC0, postNZ;
  int mle;
  LD perAllele;
};

OracleResult oracleBiallelic(const std::vector<std::vector<double>>& samples,
                             const std::vector<double>& priors) {
  int T = 0;
  for (const auto& s : samples) T += static_cast<int>(s.size()) - 1;
  std::vector<LD> S(T + 1, 0);
  std::vector<int> c(samples.size(), 0);
  std::function<void(std::size_t, int, LD)> walk = [&](std::size_t j, int k, LD w) {
    if (j == samples.size()) {
      S[k] += w;
      return;
    }
    int P = static_cast<int>(samples[j].size()) - 1;
    for (int i = 0; i <= P; ++i)
      walk(j + 1, k + i, w * binomL(P, i) * std::pow(10.0L, static_cast<LD>(samples[j][i])));
  };
  walk(0, 0, 1);
  std::vector<LD> L;
  LD best = kNegInfL, bestPost = kNegInfL;
  int mle = -1, map = -1;
  for (int k = 0; k <= T; ++k) {
    LD lk = S[k] > 0 ? std::log10(S[k]) - std::log10(binomL(T, k)) : kNegInfL;
    L.push_back(lk);
    if (lk > best) best = lk, mle = k;
    if (lk + priors[k] > bestPost) bestPost = lk + priors[k], map = k;
    if (lk < best - 6) break;
  }
  OracleResult r;
  r.likAC0 = L[0];
  r.likNZ = L.size() == 1 ? -1000000 : log10SumL(std::vector<LD>(L.begin() + 1, L.end()));
  r.priorAC0 = priors[0];
  r.priorNZ = log10SumL(std::vector<LD>(priors.begin() + 1, priors.end()));
  r.postAC0 = L[0] + priors[0];
  r.postNZ = r.priorNZ + r.likNZ;
  normalizeL(r.likAC0, r.likNZ);
  normalizeL(r.postAC0, r.postNZ);
  r.mle = mle;
  r.perAllele = map <= 0 ? 0 : -1000000;
  return r;
}

void expectSix(const AlleleCountResult& got, const OracleResult& want) {
  EXPECT_NEAR(got.log10LikelihoodAC0, static_cast<double>(want.likAC0), 1e-9);
  EXPECT_NEAR(got.log10LikelihoodACNonZero, static_cast<double>(want.likNZ), 1e-9);
  EXPECT_NEAR(got.log10PriorAC0, static_cast<double>(want.priorAC0), 1e-9);
  EXPECT_NEAR(got.log10PriorACNonZero, static_cast<double>(want.priorNZ), 1e-9);
  EXPECT_NEAR(got.log10PosteriorAC0, static_cast<double>(want.postAC0), 1e-9);
  EXPECT_NEAR(got.log10PosteriorACNonZero, static_cast<double>(want.postNZ), 1e-9);
}

std::vector<double> sitePriors(int numChr, double h) {
  std::vector<double> p(numChr + 1);
  double sum = 0;
  for (int i = 1; i <= numChr; ++i) p[i] = std::log10(h / i), sum += h / i;
  p[0] = std::log10(1 - sum);
  return p;
}

// Random likelihoods with the best genotype at 0; sometimes flat (not informative).
std::vector<double> randomGL(std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> d(-9, 0);
  std::vector<double> v(n);
  for (double& x : v) x = d(rng);
  if (rng() % 7 == 0) std::fill(v.begin(), v.end(), -0.01);
  double m = *std::max_element(v.begin(), v.end());
  for (double& x : v) x -= m;
  return v;
}

// Collapses a sample over n + 1 alleles to P + 1 values by copies of `allele`
// (allele 0: non-REF copies), quantised to tenths of a Phred unit.
std::vector<double> oracleCollapse(const GenotypeLikelihoods& g, int n, int allele) {
  std::vector<std::vector<LD>> parts(g.ploidy + 1);
  GenotypeIndex gi(n, g.ploidy);
  for (; gi.index >= 0; gi.next()) {
    int c = allele == 0 ? g.ploidy - gi.counts[0] : gi.counts[allele];
    parts[c].push_back(g.gl[gi.index]);
  }
  std::vector<double> out;
  for (auto& p : parts) out.push_back(static_cast<double>(log10SumL(p)));
  double m = *std::max_element(out.begin(), out.end());
  for (double& x : out) x = -0.1 * std::round(-10 * (x - m));
  return out;
}

}  // namespace

TEST(GenotypeIndexTest, VcfOrderForEveryPloidyAndAlleleCount) {
  for (int alleles = 1; alleles <= 6; ++alleles) {
    for (int ploidy = 1; ploidy <= 4; ++ploidy) {
      SCOPED_TRACE(std::to_string(alleles) + " alleles, ploidy " + std::to_string(ploidy));
      GenotypeIndex gi(alleles - 1, ploidy);
      int visited = 0;
      for (; gi.index >= 0; gi.next(), ++visited) {
        EXPECT_EQ(gi.index, visited);
        // The VCF formula over the sorted alleles.
        std::vector<int> sorted;
        for (int a = 0; a < alleles; ++a) sorted.insert(sorted.end(), gi.counts[a], a);
        std::int64_t want = 0;
        for (int m = 1; m <= ploidy; ++m) want += GenotypeIndex::binomial(sorted[m - 1] + m - 1, m);
        EXPECT_EQ(gi.index, want);
        EXPECT_EQ(GenotypeIndex::indexOf(std::vector<std::int32_t>(sorted.begin(), sorted.end())), want);
        // The alleles with copies, highest first, as the walk keeps them.
        std::vector<std::int32_t> held;
        for (int a = alleles - 1; a >= 0; --a)
          if (gi.counts[a] > 0) held.push_back(a);
        EXPECT_EQ(gi.held, held);
        GenotypeIndex placed(alleles - 1, 0);
        for (int a = 0; a < alleles; ++a) placed.set(a, gi.counts[a]);
        EXPECT_EQ(placed.getIndex(), gi.index);
        EXPECT_EQ(placed.ploidy, ploidy);
        EXPECT_EQ(placed.held, held);
      }
      EXPECT_EQ(visited, GenotypeIndex::count(alleles, ploidy));
      EXPECT_EQ(std::accumulate(gi.counts.begin(), gi.counts.end(), 0), 0);
    }
  }
  GenotypeIndex three(2, 3);
  const std::vector<std::vector<int>> order = {{3, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 3, 0}, {2, 0, 1},
                                               {1, 1, 1}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}, {0, 0, 3}};
  for (const auto& want : order) {
    EXPECT_EQ(three.counts, want);
    three.next();
  }
  EXPECT_EQ(three.index, -1);
  GenotypeIndex g(2, 2);
  g.reset(0);
  EXPECT_EQ(g.index, -1);
  g.set(1, 1);
  g.set(2, 1);
  EXPECT_EQ(g.getIndex(), 4);
  g.reset(0);
  g.set(0, 1);
  g.set(2, 1);
  EXPECT_EQ(g.getIndex(), 3);
}

TEST(AlleleCountModelsTest, BiallelicMatchesEnumerationForPloidiesOneToFour) {
  std::mt19937_64 rng(17);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    int nSamples = 1 + static_cast<int>(rng() % 5);
    bool diploid = trial % 3 == 0;
    std::vector<GenotypeLikelihoods> gls(nSamples);
    std::vector<std::vector<double>> included;
    int numChr = 0;
    for (GenotypeLikelihoods& g : gls) {
      g.ploidy = diploid ? 2 : 1 + static_cast<int>(rng() % 4);
      numChr += g.ploidy;
      if (rng() % 9 == 0) continue;  // no data
      g.gl = randomGL(rng, g.ploidy + 1);
      if (informative(g.gl)) included.push_back(g.gl);
    }
    std::vector<double> priors = sitePriors(numChr, trial % 2 ? 0.001 : 0.05);
    AlleleCountResult got;
    got.mleCounts = {9, 9};  // a reused result keeps nothing of the last site
    if (diploid)
      BiAllelicDiploidACModel::compute(1, gls, priors, got);
    else
      BiAllelicACModel::compute(1, gls, priors, got);
    OracleResult want = oracleBiallelic(included, priors);
    expectSix(got, want);
    ASSERT_EQ(got.mleCounts.size(), 1u);
    EXPECT_EQ(got.mleCounts[0], want.mle);
    ASSERT_EQ(got.log10PosteriorAC0PerAllele.size(), 1u);
    EXPECT_EQ(got.log10PosteriorAC0PerAllele[0], static_cast<double>(want.perAllele));
    // One ALT through the multi-allelic entries is the biallelic model.
    AlleleCountResult multi;
    if (diploid)
      MultiAllelicDiploidACModel::compute(1, gls, priors, multi);
    else
      MultiAllelicACModel::compute(1, gls, priors, multi);
    EXPECT_EQ(multi.log10PosteriorAC0, got.log10PosteriorAC0);
    EXPECT_EQ(multi.mleCounts, got.mleCounts);
  }
}

TEST(AlleleCountModelsTest, MultiAllelicMatchesEnumerationOfCollapsedAlleles) {
  std::mt19937_64 rng(29);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    // Up to 6 ALTs: the sums of genotypes without an allele come from the
    // runs of alleles between a genotype's own, in every arrangement.
    const int alts = 2 + static_cast<int>(rng() % 5);
    const bool diploid = trial % 2 == 0;
    int nSamples = 1 + static_cast<int>(rng() % 4);
    std::vector<GenotypeLikelihoods> gls(nSamples);
    int numChr = 0;
    for (GenotypeLikelihoods& g : gls) {
      g.ploidy = diploid ? 2 : 1 + static_cast<int>(rng() % 4);
      numChr += g.ploidy;
      if (rng() % 9 == 0) continue;
      g.gl = randomGL(rng, GenotypeIndex::count(alts + 1, g.ploidy));
    }
    std::vector<double> priors = sitePriors(numChr, 0.001);
    AlleleCountResult got;
    if (diploid)
      MultiAllelicDiploidACModel::compute(alts, gls, priors, got);
    else
      MultiAllelicACModel::compute(alts, gls, priors, got);

    // The collapsed samples of one allele (0: all ALTs as one), as the
    // biallelic enumeration includes them.
    auto collapsedOf = [&](int allele) {
      std::vector<std::vector<double>> out;
      for (const GenotypeLikelihoods& g : gls) {
        if (g.gl.empty()) continue;
        if (!informative(g.gl)) {
          // Flat: left out, except the diploid all-ALT pass, which keeps two
          // uninformative chromosomes.
          if (diploid && allele == 0) out.push_back({0, 0, 0});
          continue;
        }
        std::vector<double> c = oracleCollapse(g, alts, allele);
        if (diploid || informative(c)) out.push_back(c);
      }
      return out;
    };
    std::vector<OracleResult> perAllele;
    for (int a = 1; a <= alts; ++a) perAllele.push_back(oracleBiallelic(collapsedOf(a), priors));
    OracleResult site = oracleBiallelic(collapsedOf(0), priors);
    expectSix(got, site);
    ASSERT_EQ(got.mleCounts.size(), static_cast<std::size_t>(alts));
    std::vector<int> order(alts);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int x, int y) { return -perAllele[x].postNZ < -perAllele[y].postNZ; });
    LD T = log10SumL(std::vector<LD>(priors.begin() + 1, priors.end()));
    for (int r = 1; r <= alts; ++r) {
      int a = order[r - 1];
      EXPECT_EQ(got.mleCounts[a], perAllele[a].mle);
      LD p0 = std::log10(1 - std::pow(10.0L, r * T)), p1 = r * T;
      normalizeL(p0, p1);
      LD q0 = perAllele[a].likAC0 + p0, q1 = perAllele[a].likNZ + p1;
      normalizeL(q0, q1);
      EXPECT_NEAR(got.log10PosteriorAC0PerAllele[a], static_cast<double>(q0), 1e-9) << "allele " << a;
    }
  }
}

// A diploid site at the Haplotyper's default bound of 1412 ALTs (about a
// million genotypes per sample), whose collapsed values have a closed form:
// sample s holds ALT a_s once (0/a_s at 0, a_s/a_s at -3), REF/REF is at -2
// and every other genotype at -7, a tenth in all: enough to move a sum that
// missed some of them. Walking every genotype once per allele, as
// the collapse did, costs this site over a thousand times its genotypes.
TEST(AlleleCountModelsTest, MultiAllelicSiteOfAMillionGenotypes) {
  const int n = 1412;
  const std::vector<int> carried = {1, 700, 1411, 1412};  // a_s: both ends and the middle
  const std::int64_t G = GenotypeIndex::count(n + 1, 2);
  auto at = [](int j, int k) { return static_cast<std::size_t>(k) * (k + 1) / 2 + j; };  // j <= k
  std::vector<GenotypeLikelihoods> gls(carried.size());
  for (std::size_t s = 0; s < gls.size(); ++s) {
    std::vector<double>& v = gls[s].gl;
    v.assign(static_cast<std::size_t>(G), -7);
    v[at(0, 0)] = -2;
    v[at(0, carried[s])] = 0;
    v[at(carried[s], carried[s])] = -3;
  }
  const std::vector<double> priors = sitePriors(2 * static_cast<int>(gls.size()), 0.001);
  AlleleCountResult got;
  MultiAllelicDiploidACModel::compute(n, gls, priors, got);

  // Without a, with one copy, with two, as sums of 10^x by genotype counts.
  auto quantised = [](LD none, LD one, LD two) {
    std::vector<double> out{static_cast<double>(std::log10(none)), static_cast<double>(std::log10(one)),
                            static_cast<double>(std::log10(two))};
    const double m = *std::max_element(out.begin(), out.end());
    for (double& x : out) x = -0.1 * std::round(-10 * (x - m));
    return out;
  };
  const LD rest = std::pow(10.0L, -7), homRef = std::pow(10.0L, -2), homAlt = std::pow(10.0L, -3), N = n,
           all = static_cast<LD>(G);
  auto collapsed = [&](int a, int s) {
    if (a == 0)  // by non-REF copies
      return quantised(homRef, 1 + (N - 1) * rest, homAlt + (all - N - 2) * rest);
    if (a == carried[s]) return quantised(homRef + (all - N - 2) * rest, 1 + (N - 1) * rest, homAlt);
    return quantised(1 + homRef + homAlt + (all - N - 4) * rest, N * rest, rest);
  };
  auto oracleOf = [&](int a) {
    std::vector<std::vector<double>> samples;
    for (std::size_t s = 0; s < gls.size(); ++s) samples.push_back(collapsed(a, static_cast<int>(s)));
    return oracleBiallelic(samples, priors);
  };
  std::vector<OracleResult> perAllele;
  for (int a = 1; a <= n; ++a) perAllele.push_back(oracleOf(a));
  expectSix(got, oracleOf(0));
  ASSERT_EQ(got.mleCounts.size(), static_cast<std::size_t>(n));
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int x, int y) { return -perAllele[x].postNZ < -perAllele[y].postNZ; });
  const LD T = log10SumL(std::vector<LD>(priors.begin() + 1, priors.end()));
  for (int r = 1; r <= n; ++r) {
    const int a = order[r - 1];
    ASSERT_EQ(got.mleCounts[a], perAllele[a].mle) << "allele " << a + 1;
    LD p0 = std::log10(1 - std::pow(10.0L, r * T)), p1 = r * T;
    normalizeL(p0, p1);
    LD q0 = perAllele[a].likAC0 + p0, q1 = perAllele[a].likNZ + p1;
    normalizeL(q0, q1);
    ASSERT_NEAR(got.log10PosteriorAC0PerAllele[a], static_cast<double>(q0), 1e-9) << "allele " << a + 1;
  }
  for (int a : carried) EXPECT_EQ(got.mleCounts[a - 1], 1) << a;
  EXPECT_EQ(got.mleCounts[1], 0);
}

// A read's genotype likelihood from the genotype's own alleles is the sum
// over every allele to the bit, a NaN or +infinity anywhere in the row
// included (the row then makes every genotype NaN, as the full sum does).
TEST(AlleleCountModelsTest, GenotypeReadLikelihoodOfTheHeldAllelesOnly) {
  std::mt19937_64 rng(41);
  std::uniform_real_distribution<double> d(-30, 0);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  for (int alleles = 1; alleles <= 6; ++alleles) {
    for (int ploidy = 1; ploidy <= 4; ++ploidy) {
      for (double odd : {0.0, -inf, nan, inf}) {
        std::vector<double> row(alleles);
        for (double& x : row) x = d(rng);
        if (odd != 0.0) row[rng() % alleles] = odd;
        const bool plain = isPlainRow(row.data(), row.size());
        EXPECT_EQ(plain, !(std::isnan(odd) || odd == inf));
        for (GenotypeIndex gi(alleles - 1, ploidy); gi.index >= 0; gi.next()) {
          double every = -inf;
          for (int a = 0; a < alleles; ++a) every = log10Add(every, log10Int(gi.counts[a]) + row[a]);
          const double got = genotypeReadLikelihood(gi, row.data(), plain);
          if (std::isnan(every))
            EXPECT_TRUE(std::isnan(got));
          else
            EXPECT_EQ(got, every) << alleles << " alleles, ploidy " << ploidy << ", genotype " << gi.index;
        }
      }
    }
  }
}

TEST(AlleleCountModelsTest, EdgeCases) {
  const std::vector<double> priors = sitePriors(4, 0.001);
  AlleleCountResult r;
  // No sample with data: only count 0, whose likelihood is 0.
  std::vector<GenotypeLikelihoods> none(2);
  biallelic_diploid_compute(none, priors, r, true);
  EXPECT_EQ(r.mleCounts, std::vector<int>{0});
  EXPECT_EQ(r.log10PosteriorAC0PerAllele, std::vector<double>{0});
  EXPECT_NEAR(r.log10LikelihoodAC0, 0, 1e-12);
  EXPECT_NEAR(r.log10LikelihoodACNonZero, -1000000, 1e-6);

  // Likelihoods summing to exactly -0.1 are not informative.
  EXPECT_FALSE(isInformative({-0.05, -0.05, 0}));
  EXPECT_TRUE(isInformative({-0.05, -0.0500001, 0}));

  // Equal likelihoods of every count: the smallest count wins.
  std::vector<GenotypeLikelihoods> flat(1);
  flat[0].ploidy = 1;
  flat[0].gl = {-1, -1};
  biallelic_omniploid_compute(flat, sitePriors(1, 0.001), r, false);
  EXPECT_EQ(r.mleCounts, std::vector<int>{0});

  // A count 6 orders below the best stops the scan: a hom-REF sample set
  // whose higher counts are hopeless gives counts 0..1 only.
  std::vector<GenotypeLikelihoods> homRef(2);
  for (auto& g : homRef) g.gl = {0, -20, -40};
  biallelic_diploid_compute(homRef, priors, r, true);
  EXPECT_EQ(r.mleCounts, std::vector<int>{0});
  EXPECT_LT(r.log10PosteriorACNonZero, -15);
}

TEST(AlleleCountModelsTest, FrequencyModelFindsTheCarriedAllele) {
  // Two diploid samples: one hom-ALT for ALT 1, one het; ALT 2 absent.
  std::vector<GenotypeLikelihoods> gls(2);
  gls[0].gl = {-30, -15, 0, -30, -15, -30};
  gls[1].gl = {-12, 0, -12, -12, -12, -24};
  AlleleCountResult r;
  FrequencyEMACModel::compute(2, gls, {0.1, 0.01, 0.01}, r);
  EXPECT_EQ(r.mleCounts, (std::vector<int>{3, 0}));
  ASSERT_EQ(r.log10PosteriorAC0PerAllele.size(), 2u);
  EXPECT_LT(r.log10PosteriorAC0PerAllele[0], -10);
  EXPECT_GT(r.log10PosteriorAC0PerAllele[1], -0.01);
  EXPECT_LT(r.log10PosteriorAC0, -10);
  EXPECT_DOUBLE_EQ(r.log10PriorAC0, -1e-10);
  // Genotype posteriors are normalised and follow the frequencies.
  GenotypeIndex gi(2, 0);
  double post[6];
  genotype_posteriors(post, {std::log10(0.5), std::log10(0.25), std::log10(0.25)},
                      std::vector<double>(6, 0.0).data(), 2, gi);
  EXPECT_NEAR(post[0], std::log10(0.25), 1e-12);     // AA: 0.5^2
  EXPECT_NEAR(post[1], std::log10(0.25), 1e-12);     // AB: 2 x 0.5 x 0.25
  EXPECT_NEAR(post[5], std::log10(0.0625), 1e-12);   // CC
  EXPECT_EQ(gi.index, -1);
}
