// SegmentTest.cpp: segment records, their arc statistics and the split tests:
// resizing, the arc searches against exhaustive ones, the one-value side of the
// two-sample test, and splitting a clean step where it lies.
#include "algo/cnv/cbs/Segment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "algo/cnv/cbs/SegmentTestSignal.h"
#include "algo/cnv/cbs/Segments.h"
#include "algo/cnv/cbs/SimulatedSignal.h"
#include "algo/cnv/math/MTRandom.h"

namespace {

using namespace cnv;

TEST(SegmentTest, ResizeKeepsValuesUnlessTheStartMovesOrTheEndGrows) {
  SegmentTestSignal sig({1, 2, 3, 4, 5, 6}, {"chr1"});
  auto owner = sig.segments();
  struct Case {
    int start, end;
    std::vector<double> want;  // the segment's values were replaced by 9s first
    const char* why;
  };
  const Case cases[] = {
      {1, 3, {9, 9}, "same start, shorter: the current values stay"},
      {1, 4, {9, 9, 9}, "unchanged range"},
      {1, 5, {2, 3, 4, 5}, "the end grows: re-read from the owner"},
      {0, 4, {1, 2, 3, 4}, "the start moves: re-read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Segment s("chr1", 1, 4, owner.get());
    // The 9s occur nowhere in the signal, so they show whether resize kept the current values or
    // read them again.
    std::fill(s.values.begin(), s.values.end(), 9.0);
    s.resize(c.start, c.end);
    EXPECT_EQ(s.values, c.want);
    EXPECT_EQ(s.count, c.end - c.start);
  }
  Segment s("chr1", 1, 4, owner.get());
  // valueAt takes an index into the whole signal, not an offset into the segment: index 3 holds
  // 4.0, and the exclusive end 4 is refused.
  EXPECT_EQ(s.valueAt(3), 4.0);
  EXPECT_THROW(s.valueAt(4), std::invalid_argument);
  EXPECT_THROW(Segment(owner.get()).valueAt(0), std::invalid_argument);
}

// The best statistic over arcs of length (or complement length) a .. kmax,
// by brute force.
double shortArcsByBruteForce(const Segment& s, int kmax) {
  const int n = s.count;
  double best = 0;
  for (int first = 0; first < n; ++first) {
    for (int L = 1; L < n; ++L) {
      const int other = n - L;
      // An arc counts as short if either it or the rest of the circle has minWidth to kmax values.
      // On centred values both sides have opposite sums and so the same statistic.
      if (!((L >= s.params.minWidth && L <= kmax) || (other >= s.params.minWidth && other <= kmax))) continue;
      double sum = 0;
      // The index wraps at n because the values form a circle: an arc may run over the end into
      // the beginning.
      for (int k = 0; k < L; ++k) sum += s.values[(first + k) % n];
      // The between-group sum of squares, valid only for values with mean 0. With n = 10, L = 2
      // and a sum of 3 it is 9 * 10 / 16 = 5.625.
      best = std::max(best, sum * sum * n / (static_cast<double>(L) * (n - L)));
    }
  }
  // The best sum is divided by the residual mean square with n - 2 degrees of freedom. When the
  // arc explains nearly all of tss, the residual is taken as 1, which avoids a division by almost
  // zero.
  return best < s.tss - 0.0001 ? best / ((s.tss - best) / (n - 2)) : (n - 2) * best;
}

TEST(SegmentTest, ShortArcStatisticIsTheBestOverAllShortArcs) {
  SimulatedSignal sig(3);
  // The raised step has 4 probes and the lowered one 20, so a kmax of 5 or 10 admits only the
  // first as a whole, and 25 admits both.
  sig.addContig("chr1", {{0, 60}, {1.2, 4}, {0, 70}, {-0.8, 20}, {0, 3}}, 0.3);
  Segments owner(sig.targetPointers(), sig.values.data());
  for (int kmax : {5, 10, 25}) {
    SCOPED_TRACE("kmax=" + std::to_string(kmax));
    Segment s("chr1", 0, owner.numProbes, &owner);
    s.centre();
    EXPECT_NEAR(s.maxShortArcStatistic(kmax), shortArcsByBruteForce(s, kmax), 1e-9);
    for (int shuffle = 0; shuffle < 3; ++shuffle) {
      // Shuffling leaves the sum unchanged, so the values stay centred and need no second
      // centre().
      s.permute(nullptr);
      EXPECT_NEAR(s.maxShortArcStatistic(kmax), shortArcsByBruteForce(s, kmax), 1e-9);
    }
  }
  // Fewer values than kmax: no block to search, so the full statistic.
  Segment small("chr1", 0, 20, &owner);
  small.centre();
  EXPECT_EQ(small.maxShortArcStatistic(25), small.maxArcStatistic());
}

TEST(SegmentTest, MaxArcOfFlatOutlierAndStepSignals) {
  struct Case {
    std::vector<double> values;
    int arcStart, arcEnd;
    const char* why;
  };
  std::vector<double> step(120, 0.0);
  // The small offsets repeat every five probes and add up to 0 over each five, so the 25 raised
  // probes average exactly 1 and the borders at 70 and 95 stay clear.
  for (int i = 0; i < 120; ++i) step[i] = (i >= 70 && i < 95 ? 1.0 : 0.0) + 0.01 * ((i * 7) % 5 - 2);
  const Case cases[] = {
      {std::vector<double>(30, 0.5), 30, 30, "all equal: no arc, statistic 0"},
      {{0, 0, 0, 0, 5, 0, 0, 0, 0, 0}, 4, 5, "one outlier: an arc of one value despite minWidth 2"},
      {step, 70, 95, "a step of 25 in 120 values, found exactly (several blocks)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SegmentTestSignal sig(c.values, {"chr1"});
    auto owner = sig.segments();
    Segment s("chr1", 0, static_cast<int>(c.values.size()), owner.get());
    s.centre();
    std::unique_ptr<Segment> arc = s.findMaxArc();
    EXPECT_EQ(arc->start, c.arcStart);
    EXPECT_EQ(arc->end, c.arcEnd);
    // Equal start and end mark that no arc was found; both then lie at the number of values, 30.
    if (c.arcStart == c.arcEnd) {
      EXPECT_EQ(arc->statistic, 0.0);
    }
    EXPECT_EQ(arc->statistic, s.maxArcStatistic());
  }
}

TEST(SegmentTest, TwoSamplePValueOfOneValueSidesAndClearSeparation) {
  SegmentTestSignal sig({0, 0.1, -0.1, 0.05, 3, 3.1, 2.9, 3.05, 3, 0, 0.1, -0.1, 0.05, -0.05, 0.02, 0.01, 0, 0.03, -0.02,
                         0.1, 0.2, 0.3, 0.25, 0.2, 0.3, 0.2, 0.28, 0.21, 0.22, 0.24},
                        {"chr1"});
  auto owner = sig.segments();
  Segment s("chr1", 0, 30, owner.get());
  owner->random.reseed(25);
  EXPECT_EQ(s.tPermutationPValue(1, 29, s.values.data()), 1.0);
  EXPECT_EQ(s.tPermutationPValue(29, 1, s.values.data()), 1.0);
  // This is the first number after reseed(25). Had either call above drawn one, a later number
  // would come out.
  EXPECT_EQ(owner->random.nextDouble(), 0.4161184262484312);  // no draw taken
  // Ten or more values clearly apart: decided without permutations.
  EXPECT_EQ(s.tPermutationPValue(10, 10, s.values.data() + 9 + 1), 0.0);
  const double p = s.tPermutationPValue(4, 5, s.values.data());  // a shift, but fewer than ten values
  EXPECT_GT(p, 0.0);
  // Nine values can be split into 4 and 5 in 126 ways, and only one separates them as cleanly, so
  // a shuffle matches it about once in 126, or 0.008.
  EXPECT_LT(p, 0.05);
}

TEST(SegmentTest, TailProbabilityFallsWithTheStatistic) {
  // An approximation for large b: only its fall is checked.
  double last = INFINITY;
  for (double b : {3.0, 4.0, 5.0, 6.0}) {
    const double p = tailProbability(b, 26.0 / 1000, 100, 1000, 1e-6);
    EXPECT_GT(p, 0.0);
    EXPECT_LT(p, last) << b;
    last = p;
  }
  EXPECT_LT(last, 1e-4);
}

TEST(SegmentTest, ShortSegmentsAndFlatValuesStayWhole) {
  SegmentTestSignal sig({0, 1, 5, 5, 5, 5, 5, 5}, {"chr1"});
  auto owner = sig.segments();
  // Three values cannot give two sides of minWidth 2, so the segment comes back as it went in.
  // splitSegment takes over its ownership.
  SegmentList three = splitSegment(std::make_unique<Segment>("chr1", 0, 3, owner.get()));
  ASSERT_EQ(three.size(), 1u);
  EXPECT_EQ(three[0]->values, (std::vector<double>{0, 1, 5}));  // not centred
  // Reseeding here makes the check below count only the draws of the flat segment, six equal
  // values of 5.
  owner->random.reseed(25);
  SegmentList flat = splitSegment(std::make_unique<Segment>("chr1", 2, 8, owner.get()));
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(owner->random.nextDouble(), 0.4161184262484312);  // no permutation drawn
}

}  // namespace
