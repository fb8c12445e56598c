// AlleleCountModels.cpp: the exact biallelic computations, the multi-allelic
// scheme built on them and the frequency EM model.
#include "algo/vcalgo/AlleleCountModels.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numeric>

#include "base/math/Log10Math.h"

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr double kInvLn10 = 0.4342944819032518;
// log10 of a count that cannot happen, as the results carry it.
constexpr double kNever = -1000000;

// log10(10^a + 10^b) without the table's 1e-4 steps.
double addLog10(double a, double b) {
  double hi = a < b ? b : a;
  double lo = a < b ? a : b;
  if (lo == kNegInf) return hi;
  return hi + std::log1p(std::pow(10.0, lo - hi)) * kInvLn10;
}

// log10(1 - 10^x) for x <= 0.
double log10OneMinus(double x) { return std::log1p(-std::pow(10.0, x)) * kInvLn10; }

void normalizePair(double& a, double& b) {
  double v[2] = {a, b};
  normalizeLog10(v, true, false);
  a = v[0];
  b = v[1];
}

// Counts 1..K of the likelihoods, the best likelihood and posterior counts.
struct Scan {
  std::vector<double> L;
  double bestL = kNegInf, bestPost = kNegInf;
  int mle = -1, map = -1;

  // Records count k; true when the scan stops after it.
  bool take(int k, double lk, const std::vector<double>& priors, int numChr) {
    L.push_back(lk);
    if (lk > bestL) {
      bestL = lk;
      mle = k;
    }
    if (lk + priors[k] > bestPost) {
      bestPost = lk + priors[k];
      map = k;
    }
    return lk < bestL - 6 || k == numChr;
  }
};

void finish(const Scan& s, const std::vector<double>& priors, AlleleCountResult& r) {
  const int K = static_cast<int>(s.L.size()) - 1;
  r.log10LikelihoodAC0 = s.L[0];
  r.log10LikelihoodACNonZero =
      K == 0 ? kNever : log10Sum(std::span<const double>(s.L.data() + 1, K));
  r.log10PriorAC0 = priors[0];
  r.log10PriorACNonZero = log10Sum(std::span<const double>(priors.data() + 1, priors.size() - 1));
  r.log10PosteriorAC0 = s.L[0] + priors[0];
  r.log10PosteriorACNonZero = r.log10PriorACNonZero + r.log10LikelihoodACNonZero;
  normalizePair(r.log10LikelihoodAC0, r.log10LikelihoodACNonZero);
  normalizePair(r.log10PosteriorAC0, r.log10PosteriorACNonZero);
  r.log10PosteriorAC0PerAllele.push_back(s.map <= 0 ? 0.0 : kNever);
  r.mleCounts.push_back(s.mle);
}

void clearResult(AlleleCountResult& r) {
  r.mleCounts.clear();
  r.log10PosteriorAC0PerAllele.clear();
}

// -0.1 times the integer Phred-scaled distance from the best value.
void quantize(double* v, std::size_t n) {
  const double m = *std::max_element(v, v + n);
  for (std::size_t i = 0; i < n; ++i) v[i] = -0.1 * std::round(-10 * (v[i] - m));
}

