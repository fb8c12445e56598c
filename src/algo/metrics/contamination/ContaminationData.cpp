// ContaminationData.cpp: the per-site likelihoods over the contamination
// grid and the trimmed, weighted estimate with its 95 % interval.
#include "algo/metrics/contamination/ContaminationData.h"

#include "base/threads/ThreadCoop.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <boost/math/special_functions/beta.hpp>

int contaminationBins(double precision) { return static_cast<int>(std::ceil(100.0 / precision)) + 1; }

// Needs site.bins sized beforehand, since its length sets the grid. Here a is the chance of seeing
// the allele in a base from the other person, b in one from the individual. For a major allele
// with e = 0.001 and m = 0.3, a is about 0.6994 and b about 0.00033, so such a base favours large
// fractions.
void addBaseEvidence(ContaminationData& site, bool isMinor, double e, double m, std::int64_t count) {
  const double n = static_cast<double>(site.bins.size());
  const double times = static_cast<double>(count);
  // Per bin: the probability of the allele with a fraction f of the bases
  // from another person; the pop fit adds its one term per bin.
  const double a = isMinor ? e / 3 * (1 - m) + m * (1 - e) : (1 - e) * (1 - m) + m * e / 3;
  const double b = isMinor ? 1 - e : e / 3;
  const double fit = times * std::log(isMinor ? e : m + e);
  for (std::size_t j = 0; j < site.bins.size(); ++j) {
    // With j at most n - 1, f stops at 1/n and does not reach 0.
    const double f = 1.0 - static_cast<double>(j) / n;
    site.bins[j] += times * std::log(a * f + b * (1 - f));
    site.popFit += fit;
  }
}

// Upper tail above 0.5 of a Beta(major + 1, minor + 1) distribution. Adding 1 keeps both
// parameters positive when a count is 0: no bases give 0.5, a single major base gives 0.75.
double majorHalfProbability(std::uint64_t major, std::uint64_t minor) {
  const long double x = boost::math::ibeta(static_cast<long double>(major) + 1, static_cast<long double>(minor) + 1,
                                           static_cast<long double>(0.5));
  return static_cast<double>(1 - x);
}

