// MergeDirection.cpp: which neighbour a segment joins when it is merged away:
// first by the allele fractions of its het sites, then by its copy-ratio
// values, then by the distances to the neighbours.
#include "algo/cnv/allelic/MergeDirection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "algo/cnv/allelic/AllelicFraction.h"
#include "algo/cnv/cbs/CnvSegment.h"
#include "algo/cnv/cbs/Segments.h"
#include "base/math/JavaUtilRandom.h"

namespace cnv {

namespace {

constexpr double kClear = 0.55;
constexpr std::pair<double, double> kNoAnswer{-1.0, -1.0};

// The k-th smallest (0-based) of a[i] - b[j] over all pairs, with `a`
// ascending and `b` descending, so that every row i and every column j of
// the difference matrix ascends. Each row keeps a window [lo, hi) of columns
// that may still hold the answer; a pivot drawn from the windows halves them
// in expectation, and its rank is counted over the whole matrix in one
// staircase walk. Exact: every value compared is computed as a[i] - b[j].
double selectDifference(const std::vector<double>& a, const std::vector<double>& b, std::int64_t k) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::size_t> lo(n, 0), hi(n, m), below(n), atMost(n);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;  // pivot choice only; the result does not depend on it
  for (;;) {
    std::uint64_t candidates = 0;
    for (std::size_t i = 0; i < n; ++i) candidates += hi[i] - lo[i];
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    std::uint64_t pick = (state >> 11) % candidates;
    std::size_t row = 0;
    for (;; ++row) {
      const std::uint64_t width = hi[row] - lo[row];
      if (pick < width) break;
      pick -= width;
    }
    const double pivot = a[row] - b[lo[row] + pick];
    // below[i]: columns j with a[i] - b[j] < pivot; atMost[i]: <= pivot.
    // Both shrink as i grows, so one pointer each walks the staircase.
    std::int64_t less = 0, lessEq = 0;
    std::size_t jl = m, je = m;
    for (std::size_t i = 0; i < n; ++i) {
      while (jl > 0 && !(a[i] - b[jl - 1] < pivot)) --jl;
      while (je > 0 && !(a[i] - b[je - 1] <= pivot)) --je;
      below[i] = jl;
      atMost[i] = je;
      less += static_cast<std::int64_t>(jl);
      lessEq += static_cast<std::int64_t>(je);
    }
    if (less <= k && k < lessEq) return pivot;
    if (k < less)
      for (std::size_t i = 0; i < n; ++i) hi[i] = std::min(hi[i], below[i]);
    else
      for (std::size_t i = 0; i < n; ++i) lo[i] = std::max(lo[i], atMost[i]);
    for (std::size_t i = 0; i < n; ++i) hi[i] = std::max(hi[i], lo[i]);
  }
}

std::pair<double, double> clearOrNot(std::pair<double, double> w, bool& clear) {
  clear = std::max(w.first, w.second) > kClear;
  return w;
}

}  // namespace

double medianOfDifferences(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.empty() || y.empty()) return std::numeric_limits<double>::quiet_NaN();
  auto hasNaN = [](const std::vector<double>& v) {
    return std::any_of(v.begin(), v.end(), [](double d) { return std::isnan(d); });
  };
  if (hasNaN(x) || hasNaN(y)) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> a(x), b(y);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end(), std::greater<double>());
  const std::int64_t total = static_cast<std::int64_t>(a.size()) * static_cast<std::int64_t>(b.size());
  if (total % 2 == 1) return selectDifference(a, b, (total - 1) / 2);
  const double upper = selectDifference(a, b, total / 2);
  const double lower = selectDifference(a, b, total / 2 - 1);
  return (lower + upper) * 0.5;
}

double kolmogorovSmirnovStatistic(std::vector<double> x, std::vector<double> y) {
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  const double n = static_cast<double>(x.size()), m = static_cast<double>(y.size());
  // Each empirical CDF is read after the last of a run of equal values, so
  // that ties count whole (equal lists give 0).
  auto cdfAt = [](const std::vector<double>& sorted, double key, double count) {
    return static_cast<double>(std::upper_bound(sorted.begin(), sorted.end(), key) - sorted.begin()) / count;
  };
  double d = 0;
  for (double v : x) d = std::max(d, std::fabs(cdfAt(x, v, n) - cdfAt(y, v, m)));
  for (double v : y) d = std::max(d, std::fabs(cdfAt(x, v, n) - cdfAt(y, v, m)));
  return d;
}

