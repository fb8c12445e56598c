// SplitSegment.cpp: the split decision of circular binary segmentation and its
// recursion. The order of random draws is part of the result: the permutation
// test, then the left and right two-sample tests, then the right-hand pieces
// before the left-hand ones.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <boost/math/special_functions/erf.hpp>

#include "algo/cnv/cbs/Segment.h"
#include "algo/cnv/cbs/Segments.h"
#include "algo/cnv/cbs/StoppingBoundary.h"

namespace cnv {

namespace {

// 2 * Phi(-z), Phi the standard normal distribution function.
double twiceUpperNormal(double z) {
  if (std::isinf(z)) return z > 0 ? 0.0 : 2.0;
  // In double precision: the default policy would work in long double.
  using Policy = boost::math::policies::policy<boost::math::policies::promote_double<false>>;
  return boost::math::erfc(z / std::sqrt(2.0), Policy());
}

// Works on the logarithm: ln 2 - 2 ln x minus a series over j. Each batch doubles the number of
// terms summed so far (2, 4, 8, ...), and the loop ends once a batch changes the logarithm by no
// more than the relative tolerance.
double nu(double x, double tol) {
  if (x <= 0.01) return std::exp(-0.583 * x);
  double lnNu = std::log(2.0) - 2 * std::log(x);
  double previous = lnNu;
  int j = 0;
  auto subtract = [&](int terms) {
    for (int t = 0; t < terms; ++t) {
      ++j;
      lnNu -= twiceUpperNormal(x * std::sqrt(static_cast<double>(j)) / 2) / j;
    }
  };
  subtract(2);
  for (int k = 2; std::fabs((lnNu - previous) / lnNu) > tol; k *= 2) {
    previous = lnNu;
    subtract(k);
  }
  return std::exp(lnNu);
}

// This is the antiderivative of 1 / (t (1 - t))^2 at t = y + 0.5, so a difference of two calls
// gives the exact integral over a grid cell. It is finite only for |y| < 0.5.
double integrand(double y) { return 8 * y / (1 - 4 * y * y) + 2 * std::log((1 + 2 * y) / (1 - 2 * y)); }

int debugLevelOf(const Segment& seg) { return seg.owner != nullptr ? seg.owner->debugLevel : 0; }

void note(const Segment& seg, const char* format, int a, int b) {
  if (debugLevelOf(seg) != 0) std::fprintf(stderr, format, a, b);
}

void append(SegmentList& to, SegmentList&& from) {
  for (auto& s : from) to.push_back(std::move(s));
}

// Whether the arc with statistic `observed` (already scaled) is significant
// by permutations of seg's centred values.
bool permutationTest(const Segment& seg, double observed, int nrejc) {
  // The shuffles work on a copy, because splitSegment still needs seg's centred values in signal
  // order for the two-sample tests.
  Segment permuted(seg);
  const char* mode = seg.hybrid ? "Hybrid" : "Brute-force";
  const std::vector<int>& boundary = sharedStoppingBoundary(seg.params.nperm, seg.params.alpha, seg.params.eta);
  const bool debug = debugLevelOf(seg) >= 2;
  // The boundary is a triangular table whose row nrejc starts at this offset, and k moves along
  // the row with each exceedance. For nrejc = 3 the row covers entries 6 to 9.
  int k = nrejc * (nrejc + 1) / 2;
  int nrej = 0;
  for (int np = 0; np < seg.params.nperm; ++np) {
    permuted.permute(seg.values.data());
    const double v = seg.hybrid ? permuted.maxShortArcStatistic(seg.params.kmax) : permuted.maxArcStatistic();
    if (v >= observed) {
      ++nrej;
      ++k;
    }
    // This must precede the boundary lookup: one exceedance too many would put k into the next
    // row.
    if (nrej > nrejc) {
      if (debug) std::fprintf(stderr, "nrej reached %d with np = %d in %s mode.\n", nrejc, np, mode);
      return false;
    }
    if (np + 1 >= boundary[static_cast<std::size_t>(k)]) {
      if (debug)
        std::fprintf(stderr, "seg bdry reached %d with np = %d in %s mode.\n", boundary[static_cast<std::size_t>(k)],
                     np, mode);
      return true;
    }
  }
  return true;
}

}  // namespace

double tailProbability(double b, double delta, int ngrid, int m, double tol) {
  const double dincr = (0.5 - delta) / ngrid;
  const double c = b / std::sqrt(static_cast<double>(m));
  double t = 0.5 - 0.5 * dincr;
  double tl = (0.5 - dincr) + dincr;
  double sum = 0;
  for (int g = 0; g < ngrid; ++g) {
    t += dincr;
    const double x = c / std::sqrt(t * (1 - t));
    const double v = nu(x, tol);
    sum += v * v * (integrand(tl + dincr - 0.5) - integrand(tl - 0.5));
    tl += dincr;
  }
  return 0.19947114 * b * b * b * std::exp(-b * b / 2) * sum;
}

void Segment::permute(const double* source) {
  if (source != nullptr && source != values.data()) std::copy(source, source + count, values.begin());
  // The pass at i = 0 swaps nothing but still takes a draw; leaving it out would shift every later
  // draw and could change the segmentation.
  for (int i = count - 1; i >= 0; --i) {
    const int j = static_cast<int>(owner->random.nextDouble() * (i + 1));
    if (j < i) std::swap(values[i], values[j]);
  }
}

// Compares the smaller side's mean with the overall mean, which is enough because the other side's
// mean follows from the two. It also keeps the draws per permutation to the smaller count.
double Segment::tPermutationPValue(int nLeft, int nRight, const double* data) const {
  if (nLeft == 1 || nRight == 1) return 1.0;
  const int total = nLeft + nRight;
  std::vector<double> work(data, data + total);
  double s1 = 0, s2 = 0, squares = 0;
  for (int i = 0; i < nLeft; ++i) s1 += work[i];
  for (int i = nLeft; i < total; ++i) s2 += work[i];
  for (double v : work) squares += v * v;
  const double mean = (s1 + s2) / total;
  const double tss = squares - total * mean * mean;
  const bool leftSmaller = nLeft <= nRight;
  const int m = leftSmaller ? nLeft : nRight;
  // Scaling down slightly lets a permutation that equals the observed difference up to rounding
  // count as reaching it.
  const double t = 0.99999 * std::fabs((leftSmaller ? s1 : s2) / m - mean);
  const double stat = t * t * m * total / (total - m);
  // A clear difference returns 0 without drawing. With 10 of 20 values, t = 1 and tss = 30, stat
  // is 20 and the ratio 20 / (10 / 18) = 36 exceeds 25.
  if (stat / ((tss - stat) / (total - 2)) > 25 && m >= 10) return 0.0;
  int counted = 0;
  for (int np = 0; np < params.nperm; ++np) {
    double sum = 0;
    for (int j = total - 1; j >= total - m; --j) {
      const int i = static_cast<int>(owner->random.nextDouble() * (j + 1));
      std::swap(work[j], work[i]);
      sum += work[j];
    }
    if (t <= std::fabs(sum / m - mean)) ++counted;
  }
  return static_cast<double>(counted) / params.nperm;
}

// Each split reuses seg for the leftmost piece. For [0, 100) with arc [40, 60), two confirmed
// edges give three pieces, the right edge alone gives [0, 60) and [60, 100), the left edge alone
// [0, 40) and [40, 100), and neither leaves seg whole.
SegmentList splitSegment(std::unique_ptr<Segment> seg) {
  const int S = seg->start, E = seg->end, n = seg->count;
  if (debugLevelOf(*seg) != 0)
    std::fprintf(stderr, "Performing segmentation on segment from %d to %d (%d probes).\n", S, E, n);
  SegmentList result;
  if (n < 2 * seg->params.minWidth) {
    result.push_back(std::move(seg));
    return result;
  }
  seg->centre();
  std::unique_ptr<Segment> arc = seg->findMaxArc();
  const double b = std::sqrt(arc->statistic);
  auto unsplit = [&] {
    SegmentList one;
    one.push_back(std::move(seg));
    return one;
  };
  // Written as a negation so that a NaN root, as from a negative statistic, also ends here.
  if (!(b > 0.1)) return unsplit();
  arc->statistic *= 0.99999;
  const double alpha = seg->params.alpha;
  const int nperm = seg->params.nperm;

  bool significant = true;
  if (!(b >= 7.0 && std::min(arc->count, n - arc->count) >= 10)) {
    if (seg->hybrid) {
      const double p = tailProbability(b, seg->delta, seg->ngrid, n, seg->tol);
      if (p > alpha) return unsplit();
      // The analytic p uses up part of alpha and the permutations get the rest: with alpha 0.01, p
      // 0.00395 and 10000 permutations, 60.5 is cut to 60 allowed exceedances.
      significant = permutationTest(*seg, arc->statistic, static_cast<int>((alpha - p) * nperm));
    } else {
      significant = permutationTest(*seg, arc->statistic, static_cast<int>(nperm * alpha));
    }
  }
  if (!significant) return unsplit();

  const int a = arc->start, e = arc->end;
  if (e == E) {
    seg->resize(S, a);
    SegmentList right = splitSegment(std::move(arc));
    result = splitSegment(std::move(seg));
    append(result, std::move(right));
    return result;
  }
  // Both tests read seg's centred values, so they must run before any resize changes them.
  const double pL = seg->tPermutationPValue(a - S, arc->count, seg->values.data());
  const double pR = arc->tPermutationPValue(arc->count, E - e, seg->values.data() + (a - S));
  if (pR <= alpha) {
    auto rest = std::make_unique<Segment>(*arc, e, E);
    note(*seg, "Identified new segment: %d -> %d.\n", e, E);
    SegmentList right = splitSegment(std::move(rest));
    if (pL <= alpha) {
      note(*seg, "Identified new segment: %d -> %d.\n", S, a);
      note(*seg, "Identified new segment: %d -> %d.\n", a, e);
      seg->resize(S, a);
      SegmentList middle = splitSegment(std::move(arc));
      result = splitSegment(std::move(seg));
      append(result, std::move(middle));
    } else {
      note(*seg, "Identified new segment: %d -> %d.\n", S, e);
      seg->resize(S, e);
      arc.reset();
      result = splitSegment(std::move(seg));
    }
    append(result, std::move(right));
    return result;
  }
  if (pL <= alpha) {
    note(*seg, "Identified new segment: %d -> %d.\n", a, E);
    note(*seg, "Identified new segment: %d -> %d.\n", S, a);
    arc->resize(a, E);
    seg->resize(S, a);
    SegmentList right = splitSegment(std::move(arc));
    result = splitSegment(std::move(seg));
    append(result, std::move(right));
    return result;
  }
  return unsplit();
}

}  // namespace cnv
