// MateFixingTest.cpp: mate flags and insert sizes from a mate in the window
// or from its score record, for owned reads only.
#include "algo/dedup/MateFixing.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "algo/dedup/DedupTestReads.h"
#include "algo/dedup/MateInfoBase.h"

using namespace deduptest;

namespace {

class FakeMateInfo : public MateInfoBase {
 public:
  std::map<std::string, ScoreInfo> byName;
  const ScoreInfo* lookup(const Read& read) const override {
    auto it = byName.find(read.name);
    return it == byName.end() ? nullptr : &it->second;
  }
};

// Fixes per "name:flag" (flag as read), after one fixMate pass.
std::map<std::string, std::pair<unsigned, int>> fixes(const std::vector<std::string>& records,
                                                      WindowBounds bounds = {0, 0, 100000},
                                                      const FakeMateInfo& mates = FakeMateInfo(), int thr = 600) {
  TempDir dir("dedup_matefix");
  CachedBam bam(writeBam(dir, "in", records));
  ReadList reads = bam.reads("chr1", 0, 100000);
  MateFixes found;
  DedupParams params;
  params.pairStartDistThr = thr;
  fixMate(params, mates, bounds, reads, 0x900, found);
  std::map<std::string, std::pair<unsigned, int>> out;
  for (const auto& [read, fix] : found)
    out[std::string(read->name) + ":" + std::to_string(read->flag)] = {fix.newFlag, fix.newIsize};
  return out;
}

// SAM line with an insert size.
std::string withTlen(std::string line, int tlen) {
  std::size_t at = 0;
  for (int tabs = 0; tabs < 8; ++tabs) at = line.find('\t', at) + 1;
  return line.replace(at, line.find('\t', at) - at, std::to_string(tlen));
}

}  // namespace

TEST(MateFixingTest, PairsInTheWindow) {
  // Agreeing fields: nothing to fix.
  EXPECT_TRUE(fixes({withTlen(sam("a", 99, "chr1", 101, "50M", "=", 301), 250),
                     withTlen(sam("a", 147, "chr1", 301, "50M", "=", 101), -250)})
                  .empty());
  // Forward at 100 (end 150), reverse at 300 (end 350): the forward read
  // gets 250 whichever read is first of pair.
  using Fixes = std::map<std::string, std::pair<unsigned, int>>;
  EXPECT_EQ(fixes({sam("a", 99, "chr1", 101, "50M", "=", 301), sam("a", 147, "chr1", 301, "50M", "=", 101)}),
            (Fixes{{"a:99", {99, 250}}, {"a:147", {147, -250}}}));
  EXPECT_EQ(fixes({sam("b", 163, "chr1", 101, "50M", "=", 301), sam("b", 83, "chr1", 301, "50M", "=", 101)}),
            (Fixes{{"b:163", {163, 250}}, {"b:83", {83, -250}}}));
  // Mate-reverse bits follow the mate's strand.
  EXPECT_EQ(fixes({withTlen(sam("c", 67, "chr1", 101, "50M", "=", 301), 250),
                   withTlen(sam("c", 179, "chr1", 301, "50M", "=", 101), -250)}),
            (Fixes{{"c:67", {99, 250}}, {"c:179", {147, -250}}}));
  // One read unmapped: both sizes 0, the mapped read's mate-unmapped bit set.
  EXPECT_EQ(fixes({withTlen(sam("d", 65, "chr1", 101, "50M", "=", 101), 50),
                   withTlen(sam("d", 165, "chr1", 101, "*", "=", 101), -50)}),
            (Fixes{{"d:65", {73, 0}}, {"d:165", {133, 0}}}));
  // A read outside the owned range gets no entry; the other read does.
  EXPECT_EQ(fixes({sam("e", 99, "chr1", 101, "50M", "=", 301), sam("e", 147, "chr1", 301, "50M", "=", 101)},
                  {200, 200, 1000}),
            (Fixes{{"e:147", {147, -250}}}));
}

TEST(MateFixingTest, DistantMatesFromTheirRecords) {
  FakeMateInfo mates;
  // The mate on chr2 is reverse and mapped (flag word 147 | status bits).
  mates.byName["f"] = {549, 550, 0, 147 | (1 << 16), 3};
  EXPECT_EQ(fixes({withTlen(sam("f", 65, "chr1", 101, "50M", "chr2", 501), 400)}, {0, 0, 100000}, mates),
            (std::map<std::string, std::pair<unsigned, int>>{{"f:65", {97, 0}}}));
  // A mate nearer than the threshold but missing from the list: left alone,
  // as is a distant mate without a record.
  EXPECT_TRUE(fixes({sam("g", 65, "chr1", 101, "50M", "=", 301)}, {0, 0, 100000}, mates).empty());
  EXPECT_TRUE(fixes({sam("h", 65, "chr1", 101, "50M", "=", 2001)}, {0, 0, 100000}, mates).empty());
}
