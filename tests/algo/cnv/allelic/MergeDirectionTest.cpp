// MergeDirectionTest.cpp: merge direction: the statistics against scipy and
// numpy, the weights of each step on the worked cases, and when the tie draw
// happens.
#include "algo/cnv/allelic/MergeDirection.h"

#include <gtest/gtest.h>

#include <random>

#include "algo/cnv/ModelOracle.h"
#include "algo/cnv/allelic/AllelicFraction.h"
#include "algo/cnv/cbs/CnvSegment.h"
#include "algo/cnv/cbs/Segments.h"
#include "base/math/JavaUtilRandom.h"

namespace {

// A positive levels draws from multiples of 0.25, so 3 levels give 0, 0.25 and 0.5. The generator
// is seeded on each call, so equal arguments repeat the same values.
std::vector<double> randomValues(int n, unsigned seed, int levels) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> pick(0, levels - 1);
  std::normal_distribution<double> normal(0, 1);
  std::vector<double> out;
  // A few levels give ties; levels 0 means continuous values.
  for (int i = 0; i < n; ++i) out.push_back(levels > 0 ? pick(gen) * 0.25 : normal(gen));
  return out;
}

TEST(MergeDirectionTest, StatisticsEqualScipyAndNumpy) {
  struct Case {
    int n, m;
    int levels;
  };
  // The sizes cover single values, odd and even counts, and very uneven pairs.
  const Case cases[] = {{1, 1, 0},   {2, 3, 0},    {7, 7, 0},  {40, 25, 4},
                        {50, 50, 3}, {301, 200, 0}, {1, 60, 2}, {1000, 999, 0}};
  std::vector<cnvtest::OracleRequest> requests;
  std::vector<std::pair<std::vector<double>, std::vector<double>>> inputs;
  unsigned seed = 1;
  for (const Case& c : cases) {
    // The offset of 100 keeps the second sample's seeds apart from those of the first.
    inputs.emplace_back(randomValues(c.n, seed, c.levels), randomValues(c.m, seed + 100, c.levels));
    ++seed;
    // Each case sends two requests in a fixed order, so its answers are found at 2 * i and 2 * i +
    // 1.
    requests.push_back({"ks", inputs.back().first, inputs.back().second});
    requests.push_back({"mediandiff", inputs.back().first, inputs.back().second});
  }
  const auto oracle = cnvtest::askModelOracle(requests);
  // Must stop the test on a mismatch, because the loop indexes the answers without checking.
  ASSERT_EQ(oracle.size(), requests.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(cnv::kolmogorovSmirnovStatistic(inputs[i].first, inputs[i].second), oracle[2 * i][0], 1e-12);
    // The median must match exactly, whereas the statistic before it is allowed rounding error.
    EXPECT_EQ(cnv::medianOfDifferences(inputs[i].first, inputs[i].second), oracle[2 * i + 1][0]);
  }
  // Samples that do not overlap reach the maximum distance of 1.
  EXPECT_EQ(cnv::kolmogorovSmirnovStatistic({0.1, 0.2}, {0.3, 0.4}), 1.0);
  // Tied values must be stepped over in both samples together, or identical samples would show a
  // gap.
  EXPECT_EQ(cnv::kolmogorovSmirnovStatistic({0.1, 0.2, 0.2}, {0.1, 0.2, 0.2}), 0.0);
}

