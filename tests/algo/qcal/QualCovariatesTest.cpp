// QualCovariatesTest.cpp: platform names, context keys and cycle keys, on the
// cases worked out by hand.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "algo/qcal/QualCovariates.h"

namespace {

std::vector<int> contexts(const std::string& bases, int k, bool reverse, int goodBegin = 0, int goodEnd = -1) {
  std::vector<std::int32_t> keys(bases.size());
  contextKeys(bases.data(), static_cast<int>(bases.size()), k, reverse, goodBegin,
              goodEnd < 0 ? static_cast<int>(bases.size()) : goodEnd, keys.data());
  return std::vector<int>(keys.begin(), keys.end());
}

struct Cycles {
  std::vector<int> mismatch;
  std::vector<int> indel;
};

Cycles cycles(const std::string& bases, int platform, bool reverse, bool second, int m = 500) {
  CycleKeyRule rule;
  rule.lowest = -m;
  rule.highest = m;
  rule.noCycle = 2 * m + 1;
  rule.maxCycle = m;
  std::vector<std::int32_t> table(4 * static_cast<std::size_t>(m));
  buildDiscreteCycleKeys(rule, table.data());
  rule.discrete = table.data();
  std::vector<std::int32_t> a(bases.size()), b(bases.size());
  cycleKeys(bases.data(), static_cast<int>(bases.size()), platform, reverse, second, rule, a.data(), b.data());
  return {std::vector<int>(a.begin(), a.end()), std::vector<int>(b.begin(), b.end())};
}

}  // namespace

TEST(QualCovariatesTest, PlatformOfTheFirstNameInByteOrder) {
  struct Case { const char* pl; int index; };
  const Case cases[] = {
      {"ILLUMINA", 0}, {"illumina", 0}, {"Illumina HiSeq", 0}, {"SOLEXA", 0}, {"SLX", 0},
      {"SOLiD", 1},    {"PACBIO", 2},   {"COMPLETE_GENOMICS", 3}, {"complete", 3},
      {"LS454", 5},    {"454", 5},      {"IONTORRENT", 6}, {"CAPILLARY", 8}, {"helicos", 9},
      {"ONT", -1},     {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(platformOfText(c.pl), c.index) << c.pl;
  EXPECT_EQ(platformOfText(nullptr), -1);
  EXPECT_EQ(readGroupKey("rg1", "unit.1"), "PUunit.1");
  EXPECT_EQ(readGroupKey("rg1", nullptr), "RGrg1");
}

TEST(QualCovariatesTest, ContextKeysBothStrandsAndIrregularBases) {
  EXPECT_EQ(contexts("ACGT", 2, false), (std::vector<int>{16, 4, 9, 14}));
  EXPECT_EQ(contexts("ACGT", 2, true), (std::vector<int>{14, 9, 4, 16}));
  EXPECT_EQ(contexts("ANCGTA", 3, false), (std::vector<int>{64, 64, 64, 64, 57, 14}));
  EXPECT_EQ(contexts("ARCGTA", 3, false), (std::vector<int>{64, 64, 64, 64, 57, 14}));
  EXPECT_EQ(contexts("ANCGTA", 3, true), (std::vector<int>{64, 64, 36, 19, 64, 64}));
  // The low-quality tail (the last base) has no context, and a reverse
  // read's last good base has none either: its window would leave the region.
  EXPECT_EQ(contexts("ACGT", 2, false, 0, 3), (std::vector<int>{16, 4, 9, 16}));
  EXPECT_EQ(contexts("ACGT", 2, true, 0, 3), (std::vector<int>{14, 9, 16, 16}));
}

TEST(QualCovariatesTest, DiscreteCyclesByStrandAndMate) {
  const int m = 500, none = 2 * m + 1;
  Cycles forward = cycles("ACGTACGT", 0, false, false);
  Cycles reverse = cycles("ACGTACGT", 0, true, false);
  Cycles second = cycles("ACGTACGT", 0, false, true);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(forward.mismatch[i], m + 1 + i);
    EXPECT_EQ(reverse.mismatch[i], m + 8 - i);
    EXPECT_EQ(second.mismatch[i], m - 1 - i);
    // Eight bases are all within four of an end: no indel cycle at all.
    EXPECT_EQ(forward.indel[i], none);
  }
  Cycles longer = cycles("ACGTACGTA", 0, false, false);
  EXPECT_EQ(longer.indel[4], m + 5);
  EXPECT_EQ(longer.indel[3], none);
  EXPECT_EQ(longer.indel[5], none);
  EXPECT_THROW(cycles(std::string(11, 'A'), 0, false, false, 10), std::invalid_argument);
  EXPECT_THROW(cycles("ACGT", 7, false, false), std::invalid_argument);
  EXPECT_THROW(cycles("ACGT", 4, false, false), std::invalid_argument);
}

TEST(QualCovariatesTest, FlowCyclesByPasses) {
  const int m = 500;
  Cycles forward = cycles("TTACGGA", 5, false, false);
  EXPECT_EQ(forward.mismatch, (std::vector<int>{m + 1, m + 1, m + 1, m + 1, m + 1, m + 1, m + 2}));
  EXPECT_EQ(forward.indel, forward.mismatch);
  // An irregular base takes the next pass's cycle; second reads count down.
  Cycles second = cycles("TNA", 6, false, true);
  EXPECT_EQ(second.mismatch, (std::vector<int>{m - 1, m - 2, m - 2}));
  // A reverse read is walked from its last base; cycles beyond the limit have none.
  Cycles reverse = cycles("AGT", 8, true, false);
  EXPECT_EQ(reverse.mismatch, (std::vector<int>{m + 2, m + 1, m + 1}));
  Cycles far = cycles("GGGGTTTT", 9, false, false, 1);
  EXPECT_EQ(far.mismatch[0], 2);   // cycle 1
  EXPECT_EQ(far.mismatch[4], 3);   // cycle 2 is past the limit: no cycle
}
