// Segments.cpp: the signal of one sample under segmentation: its preparation
// (log transform, contig runs, outlier smoothing, trimmed SD), the driver that
// segments each contig run, and the two rules that undo weak splits.
#include "algo/cnv/cbs/Segments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include <boost/math/distributions/normal.hpp>

#include "algo/cnv/cbs/CnvSegment.h"
#include "algo/cnv/cbs/StoppingBoundary.h"
#include "algo/cnv/math/OrderStatistics.h"

namespace cnv {

Segments::Segments(std::vector<const NamedInterval*> targetList, const double* values)
    : numProbes(static_cast<int>(targetList.size())), targets(std::move(targetList)), signal(values) {
  if (signal != nullptr) workingSignal.assign(signal, signal + numProbes);
}

Segments::~Segments() = default;

void Segments::setParameters(int minWidth, double alpha, int nperm, int kmax, int nmin, double eta, double trim,
                             std::string undoMode, double undoPrune, double undoSD) {
  params.minWidth = minWidth;
  params.alpha = alpha;
  params.nperm = nperm;
  params.kmax = kmax;
  params.nmin = nmin;
  params.eta = eta;
  params.trim = trim;
  undoSplits = std::move(undoMode);
  params.undoPrune = undoPrune;
  params.undoSD = static_cast<int>(undoSD);
}

void Segments::prepare(bool smooth, bool log2Values) {
  if (log2Values) logTransform();
  contigRuns.clear();
  if (numProbes == 0) contigRuns.emplace_back(std::string(), 0);
  for (int i = 0; i < numProbes; ++i) {
    const char* contig = targets[i]->contig;
    if (i == 0 || contigRuns.back().first != contig)
      contigRuns.emplace_back(contig, 1);
    else
      ++contigRuns.back().second;
  }
  if (smooth) smoothOutliers();
  trimmedSDValue = trimmedSD(params.trim);
  // Built here, so that bad parameters fail before the first split.
  sharedStoppingBoundary(params.nperm, params.alpha, params.eta);
}

void Segments::logTransform() {
  if (numProbes == 0) return;
  const bool allPositive = std::all_of(workingSignal.begin(), workingSignal.end(), [](double v) { return v > 0; });
  if (allPositive) {
    for (double& v : workingSignal) v = std::log2(v);
    return;
  }
  std::vector<double> kept;
  std::vector<const NamedInterval*> keptTargets;
  for (int i = 0; i < numProbes; ++i) {
    if (workingSignal[i] > 0) {
      kept.push_back(std::log2(workingSignal[i]));
      keptTargets.push_back(targets[i]);
    }
  }
  workingSignal = std::move(kept);
  targets = std::move(keptTargets);
  numProbes = static_cast<int>(targets.size());
}

void Segments::smoothOutliers() {
  const double sd = trimmedSD(0.025);
  const double outlierSD = outlierSDScale * sd;
  const double smoothSD = smoothSDScale * sd;
  const int k = smoothRegion;
  const std::vector<double>& x = workingSignal;
  std::vector<double> out(x);
  std::vector<double> window;
  int lo = 0;
  for (const auto& run : contigRuns) {
    const int hi = lo + run.second;
    for (int i = lo; i < hi; ++i) {
      const int first = std::max(lo, i - k);
      const int last = std::min(hi - 1, i + k);
      double up = 100 * outlierSD;
      double down = 100 * outlierSD;
      bool outlier = true;
      for (int j = first; j <= last && outlier; ++j) {
        if (j == i) continue;
        const double d = x[i] - x[j];
        if (std::fabs(d) <= outlierSD) {
          outlier = false;
        } else {
          up = std::min(up, d);
          down = std::min(down, -d);
        }
      }
      if (!outlier || (up <= 0 && down <= 0)) continue;
      window.assign(x.begin() + first, x.begin() + last + 1);
      const double med = medianInPlace(window);
      if (down > 0)
        out[i] = med - smoothSD;
      else
        out[i] = med + smoothSD;
    }
    lo = hi;
  }
  workingSignal = std::move(out);
}

double Segments::trimmedSD(double t) const {
  if (t < 0) t = params.trim;
  const int n = numProbes;
  if (n < 2) return 0.0;  // no difference to measure
  const double a = boost::math::quantile(boost::math::normal(), 1 - t);
  long double s = 0;
  for (int q = 0; q < 10000; ++q) {
    const double x = -a + (2 * q + 1) * a / 10000;
    s += x * x * (std::exp(-x * x / 2) / 2.5066282746310002) / (1 - 2 * t);
  }
  const double factor = 1 / static_cast<double>(s * (2 * a / 10000));
  // Half-way cases round to even, as R's round() does.
  const int nkeep = static_cast<int>(std::nearbyint((1 - 2 * t) * (n - 1)));
  if (nkeep <= 0) return 0.0;
  std::vector<double> diffs(static_cast<std::size_t>(n - 1));
  for (int i = 0; i + 1 < n; ++i) diffs[i] = std::fabs(workingSignal[i + 1] - workingSignal[i]);
  // A NaN difference sorts last, among the trimmed ones, and never reaches
  // the comparisons of the sort.
  const auto numbers = std::partition(diffs.begin(), diffs.end(), [](double d) { return !std::isnan(d); });
  std::sort(diffs.begin(), numbers);
  long double sum = 0;
  for (int i = 0; i < nkeep; ++i) sum += diffs[i] * diffs[i] / (2.0 * nkeep);
  return std::sqrt(factor * static_cast<double>(sum));
}

void Segments::segment() {
  const std::size_t runs = contigRuns.size();
  std::vector<int> offsets(runs, 0);
  for (std::size_t r = 1; r < runs; ++r) offsets[r] = offsets[r - 1] + contigRuns[r - 1].second;
  std::vector<std::size_t> order(runs);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return contigRuns[a].first < contigRuns[b].first; });

  random.reseedStored();
  // Each run keeps its own list, so that a contig split over two runs keeps
  // both runs' segments.
  std::vector<SegmentList> perRun(runs);
  for (std::size_t r : order) {
    const auto& [name, count] = contigRuns[r];
    if (count == 0) continue;
    if (debugLevel != 0) std::fprintf(stderr, "Perform segmentation on contig %s.\n", name.c_str());
    SegmentList list = splitSegment(std::make_unique<Segment>(name, offsets[r], offsets[r] + count, this));
    if (undoSplits == "prune")
      undoByPrune(list);
    else if (undoSplits == "sdundo")
      undoBySD(list);
    if (debugLevel != 0)
      std::fprintf(stderr, "Contig %s: number of segments: %lu.\n", name.c_str(),
                   static_cast<unsigned long>(list.size()));
    perRun[r] = std::move(list);
  }
  const std::size_t firstNew = segments.size();
  for (SegmentList& list : perRun)
    for (auto& s : list) segments.push_back(std::move(s));
  for (std::size_t i = firstNew; i < segments.size(); ++i) {
    Segment& s = *segments[i];
    double sum = 0;
    for (int p = s.start; p < s.end; ++p) sum += workingSignal[p];
    s.mean = std::pow(2.0, sum / s.count);
  }
  if (debugLevel != 0)
    std::fprintf(stderr, "Total number of segments: %lu.\n", static_cast<unsigned long>(segments.size()));
}

