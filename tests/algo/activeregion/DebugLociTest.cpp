// DebugLociTest.cpp: which regions a caller's debug loci pick, and at which level.
#include "algo/activeregion/DebugLoci.h"

#include <gtest/gtest.h>

#include <cstdlib>

using activeregion::DebugLoci;

TEST(DebugLociTest, MatchRegionsAtTheirLevel) {
  EXPECT_EQ(DebugLoci("g1:100-200,*,nonsense:x-y#3").match("g9", 0, 10), 3);  // "*" matches every region
  const DebugLoci loci("g1:100-200,g2");
  EXPECT_EQ(loci.match("g1", 199, 300), 1);
  EXPECT_EQ(loci.match("g1", 200, 300), 0);
  EXPECT_EQ(loci.match("g1", 0, 99), 0);
  EXPECT_EQ(loci.match("g2", 5000, 5001), 1);
  EXPECT_EQ(DebugLoci("g1#6").match("g1", 5, 6), 6);
  EXPECT_EQ(DebugLoci(nullptr).match("g1", 5, 6), 0);
}

// Two callers' loci are two values: making one leaves the other as it was,
// where one process-wide list was reset by every caller made after it.
TEST(DebugLociTest, EachCallerKeepsItsOwn) {
  const DebugLoci first("g1:1-10#2");
  const DebugLoci second(nullptr);
  EXPECT_EQ(first.match("g1", 0, 5), 2);
  EXPECT_EQ(second.match("g1", 0, 5), 0);
}

// Every caller reads `dbgloc` through the same reader; unset means no loci.
TEST(DebugLociTest, ReadFromTheEnvironment) {
  ::setenv("dbgloc", "g1:1-10,g3#64", 1);
  const DebugLoci loci = DebugLoci::fromEnvironment();
  ::unsetenv("dbgloc");
  EXPECT_EQ(loci.match("g1", 0, 5), 64);
  EXPECT_EQ(loci.match("g3", 900, 901), 64);
  EXPECT_EQ(loci.match("g2", 0, 5), 0);
  EXPECT_EQ(DebugLoci::fromEnvironment().match("g1", 0, 5), 0);
}