// Collapses one sample's likelihoods over n + 1 alleles to P + 1 values per
// allele, for every allele in one walk over the genotypes: out[a * (P + 1) + c]
// sums the genotypes holding c copies of ALT a (a >= 1), and out[c] those
// with c non-REF copies. Visiting each genotype once per allele would cost
// the alleles times the genotypes; this costs the genotypes times the ploidy
// and a pass over allele pairs, never more than the genotypes.
//
// The sums of c >= 1 copies and the non-REF sums add their genotypes in VCF
// order, as a walk per allele would. The sums of 0 copies of ALT a are built
// from the gaps of each genotype: the alleles a genotype does not hold are
// the runs between the alleles it holds, so its likelihood is added once per
// run, to the run's end (runs from allele 1), to its start (runs to allele n)
// or to the cell (end, start) of a triangle (runs in between); chains over
// ends, starts and the triangle's rows then give every allele its sum. Only
// additions: no difference of sums, so no cancellation.
class AlleleCollapse {
 public:
  void run(const GenotypeLikelihoods& g, int n, std::vector<double>& out) {
    const int P = g.ploidy;
    const std::size_t w = static_cast<std::size_t>(P) + 1;
    out.assign(static_cast<std::size_t>(n + 1) * w, kNegInf);
    runEnd_.assign(static_cast<std::size_t>(n) + 2, kNegInf);
    runStart_.assign(static_cast<std::size_t>(n) + 2, kNegInf);
    // Rows r = 2 .. n - 1 of starts 2 .. r; a haploid genotype holds one
    // allele and has no run in between.
    const bool inner = P >= 2 && n >= 3;
    if (inner) between_.assign(static_cast<std::size_t>(n - 2) * (n - 1) / 2, kNegInf);
    GenotypeIndex gi(n, P);
    for (; gi.index >= 0; gi.next()) {
      const double x = g.gl[gi.index];
      double& nonRef = out[static_cast<std::size_t>(P - gi.counts[0])];
      nonRef = addLog10(nonRef, x);
      // held is highest first: walk it backwards for ascending alleles.
      int low = 1;  // first allele of the current run
      for (auto it = gi.held.rbegin(); it != gi.held.rend(); ++it) {
        const int e = *it;
        if (e == 0) continue;
        double& with = out[static_cast<std::size_t>(e) * w + static_cast<std::size_t>(gi.counts[e])];
        with = addLog10(with, x);
        if (e > low) addRun(low, e - 1, n, x);
        low = e + 1;
      }
      if (low <= n) addRun(low, n, n, x);
    }
    // A run [l, r] holds ALT a when l <= a <= r.
    double tail = kNegInf;  // runs from allele 1 ending at a or later
    for (int a = n; a >= 1; --a) {
      tail = addLog10(tail, runEnd_[static_cast<std::size_t>(a)]);
      out[static_cast<std::size_t>(a) * w] = tail;
    }
    double head = kNegInf;  // runs to allele n starting at a or earlier
    for (int a = 1; a <= n; ++a) {
      head = addLog10(head, runStart_[static_cast<std::size_t>(a)]);
      double& none = out[static_cast<std::size_t>(a) * w];
      none = addLog10(none, head);
    }
    if (!inner) return;
    for (int r = 2; r <= n - 1; ++r) {
      const double* row = &between_[cell(r, 2)];
      double sum = kNegInf;  // runs ending at r starting at a or earlier
      for (int a = 2; a <= r; ++a) {
        sum = addLog10(sum, row[a - 2]);
        double& none = out[static_cast<std::size_t>(a) * w];
        none = addLog10(none, sum);
      }
    }
  }

 private:
  static std::size_t cell(int r, int l) {
    return static_cast<std::size_t>(r - 2) * static_cast<std::size_t>(r - 1) / 2 + static_cast<std::size_t>(l - 2);
  }
  void addRun(int l, int r, int n, double x) {
    double& slot = l == 1 ? runEnd_[static_cast<std::size_t>(r)]
                   : r == n ? runStart_[static_cast<std::size_t>(l)]
                            : between_[cell(r, l)];
    slot = addLog10(slot, x);
  }

  std::vector<double> runEnd_, runStart_, between_;
};

