// ShardRegionsTest.cpp: the shard-border ownership of active regions: cut
// into shards of any size, the shards together call the regions one shard
// calls, each once, however long the active runs that cross their borders.
#include "algo/activeregion/ShardRegions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "algo/activeregion/ActivityProfile.h"

namespace {

using Regions = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

constexpr char kContig[] = "c";

// Per position of a contig: probability 1 every 12th position inside the
// runs, so that the smoothed profile stays active over them, 0 elsewhere.
struct Contig {
  std::uint32_t length = 0;
  std::vector<double> probabilities;
  std::vector<std::int32_t> extents;

  Contig(std::uint32_t n, const Regions& runs) : length(n), probabilities(n, 0.0), extents(n, 0) {
    for (auto [s, e] : runs)
      for (std::uint32_t p = s; p < e; p += 12) probabilities[p] = 1.0;
  }
};

// What one shard [start, end) of an engine calls: it scans from the
// extension before its start to the extension and 600 past its end in
// windows of 250, cutting after each, follows the run that crosses its end
// when `follow`, then truncates at the contig end and cuts the rest.
// `coverStart`, when given, gets the first position its records cover.
Regions shardRegions(const Contig& c, std::uint32_t start, std::uint32_t end, bool follow,
                     std::uint32_t* coverStart = nullptr) {
  activeregion::ActivityProfile profile(50, 17.0, 1e-5);
  activeregion::ShardOwnership ownership;
  profile.reset(0);
  const std::uint32_t ext = static_cast<std::uint32_t>(std::max(profile.getExtension(), 100));
  const std::uint32_t begin = start < ext ? 0 : start - ext;
  std::uint32_t scanned = std::min(end + ext + 600, c.length);
  ownership.reset(start, end, start == 0, end >= c.length);
  const Interval whole{kContig, 0, c.length};
  Regions out;
  auto cut = [&](bool final) {
    ownership.cutRegions(profile, final, kContig, start, end, 0, &whole, 50, 300, [&](const Interval& piece) {
      if (ownership.owns(piece)) out.emplace_back(piece.start, piece.end);
    });
  };
  auto scan = [&](std::uint32_t from, std::uint32_t to) {
    profile.addStates(from, to, c.probabilities.data() + from, c.extents.data() + from);
    cut(false);
  };
  for (std::uint32_t w = begin; w < scanned; w += 250) scan(w, std::min(w + 250, scanned));
  if (follow) {
    std::uint32_t needed = 0;
    scanned = ownership.follow(nullptr, scanned, c.length, c.length, 0, needed, scan);
    // It follows to the run's end, or to the contig end.
    EXPECT_TRUE(!ownership.followingEnd() || scanned == c.length);
  }
  profile.truncate(c.length);
  cut(true);
  EXPECT_TRUE(ownership.startKnown());
  if (coverStart != nullptr) *coverStart = ownership.coverStart();
  return out;
}

Regions shardedRegions(const Contig& c, std::uint32_t shardSize, bool follow = true) {
  Regions all;
  for (std::uint32_t s = 0; s < c.length; s += shardSize) {
    const Regions part = shardRegions(c, s, std::min(s + shardSize, c.length), follow);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Runs of kilobases across the borders of every shard size below, one of 12 kb
// over several shards, short ones beside them, one that ends where a shard
// ends and one that starts where one starts.
const Regions kRuns = {{300, 700},      {1800, 6500},   {6900, 7100},   {9000, 21000},
                       {21500, 21700},  {23950, 24000}, {25000, 27300}, {29990, 33000},
                       {33500, 33800},  {35000, 39950}};

}  // namespace

TEST(ShardRegionsTest, ShardsCallTheRegionsOfOneShard) {
  const Contig c(40000, kRuns);
  const Regions one = shardRegions(c, 0, c.length, true);
  ASSERT_GT(one.size(), 80u);
  // The first region begins where the kernel spreads the first run to.
  EXPECT_LT(one.front().first, 300u);
  EXPECT_GT(one.front().first, 250u);
  // The runs reach past what a shard scans: a shard that does not follow
  // the run over its end loses regions.
  ASSERT_LT(shardedRegions(c, 5000, false).size(), one.size());
  for (std::uint32_t size : {20000u, 5000u, 2000u, 1000u, 777u, 300u}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(shardedRegions(c, size), one);
  }
}

TEST(ShardRegionsTest, RegionsPastTheShardEndBelongToTheRunOverIt) {
  // Shard [1000, 2000) of a contig with runs [1500, 2600) and [2700, 3000).
  const Contig c(5000, {{1500, 2600}, {2700, 3000}});
  const Regions mine = shardRegions(c, 1000, 2000, true);
  const Regions next = shardRegions(c, 2000, 3000, true);
  ASSERT_FALSE(mine.empty());
  ASSERT_FALSE(next.empty());
  // The shard calls the run over its end to the run's end; the next shard
  // starts with the run after it.
  EXPECT_GT(mine.back().second, 2500u);
  EXPECT_LT(mine.back().second, 2700u);
  EXPECT_GT(next.front().first, mine.back().second);
  EXPECT_EQ(shardRegions(c, 0, 1000, true), Regions{});
}

TEST(ShardRegionsTest, RunsLongerThanTheFollowAreCutWhereBothShardsAgree) {
  // One run reaching 1.15 Mb from near the contig start, past the follow of
  // the shard that holds its start, with short runs on both sides of it.
  const std::uint32_t runEnd = 1150000;
  const Contig c(1200000, {{500, 900}, {1500, runEnd}, {1160000, 1161000}});
  const Regions one = shardRegions(c, 0, c.length, true);
  // Positions in each shard layout's regions: every one of the single
  // shard's, each once.
  auto coverage = [&](const Regions& regions) {
    std::vector<int> n(c.length, 0);
    for (auto [s, e] : regions)
      for (std::uint32_t p = s; p < e; ++p) ++n[p];
    return n;
  };
  const std::vector<int> whole = coverage(one);
  ASSERT_EQ(*std::max_element(whole.begin(), whole.end()), 1);
  ASSERT_GT(whole[runEnd - 1], 0);
  const std::uint32_t cut = 100000 + activeregion::kMaxStretch;
  for (std::uint32_t size : {100000u, 250000u, 400000u}) {
    SCOPED_TRACE(size);
    const Regions sharded = shardedRegions(c, size);
    EXPECT_TRUE(coverage(sharded) == whole);
    EXPECT_TRUE(std::is_sorted(sharded.begin(), sharded.end()));
    // Shards of 100 kb cut the run 1 Mb past the first border: a region ends
    // there and the next begins there. Larger shards follow it to its end
    // and call what one shard calls.
    const bool cutThere = std::any_of(sharded.begin(), sharded.end(), [&](auto r) { return r.second == cut; }) &&
                          std::any_of(sharded.begin(), sharded.end(), [&](auto r) { return r.first == cut; });
    EXPECT_EQ(cutThere, size == 100000u);
    if (size != 100000u) {
      EXPECT_EQ(sharded, one);
    }
  }
}

TEST(ShardRegionsTest, EachShardCoversFromWhereTheShardsBeforeStop) {
  // A shard covers its own positions and its regions past its end; the next
  // one begins past them, at the first inactive position after the run over
  // its start (or the cut), so that the shards' reference blocks meet
  // without overlapping, also where a run spans whole shards.
  const std::uint32_t runEnd = 1150000;
  const Contig runs(40000, kRuns), longRun(1200000, {{500, 900}, {1500, runEnd}, {1160000, 1161000}});
  for (const auto& [c, sizes] : {std::pair{&runs, std::vector<std::uint32_t>{5000, 2000, 777, 300}},
                                 std::pair{&longRun, std::vector<std::uint32_t>{100000, 400000}}}) {
    for (std::uint32_t size : sizes) {
      SCOPED_TRACE(size);
      std::uint32_t covered = 0;
      int moved = 0, inside = 0;  // shards that begin past their start, and past their end
      for (std::uint32_t s = 0; s < c->length; s += size) {
        const std::uint32_t e = std::min(s + size, c->length);
        std::uint32_t start = 0;
        const Regions mine = shardRegions(*c, s, e, true, &start);
        ASSERT_EQ(start, std::max(s, covered)) << s;
        moved += start > s;
        inside += start >= e;
        if (!mine.empty()) ASSERT_GE(mine.front().first, start) << s;
        covered = std::max({covered, e, mine.empty() ? 0 : mine.back().second});
      }
      EXPECT_EQ(covered, c->length);
      EXPECT_GT(moved, 0);
      if (c == &longRun) EXPECT_GT(inside, 0);
    }
  }
}
