// Segment.cpp: segment records and the maximal arc statistics of circular
// binary segmentation. Partial sums are cut into blocks whose extremes bound
// every arc between two blocks, so that most block pairs and most arc lengths
// are never searched.
#include "algo/cnv/cbs/Segment.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "algo/cnv/cbs/Segments.h"

namespace cnv {

namespace {

std::vector<double> ownerValues(const Segments* owner, int start, int end) {
  // An owner without a working signal (one attached later) gives no values.
  if (owner == nullptr || end <= start || start < 0 || static_cast<std::size_t>(end) > owner->workingSignal.size())
    return {};
  return std::vector<double>(owner->workingSignal.begin() + start, owner->workingSignal.begin() + end);
}

// The statistic of a between-sum of squares; the switch keeps an arc that
// explains (nearly) all the variance from dividing by zero.
double arcStatistic(double bss, double tss, double n) {
  if (bss + 0.0001 >= tss) return (n - 2) * bss;
  return bss / ((tss - bss) / (n - 2));
}

struct BestArc {
  double bss = 0;
  int l = 0;  // the arc is (l, m]: values l + 1 .. m
  int m = 0;
};

// Block boundaries: block k ends at bb[k].
std::vector<int> blockEnds(int nb, double n) {
  std::vector<int> bb(static_cast<std::size_t>(nb));
  for (int k = 0; k < nb; ++k) bb[k] = static_cast<int>(std::round((k + 1) * n / nb) - 1);
  return bb;
}

// Partial sums with each block's extremes and where they first occur.
struct Blocks {
  std::vector<double> sums, lo, hi;
  std::vector<int> loAt, hiAt, bb;

  Blocks(const double* x, int n, std::vector<int> ends) : sums(static_cast<std::size_t>(n)), bb(std::move(ends)) {
    const std::size_t nb = bb.size();
    lo.resize(nb);
    hi.resize(nb);
    loAt.resize(nb);
    hiAt.resize(nb);
    double s = 0;
    int first = 0;
    for (std::size_t k = 0; k < nb; ++k) {
      for (int l = first; l <= bb[k]; ++l) {
        s += x[l];
        sums[l] = s;
        if (l == first || s < lo[k]) {
          lo[k] = s;
          loAt[k] = l;
        }
        if (l == first || s > hi[k]) {
          hi[k] = s;
          hiAt[k] = l;
        }
      }
      first = bb[k] + 1;
    }
  }
  int first(int k) const { return k == 0 ? 0 : bb[k - 1] + 1; }
};

BestArc searchMaxArc(const double* x, int count, int minWidth) {
  BestArc best;
  if (count < 2) {  // no arc with a complement
    best.l = best.m = count - 1;
    return best;
  }
  // n enters the formulas in single precision, as the statistic always has.
  const double n = static_cast<double>(static_cast<float>(count));
  const int nb = count >= 50 ? static_cast<int>(std::lround(std::sqrt(static_cast<float>(count)))) : 1;
  const Blocks b(x, count, blockEnds(nb, n));
  const std::vector<double>& S = b.sums;

  double gmin = 0, gmax = 0;
  int gminAt = count - 1, gmaxAt = count - 1;
  for (int k = 0; k < nb; ++k) {
    if (b.lo[k] < gmin) {
      gmin = b.lo[k];
      gminAt = b.loAt[k];
    }
    if (b.hi[k] > gmax) {
      gmax = b.hi[k];
      gmaxAt = b.hiAt[k];
    }
  }
  const double range = gmax - gmin;
  if (range <= 0) {
    best.l = best.m = count - 1;
    return best;
  }
  best.l = std::min(gminAt, gmaxAt);
  best.m = std::max(gminAt, gmaxAt);
  {
    const double len = best.m - best.l;
    best.bss = range * range * n / (len * (n - len));
  }
  const double initial = best.bss;

  struct Pair {
    int i, j, alenlo, alenhi, len;
    double bound, value;
  };
  std::vector<Pair> pairs;
  for (int i = 0; i < nb; ++i) {
    for (int j = i; j < nb; ++j) {
      const int ilo = b.first(i), ihi = b.bb[i], jlo = b.first(j), jhi = b.bb[j];
      const int alenhi = std::min(jhi - ilo, count - minWidth);
      const int alenlo = std::max(i == j ? 1 : jlo - ihi, minWidth);
      const double s1 = std::fabs(b.hi[i] - b.lo[j]);
      const double s2 = std::fabs(b.hi[j] - b.lo[i]);
      const double top = std::max(s1, s2);
      const double bound = top * top * n /
                           std::min(alenhi * (n - alenhi), alenlo * (n - alenlo));
      if (!(bound >= initial)) continue;
      Pair p{i, j, alenlo, alenhi, 0, bound, 0};
      const double s = s2 > s1 ? s2 : s1;
      p.len = s2 > s1 ? std::abs(b.hiAt[j] - b.loAt[i]) : std::abs(b.loAt[j] - b.hiAt[i]);
      p.value = p.len == 0 ? 0 : s * s * n / (p.len * (n - p.len));
      pairs.push_back(p);
    }
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& c) { return a.value < c.value; });

  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    const Pair& p = *it;
    if (p.bound < best.bss) continue;
    const int ilo = b.first(p.i), ihi = b.bb[p.i], jlo = b.first(p.j), jhi = b.bb[p.j];
    auto searchLength = [&](int L) {
      const int from = std::max(ilo, jlo - L);
      const int to = std::min(ihi, jhi - L);
      double d = -1;
      int at = from;
      for (int l = from; l <= to; ++l) {
        const double v = std::fabs(S[l + L] - S[l]);
        if (v > d) {
          d = v;
          at = l;
        }
      }
      if (d < 0) return;
      const double v = d * d * n / (L * (n - L));
      if (v > best.bss) {
        best.bss = v;
        best.l = at;
        best.m = at + L;
      }
    };
    const int r = std::min(p.len, count - p.len);
    const int R = std::max(p.len, count - p.len);
    if (2 * p.alenlo <= count && p.alenlo <= r)
      for (int L = p.alenlo; L <= r; ++L) searchLength(L);
    if (2 * p.alenhi >= count && R <= p.alenhi)
      for (int L = p.alenhi; L >= R; --L) searchLength(L);
  }
  return best;
}

}  // namespace

