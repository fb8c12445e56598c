// RefConfidenceTest.cpp: the read tests of the gVCF reference confidence:
// mismatch quality sums and indel informativeness.
#include "algo/vcall/haplotyper/RefConfidence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::int32_t> informative(const std::string& read, const std::string& ref, std::int32_t n) {
  const std::vector<std::uint8_t> quals(read.size(), 30);
  std::vector<std::int32_t> out(2 * static_cast<std::size_t>(n), 7);
  indelInformative(read.data(), quals.data(), 0, static_cast<std::int32_t>(read.size()), ref.data(), 0,
                   static_cast<std::int32_t>(ref.size()), n, out.data());
  out.resize(static_cast<std::size_t>(n));
  return out;
}

int count(const std::vector<std::int32_t>& v, bool informativeOnes) {
  int k = 0;
  for (std::int32_t x : v) k += (x >= 0) == informativeOnes;
  return k;
}

}  // namespace

TEST(RefConfidenceTest, MismatchQualitySumsAreSuffixSumsOverTheComparableStretch) {
  const std::string read = "xxACGTACGT";
  const std::string ref = "ACCTACGA";  // mismatches at read offsets 4 and 9
  const std::vector<std::uint8_t> quals{0, 0, 10, 11, 12, 13, 14, 15, 16, 17};
  std::vector<std::int32_t> out(10, -5);
  mismatchQualitySums(read.data(), quals.data(), 2, 10, ref.data(), 0, 8, 10, out.data());
  EXPECT_EQ(out, (std::vector<std::int32_t>{29, 29, 29, 17, 17, 17, 17, 17, 0, 0}));
  // A reference offset past its end compares nothing.
  mismatchQualitySums(read.data(), quals.data(), 2, 10, ref.data(), 9, 8, 3, out.data());
  EXPECT_EQ(std::vector<std::int32_t>(out.begin(), out.begin() + 3), (std::vector<std::int32_t>{0, 0, 0}));
}

TEST(RefConfidenceTest, IndelInformativeness) {
  // The last base differs from the ten before it, so no shift of 1 to 10
  // explains the read as well as its own alignment: the first
  // 40 - 10 positions are informative, the last ten are not tested.
  const std::string unique = "ACGTTGCAAGCTAGCTTACG" "GACCAGGCAC" "AGCCGACGCT";
  ASSERT_EQ(unique.size(), 40u);
  std::vector<std::int32_t> got = informative(unique, unique, 40);
  EXPECT_EQ(count(got, true), 30);
  for (int i = 30; i < 40; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], -1) << i;

  // A homopolymer aligns as well one base over: nothing is informative.
  const std::string run(40, 'A');
  EXPECT_EQ(count(informative(run, run, 40), true), 0);

  // Ten comparable bases or fewer: every position is -1; eleven test one.
  EXPECT_EQ(informative(unique.substr(30), unique.substr(30), 10), std::vector<std::int32_t>(10, -1));
  got = informative(unique.substr(29, 11), unique.substr(29, 11), 11);
  EXPECT_GE(got[0], 0);
  EXPECT_EQ(count(got, false), 10);

  // The read's rest shifted one base against the reference (a deletion in
  // the read after ten bases): the shift explains it better, so none of the
  // ten positions before it is informative.
  const std::string shifted = unique.substr(0, 10) + unique.substr(11);
  EXPECT_EQ(count(informative(shifted, unique, 10), true), 0);
  // n = 0 touches nothing.
  std::int32_t untouched = 5;
  indelInformative(unique.data(), nullptr, 0, 40, unique.data(), 0, 40, 0, &untouched);
  EXPECT_EQ(untouched, 5);
}
