// AreaInfoTest.cpp: the per-region read summary of TNhaplotyper's area-info
// table on small likelihood tables.
#include "algo/onco/TNhaplotyper/AreaInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace onco::tnhaplotyper {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The likelihoods lie end to end, one row per read, so each added row needs as many values as the
// haplotype count given to calcAreaInfo. Reads sit behind unique_ptr because the clips point to
// them and a growing vector must not move them. A filled Table must stay in place too, as its
// reads point to its own tumor group.
struct Table {
  ReadGroup tumor;
  std::vector<std::unique_ptr<Read>> reads;
  std::vector<ReadClip> clips;
  std::vector<double> likelihoods;
  std::vector<std::uint32_t> status;

  Table() { tumor.sampleIndex = 0; }
  void add(std::vector<double> row, std::uint32_t s) {
    reads.push_back(std::make_unique<Read>());
    reads.back()->readGroup = &tumor;
    ReadClip c{};
    c.read = reads.back().get();
    clips.push_back(c);
    likelihoods.insert(likelihoods.end(), row.begin(), row.end());
    status.push_back(s);
  }
};

}  // namespace

TEST(AreaInfoTest, TwoHaplotypesDiploidIsTotalMinusPoor) {
  Table t;
  t.add({-1, -5}, 3);
  t.add({-5, -1}, 3);
  t.add({-5, -1}, 3);
  t.add({-9, -9}, 1);     // poor: no haplotype explains it
  t.add({kNaN, 0}, 0);    // unusable: not counted
  AreaInfo info;
  ASSERT_TRUE(calcAreaInfo(2, haplotypeOrder({0, 0}), t.likelihoods, t.clips, t.status, 0, true, true, info));
  EXPECT_EQ(info.total, 4);
  EXPECT_EQ(info.poor, 1);
  EXPECT_EQ(info.diploid, 3);
  EXPECT_EQ(info.haplotypes, 2);
  // Classes of 1, 2 and the poor read: -(1/4 ln 1/4) x 2 - 2/4 ln 2/4.
  EXPECT_NEAR(info.entropy, -0.5 * std::log(0.25) - 0.5 * std::log(0.5), 1e-12);
  // Four reads reach ln 4, about 1.39, only when each is a class of its own; classes of 1, 2 and 1
  // give about 1.04.
  EXPECT_LE(info.entropy, std::log(4.0));
}

TEST(AreaInfoTest, ThreeHaplotypesTakeTheTwoLargestCounts) {
  Table t;
  for (int i = 0; i < 3; ++i) t.add({0, -5, -5}, 3);
  for (int i = 0; i < 2; ++i) t.add({-5, 0, -5}, 3);
  t.add({-5, -5, 0}, 3);
  AreaInfo info;
  // The reads favour the haplotypes 3, 2 and 1 times, so diploid is 3 + 2 = 5. Total minus poor
  // would give 6, and the first two in score order (haplotypes 2 and 1) only 3.
  ASSERT_TRUE(calcAreaInfo(3, haplotypeOrder({1, 2, 3}), t.likelihoods, t.clips, t.status, 0, true, true, info));
  EXPECT_EQ(info.total, 6);
  EXPECT_EQ(info.diploid, 5);
}

TEST(AreaInfoTest, NoCountedReadWritesNothing) {
  Table t;
  t.add({kNaN, 0}, 0);
  AreaInfo info;
  EXPECT_FALSE(calcAreaInfo(2, haplotypeOrder({0, 0}), t.likelihoods, t.clips, t.status, 0, true, true, info));
  // Excluding the tumor side leaves nothing either.
  Table u;
  u.add({0, -5}, 3);
  EXPECT_FALSE(calcAreaInfo(2, haplotypeOrder({0, 0}), u.likelihoods, u.clips, u.status, 0, false, true, info));
}

TEST(AreaInfoTest, EqualScoresKeepIndexOrder) {
  // Scores sort from high to low: the 3s at 1, 2 and 4, then the 1s at 0 and 3.
  EXPECT_EQ(haplotypeOrder({1, 3, 3, 1, 3}), (std::vector<std::int32_t>{1, 2, 4, 0, 3}));
}

}  // namespace onco::tnhaplotyper