Segment::Segment(std::string name_, int start_, int end_, const Segments* owner_)
    : Segment(std::move(name_), start_, end_, owner_, ownerValues(owner_, start_, end_)) {}

Segment::Segment(std::string name_, int start_, int end_, const Segments* owner_, std::vector<double> values_)
    : name(std::move(name_)), owner(owner_), start(start_), end(end_), count(end_ - start_),
      values(std::move(values_)) {
  if (owner != nullptr) params = owner->params;
}

Segment::Segment(const Segment& other, int start_, int end_)
    : Segment(other.name, start_, end_, other.owner) {
  params = other.params;
}

Segment::Segment(const Segments* owner_) : owner(owner_) {
  if (owner != nullptr) params = owner->params;
}

void Segment::resize(int newStart, int newEnd) {
  if (newStart != start || newEnd > end)
    values = ownerValues(owner, newStart, newEnd);
  else
    values.resize(static_cast<std::size_t>(std::max(0, newEnd - newStart)));
  start = newStart;
  end = newEnd;
  count = newEnd - newStart;
}

double Segment::valueAt(int index) const {
  if (values.empty()) throw std::invalid_argument("No valid signal is available.");
  if (index < start || index >= end)
    throw std::invalid_argument("Subsegment signal index should be between start and end points.");
  return values[static_cast<std::size_t>(index - start)];
}

void Segment::centre() {
  tss = 0;
  if (count > 0) {
    // Long double sums, as R's mean() and sum() take them.
    long double total = 0;
    for (int i = 0; i < count; ++i) total += values[i];
    long double m = total / count;
    long double drift = 0;
    for (int i = 0; i < count; ++i) drift += values[i] - m;
    const double centreValue = static_cast<double>(m + drift / count);
    long double squares = 0;
    for (int i = 0; i < count; ++i) {
      values[i] -= centreValue;
      squares += static_cast<long double>(values[i]) * values[i];
    }
    tss = static_cast<double>(squares);
  }
  if (params.pMethod == "hybrid" && params.nmin < count) {
    hybrid = true;
    delta = (params.kmax + 1.0) / count;
  } else {
    hybrid = false;
  }
}