TEST(MergeDirectionTest, MedianDifferenceAndGapWeights) {
  struct Case {
    std::vector<double> x, y, z;
    double left, right;
  };
  // In the first case the middle differs by 0.1 from the left and 0.3 from the right; each side
  // gets the other's share, 0.3 / 0.4 and 0.1 / 0.4. In the second the middle lies above both, and
  // the nearer right side takes the whole weight.
  const Case cases[] = {
      {{0.1}, {0.2}, {0.5}, 0.75, 0.25},  // same side: the nearer neighbour weighs more
      {{0}, {1}, {0.5}, 0, 1},            // middle above both, nearer the right
      {{1}, {1}, {1}, 0.5, 0.5},          // no difference at all
  };
  for (const Case& c : cases) {
    const auto w = cnv::medianDifferenceWeights(c.x, c.y, c.z);
    EXPECT_DOUBLE_EQ(w.first, c.left);
    EXPECT_DOUBLE_EQ(w.second, c.right);
  }
  cnv::CnvSegment left("chr1", 0, 100, nullptr, nullptr), middle("chr1", 150, 200, nullptr, nullptr),
      right("chr1", 400, 500, nullptr, nullptr);
  // The gaps are 50 and 200 bases. Each counts one more, and each side is weighted by the opposite
  // gap, giving 201 / 252 for the nearer left.
  const auto w = cnv::gapWeights(left, middle, right);
  EXPECT_DOUBLE_EQ(w.first, 201.0 / 252);
  EXPECT_DOUBLE_EQ(w.second, 51.0 / 252);
  cnv::CnvSegment a("chr1", 0, 10, nullptr, nullptr), b("chr1", 10, 20, nullptr, nullptr),
      c("chr1", 20, 30, nullptr, nullptr);
  // Adjoining segments have gaps of 0; the added one turns 0 / 0 into 1 / 2.
  EXPECT_EQ(cnv::gapWeights(a, b, c), (std::pair<double, double>(0.5, 0.5)));
}

// Three segments over targets and sites of one contig, each a given range.
struct ThreeSegments {
  // The pointers and segments below refer into these members, so the fixture must outlive every
  // use of its segments.
  std::vector<NamedInterval> targets;
  std::vector<const NamedInterval*> targetPtrs;
  std::unique_ptr<cnv::Segments> copyRatio;
  cnv::AllelicFraction af;
  std::vector<cnv::CnvSegment> segments;

  ThreeSegments(const std::vector<std::vector<double>>& values, const std::vector<std::vector<cnv::HetSite>>& sites) {
    std::vector<double> signal;
    std::uint32_t pos = 0;
    for (const auto& v : values)
      for (double x : v) {
        // Targets are 10 bases long and start 100 bases apart, one for each value.
        targets.push_back({"chr1", pos, pos + 10, false, ""});
        signal.push_back(x);
        pos += 100;
      }
    // Pointers are taken only once targets is complete, since growing the vector would move its
    // elements.
    for (const auto& t : targets) targetPtrs.push_back(&t);
    copyRatio = std::make_unique<cnv::Segments>(targetPtrs, signal.data());
    for (const auto& s : sites) af.rawSites.insert(af.rawSites.end(), s.begin(), s.end());
    af.sortSitesByContig();
    // Needs the sites grouped by the call before it, and fills the signal cache that the weights
    // and the last case below rely on.
    af.prepareSites();
    int firstTarget = 0, firstSite = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      cnv::CnvSegment s("chr1", 0, 0, nullptr, nullptr);
      s.targetSegments = copyRatio.get();
      s.targetCount = static_cast<int>(values[k].size());
      // A segment without targets is marked by -1 at both ends and a count of 0; sites follow the
      // same convention.
      s.firstTarget = s.targetCount ? firstTarget : -1;
      s.endTarget = s.targetCount ? firstTarget + s.targetCount : -1;
      s.siteCount = static_cast<int>(sites[k].size());
      s.firstSite = s.siteCount ? firstSite : -1;
      s.endSite = s.siteCount ? firstSite + s.siteCount : -1;
      // Bounds follow the target indices, so neighbours adjoin: two targets each give 0 to 200,
      // 200 to 400 and 400 to 600. Both gaps are therefore equal.
      s.start = static_cast<std::uint32_t>(firstTarget * 100);
      s.end = static_cast<std::uint32_t>((firstTarget + s.targetCount) * 100);
      firstTarget += s.targetCount;
      firstSite += s.siteCount;
      segments.push_back(s);
    }
  }
};