void multiAllelic(int alts, const std::vector<GenotypeLikelihoods>& gls,
                  const std::vector<double>& priors, AlleleCountResult& result, bool diploid) {
  clearResult(result);
  AlleleCountResult scratch;
  std::vector<GenotypeLikelihoods> collapsed(gls.size());
  std::vector<std::pair<double, double>> likelihoodPairs(alts);
  std::vector<double> keys(alts);
  // Judged once: every run below asks the same of each sample.
  std::vector<char> informative(gls.size());
  for (std::size_t s = 0; s < gls.size(); ++s) informative[s] = !gls[s].gl.empty() && isInformative(gls[s].gl);
  // Every informative sample collapsed to each allele at once, each allele's
  // values quantised: sums[s][a * (P + 1) + c].
  std::vector<std::vector<double>> sums(gls.size());
  AlleleCollapse collapse;
  for (std::size_t s = 0; s < gls.size(); ++s) {
    if (!informative[s]) continue;
    collapse.run(gls[s], alts, sums[s]);
    const std::size_t w = static_cast<std::size_t>(gls[s].ploidy) + 1;
    for (std::size_t at = 0; at < sums[s].size(); at += w) quantize(sums[s].data() + at, w);
  }
  // The biallelic computation over every sample's likelihoods collapsed to
  // allele `a` against the rest (a = 0: every alternate allele together).
  // Uninformative samples get flat likelihoods when `flatUninformative`, else none.
  auto run = [&](int a, bool flatUninformative) {
    for (std::size_t s = 0; s < gls.size(); ++s) {
      GenotypeLikelihoods& c = collapsed[s];
      c.ploidy = gls[s].ploidy;
      c.gl.clear();
      if (gls[s].gl.empty()) continue;
      const std::size_t w = static_cast<std::size_t>(c.ploidy) + 1;
      if (informative[s]) {
        const double* from = sums[s].data() + static_cast<std::size_t>(a) * w;
        c.gl.assign(from, from + w);
      } else if (flatUninformative) {
        c.gl.assign(w, 0.0);
      }
    }
    if (diploid)
      biallelic_diploid_compute(collapsed, priors, scratch, false);
    else
      biallelic_omniploid_compute(collapsed, priors, scratch, false);
  };
  for (int a = 1; a <= alts; ++a) {
    run(a, !diploid);
    result.mleCounts.push_back(scratch.mleCounts[0]);
    keys[a - 1] = -scratch.log10PosteriorACNonZero;
    likelihoodPairs[a - 1] = {scratch.log10LikelihoodAC0, scratch.log10LikelihoodACNonZero};
  }
  const double T = log10Sum(std::span<const double>(priors.data() + 1, priors.size() - 1));
  std::vector<int> order(alts);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return keys[x] < keys[y]; });
  result.log10PosteriorAC0PerAllele.assign(alts, 0.0);
  for (int r = 1; r <= alts; ++r) {
    int a = order[r - 1];
    double prior0 = log10OneMinus(r * T), prior1 = r * T;
    normalizePair(prior0, prior1);
    double post0 = likelihoodPairs[a].first + prior0;
    double post1 = likelihoodPairs[a].second + prior1;
    normalizePair(post0, post1);
    result.log10PosteriorAC0PerAllele[a] = post0;
  }
  run(0, true);
  result.log10LikelihoodAC0 = scratch.log10LikelihoodAC0;
  result.log10LikelihoodACNonZero = scratch.log10LikelihoodACNonZero;
  result.log10PriorAC0 = scratch.log10PriorAC0;
  result.log10PriorACNonZero = scratch.log10PriorACNonZero;
  result.log10PosteriorAC0 = scratch.log10PosteriorAC0;
  result.log10PosteriorACNonZero = scratch.log10PosteriorACNonZero;
}

}  // namespace

std::int32_t defaultMaxAltAlleles(int ploidy) {
  // The smallest i from 2 whose genotype count binom(P + i, i) passes a
  // million; i - 1 alleles stay within it.
  // binom(P + i, i) = binom(P + i - 1, i - 1) * (P + i) / i, exactly.
  __int128 g = static_cast<__int128>(ploidy) + 1;  // i = 1
  for (std::int64_t i = 2;; ++i) {
    g = g * (ploidy + i) / i;
    if (g > 1000000) return static_cast<std::int32_t>(i - 1);
  }
}

bool isInformative(const std::vector<double>& likelihoods) {
  double sum = 0;
  for (double v : likelihoods) sum += v;
  return sum < -0.1;
}

void biallelic_diploid_compute(const std::vector<GenotypeLikelihoods>& gls,
                               const std::vector<double>& log10Priors, AlleleCountResult& result,
                               bool informativeOnly) {
  clearResult(result);
  std::vector<const double*> g;
  for (const GenotypeLikelihoods& s : gls)
    if (!s.gl.empty() && (!informativeOnly || isInformative(s.gl))) g.push_back(s.gl.data());
  const int N = static_cast<int>(g.size());
  const int numChr = 2 * N;
  assert(static_cast<int>(log10Priors.size()) >= numChr + 1 &&
         "(int)log10Priors.size() >= numChr+1");
  // Rows k, k - 1 and k - 2 in rotation; Z[k % 3][j] is the log10 likelihood
  // that the first j samples carry k ALT copies.
  std::vector<double> rows[3];
  for (auto& r : rows) r.assign(N + 1, kNegInf);
  Scan scan;
  for (int k = 0; k <= numChr; ++k) {
    std::vector<double>& z = rows[k % 3];
    if (k == 0) {
      z[0] = 0;
      for (int j = 1; j <= N; ++j) z[j] = z[j - 1] + g[j - 1][0];
    } else {
      const std::vector<double>& z1 = rows[(k - 1) % 3];
      const std::vector<double>& z2 = rows[(k + 1) % 3];  // k - 2
      z[0] = kNegInf;
      for (int j = 1; j <= N; ++j) {
        const double* gj = g[j - 1];
        double aa = k < 2 * j - 1 ? log10Int(2 * j - k - 1) + log10Int(2 * j - k) + z[j - 1] + gj[0]
                                  : kNegInf;
        double ab = k < 2 * j ? log10Int(2) + log10Int(k) + log10Int(2 * j - k) + z1[j - 1] + gj[1]
                              : kNegInf;
        double sum = addLog10(aa, ab);
        if (k >= 2) sum = addLog10(sum, log10Int(k) + log10Int(k - 1) + z2[j - 1] + gj[2]);
        z[j] = sum - (log10Int(2 * j - 1) + log10Int(2 * j));
      }
    }
    if (scan.take(k, z[N], log10Priors, numChr)) break;
  }
  finish(scan, log10Priors, result);
}

