// ExponentialSamplerTest.cpp: the exponential sampler and the generator it
// draws from, against Java's java.util.Random and Commons Math's
// ExponentialDistribution.
#include "algo/cnv/math/ExponentialSampler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "JavaOracle.h"
#include "base/math/JavaUtilRandom.h"

namespace {

TEST(ExponentialSamplerTest, TableHasSixteenEntriesEndingAtOne) {
  const std::vector<double>& table = cnv::exponentialTable();
  ASSERT_EQ(table.size(), 16u);
  EXPECT_EQ(table[0], 0.6931471805599453);
  EXPECT_EQ(table[14], 0.9999999999999999);
  EXPECT_EQ(table[15], 1.0);
}

TEST(ExponentialSamplerTest, GeneratorSeededWith42MatchesJava) {
  JavaUtil::Random r;
  r.setSeed(42);
  EXPECT_EQ(r.state(), 0x5DEECE647LL);
  EXPECT_EQ(r.nextDouble(), 0.7275636800328681);
  r.setSeed(42);
  const bool want[] = {true, false, true, false, false};
  for (bool w : want) EXPECT_EQ(r.nextBoolean(), w);
}

TEST(ExponentialSamplerTest, FirstDrawAfterSeed42) {
  JavaUtil::Random r(42);
  double mean = 1.0;
  EXPECT_EQ(cnv::sampleExponential(mean, r), 0.4551273600657362);
  JavaUtil::Random r2(42);
  double mean3 = 3.0;
  EXPECT_EQ(cnv::sampleExponential(mean3, r2), 3.0 * 0.4551273600657362);
}

// Every draw bit for bit, long enough to pass through the rare branches
// (several halvings, long runs of extra uniforms).
TEST(ExponentialSamplerTest, HundredThousandDrawsEqualCommonsMath) {
  const int n = 100000;
  const std::vector<std::string> lines = cnv_test::javaOracleLines("exp " + std::to_string(n));
  ASSERT_FALSE(lines.empty()) << "the Java oracle printed nothing (scripts/setup installs the JDK and commons-math3)";
  ASSERT_EQ(lines.size(), static_cast<size_t>(n));
  JavaUtil::Random r(42);
  double mean = 1.0;
  for (int i = 0; i < n; ++i) {
    const double got = cnv::sampleExponential(mean, r);
    std::uint64_t bits;
    std::memcpy(&bits, &got, sizeof bits);
    ASSERT_EQ(bits, std::strtoull(lines[i].c_str(), nullptr, 16)) << "draw " << i;
  }
}

}  // namespace
