// RegionSeekHintsTest.cpp: the furthest usable start among the hints of a contig.
#include "readdata/bam/RegionSeekHints.h"

#include <gtest/gtest.h>

TEST(RegionSeekHintsTest, FurthestStartWhoseBoundLiesBeforeTheRegion) {
  RegionSeekHints hints;
  hints.add(0, 100, 1000);
  hints.add(0, 300, 3000);
  hints.add(0, 200, 1500);  // between the two
  hints.add(0, 250, 1200);  // no further than the hint of bound 200: useless
  hints.add(0, 400, 2500);  // behind the hint of bound 300: useless
  hints.add(2, 50, 9000);
  const struct {
    int tid;
    int start;
    unsigned long long want;
  } cases[] = {
      {0, 100, 0},     {0, 101, 1000}, {0, 201, 1500}, {0, 260, 1500},
      {0, 301, 3000},  {0, 5000, 3000}, {1, 5000, 0},  {2, 51, 9000},
      {3, 51, 0},      {-1, 51, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hints.startFor(c.tid, c.start), c.want) << c.tid << ":" << c.start;
  // A later hint that makes earlier ones useless replaces them.
  hints.add(0, 150, 4000);
  EXPECT_EQ(hints.startFor(0, 151), 4000u);
  EXPECT_EQ(hints.startFor(0, 5000), 4000u);
  EXPECT_EQ(hints.startFor(0, 101), 1000u);
}

TEST(RegionSeekHintsTest, KeepsOnlyTheLatestHints) {
  RegionSeekHints hints(8);
  // A reader walking two contigs, one hint per block.
  for (int i = 1; i <= 100; ++i) {
    hints.add(i <= 50 ? 0 : 1, i * 100, static_cast<std::uint64_t>(i) << 16);
    EXPECT_LE(hints.size(), 8u);
  }
  EXPECT_EQ(hints.size(), 8u);
  EXPECT_EQ(hints.startFor(0, 5001), 0u);  // contig 0's hints all went
  EXPECT_EQ(hints.startFor(1, 9301), 93u << 16);  // the oldest kept
  EXPECT_EQ(hints.startFor(1, 9201), 0u);
  EXPECT_EQ(hints.startFor(1, 20000), 100u << 16);
  // Hints replaced or made useless leave their slots stale: those do not
  // take the newer hints with them.
  RegionSeekHints few(3);
  few.add(0, 100, 1000);
  few.add(0, 100, 2000);  // replaces the first, same bound
  few.add(0, 50, 3000);   // makes the bound-100 hint useless
  few.add(0, 200, 4000);  // overwrites the first slot: its hint is gone already
  EXPECT_EQ(few.size(), 2u);
  EXPECT_EQ(few.startFor(0, 51), 3000u);
  EXPECT_EQ(few.startFor(0, 201), 4000u);
  // The hint overwritten is the one right after the new hint's place.
  RegionSeekHints two(2);
  two.add(0, 100, 1000);
  two.add(0, 50, 500);
  two.add(0, 60, 700);
  EXPECT_EQ(two.size(), 2u);
  EXPECT_EQ(two.startFor(0, 61), 700u);
  EXPECT_EQ(two.startFor(0, 5000), 700u);
}