void biallelic_omniploid_compute(const std::vector<GenotypeLikelihoods>& gls,
                                 const std::vector<double>& log10Priors, AlleleCountResult& result,
                                 bool /*flag*/) {
  clearResult(result);
  std::vector<const GenotypeLikelihoods*> g;
  int numChr = 0, maxP = 0;
  for (const GenotypeLikelihoods& s : gls) {
    if (s.gl.empty() || !isInformative(s.gl)) continue;
    assert(static_cast<int>(s.gl.size()) == s.ploidy + 1 && "(int)gl.size() == ploidy+1");
    g.push_back(&s);
    numChr += s.ploidy;
    maxP = std::max(maxP, s.ploidy);
  }
  assert(static_cast<int>(log10Priors.size()) >= numChr + 1 &&
         "(int)log10Priors.size() >= numChr+1");
  const int N = static_cast<int>(g.size());
  const int nRows = maxP + 1;
  std::vector<std::vector<double>> rows(nRows, std::vector<double>(N + 1, kNegInf));
  Scan scan;
  for (int k = 0; k <= numChr; ++k) {
    std::vector<double>& z = rows[k % nRows];
    z[0] = k == 0 ? 0 : kNegInf;
    int T = 0;
    for (int j = 1; j <= N; ++j) {
      const int P = g[j - 1]->ploidy;
      const double* gj = g[j - 1]->gl.data();
      T += P;
      if (k == 0) {
        z[j] = z[j - 1] + gj[0];
        continue;
      }
      const int lo = std::max(0, k - (T - P));
      if (lo > k || lo > P) {
        z[j] = kNegInf;
        continue;
      }
      double sum = kNegInf;
      for (int i = lo; i <= std::min(k, P); ++i) {
        const std::vector<double>& prev = rows[(k - i) % nRows];
        sum = addLog10(sum, prev[j - 1] + gj[i] + log10Binomial(k, i) + log10Binomial(T - k, P - i));
      }
      z[j] = sum - log10Binomial(T, P);
    }
    if (scan.take(k, z[N], log10Priors, numChr)) break;
  }
  finish(scan, log10Priors, result);
}

void BiAllelicDiploidACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& gls,
                                      const std::vector<double>& priors, AlleleCountResult& result) {
  assert(alts == 1 && "alts == 1");
  biallelic_diploid_compute(gls, priors, result, true);
}

void BiAllelicACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& gls,
                               const std::vector<double>& priors, AlleleCountResult& result) {
  assert(alts == 1 && "alts == 1");
  biallelic_omniploid_compute(gls, priors, result, true);
}

void MultiAllelicDiploidACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& gls,
                                         const std::vector<double>& priors,
                                         AlleleCountResult& result) {
  if (alts < 2)
    BiAllelicDiploidACModel::compute(alts, gls, priors, result);
  else
    multiAllelic(alts, gls, priors, result, true);
}

void MultiAllelicACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& gls,
                                  const std::vector<double>& priors, AlleleCountResult& result) {
  if (alts < 2)
    BiAllelicACModel::compute(alts, gls, priors, result);
  else
    multiAllelic(alts, gls, priors, result, false);
}

