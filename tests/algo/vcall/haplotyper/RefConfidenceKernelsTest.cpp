// RefConfidenceKernelsTest.cpp: the read tests of the gVCF reference confidence:
// mismatch quality sums and indel informativeness.
#include "algo/vcall/haplotyper/RefConfidenceKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// The definition, shift by shift over whole suffixes: the value at i is the
// unshifted suffix sum, or -1 when some shift's suffix sum is no larger.
std::vector<std::int32_t> informativeByDefinition(const std::string& read, const std::vector<std::uint8_t>& quals,
                                                  std::int32_t r, const std::string& ref, std::int32_t g,
                                                  std::int32_t n) {
  const auto readEnd = static_cast<std::int32_t>(read.size()), refEnd = static_cast<std::int32_t>(ref.size());
  auto suffix = [&](std::int32_t rr, std::int32_t gg, std::int32_t i) {
    std::int32_t sum = 0;
    for (std::int32_t k = i; k < std::min(refEnd - gg, readEnd - rr); ++k)
      if (read[static_cast<std::size_t>(rr + k)] != ref[static_cast<std::size_t>(gg + k)])
        sum += quals[static_cast<std::size_t>(rr + k)];
    return sum;
  };
  const std::int32_t tested = std::min(n, std::min(refEnd - g, readEnd - r) - 10);
  std::vector<std::int32_t> out(static_cast<std::size_t>(n), -1);
  for (std::int32_t i = 0; i < tested; ++i) {
    const std::int32_t own = suffix(r, g, i);
    bool explained = false;
    for (std::int32_t s = 1; s <= 10; ++s)
      explained = explained || suffix(r + s, g, i) <= own || suffix(r, g + s, i) <= own;
    out[static_cast<std::size_t>(i)] = explained ? -1 : own;
  }
  return out;
}

int count(const std::vector<std::int32_t>& v, bool informativeOnes) {
  int k = 0;
  for (std::int32_t x : v) k += (x >= 0) == informativeOnes;
  return k;
}

}  // namespace

TEST(RefConfidenceKernelsTest, MismatchQualitySumsAreSuffixSumsOverTheComparableStretch) {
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

TEST(RefConfidenceKernelsTest, MismatchQualitySumsMatchTheDefinitionOnRandomReads) {
  // Stretches shorter and longer than a 16-base block, n below, at and past
  // the comparable length, qualities up to 255, and offsets into both texts:
  // each sum is compared with the sum written out base by base.
  std::mt19937 rng(23);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int trial = 0; trial < 2000; ++trial) {
    std::string read(static_cast<std::size_t>(pick(120)), 'A'), ref(static_cast<std::size_t>(pick(120)), 'A');
    for (char& c : read) c = "ACGT"[pick(pick(2) == 0 ? 4 : 2)];
    for (char& c : ref) c = "ACGT"[pick(pick(2) == 0 ? 4 : 2)];
    std::vector<std::uint8_t> quals(read.size());
    for (std::uint8_t& q : quals) q = static_cast<std::uint8_t>(pick(256));
    const auto readEnd = static_cast<std::int32_t>(read.size()), refEnd = static_cast<std::int32_t>(ref.size());
    const std::int32_t r = pick(readEnd + 1), g = pick(refEnd + 1), n = pick(130);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " r " << r << " g " << g << " n " << n);
    std::vector<std::int32_t> want(static_cast<std::size_t>(n), 0), got(static_cast<std::size_t>(n), -5);
    const std::int32_t len = std::min(readEnd - r, refEnd - g);
    for (std::int32_t i = 0; i < std::min(n, len); ++i)
      for (std::int32_t k = i; k < len; ++k)
        if (read[static_cast<std::size_t>(r + k)] != ref[static_cast<std::size_t>(g + k)])
          want[static_cast<std::size_t>(i)] += quals[static_cast<std::size_t>(r + k)];
    mismatchQualitySums(read.data(), quals.data(), r, readEnd, ref.data(), g, refEnd, n, got.data());
    ASSERT_EQ(got, want);
  }
}

TEST(RefConfidenceKernelsTest, IndelInformativeness) {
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

TEST(RefConfidenceKernelsTest, IndelInformativeMatchesTheDefinitionOnRandomReads) {
  // Random reads over repeat-rich references, with sequencing errors, real
  // indels, zero qualities (ties), qualities up to 255 on long reads (sums
  // past 16 bits) and stretches cut short by either end: a shift that is
  // stopped too early, or a position compared against the wrong bound, shows
  // up as a difference.
  std::mt19937 rng(17);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char kBases[] = "ACGT";
  for (int trial = 0; trial < 3000; ++trial) {
    const int kind = trial % 10;  // 0: a long read, 1: longer still, else short
    const std::size_t readLength = kind == 0 ? 400 + pick(110) : kind == 1 ? 520 + pick(200) : 100 + pick(60);
    std::string ref;
    while (ref.size() < readLength + 60) {
      const int unit = pick(4);
      if (unit == 0) {
        for (int k = 0; k < 20; ++k) ref += kBases[pick(4)];
      } else {
        std::string motif;
        for (int k = 0; k < unit; ++k) motif += kBases[pick(4)];
        for (int k = pick(12); k >= 0; --k) ref += motif;
      }
    }
    const std::int32_t g = pick(40);
    std::string read = ref.substr(static_cast<std::size_t>(g), readLength);
    if (pick(3) == 0) read.erase(static_cast<std::size_t>(pick(60)), 1 + static_cast<std::size_t>(pick(4)));
    if (pick(3) == 0) read.insert(static_cast<std::size_t>(pick(60)), std::string(1 + pick(4), 'T'));
    for (int k = pick(6); k > 0; --k) read[static_cast<std::size_t>(pick(static_cast<int>(read.size())))] = kBases[pick(4)];
    std::vector<std::uint8_t> quals(read.size());
    const int top = kind <= 1 && pick(2) == 0 ? 254 : 40;
    for (std::uint8_t& q : quals) q = static_cast<std::uint8_t>(pick(5) == 0 ? 0 : 2 + pick(top));
    const std::int32_t r = pick(10);
    const std::int32_t n = 1 + pick(static_cast<int>(read.size()) - r);
    const std::string refCut = ref.substr(0, ref.size() - static_cast<std::size_t>(pick(2) * pick(120)));
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " read " << read << " r " << r << " g " << g
                                      << " n " << n);
    std::vector<std::int32_t> got(static_cast<std::size_t>(n), 7);
    indelInformative(read.data(), quals.data(), r, static_cast<std::int32_t>(read.size()), refCut.data(), g,
                     static_cast<std::int32_t>(refCut.size()), n, got.data());
    ASSERT_EQ(got, informativeByDefinition(read, quals, r, refCut, g, n));
  }
}
