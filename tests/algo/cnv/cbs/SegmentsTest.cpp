// SegmentsTest.cpp: the segmentation driver and its neighbours: smoothing and
// the trimmed SD, runs in name order, a contig split over two runs, repeated
// segmentations in one process, the undo rules, neutral-neighbour merging and
// joint segments.
#include "algo/cnv/cbs/Segments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>

#include "algo/cnv/cbs/CnvSegment.h"
#include "algo/cnv/cbs/SegmentTestSignal.h"
#include "algo/cnv/cbs/SimulatedSignal.h"

namespace {

using namespace cnv;

struct Range {
  std::string name;
  int start, end;
  bool operator==(const Range&) const = default;
};

std::vector<Range> rangesOf(const SegmentList& list) {
  std::vector<Range> out;
  for (const auto& s : list) out.push_back({s->name, s->start, s->end});
  return out;
}

TEST(SegmentsTest, SmoothingAndTrimmedSDOfSmallSignals) {
  // 120 probes alternating 0 and 0.1 with an outlier at 60, then a lone
  // probe on its own contig: the three large differences are trimmed.
  std::vector<double> values;
  std::vector<std::string> contigs(120, "chr1");
  for (int i = 0; i < 120; ++i) values.push_back(i % 2 == 0 ? 0.0 : 0.1);
  values[60] = 5;
  values.push_back(7);
  contigs.push_back("chr2");
  SegmentTestSignal sig(values, contigs);
  auto s = sig.segments();
  s->prepare(false, false);
  const double sd = s->trimmedSD(0.025);
  ASSERT_GT(sd, 0.0);
  ASSERT_LT(sd, 0.2);
  s->smoothOutliers();
  EXPECT_NEAR(s->workingSignal[60], 0.1 + 2 * sd, 1e-12);  // the window median plus smoothSD
  EXPECT_NEAR(s->workingSignal[120], 7 - 2 * sd, 1e-12);   // no neighbour: pulled down
  EXPECT_EQ(s->workingSignal[5], 0.1);

  // A value with neighbours far above and far below stays.
  SegmentTestSignal mixed({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {"chr1"});
  auto m = mixed.segments();
  m->prepare(true, false);
  EXPECT_EQ(m->workingSignal[10], 1.0);

  // A NaN value is set aside with the largest differences, not sorted.
  std::vector<double> withNan(200, 0.0);
  for (int i = 0; i < 200; ++i) withNan[i] = 0.1 * (i % 3);
  withNan[50] = NAN;
  SegmentTestSignal nan(withNan, {"chr1"});
  EXPECT_TRUE(std::isfinite(nan.segments()->trimmedSD()));

  SegmentTestSignal one({3.0}, {"chr1"});
  EXPECT_EQ(one.segments()->trimmedSD(), 0.0);
  Segments empty;
  EXPECT_EQ(empty.trimmedSD(), 0.0);
}

TEST(SegmentsTest, LogTransformDropsProbesThatAreNotPositive) {
  SegmentTestSignal sig({4, 0, 2, -1, NAN, 8}, {"chr1"});
  auto s = sig.segments();
  s->logTransform();
  EXPECT_EQ(s->workingSignal, (std::vector<double>{2, 1, 3}));
  ASSERT_EQ(s->numProbes, 3);
  EXPECT_EQ(s->targets[1]->name, "t2");
}

// chr2 then chr10 in the signal: chr10 sorts first and takes the first draws.
SimulatedSignal twoContigs() {
  SimulatedSignal sig(9);
  sig.addContig("chr2", {{0, 150}, {0.35, 60}, {0, 150}}, 0.25);
  sig.addContig("chr10", {{0, 120}, {-0.3, 40}, {0, 120}}, 0.25);
  return sig;
}

std::vector<Range> segmentOnce(const SimulatedSignal& sig, int nperm = 10000) {
  Segments s(sig.targetPointers(), sig.values.data());
  s.setParameters(2, 0.01, nperm, 25, 200, 0.05, 0.025, "", 0.05, 3);
  s.prepare(true, false);
  s.segment();
  return rangesOf(s.segments);
}

TEST(SegmentsTest, RunsAreSegmentedInNameOrderAndGatheredInSignalOrder) {
  const SimulatedSignal sig = twoContigs();
  const std::vector<Range> both = segmentOnce(sig);
  ASSERT_GE(both.size(), 2u);
  EXPECT_EQ(both.front().name, "chr2");
  EXPECT_EQ(both.back().name, "chr10");
  // Repeats in one process give the same segments: each segmentation reseeds.
  EXPECT_EQ(segmentOnce(sig), both);
}

// Two copy-number jobs of one run segment at the same time: each draws from
// its own generator, and the first to need a boundary table builds it while
// the others wait, so every one gets the segments it gets alone.
TEST(SegmentsTest, SegmentationsOnFourThreadsEqualOneAlone) {
  const SimulatedSignal sig = twoContigs();
  std::vector<std::vector<Range>> got(4);
  {
    // A table no other test builds: the threads meet while it is made.
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = segmentOnce(sig, 2000); });
    for (std::thread& t : threads) t.join();
  }
  const std::vector<Range> alone = segmentOnce(sig, 2000);
  ASSERT_GE(alone.size(), 3u);
  for (const std::vector<Range>& g : got) EXPECT_EQ(g, alone);
}