void Segments::undoByPrune(SegmentList& list) const {
  const std::size_t m = list.size();
  // One changepoint is never removed: the rule keeps at least one.
  if (m <= 2) return;
  const std::size_t changepoints = m - 1;
  // Prefix sums over the segments: a run of neighbours [i, j) merged into one
  // explains (sum)^2 / count of the signal's sum of squares.
  std::vector<double> sums(m + 1, 0.0), counts(m + 1, 0.0);
  double ssq = 0;
  for (int p = list.front()->start; p < list.back()->end; ++p) ssq += workingSignal[p] * workingSignal[p];
  double explained = 0;
  for (std::size_t i = 0; i < m; ++i) {
    Segment& s = *list[i];
    s.sum = 0;
    for (int p = s.start; p < s.end; ++p) s.sum += workingSignal[p];
    sums[i + 1] = sums[i] + s.sum;
    counts[i + 1] = counts[i] + s.count;
    explained += s.sum * s.sum / s.count;
  }
  const double error = ssq - explained;
  const double allowed = (1 + params.undoPrune) * error;
  auto explainedBy = [&](std::size_t i, std::size_t j) {
    const double s = sums[j] - sums[i];
    return s * s / (counts[j] - counts[i]);
  };

  // best[r][j]: the most the first j segments can explain with r of their
  // changepoints removed (the best subset of the others kept); run[r][j]: how
  // many segments the last merged run of that optimum holds. Each further
  // removal adds one column, so the search stops as soon as the best subset
  // with r removals costs more than the tolerance allows.
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  std::vector<std::vector<double>> best(1, std::vector<double>(m + 1, kNone));
  std::vector<std::vector<std::size_t>> run(1, std::vector<std::size_t>(m + 1, 1));
  best[0][0] = 0;
  for (std::size_t j = 1; j <= m; ++j) best[0][j] = best[0][j - 1] + explainedBy(j - 1, j);
  std::size_t removed = 0;
  bool allPass = true;
  for (std::size_t r = 1; r < changepoints; ++r) {
    best.emplace_back(m + 1, kNone);
    run.emplace_back(m + 1, 1);
    for (std::size_t j = r + 1; j <= m; ++j) {
      // The last run is s segments long and removes s - 1 changepoints; on a
      // tie the shorter last run wins, which keeps the later changepoints.
      for (std::size_t s = 1; s <= r + 1 && s <= j; ++s) {
        const double before = best[r - (s - 1)][j - s];
        if (before == kNone) continue;
        const double v = before + explainedBy(j - s, j);
        if (v > best[r][j]) {
          best[r][j] = v;
          run[r][j] = s;
        }
      }
    }
    if (ssq - best[r][m] > allowed) {
      allPass = false;
      break;
    }
    removed = r;
  }

  // Segment runs [first, end) of the list to merge, left to right.
  std::vector<std::pair<std::size_t, std::size_t>> merges;
  if (allPass) {
    // Every subset down to a single changepoint stays within the tolerance:
    // the last changepoint alone is kept, as DNAcopy's changepoints.prune does.
    merges.emplace_back(0, m - 1);
  } else {
    for (std::size_t j = m, r = removed; j > 0;) {
      const std::size_t s = run[r][j];
      if (s > 1) merges.emplace_back(j - s, j);
      r -= s - 1;
      j -= s;
    }
    std::reverse(merges.begin(), merges.end());
  }
  if (merges.empty()) return;
  SegmentList kept;
  std::size_t next = 0;
  for (const auto& [first, end] : merges) {
    if (debugLevel != 0)
      std::fprintf(stderr, "Skip segments %d - %d.\n", static_cast<int>(first + 1), static_cast<int>(end - 1));
    for (; next < first; ++next) kept.push_back(std::move(list[next]));
    list[first]->resize(list[first]->start, list[end - 1]->end);
    kept.push_back(std::move(list[first]));
    next = end;
  }
  for (; next < m; ++next) kept.push_back(std::move(list[next]));
  list = std::move(kept);
}

