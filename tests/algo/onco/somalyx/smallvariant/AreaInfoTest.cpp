// AreaInfoTest.cpp: the read-support summary of a region (entropy, poor and
// diploid reads, sample selection) and its area-info line.
#include "algo/onco/somalyx/smallvariant/AreaInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "algo/onco/region/RegionSteps.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/Allele.h"

namespace onco::somalyx {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A region's clips with their likelihood rows and status words; tumor reads
// are of sample 0, normal ones of sample 1.
struct Region {
  std::size_t nH;
  ReadGroup tumor, normal;
  std::vector<std::unique_ptr<Read>> reads;
  std::vector<ReadClip> clips;
  std::vector<double> matrix;
  std::vector<std::uint32_t> status;
  std::vector<Allele> haplotypes;
  std::vector<std::int32_t> order;
  explicit Region(std::size_t n) : nH(n), haplotypes(n) {
    tumor.sampleIndex = 0;
    normal.sampleIndex = 1;
    for (std::size_t h = 0; h < n; ++h) order.push_back(static_cast<std::int32_t>(h));
  }
  // A clip whose row is -1 at `best` and -5 elsewhere.
  void add(int best, bool explained = true, bool isNormal = false) {
    std::vector<double> row(nH, -5.0);
    if (best >= 0) row[static_cast<std::size_t>(best)] = -1.0;
    addRow(row, explained, isNormal);
  }
  void addRow(const std::vector<double>& row, bool explained, bool isNormal = false) {
    reads.push_back(std::make_unique<Read>());
    reads.back()->readGroup = isNormal ? &normal : &tumor;
    ReadClip c;
    c.read = reads.back().get();
    clips.push_back(c);
    matrix.insert(matrix.end(), row.begin(), row.end());
    status.push_back(explained ? onco::kClipPassBaseFilter | onco::kClipWellExplained : onco::kClipPassBaseFilter);
  }
  AreaInfo summary(bool tumorSide = true, bool normalSide = true) const {
    AreaInfo info;
    info.phaseSpan = 99;  // zeroed by the summary
    calcAreaInfo(haplotypes, order, matrix, clips, status, 0, info, tumorSide, normalSide, false);
    return info;
  }
};

}  // namespace

TEST(AreaInfoTest, EntropyAndReadCounts) {
  struct Case {
    const char* what;
    const Region* region;
    std::int32_t total, poor, diploid;
    double entropy;
  };
  Region split(2), poor(2), three(3), unscored(2);
  for (int i = 0; i < 8; ++i) split.add(i % 2);
  for (int i = 0; i < 6; ++i) poor.add(0);
  poor.add(1, false);
  poor.add(-1, false);
  for (const int h : {0, 0, 0, 1, 1, 2}) three.add(h);
  three.add(2, false);
  // Explained, yet no likelihood above -infinity: a poor read, not a stop.
  three.addRow({-kInf, -kInf, -kInf}, true);
  unscored.add(0);
  unscored.matrix[0] = kNaN;  // a row the pair-HMM never scored
  unscored.add(1);
  const Case cases[] = {
      {"eight reads split 4/4", &split, 8, 0, 8, 0.693147},
      {"six for one haplotype and two poor", &poor, 8, 2, 6, 0.735622},
      // 3/2/1 well modeled and two poor of eight: the two largest counts
      {"three haplotypes", &three, 8, 2, 5,
       -(3 / 8.0 * std::log(3 / 8.0) + 2 / 8.0 * std::log(2 / 8.0) + 1 / 8.0 * std::log(1 / 8.0)) -
           2 / 8.0 * std::log(1 / 8.0)},
      {"an unscored row is not a read", &unscored, 1, 0, 1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AreaInfo info = c.region->summary();
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.totalReads, c.total);
    EXPECT_EQ(info.poorReads, c.poor);
    EXPECT_EQ(info.diploidReads, c.diploid);
    EXPECT_EQ(info.haplotypeCount, static_cast<std::int32_t>(c.region->nH));
    EXPECT_EQ(info.phaseSpan, 0);
    EXPECT_NEAR(info.entropy, c.entropy, 5e-7);
  }
}

TEST(AreaInfoTest, NoScoredReadGivesNoSummary) {
  Region r(2);
  r.add(0);
  r.add(1);
  r.matrix[0] = r.matrix[2] = kNaN;
  const AreaInfo info = r.summary();
  EXPECT_FALSE(info.valid);
  EXPECT_EQ(info.totalReads, 0);
  EXPECT_EQ(info.haplotypeCount, 0);
}

TEST(AreaInfoTest, ReadsSelectedBySample) {
  Region r(2);
  for (int i = 0; i < 3; ++i) r.add(0);
  r.add(1, true, true);
  EXPECT_EQ(r.summary(true, false).totalReads, 3);
  EXPECT_EQ(r.summary(false, true).totalReads, 1);
  EXPECT_EQ(r.summary(true, true).totalReads, 4);
  EXPECT_FALSE(r.summary(false, false).valid);
}

// Likelihoods within 1e-6 go to the haplotype listed first in the score order.
TEST(AreaInfoTest, TiesGoToTheHigherScore) {
  Region r(3);
  r.order = {2, 0, 1};
  r.addRow({-1.0, -1.0, -1.0000005}, true);
  r.addRow({-1.0, -1.0, -1.0000005}, true);
  r.addRow({-1.0, -2.0, -2.0}, true);  // 1e-6 and more: a clear winner
  // Counts {1, 0, 2}: two haplotypes hold reads, so ln 3 - (2/3) ln 2.
  EXPECT_NEAR(r.summary().entropy, std::log(3.0) - 2.0 / 3 * std::log(2.0), 1e-12);
  EXPECT_EQ(r.summary().diploidReads, 3);
}

TEST(AreaInfoTest, HeaderAndLine) {
  EXPECT_EQ(std::strlen(kAreaInfoHeader), 121u);
  AreaInfo info;
  info.totalReads = 8;
  info.diploidReads = 6;
  info.poorReads = 2;
  info.haplotypeCount = 2;
  info.phaseSpan = 17;
  info.entropy = 0.735622;
  info.valid = true;
  EXPECT_EQ(areaInfoLine({"chr1", 99, 250}, info),
            "chr1\t100\t250\t8\t6\t2\t0.750000\t0.250000\t0.735622\t2\t17\n");
}

}  // namespace onco::somalyx