TEST(SegmentsTest, AContigSplitOverTwoRunsKeepsEveryProbeOnce) {
  SimulatedSignal sig(4);
  sig.addContig("chr1", {{0, 100}, {1, 30}, {0, 100}}, 0.2);
  sig.addContig("chr2", {{0, 80}}, 0.2);
  SimulatedSignal again(5);
  again.addContig("chr1", {{0, 60}, {-1, 30}, {0, 60}}, 0.2);
  for (std::size_t i = 0; i < again.values.size(); ++i) {
    NamedInterval t = again.targets[i];
    t.contig = sig.names.front().c_str();
    sig.targets.push_back(t);
    sig.values.push_back(again.values[i]);
  }
  Segments s(sig.targetPointers(), sig.values.data());
  s.prepare(true, false);
  ASSERT_EQ(s.contigRuns.size(), 3u);
  s.segment();
  int next = 0;
  for (const auto& seg : s.segments) {
    EXPECT_EQ(seg->start, next);
    next = seg->end;
  }
  EXPECT_EQ(next, s.numProbes);
}

TEST(SegmentsTest, SegmentMeanIsTwoToTheAverage) {
  SegmentTestSignal sig({0, 2}, {"chr1"});
  auto s = sig.segments();
  s->prepare(false, false);
  s->segment();
  ASSERT_EQ(s->segments.size(), 1u);
  EXPECT_DOUBLE_EQ(s->segments[0]->mean, 2.0);
}

// A Segments over `values` (one contig) with segments cut at `cuts`.
std::unique_ptr<Segments> cutAt(const SegmentTestSignal& sig, const std::vector<int>& cuts, double trimmedSD = 0) {
  auto s = sig.segments();
  s->trimmedSDValue = trimmedSD;
  int from = 0;
  for (int c : cuts) {
    s->segments.push_back(std::make_unique<Segment>("chr1", from, c, s.get()));
    from = c;
  }
  return s;
}