// Places the counts, given as reference and alternate, at consecutive positions beginning with
// from.
std::vector<cnv::HetSite> sitesAt(std::uint32_t from, const std::vector<std::pair<int, int>>& counts) {
  std::vector<cnv::HetSite> out;
  for (auto [ref, alt] : counts) out.push_back({"chr1", from++, ref, alt});
  return out;
}

TEST(MergeDirectionTest, StepsInOrderOfPreference) {
  // Allele fractions decide: the middle's fractions match the left's.
  {
    // Left and middle sites lie near one half, while the right ones lie near 5 / 40 = 0.125. The
    // copy ratios are all equal and favour neither side.
    ThreeSegments t({{0, 0}, {0, 0}, {0, 0}}, {sitesAt(0, {{20, 20}, {21, 19}, {19, 21}}),
                                               sitesAt(10, {{20, 20}, {22, 18}, {20, 21}}),
                                               sitesAt(20, {{35, 5}, {36, 4}, {34, 6}})});
    const auto w = t.af.mergeDirection(t.segments[0], t.segments[1], t.segments[2]);
    EXPECT_GT(w.first, 0.55);
  }
  // A middle without sites: copy ratio decides (middle near the right).
  {
    ThreeSegments t({{0.0, 0.1}, {0.9, 1.0}, {1.0, 1.1}},
                    {sitesAt(0, {{20, 20}}), {}, sitesAt(20, {{20, 20}})});
    // The pair of -1 means that the allele fractions give no answer, which sends mergeDirection on
    // to the copy ratios.
    EXPECT_EQ(t.af.alleleFractionWeights(t.segments[0], t.segments[1], t.segments[2]),
              (std::pair<double, double>(-1, -1)));
    // The medians are 0.05, 0.95 and 1.05, so the middle is far closer to the right.
    const auto w = t.af.mergeDirection(t.segments[0], t.segments[1], t.segments[2]);
    EXPECT_LT(w.first, w.second);
  }
  // Identical fractions and values: neither is clear; the gaps decide and
  // the equal gaps tie, which draws exactly one boolean.
  {
    ThreeSegments t({{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}},
                    {sitesAt(0, {{20, 20}, {30, 10}}), sitesAt(10, {{20, 20}, {30, 10}}),
                     sitesAt(20, {{20, 20}, {30, 10}})});
    EXPECT_EQ(t.af.alleleFractionWeights(t.segments[0], t.segments[1], t.segments[2]),
              (std::pair<double, double>(0.5, 0.5)));
    t.af.mergeRandom().setSeed(42);
    // A second generator with the same seed predicts the draw.
    JavaUtil::Random expected(42);
    const bool left = t.af.joinsLeft(t.segments[0], t.segments[1], t.segments[2]);
    EXPECT_EQ(left, expected.nextBoolean());
    // Equal states afterwards show that exactly one value was drawn; a further draw would shift
    // all later tie decisions.
    EXPECT_EQ(t.af.mergeRandom().state(), expected.state());
  }
  // A plain LOH site (no alternate read) keeps a finite inverse signal,
  // however close to 0 its fit lands.
  {
    ThreeSegments t({{0}, {0}, {0}}, {sitesAt(0, {{40, 0}}), sitesAt(10, {{20, 20}}), sitesAt(20, {{20, 20}})});
    // Plants the extreme value directly, since a real fit might stop slightly above 0.
    t.af.signalCache[0] = 0;
    // The floor applies to cached values too, so inverting the signal cannot divide by zero.
    EXPECT_EQ(t.af.siteSignal(1.0)[0], cnv::AllelicFraction::kMinSiteSignal);
    const auto w = t.af.alleleFractionWeights(t.segments[0], t.segments[1], t.segments[2]);
    EXPECT_TRUE(std::isfinite(w.first) && std::isfinite(w.second));
    // The middle and right sites have the same 20 / 20 counts, so the right must weigh more.
    EXPECT_LT(w.first, w.second);
  }
}

}  // namespace
