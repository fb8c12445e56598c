// RandomSeedTest.cpp: the seed comes from the entropy source, not a constant.
#include "base/math/RandomSeed.h"

#include <gtest/gtest.h>

#include <set>

TEST(RandomSeedTest, DrawsFreshSeeds) {
  // Eight draws of 32 random bits all equal (or all zero) only if the source
  // is not read at all.
  std::set<std::int32_t> seen;
  for (int i = 0; i < 8; ++i) seen.insert(randomSeed());
  EXPECT_GT(seen.size(), 1u);
}