std::pair<double, double> medianDifferenceWeights(const std::vector<double>& x, const std::vector<double>& y,
                                                  const std::vector<double>& z) {
  const double b = medianOfDifferences(x, y), c = medianOfDifferences(y, z);
  if (b == 0 && c == 0) return {0.5, 0.5};
  if (b * c >= 0) return {std::fabs(c / (b + c)), std::fabs(b / (b + c))};
  // The middle lies above both neighbours or below both.
  if (std::fabs(c) > std::fabs(b)) return {1.0, 0.0};
  return {0.0, 1.0};
}

std::pair<double, double> gapWeights(const CnvSegment& left, const CnvSegment& middle, const CnvSegment& right) {
  const double gL = static_cast<std::uint32_t>(middle.start + 1 - left.end);
  const double gR = static_cast<std::uint32_t>(right.start + 1 - middle.end);
  return {gR / (gL + gR), gL / (gL + gR)};
}

std::pair<double, double> AllelicFraction::alleleFractionWeights(const CnvSegment& left, const CnvSegment& middle,
                                                                 const CnvSegment& right) const {
  const CnvSegment* three[] = {&left, &middle, &right};
  for (const CnvSegment* s : three)
    if (s->siteCount <= 0) return kNoAnswer;
  std::vector<double> fractions[3], inverse[3];
  for (int k = 0; k < 3; ++k) {
    for (int j = three[k]->firstSite; j < three[k]->endSite; ++j) {
      const HetSite& site = sites[static_cast<std::size_t>(j)];
      const double n = static_cast<double>(site.altCount) + site.refCount;
      if (n == 0) throw std::runtime_error("Failed to estimate Alt allele fraction.");
      fractions[k].push_back(site.altCount / n);
      inverse[k].push_back(1 / std::max(signalCache[static_cast<std::size_t>(j)], kMinSiteSignal));
    }
  }
  if (fractions[0].size() >= 2 && fractions[1].size() >= 2 && fractions[2].size() >= 2) {
    const double d1 = kolmogorovSmirnovStatistic(fractions[0], fractions[1]);
    const double d2 = kolmogorovSmirnovStatistic(fractions[1], fractions[2]);
    if (std::fabs(d1) < 1e-8 && std::fabs(d2) < 1e-8) return {0.5, 0.5};
    if (std::fabs(d1 - d2) > 0.05 && (d1 < 0.95 || d2 < 0.95)) {
      const double nL = static_cast<double>(fractions[0].size()), nM = static_cast<double>(fractions[1].size()),
                   nR = static_cast<double>(fractions[2].size());
      const double a = d1 * std::sqrt(nL * nM / (nL + nM)), b = d2 * std::sqrt(nM * nR / (nM + nR));
      return {b / (a + b), a / (a + b)};
    }
  }
  return medianDifferenceWeights(inverse[0], inverse[1], inverse[2]);
}

std::pair<double, double> AllelicFraction::copyRatioWeights(const CnvSegment& left, const CnvSegment& middle,
                                                            const CnvSegment& right) const {
  const CnvSegment* three[] = {&left, &middle, &right};
  for (const CnvSegment* s : three)
    if (s->targetCount <= 0 || s->targetSegments == nullptr) return kNoAnswer;
  std::vector<double> values[3];
  for (int k = 0; k < 3; ++k) {
    const std::vector<double>& signal = three[k]->targetSegments->workingSignal;
    values[k].assign(signal.begin() + three[k]->firstTarget, signal.begin() + three[k]->endTarget);
  }
  return medianDifferenceWeights(values[0], values[1], values[2]);
}

std::pair<double, double> AllelicFraction::mergeDirection(const CnvSegment& left, const CnvSegment& middle,
                                                          const CnvSegment& right) const {
  bool clear = false;
  std::pair<double, double> w = clearOrNot(alleleFractionWeights(left, middle, right), clear);
  if (clear) return w;
  w = clearOrNot(copyRatioWeights(left, middle, right), clear);
  if (clear) return w;
  return gapWeights(left, middle, right);
}

bool AllelicFraction::joinsLeft(const CnvSegment& left, const CnvSegment& middle, const CnvSegment& right) const {
  const std::pair<double, double> w = mergeDirection(left, middle, right);
  if (w.first > w.second) return true;
  if (w.first < w.second) return false;
  return mergeRandom_.nextBoolean();
}

}  // namespace cnv
