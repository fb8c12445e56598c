// RegionMapTest.cpp: the --shard specification and the normalising of ranges per contig.
#include "readdata/ref/RegionMap.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

Ranges rangesOf(const RegionMap& map, const std::string& contig) {
  Ranges out;
  for (const Interval& iv : map.at(contig)) {
    EXPECT_EQ(iv.contig, map.find(contig)->first.c_str());  // points at its own key
    out.emplace_back(iv.start, iv.end);
  }
  return out;
}

TEST(RegionMapTest, ShardSpecAddsUpAndMerges) {
  RegionMap map;
  std::string spec = "chr1:1-100,chr1:50-200,chr2";
  ASSERT_TRUE(parseShardSpec(spec.data(), map));
  EXPECT_EQ(rangesOf(map, "chr1"), (Ranges{{0, 100}, {49, 200}}));
  EXPECT_EQ(rangesOf(map, "chr2"), (Ranges{{0, kIntervalToEnd}}));

  std::string more = "chr3:11-20,,chr3:1-10,chr3:31-30";  // second --shard option
  ASSERT_TRUE(parseShardSpec(more.data(), map));
  EXPECT_EQ(mergeRegionMap(map), 3);
  EXPECT_EQ(rangesOf(map, "chr1"), (Ranges{{0, 200}}));
  EXPECT_EQ(rangesOf(map, "chr2"), (Ranges{{0, kIntervalToEnd}}));
  EXPECT_EQ(rangesOf(map, "chr3"), (Ranges{{0, 20}}));  // touching ranges join
}

TEST(RegionMapTest, ShardSpecRejectsBadPieceWithItsText) {
  RegionMap map;
  std::string spec = "chr1:1-10,chr2:x,chr3";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parseShardSpec(spec.data(), map));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to parse interval string chr2:x\n");
  EXPECT_EQ(rangesOf(map, "chr1"), (Ranges{{0, 10}}));
  EXPECT_EQ(map.count("chr3"), 0u);

  for (const char* bad : {"chr1:0-5", "chr1:-1", "chr1:10-5", "chr1:99999999999"}) {
    std::string text = bad;
    RegionMap m;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parseShardSpec(text.data(), m)) << bad;
    testing::internal::GetCapturedStderr();
  }
}

TEST(RegionMapTest, MergeDropsContigsWithoutRanges) {
  RegionMap map;
  map["chrA"];                               // no ranges at all: removed
  auto& b = *map.try_emplace("chrB").first;  // only empty ranges: kept, empty
  b.second.push_back({b.first.c_str(), 5, 5});
  EXPECT_EQ(mergeRegionMap(map), 0);
  EXPECT_EQ(map.count("chrA"), 0u);
  ASSERT_EQ(map.count("chrB"), 1u);
  EXPECT_TRUE(map["chrB"].empty());
}

}  // namespace

// A part of a split run on a contig the reference lacks, or past a contig's
// end, would write an empty output as if the reads were filtered away.
TEST(RegionMapTest, ShardRangesMustLieOnTheReference) {
  const std::vector<Contig> reference = {{"chr1", 0, 1000}, {"chr2", 0, 500}};
  struct Case { const char* spec; const char* message; };
  const Case cases[] = {
      {"chr1:1-1000,chr2,NO_COOR", ""},
      {"chr1:1000-5000", ""},  // starts on the last base
      {"chr1:1001-2000", "Error: Shard: chr1:1001 starts past the end of contig chr1 (length 1000)\n"},
      {"chr2:501", "Error: Shard: chr2:501 starts past the end of contig chr2 (length 500)\n"},
      {"chrZ:1-10,chr1", "Error: Shard: Contig chrZ is not present in reference\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    RegionMap map;
    std::string spec = c.spec;
    ASSERT_TRUE(parseShardSpec(spec.data(), map));
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkShardRanges(map, reference), *c.message == '\0');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}