std::unique_ptr<Segment> Segment::findMaxArc() const {
  const BestArc best = searchMaxArc(values.data(), count, params.minWidth);
  std::vector<double> arc;
  if (best.m > best.l) arc.assign(values.begin() + best.l + 1, values.begin() + best.m + 1);
  auto out = std::make_unique<Segment>(name, start + best.l + 1, start + best.m + 1, owner, std::move(arc));
  out->statistic = arcStatistic(best.bss, tss, static_cast<double>(static_cast<float>(count)));
  return out;
}

double Segment::maxArcStatistic() const {
  const BestArc best = searchMaxArc(values.data(), count, params.minWidth);
  return arcStatistic(best.bss, tss, static_cast<double>(static_cast<float>(count)));
}

double Segment::maxShortArcStatistic(int kmax) const {
  const int n = count;
  // Without one whole block of kmax values the short-arc passes have nothing
  // to stand on; the full search is exact there.
  if (kmax < 1 || n < kmax || n < 2) return maxArcStatistic();
  const double rn = n;
  const int a = params.minWidth;
  const int nb = n / kmax;
  const Blocks b(values.data(), n, blockEnds(nb, rn));
  const std::vector<double>& S = b.sums;
  auto f = [&](int L) { return rn / (L * (rn - L)); };

  double d = 0;
  for (int k = 0; k < nb; ++k) {
    const int p = std::abs(b.hiAt[k] - b.loAt[k]);
    if (p >= a && p <= kmax) {
      const double w = b.hi[k] - b.lo[k];
      d = std::max(d, w * w * f(p));
    }
  }
  if (kmax >= a) {
    // Arcs (p, p + L] for p in [from, to], lengths a .. kmax, until the bound
    // of the whole pass cannot beat d.
    auto pass = [&](double bound, int from, int to, bool shiftsWithL) {
      for (int L = a; L <= kmax; ++L) {
        if (d > bound * bound * f(L)) break;
        const int last = shiftsWithL ? to - L : to;
        for (int p = from; p <= last; ++p) {
          const double v = std::fabs(S[p + L] - S[p]);
          d = std::max(d, v * v * f(L));
        }
      }
    };
    pass(b.hi[0] - b.lo[0], 0, b.bb[0], true);
    // Arcs through the first value, seen as their complements (p, p + n - L].
    const int last = nb - 1;
    const double wrap = std::max(std::fabs(b.hi[last] - b.lo[0]), std::fabs(b.hi[0] - b.lo[last]));
    if (!(d > wrap * wrap * f(a))) {
      for (int L = a; L <= kmax; ++L) {
        if (f(L) * wrap * wrap < d) break;
        for (int p = 0; p <= L - 1; ++p) {
          const double v = std::fabs(S[p + n - L] - S[p]);
          d = std::max(d, v * v * f(L));
        }
      }
    }
    for (int i = 1; i < nb; ++i) {
      pass(b.hi[i] - b.lo[i], b.bb[i - 1] + 1, b.bb[i], true);
      const double cross = std::max(std::fabs(b.hi[i - 1] - b.lo[i]), std::fabs(b.hi[i] - b.lo[i - 1]));
      for (int L = a; L <= kmax; ++L) {
        if (d > cross * cross * f(L)) break;
        for (int p = std::max(0, b.bb[i - 1] + 1 - L); p <= b.bb[i - 1]; ++p) {
          const double v = std::fabs(S[p + L] - S[p]);
          d = std::max(d, v * v * f(L));
        }
      }
    }
  }
  // The short-arc form switches on a strict comparison.
  if (tss < d + 0.0001) return (rn - 2) * d;
  return d / ((tss - d) / (rn - 2));
}

}  // namespace cnv