void Segments::undoBySD(SegmentList& list) const {
  if (list.size() <= 1) return;
  const double threshold = params.undoSD * trimmedSDValue;
  auto medianOf = [&](Segment& s) {
    s.median = median(std::span<const double>(workingSignal.data() + s.start, static_cast<std::size_t>(s.count)));
  };
  for (auto& s : list) medianOf(*s);
  while (list.size() >= 2) {
    std::size_t at = 0;
    double smallest = std::fabs(list[1]->median - list[0]->median);
    for (std::size_t i = 1; i + 1 < list.size(); ++i) {
      const double d = std::fabs(list[i + 1]->median - list[i]->median);
      if (d < smallest) {
        smallest = d;
        at = i;
      }
    }
    if (!(smallest < threshold)) break;
    list[at]->resize(list[at]->start, list[at + 1]->end);
    medianOf(*list[at]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at + 1));
  }
}

void Segments::mergeNeutralNeighbours() {
  std::size_t i = 0;
  while (i + 1 < segments.size()) {
    Segment& a = *segments[i];
    Segment& b = *segments[i + 1];
    if (a.name == b.name && a.call == 0 && b.call == 0) {
      a.values.insert(a.values.end(), b.values.begin(), b.values.end());
      a.end = b.end;
      a.count += b.count;
      segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(i + 1));
    } else {
      ++i;
    }
  }
}

void Segments::setSegments(const std::vector<CnvSegment>& records) {
  segments.clear();
  for (const CnvSegment& r : records)
    segments.push_back(std::make_unique<Segment>(r.contig, r.firstSite, r.endSite, this));
}

}  // namespace cnv
