// JavaUtilRandomTest.cpp: JavaUtil::Random against java.util.Random's own
// draws (tests/data/base/math/java_random.tsv, made by make_java_random.sh there).
#include "base/math/JavaUtilRandom.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

TEST(JavaUtilRandomTest, EveryDrawMatchesJavaBitForBit) {
  std::ifstream in(std::string(KESTROVA_TEST_DATA) + "/base/math/java_random.tsv");
  ASSERT_TRUE(in) << "missing java_random.tsv";
  JavaUtil::Random r;
  std::string seed = "?";
  int lineNo = 0, draws = 0, failures = 0;
  for (std::string line; std::getline(in, line) && failures < 10;) {
    ++lineNo;
    std::istringstream f(line);
    std::string op;
    f >> op;
    if (op == "seed" || op == "s") {
      std::string s;
      f >> s;
      if (op == "seed") seed = s;
      r.setSeed(std::stoll(s));
      continue;
    }
    ++draws;
    std::string want, got;
    if (op == "n") {
      int bits = 0;
      f >> bits >> want;
      got = std::to_string(r.next(bits));
    } else if (op == "d" || op == "g") {
      f >> want;
      const double v = op == "d" ? r.nextDouble() : r.nextGaussian();
      std::ostringstream hex;
      hex << std::hex << std::bit_cast<std::uint64_t>(v);
      got = hex.str();
    } else if (op == "l") {
      f >> want;
      got = std::to_string(r.nextLong());
    } else if (op == "b") {
      f >> want;
      got = r.nextBoolean() ? "1" : "0";
    }
    if (got != want) {
      ADD_FAILURE() << "seed " << seed << ", line " << lineNo << " (" << line << "): got " << got;
      ++failures;  // the rest of a diverged stream says nothing new
    }
  }
  EXPECT_EQ(draws, 7 * 9999);
}

TEST(JavaUtilRandomTest, KnownValuesOfSeed42) {
  JavaUtil::Random zero(0);
  EXPECT_EQ(zero.state(), 0x5DEECE66DLL);

  JavaUtil::Random d(42);
  EXPECT_EQ(d.nextDouble(), 0.7275636800328681);
  JavaUtil::Random l(42);
  EXPECT_EQ(l.nextLong(), -5025562857975149833LL);

  // The deviates to 16 digits, as usually quoted; Java prints them as
  // 1.1419053154730547 and 0.9194079489827879, which are matched exactly.
  JavaUtil::Random g(42);
  EXPECT_EQ(g.nextGaussian(), 1.1419053154730547);
  const std::int64_t afterFirst = g.state();
  EXPECT_EQ(g.nextGaussian(), 0.9194079489827879);
  EXPECT_EQ(g.state(), afterFirst);  // the cached deviate costs no step

  JavaUtil::Random b(42);
  EXPECT_TRUE(b.nextBoolean());
  EXPECT_FALSE(b.nextBoolean());
  EXPECT_TRUE(b.nextBoolean());
}

TEST(JavaUtilRandomTest, SetSeedDropsTheCachedDeviate) {
  JavaUtil::Random cached(7);
  cached.nextGaussian();  // leaves a second deviate cached
  cached.setSeed(42);
  EXPECT_EQ(cached.nextGaussian(), 1.1419053154730547);
}

// Bulk draws are the same numbers as one call after another, and leave the
// generator where those calls would.
TEST(JavaUtilRandomTest, BulkDoublesEqualSingleDraws) {
  for (std::size_t n : {0, 1, 7, 8, 9, 16, 100, 4096}) {
    SCOPED_TRACE(n);
    JavaUtil::Random one(51), bulk(51);
    bulk.nextDouble();
    one.nextDouble();
    std::vector<double> got(n);
    bulk.nextDoubles(got.data(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(one.nextDouble())) << i;
    EXPECT_EQ(bulk.state(), one.state());
    EXPECT_EQ(bulk.nextDouble(), one.nextDouble());
  }
}

// A jump of k steps lands where k next() calls do, and two states after it
// make the same double as nextDouble().
TEST(JavaUtilRandomTest, JumpsLandWhereSingleStepsDo) {
  for (std::uint64_t k : {0, 1, 2, 3, 17, 64, 1000, 123457}) {
    SCOPED_TRACE(k);
    JavaUtil::Random r(51);
    const auto start = static_cast<std::uint64_t>(r.state());
    for (std::uint64_t i = 0; i < k; ++i) r.next(32);
    const std::uint64_t landed = JavaUtil::Random::jump(k).apply(start);
    EXPECT_EQ(landed, static_cast<std::uint64_t>(r.state()));
    const JavaUtil::Random::Jump one = JavaUtil::Random::jump(1);
    const std::uint64_t first = one.apply(landed), second = one.apply(first);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(JavaUtil::Random::doubleOf(first, second)),
              std::bit_cast<std::uint64_t>(r.nextDouble()));
  }
}
