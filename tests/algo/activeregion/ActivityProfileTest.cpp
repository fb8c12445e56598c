// ActivityProfileTest.cpp: the kernel, the spreading of probabilities and
// extents, and the cutting of active regions with their splits.
#include "algo/activeregion/ActivityProfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

// Adds [from, to) with the given probabilities at given positions, 0 elsewhere.
void add(activeregion::ActivityProfile& a, std::uint32_t from, std::uint32_t to, const std::vector<std::pair<std::uint32_t, double>>& at,
         std::int32_t extent = 0) {
  std::vector<double> p(to - from, 0.0);
  std::vector<std::int32_t> e(to - from, 0);
  for (auto [pos, v] : at) {
    p[pos - from] = v;
    e[pos - from] = extent;
  }
  a.addStates(from, to, p.data(), e.data());
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> regions(activeregion::ActivityProfile& a, int lo, int hi) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  std::uint32_t s = 0, e = 0;
  while (a.nextRegion(s, e, lo, hi)) out.emplace_back(s, e);
  return out;
}

}  // namespace

TEST(ActivityProfileTest, KernelOfTheEngines) {
  activeregion::ActivityProfile a(50, 17.0, 1e-5);
  ASSERT_EQ(a.kernel().size(), 51u);
  EXPECT_EQ(a.getExtension(), 100);
  const double twoSided = 2 * std::accumulate(a.kernel().begin(), a.kernel().end(), 0.0) - a.kernel()[0];
  EXPECT_NEAR(twoSided, 1.0, 1e-12);
  EXPECT_NEAR(a.kernel()[50], 3.1e-4, 0.1e-4);
  // A cut-off above the tail weights shortens the kernel; no weight at all keeps it whole.
  EXPECT_LT(activeregion::ActivityProfile(50, 17.0, 1e-3).kernel().size(), 51u);
  EXPECT_EQ(activeregion::ActivityProfile(50, 17.0, 1.0).kernel().size(), 51u);
  activeregion::ActivityProfile none(0, 17.0, 1e-5);
  EXPECT_TRUE(none.kernel().empty());
  EXPECT_EQ(none.getExtension(), 50);
}

TEST(ActivityProfileTest, IsolatedPositionMakesOneRegionOf75) {
  activeregion::ActivityProfile a(50, 17.0, 1e-5);
  a.reset(0);
  std::uint32_t s = 1, e = 1;
  add(a, 0, 350, {});
  EXPECT_FALSE(a.nextRegion(s, e, 50, 300));  // final end 250 <= 300
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(e, 0u);
  add(a, 350, 2000, {{1000, 1.0}});
  EXPECT_NEAR(a.at(963), 0.00220, 1e-5);
  EXPECT_NEAR(a.at(962), 0.00194, 1e-5);
  using R = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(regions(a, 50, 300), (R{{963, 1038}}));
  // Everything before the final end (1900) is known inactive now.
  EXPECT_FALSE(a.nextRegion(s, e, 50, 300));
  EXPECT_EQ(e, 1900u);
}

TEST(ActivityProfileTest, SpreadingStopsAtTheStartAndExtentsWidenIt) {
  activeregion::ActivityProfile a(50, 17.0, 1e-5);
  a.reset(0);
  add(a, 0, 200, {{10, 0.5}});
  EXPECT_GT(a.at(0), 0);
  EXPECT_GT(a.at(60), 0);
  EXPECT_EQ(a.at(61), 0);
  const double once = a.at(10);

  // Extent 30 at 10: 41 spreadings, all centred on 10 ...
  activeregion::ActivityProfile centred(50, 17.0, 1e-5);
  centred.reset(0);
  add(centred, 0, 200, {{10, 0.5}}, 30);
  EXPECT_NEAR(centred.at(10), 41 * once, 1e-12);
  EXPECT_EQ(centred.at(61), 0);
  // ... or once from each of 0..40 when extents are not centred.
  activeregion::ActivityProfile moved(50, 17.0, 1e-5);
  moved.centredExtents = false;
  moved.reset(0);
  add(moved, 0, 200, {{10, 0.5}}, 30);
  EXPECT_GT(moved.at(90), 0);
  EXPECT_EQ(moved.at(91), 0);

  // An extent of 80 is cut to the extension (100) when centred, to 50 when not.
  activeregion::ActivityProfile big(50, 17.0, 1e-5);
  big.reset(0);
  add(big, 0, 400, {{200, 0.5}}, 80);
  activeregion::ActivityProfile one(50, 17.0, 1e-5);
  one.reset(0);
  add(one, 0, 400, {{200, 0.5}});
  EXPECT_NEAR(big.at(200), 161 * one.at(200), 1e-12);
  activeregion::ActivityProfile bigMoved(50, 17.0, 1e-5);
  bigMoved.centredExtents = false;
  bigMoved.reset(0);
  add(bigMoved, 0, 400, {{200, 0.5}}, 80);
  EXPECT_GT(bigMoved.at(300), 0);
  EXPECT_EQ(bigMoved.at(301), 0);

  // Nothing lands before the start; a position far before it adds nothing.
  activeregion::ActivityProfile late(50, 17.0, 1e-5);
  late.reset(100);
  add(late, 0, 300, {{40, 1.0}, {80, 1.0}});
  EXPECT_EQ(late.at(99), 0);
  EXPECT_NEAR(late.at(100), 1.0 * late.kernel()[20], 1e-12);
}

TEST(ActivityProfileTest, LongRunsSplitAtTheirLowestLastMinimum) {
  // Without a kernel the probabilities stand as given: a run of 10 (the
  // maximum) positions from 100 with two equal minima at 104 and 106.
  using R = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  auto run = [](std::vector<double> values, std::uint32_t endPad) {
    activeregion::ActivityProfile a(0, 17.0, 1e-5);
    a.reset(0);
    std::vector<std::pair<std::uint32_t, double>> at;
    for (std::size_t i = 0; i < values.size(); ++i) at.emplace_back(100 + static_cast<std::uint32_t>(i), values[i]);
    add(a, 0, 100 + static_cast<std::uint32_t>(values.size()) + endPad, at);
    a.truncate(10000);
    return regions(a, 3, 10);
  };
  EXPECT_EQ(run({.5, .5, .5, .5, .1, .5, .1, .5, .5, .5}, 100), (R{{100, 107}, {107, 110}}));
  // Nine positions stay whole, minimum or not.
  EXPECT_EQ(run({.5, .5, .5, .5, .1, .5, .1, .5, .5}, 100), (R{{100, 109}}));
  // No minimum at or after start + minimum size: cut at the maximum size.
  EXPECT_EQ(run({.5, .1, .5, .5, .5, .5, .5, .5, .5, .5, .5, .5}, 100), (R{{100, 110}, {110, 112}}));
  // A probability of exactly 0.002 is inactive: it ends the run.
  EXPECT_EQ(run({.5, .5, .002, .5}, 100), (R{{100, 102}, {103, 104}}));
}

TEST(ActivityProfileTest, TruncateDropsWhatLiesPastIt) {
  activeregion::ActivityProfile a(50, 17.0, 1e-5);
  a.reset(0);
  add(a, 0, 1000, {{500, 1.0}});
  a.truncate(520);
  EXPECT_EQ(a.at(520), 0);
  EXPECT_GT(a.at(519), 0);
  using R = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(regions(a, 50, 300), (R{{463, 520}}));
}