ContaminationEstimate estimateContamination(std::vector<ContaminationData*>& r, int n, double trimFrac,
                                            double trimThresh, std::FILE* debug, thread_coop* pool) {
  if (debug) {
    std::fprintf(debug, "site_results:\n");
    for (const ContaminationData* d : r)
      std::fprintf(debug, "{site=%s:%d, basesMatching=%lu, basesMismatching=%lu, p=%1.13f}\n", d->contig,
                   d->position + 1, static_cast<unsigned long>(d->basesMatching),
                   static_cast<unsigned long>(d->basesMismatching), d->p);
  }
  // Stable, so sites with equal p keep their incoming order and both the trimming and the
  // floating-point sums are reproducible.
  std::stable_sort(r.begin(), r.end(), [](const ContaminationData* a, const ContaminationData* b) { return a->p > b->p; });
  // Rounded down: at 0.01, 250 sites allow 2 to be trimmed and 99 allow none.
  const int most = static_cast<int>(std::floor(static_cast<double>(r.size()) * trimFrac));
  std::size_t trimmed = 0;
  while (static_cast<int>(trimmed) < most && trimmed < r.size() && r[trimmed]->p >= trimThresh) {
    const ContaminationData* d = r[trimmed];
    if (debug)
      std::fprintf(debug,
                   "Trimming ContaminationData{site=%s:%d, basesMatching=%lu, basesMismatching=%lu, "
                   "mismatchFraction=%1.1f, p=%1.13f} with p(f>=0.5) >= %1.2f with a value of  %1.13f\n",
                   d->contig, d->position + 1, static_cast<unsigned long>(d->basesMatching),
                   static_cast<unsigned long>(d->basesMismatching),
                   static_cast<double>(d->basesMismatching) / static_cast<double>(d->basesMismatching + d->basesMatching),
                   d->p, trimThresh, d->p);
    ++trimmed;
  }
  ContaminationEstimate est;
  std::vector<double> s(n, 0.0);
  // A whole genome's sites hold ~100 MB of bins per 10,000 sites: the sum is
  // the serial tail of the run, so it is cut into ranges of bins.
  auto sumBins = [&](int from, int to) {
    // Sites outside, bins inside: each bin adds its terms in site order however the grid is cut,
    // and ranges do not overlap, so tasks write to s without a lock.
    for (std::size_t i = trimmed; i < r.size(); ++i) {
      const std::vector<double>& b = r[i]->bins;
      const int end = std::min(to, static_cast<int>(b.size()));
      for (int j = from; j < end; ++j) s[j] += b[j];
    }
  };
  const int workers = pool ? pool->workerCount() : 1;
  if (workers <= 1 || r.size() - trimmed < 1000) {
    sumBins(0, n);
  } else {
    std::vector<std::future<void>> futures;
    // Rounded up so the ranges cover the grid: 1001 bins over 8 workers make seven ranges of 126
    // and a last one of 119.
    const int step = (n + workers - 1) / workers;
    for (int from = 0; from < n; from += step) {
      const int to = std::min(n, from + step);
      futures.push_back(pool->submit([&sumBins, from, to]() { sumBins(from, to); }));
    }
    // The tasks refer to sumBins and write to s, both locals, so they must be finished before s is
    // read below.
    waitFutures(pool, futures);
  }
  for (std::size_t i = trimmed; i < r.size(); ++i) {
    const ContaminationData* d = r[i];
    ++est.sites;
    if (debug)
      std::fprintf(debug, "accumulate {site=%s:%d, basesMatching=%lu, basesMismatching=%lu, p=%1.13f}\n", d->contig,
                   d->position + 1, static_cast<unsigned long>(d->basesMatching),
                   static_cast<unsigned long>(d->basesMismatching), d->p);
  }
  int k = 0;
  // A tie keeps the lower index, which is the larger fraction.
  for (int j = 1; j < n; ++j)
    if (s[j] > s[k]) k = j;
  // The sums are natural logarithms, weighed in base 10 all the same: the
  // reported interval has always been computed so.
  std::vector<double> w(n);
  // Subtracting the largest sum makes the top weight 1, so the powers do not overflow and total is
  // at least 1.
  double total = 0;
  for (int j = 0; j < n; ++j) total += w[j] = std::pow(10.0, s[j] - s[k]);
  for (double& x : w) x /= total;
  if (debug) {
    std::fprintf(debug, "total=%3.6f maxIndex=%lu normalized bins:\n", total, static_cast<unsigned long>(k));
    for (double x : w) std::fprintf(debug, "%3.6f\t", x);
    std::fprintf(debug, "\n");
  }
  int lo = k, hi = k;
  double mass = w[k];
  // One bin already holds the mass; a neighbour is taken in so that the interval has a width.
  if (mass >= 0.95) {
    if (k > 0)
      lo = k - 1;
    else
      hi = 1;
  } else {
    while (mass < 0.95) {
      // Compares the two end bins already included, not the candidates beyond them. Weights 0.1,
      // 0.3, 0.5, 0.1 start at index 2, then add index 1 (0.8), index 3 (0.9) and index 0 (1.0).
      if (lo > 0 && (hi == n - 1 || w[lo] >= w[hi])) {
        mass += w[--lo];
      } else {
        if (hi == n - 1) throw std::runtime_error("error in compute contanmination error bar");
        mass += w[++hi];
      }
    }
  }
  // Bin j is (n - j) / n as a fraction, so lo gives the high bound and hi the low one.
  const double step = 100.0 / n;
  est.contamination = (n - k) * step;
  est.low = (n - hi) * step;
  est.high = (n - lo) * step;
  est.width = est.high - est.low;
  return est;
}