void genotype_posteriors(double* out, const std::vector<double>& f, const double* likelihoods,
                         int ploidy, GenotypeIndex& index) {
  const double logPFact = log10Factorial(ploidy);
  index.reset(ploidy);
  int n = 0;
  for (; index.index >= 0; index.next(), ++n) {
    double v = likelihoods[index.index] + logPFact;
    // Ascending alleles, as a walk over every count would add them.
    for (auto it = index.held.rbegin(); it != index.held.rend(); ++it) {
      const int c = index.counts[*it];
      v += c * f[*it] - log10Factorial(c);
    }
    out[index.index] = v;
  }
  normalizeLog10(std::span<double>(out, n), true, false);
}

double genotypeReadLikelihood(const GenotypeIndex& index, const double* lik, bool plainRow) {
  double sum = kNegInf;
  if (!plainRow) {
    for (std::size_t a = 0; a < index.counts.size(); ++a) sum = log10Add(sum, log10Int(index.counts[a]) + lik[a]);
    return sum;
  }
  for (auto it = index.held.rbegin(); it != index.held.rend(); ++it)
    sum = log10Add(sum, log10Int(index.counts[*it]) + lik[*it]);
  return sum;
}

bool isPlainRow(const double* lik, std::size_t n) {
  for (std::size_t a = 0; a < n; ++a)
    if (!(lik[a] < std::numeric_limits<double>::infinity())) return false;
  return true;
}

void FrequencyEMACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& gls,
                                 const std::vector<double>& v, AlleleCountResult& result) {
  clearResult(result);
  const int nAlleles = alts + 1;
  std::vector<double> f(nAlleles, -std::log10(static_cast<double>(nAlleles)));
  std::vector<double> E(nAlleles, 0.0), e(nAlleles);
  int maxP = 0;
  for (const GenotypeLikelihoods& s : gls)
    if (!s.gl.empty()) maxP = std::max(maxP, s.ploidy);
  std::vector<double> post(GenotypeIndex::count(nAlleles, maxP));
  GenotypeIndex gi(alts, 0);
  // EM raises the likelihood at every pass, so the changes shrink; the bound
  // only keeps a pathological input from spinning for ever.
  for (int pass = 0; pass < 100000; ++pass) {
    std::fill(e.begin(), e.end(), kNegInf);
    for (const GenotypeLikelihoods& s : gls) {
      if (s.gl.empty()) continue;
      genotype_posteriors(post.data(), f, s.gl.data(), s.ploidy, gi);
      for (gi.reset(s.ploidy); gi.index >= 0; gi.next())
        for (const int i : gi.held) e[i] = addLog10(e[i], post[gi.index] + log10Int(gi.counts[i]));
    }
    double D = 0, total = 0;
    for (int i = 0; i < nAlleles; ++i) {
      double next = std::pow(10.0, e[i]);
      D = std::max(D, std::fabs(next - E[i]));
      E[i] = next;
      total += E[i] + v[i];
    }
    for (int i = 0; i < nAlleles; ++i) f[i] = std::log10((E[i] + v[i]) / total);
    if (!(D > 0.1)) break;
  }
  for (int i = 1; i < nAlleles; ++i) result.mleCounts.push_back(static_cast<int>(std::round(E[i])));
  std::vector<double> A(alts, 0.0), carried(nAlleles);
  double S = 0;
  for (const GenotypeLikelihoods& s : gls) {
    if (s.gl.empty()) continue;
    genotype_posteriors(post.data(), f, s.gl.data(), s.ploidy, gi);
    // Each allele's posterior of being carried, all alleles in one walk.
    std::fill(carried.begin(), carried.end(), kNegInf);
    for (gi.reset(s.ploidy); gi.index >= 0; gi.next())
      for (const int i : gi.held) carried[i] = addLog10(carried[i], post[gi.index]);
    for (int i = 1; i < nAlleles; ++i) {
      const double c = carried[i];
      A[i - 1] = c >= 0 ? kNegInf : A[i - 1] + log10OneMinus(c);
    }
    S += post[0];
  }
  result.log10PosteriorAC0PerAllele = A;
  result.log10LikelihoodAC0 = S;
  result.log10LikelihoodACNonZero = log10OneMinus(S);
  result.log10PriorAC0 = result.log10PriorACNonZero = -1e-10;
  result.log10PosteriorAC0 = S - 1e-10;
  result.log10PosteriorACNonZero = log10OneMinus(S) - 1e-10;
  normalizePair(result.log10LikelihoodAC0, result.log10LikelihoodACNonZero);
  normalizePair(result.log10PosteriorAC0, result.log10PosteriorACNonZero);
}