TEST(SegmentsTest, UndoRules) {
  struct Case {
    std::vector<double> values;
    std::vector<int> cuts;
    const char* mode;
    double trimmedSD;
    std::vector<int> wantEnds;
    const char* why;
  };
  const Case cases[] = {
      {{0, 0.1, 0, 5, 5.1, 5, 0, 0.1, 0}, {3, 6, 9}, "prune", 0, {3, 6, 9}, "clear steps: any merge costs too much"},
      {{0, 0.1, 0, 0.1, 0.05, 0.1, 3, 3.1, 3}, {2, 4, 6, 9}, "prune", 0, {6, 9},
       "the three low segments merge within the tolerance: the widest passing merge, once"},
      {{0, 0.1, 0.02, 0.12, 3, 3.1, 0, 0.1, 0.01, 0.11}, {2, 4, 6, 8, 10}, "prune", 0, {4, 6, 10},
       "two weak splits apart: both undone in one call, the best subset of changepoints kept"},
      {{1, 1, 2, 2, 3, 3}, {2, 4, 6}, "prune", 0, {2, 4, 6}, "a perfect fit merges nothing"},
      {{0, 0.2, 0.0566, 0.2566}, {2, 4}, "prune", 0, {2, 4},
       "the only merge raises the error by 8 %: over the 5 % tolerance, kept"},
      {{0, 0.1, 0, 0.1}, {2, 4}, "prune", 0, {2, 4}, "a lone changepoint is never removed"},
      {{0, 0.1, 0, 0.1, 0, 0.1}, {2, 4, 6}, "prune", 0, {4, 6},
       "every subset within the tolerance: the last changepoint alone stays"},
      {{0, 1, 0, 1, 0.3, 1.3, 0.3, 1.3, -0.3, -1.3, -0.3, -1.3, 0, -1, 0, -1}, {4, 8, 12, 16}, "prune", 0, {8, 12, 16},
       "two equally good merges: the earlier one, keeping the later changepoints"},
      {{0, 0, 0, 0.5, 0.5, 0.5, 3, 3, 3}, {3, 6, 9}, "sdundo", 0.2, {6, 9}, "medians 0.5 apart, threshold 0.6"},
      {{0, 0, 0, 0.5, 0.5, 0.5, 3, 3, 3}, {3, 6, 9}, "sdundo", 0.1, {3, 6, 9}, "threshold 0.3: kept"},
      {{0, 0, 0, 0.1, 0.1, 0.1, 0.2, 0.2, 0.2}, {3, 6, 9}, "sdundo", 1, {9}, "all close: one segment left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SegmentTestSignal sig(c.values, {"chr1"});
    auto s = cutAt(sig, c.cuts, c.trimmedSD);
    if (c.mode == std::string("prune"))
      s->undoByPrune(s->segments);
    else
      s->undoBySD(s->segments);
    std::vector<int> ends;
    for (const auto& seg : s->segments) ends.push_back(seg->end);
    EXPECT_EQ(ends, c.wantEnds);
  }
}

TEST(SegmentsTest, NeutralNeighboursMergeWithinAContig) {
  struct Case {
    std::vector<int> calls;
    std::vector<std::string> contigs;  // per segment of two probes
    std::vector<int> wantEnds;
  };
  const Case cases[] = {
      {{0, 0, 1, 0}, {"chr1", "chr1", "chr1", "chr1"}, {4, 6, 8}},
      {{0, 0, 0}, {"chr1", "chr1", "chr1"}, {6}},
      {{0, 0}, {"chr1", "chr2"}, {2, 4}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> perProbe;
    for (const std::string& n : c.contigs) perProbe.insert(perProbe.end(), 2, n);
    SegmentTestSignal sig(std::vector<double>(perProbe.size(), 1.0), perProbe);
    auto s = sig.segments();
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      s->segments.push_back(
          std::make_unique<Segment>(c.contigs[i], 2 * static_cast<int>(i), 2 * static_cast<int>(i) + 2, s.get()));
      s->segments.back()->call = c.calls[i];
    }
    s->mergeNeutralNeighbours();
    std::vector<int> ends;
    for (const auto& seg : s->segments) {
      ends.push_back(seg->end);
      EXPECT_EQ(seg->values.size(), static_cast<std::size_t>(seg->count));
    }
    EXPECT_EQ(ends, c.wantEnds);
  }
}

TEST(SegmentsTest, JointSegmentsCountTargetsByOverlapAndSitesByPosition) {
  // Targets [0,50) [100,150) [200,250) ...; sites at the same starts.
  SegmentTestSignal sig(std::vector<double>(10, 1.0), {"chr1"});
  auto targets = sig.segments();
  auto sites = sig.segments();
  Segment t("chr1", 0, 10, targets.get());
  Segment s("chr1", 0, 10, sites.get());
  struct Case {
    std::uint32_t start, end;
    int firstTarget, endTarget, firstSite, endSite;
    const char* why;
  };
  const Case cases[] = {
      {49, 300, 0, 3, 1, 3, "target 0 overlaps by one base; site 0 (at 0) lies before"},
      {100, 101, 1, 2, 1, 2, "one base"},
      {1000, 2000, -1, -1, -1, -1, "past everything"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CnvSegment r("chr1", c.start, c.end, &t, &s);
    EXPECT_EQ(r.firstTarget, c.firstTarget);
    EXPECT_EQ(r.endTarget, c.endTarget);
    EXPECT_EQ(r.targetCount, c.firstTarget < 0 ? 0 : c.endTarget - c.firstTarget);
    EXPECT_EQ(r.firstSite, c.firstSite);
    EXPECT_EQ(r.endSite, c.endSite);
  }
  CnvSegment left("chr1", 0, 150, &t, nullptr);
  CnvSegment right("chr1", 500, 700, &t, &s);
  CnvSegment merged(left, right);
  EXPECT_EQ(merged.firstTarget, 0);
  EXPECT_EQ(merged.endTarget, 7);
  EXPECT_EQ(merged.targetCount, 7);  // the gap's targets are counted in
  EXPECT_EQ(merged.firstSite, right.firstSite);
  EXPECT_EQ(merged.siteSegments, sites.get());
  EXPECT_THROW(CnvSegment(left, CnvSegment("chr2", 0, 10, nullptr, nullptr)), std::runtime_error);

  CnvSegment bounded("chr1", 20, 500, &t, nullptr);  // targets 0 .. 4
  bounded.updateBounds();
  EXPECT_EQ(bounded.start, 20u);
  EXPECT_EQ(bounded.end, 450u);  // shrunk to the last target's end
  bounded.siteSegments = sites.get();
  bounded.firstSite = 9;  // a site at [900, 901) ... [900, 950)
  bounded.endSite = 10;
  bounded.siteCount = 1;
  bounded.updateBounds();
  EXPECT_EQ(bounded.start, 20u);
  EXPECT_EQ(bounded.end, 950u);  // widened again to cover the site
  sites->setSegments({CnvSegment("chr1", 100, 400, nullptr, &s)});
  ASSERT_EQ(sites->segments.size(), 1u);
  EXPECT_EQ(sites->segments[0]->start, 1);
  EXPECT_EQ(sites->segments[0]->end, 4);
  sites->setSegments({});
  EXPECT_TRUE(sites->segments.empty());
}

}  // namespace
