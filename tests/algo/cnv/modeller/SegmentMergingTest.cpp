// SegmentMergingTest.cpp: joining copy-ratio and SNP segments: the worked
// pieces, breakpoint ties, spurious middles, and the small-segment merge.
#include "algo/cnv/modeller/SegmentMerging.h"

#include <gtest/gtest.h>

#include "algo/cnv/allelic/AllelicFraction.h"
#include "algo/cnv/cbs/Segment.h"
#include "algo/cnv/cbs/Segments.h"
#include "base/math/JavaUtilRandom.h"

namespace {

using cnv::CnvSegment;

// Targets (one contig) cut into copy-ratio segments, and het sites cut into
// SNP segments, both given as index ranges.
struct TwoSegmentations {
  std::vector<NamedInterval> targets;
  std::vector<const NamedInterval*> targetPtrs;
  std::vector<double> signal;
  std::unique_ptr<cnv::Segments> copyRatio;
  cnv::AllelicFraction af;

  TwoSegmentations(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& targetSpans,
                   const std::vector<std::pair<int, int>>& copyRatioRanges, const std::vector<std::uint32_t>& sites,
                   const std::vector<std::pair<int, int>>& snpRanges, std::vector<double> values = {}) {
    for (auto [s, e] : targetSpans) targets.push_back({"chr1", s, e, 0, ""});
    for (const auto& t : targets) targetPtrs.push_back(&t);
    signal = values.empty() ? std::vector<double>(targets.size(), 0.0) : std::move(values);
    copyRatio = std::make_unique<cnv::Segments>(targetPtrs, signal.data());
    for (auto [f, e] : copyRatioRanges)
      copyRatio->segments.push_back(std::make_unique<cnv::Segment>("chr1", f, e, copyRatio.get()));
    for (std::uint32_t p : sites) af.rawSites.push_back({"chr1", p, 20, 20});
    af.sortSitesByContig();
    af.prepareSites();
    std::vector<const NamedInterval*> siteIntervals;
    for (const auto& iv : af.siteIntervals) siteIntervals.push_back(iv.get());
    af.snpSegments = std::make_unique<cnv::Segments>(siteIntervals, nullptr);
    for (auto [f, e] : snpRanges)
      af.snpSegments->segments.push_back(std::make_unique<cnv::Segment>(
          "chr1", f, e, af.snpSegments.get(), std::vector<double>(static_cast<std::size_t>(e - f))));
  }
};

struct Span {
  std::uint32_t start, end;
  int targets, sites;
  bool operator==(const Span&) const = default;
};

std::vector<Span> spans(const std::vector<CnvSegment>& list) {
  std::vector<Span> out;
  for (const CnvSegment& s : list) out.push_back({s.start, s.end, s.targetCount, s.siteCount});
  return out;
}

void PrintTo(const Span& s, std::ostream* os) {
  *os << "[" << s.start << "," << s.end << ") t" << s.targets << " s" << s.sites;
}

TEST(SegmentMergingTest, PiecesCutOffByAnSnpSegmentJoinIt) {
  // Copy-ratio segment [1000, 5000), SNP segment [2000, 3001), a target in
  // each of the three pieces: one segment with both ranges.
  TwoSegmentations t({{1000, 1100}, {2500, 2600}, {4900, 5000}}, {{0, 3}}, {2000, 3000}, {{0, 2}});
  EXPECT_EQ(spans(cnv::mergeSegmentSets(t.af, *t.copyRatio)), (std::vector<Span>{{1000, 5000, 3, 2}}));
}

TEST(SegmentMergingTest, BreakpointTiesHaveOneOrder) {
  // An SNP segment ends where the second copy-ratio segment begins: the
  // second segment is not joined to the first, whatever the sort met first.
  TwoSegmentations t({{1000, 1100}, {2900, 3000}, {3000, 3100}, {4900, 5000}}, {{0, 2}, {2, 4}}, {2000, 2999},
                     {{0, 2}});
  EXPECT_EQ(spans(cnv::mergeSegmentSets(t.af, *t.copyRatio)),
            (std::vector<Span>{{1000, 3000, 2, 2}, {3000, 5000, 2, 0}}));

  using B = cnv::SegmentBreakpoint;
  const B crClose{"chr1", 10, 0, false, nullptr}, crOpen{"chr1", 10, 0, true, nullptr},
      snpClose{"chr1", 10, 1, false, nullptr}, snpOpen{"chr1", 10, 1, true, nullptr},
      later{"chr1", 11, 0, false, nullptr}, otherContig{"chr10", 1, 0, true, nullptr};
  const std::vector<B> order = {crClose, snpClose, crOpen, snpOpen, later, otherContig};
  for (std::size_t i = 0; i < order.size(); ++i)
    for (std::size_t j = 0; j < order.size(); ++j)
      EXPECT_EQ(cnv::breakpointLess(order[i], order[j]), i < j) << i << " " << j;
}

TEST(SegmentMergingTest, SpuriousMiddlesMergeButWholeSegmentsStay) {
  // Three copy-ratio segments [0, 1000), [1000, 2000), [2000, 3000); sites
  // only in the first and the last. The piece [201, 1000) left of the first
  // segment's SNP segment is spurious and joins the left by its copy ratio;
  // the whole middle segment stays.
  TwoSegmentations t({{0, 50}, {950, 1000}, {1000, 1050}, {1950, 2000}, {2000, 2050}, {2950, 3000}},
                     {{0, 2}, {2, 4}, {4, 6}}, {100, 200, 2100, 2200}, {{0, 2}, {2, 4}}, {0, 0, 1, 1, 0, 0});
  t.af.mergeRandom().setSeed(42);
  const std::vector<Span> got = spans(cnv::mergeSegmentSets(t.af, *t.copyRatio));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Span{0, 1000, 2, 2}));
  EXPECT_EQ(got[1], (Span{1000, 2000, 2, 0}));
  EXPECT_EQ(got[2], (Span{2000, 3000, 2, 2}));
}

