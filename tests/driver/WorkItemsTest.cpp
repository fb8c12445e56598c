// WorkItemsTest.cpp: regions and work items from contigs, intervals and
// --shard ranges.
#include "driver/WorkItems.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::vector<Contig> kContigs = {
    {"chr1", 0, 5000}, {"chr2", 0, 3000}, {"chr3", 0, 100}, {kNoCoorContig, 0, 0}};

RegionMap regions(std::string text) {
  RegionMap map;
  EXPECT_TRUE(parseShardSpec(text.data(), map)) << text;
  return map;
}

// "contig:start-end/index" per item, 0-based half-open.
std::string describe(const WorkItems& w) {
  std::string text;
  for (const Shard& s : w.items) {
    text += std::string(s.contig) + ":" + std::to_string(s.start) + "-" + std::to_string(s.end) +
            "/" + std::to_string(s.workItem) + " ";
    EXPECT_EQ(s.interval, &w.regions[static_cast<std::size_t>(s.workItem)]);
    EXPECT_EQ(s.contig, s.interval->contig);
    EXPECT_EQ(s.number, 0);
  }
  return text;
}

}  // namespace

TEST(WorkItemsTest, RegionsFromContigsAndIntervals) {
  struct Case {
    const char* intervals;  // region strings, "" for none
    const char* items;
    std::uint64_t bases;
    const char* warnings;
  };
  const Case cases[] = {
      {"", "chr1:0-5000/0 chr2:0-3000/1 chr3:0-100/2 NO_COOR:0-0/3 ", 8100, ""},
      // Clamped to the contig; wholly past the end gives start >= end; unknown
      // contigs are reported in name order; "NO_COOR" only when named.
      {"chr2:2901-3500,chr3:151-160,chrZ:1-5,chr1:11-20,chrA",
       "chr1:10-20/0 chr2:2900-3000/1 chr3:150-100/2 ", 110,
       "Unknown contig chrA, ignored\nUnknown contig chrZ, ignored\n"},
      {"NO_COOR,chr3:1-10", "chr3:0-10/0 NO_COOR:0-0/1 ", 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intervals);
    RegionMap intervals = regions(c.intervals);
    RegionMap shards;
    testing::internal::CaptureStderr();
    WorkItems w = WorkItems::build(kContigs, intervals, shards);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings);
    EXPECT_EQ(describe(w), c.items);
    EXPECT_EQ(w.baseTotal, c.bases);
    EXPECT_EQ(w.regions.size(), w.items.size());
  }
}

TEST(WorkItemsTest, ShardRangesKeepWhatTheRunOwns) {
  struct Case {
    const char* intervals;
    const char* shard;
    const char* items;
    std::uint64_t bases;
    std::size_t regions;
  };
  const Case cases[] = {
      // The first 1000 bases of chr2 only: no other contig, not even NO_COOR.
      {"", "chr2:1-1000", "chr2:0-1000/1 ", 1000, 4},
      // A range spanning two intervals gives one item inside each; a range that
      // runs on past a region serves the next region of the contig too.
      {"chr1:101-200,chr1:301-400,chr1:1001-2000", "chr1:150-350,chr1:900-1500",
       "chr1:149-200/0 chr1:300-350/1 chr1:1000-1500/2 ", 601, 3},
      // Two ranges in one region: two items with the same work-item index.
      {"", "chr3:1-10,chr3:51-60,NO_COOR", "chr3:0-10/2 chr3:50-60/2 NO_COOR:0-0/3 ", 20, 4},
      // Ranges are merged first; overlapping specs count once.
      {"", "chr1:1-100,chr1:50-200", "chr1:0-200/0 ", 200, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shard);
    RegionMap intervals = regions(c.intervals);
    RegionMap shards = regions(c.shard);
    WorkItems w = WorkItems::build(kContigs, intervals, shards);
    EXPECT_EQ(describe(w), c.items);
    EXPECT_EQ(w.baseTotal, c.bases);
    EXPECT_EQ(w.regions.size(), c.regions);
  }
}