CnvSegment counted(const char* contig, std::uint32_t start, std::uint32_t end, int firstTarget, int count) {
  CnvSegment s(contig, start, end, nullptr, nullptr);
  s.firstTarget = firstTarget;
  s.endTarget = firstTarget + count;
  s.targetCount = count;
  return s;
}

TEST(SegmentMergingTest, SmallSegmentsJoinANeighbourOnTheirContig) {
  cnv::AllelicFraction af;
  struct Case {
    const char* name;
    std::vector<CnvSegment> in;
    std::vector<Span> want;
    bool draws;
  };
  const Case cases[] = {
      {"small first segments fold right until big enough",
       {counted("chr1", 0, 10, 0, 1), counted("chr1", 10, 20, 1, 1), counted("chr1", 20, 30, 2, 1),
        counted("chr1", 30, 40, 3, 5)},
       {{0, 30, 3, 0}, {30, 40, 5, 0}},
       false},
      {"only a left neighbour: joined without a draw",
       {counted("chr1", 0, 10, 0, 5), counted("chr1", 10, 20, 5, 1)},
       {{0, 20, 6, 0}},
       false},
      {"alone on its contig: stays",
       {counted("chr1", 0, 10, 0, 5), counted("chr2", 0, 10, 5, 1), counted("chr3", 0, 10, 6, 5)},
       {{0, 10, 5, 0}, {0, 10, 1, 0}, {0, 10, 5, 0}},
       false},
      {"between two: the nearer neighbour by the gaps",
       {counted("chr1", 0, 100, 0, 5), counted("chr1", 110, 200, 5, 1), counted("chr1", 1000, 1100, 6, 5)},
       {{0, 200, 6, 0}, {1000, 1100, 5, 0}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    af.mergeRandom().setSeed(42);
    EXPECT_EQ(spans(cnv::mergeSmallSegments(af, c.in, 3)), c.want);
    EXPECT_EQ(af.mergeRandom().state(), JavaUtil::Random(42).state());
  }
}

}  // namespace
