// ReadRealignerTest.cpp: the mapping quality of a realigned read from its
// likelihood row, held inside the byte's known values; the reads placed
// without the Smith-Waterman fill are placed where the fill puts them.
#include "algo/activeregion/ReadRealigner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/annotator/RealignedRead.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/SmithWaterman.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

TEST(ReadRealignerTest, MappingQualityFromTheLikelihoodRow) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> row;
    int want;
  };
  const Case cases[] = {
      {{-3.04, -6.08}, 30},           // best exceeds the second by 3.04
      {{-1.0, -1.0, -5.0}, 0},        // a repeated maximum counts twice
      {{-9.0, -1.0, -1.25}, 3},       // 2.5 rounds away from zero
      {{-1.0, -40.0}, 254},           // 390 held to 254
      {{-2.0}, 254},                  // one haplotype: no second best
      {{-2.0, -inf}, 254},            // second best impossible
      {{-inf, -inf}, 0},              // nothing explains the read
      {{std::fabs(nan), -1.0}, 0},    // rejected by the pair-HMM
      {{-std::fabs(nan), -1.0}, 37},  // never scored: keeps its own
  };
  for (const Case& c : cases)
    EXPECT_EQ(activeregion::realignedMappingQuality(c.row.data(), c.row.size(), 37), c.want) << testing::PrintToString(c.row);
}

namespace {

// The aligner the realigner runs, for a read that is to match in one run.
void expectFillAgrees(const std::string& hap, const std::string& read, std::int64_t place) {
  SMITHWATERMAN::SWPairwiseAlignment aligner(false, SMITHWATERMAN::SOFTCLIP);
  SMITHWATERMAN::SWAlignmentResult r;
  aligner.align(r, hap.data(), static_cast<std::int32_t>(hap.size()), read.data(),
                static_cast<std::int32_t>(read.size()), SMITHWATERMAN::kStandardParameters);
  EXPECT_EQ(r.alignment_offset, place);
  EXPECT_EQ(r.cigar, std::vector<std::uint32_t>{static_cast<std::uint32_t>(read.size()) << 4});
}

}  // namespace

TEST(ReadRealignerTest, UniqueExactPlaceIsWhereTheFillAligns) {
  struct Case {
    const char* hap;
    const char* read;
    std::int64_t want;
  };
  const Case cases[] = {
      {"GATTACAGATTCCA", "GATTA", 0},        // at the start
      {"GATTACAGATTCCA", "TTCCA", 9},        // at the end
      {"GATTACAGATTCCA", "GATTACAGATTCCA", 0},  // the whole haplotype
      {"GATTACAGATTCCA", "GATT", -1},        // twice
      {"ACACACACGT", "ACACAC", -1},          // twice, overlapping
      {"ACACACACGT", "CACGT", 5},
      {"GATTACAGATTCCA", "GATCA", -1},       // nowhere
      {"GATTNCAGATTCCA", "GATTNCA", -1},     // an N aligns by the fill's rules
      {"GAT", "GATTACA", -1},                // longer than the haplotype
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hap) + " " + c.read);
    const std::string hap = c.hap, read = c.read;
    const std::int64_t got = activeregion::uniqueExactPlace(hap.data(), hap.size(), read.data(), read.size());
    EXPECT_EQ(got, c.want);
    if (got >= 0) expectFillAgrees(hap, read, got);
  }
  // Repeat-rich haplotypes (two letters, short periods) and reads taken from
  // them: wherever a read is placed, the fill agrees.
  std::mt19937 rng(7);
  int placed = 0;
  for (int t = 0; t < 300; ++t) {
    std::string hap;
    const int period = 1 + static_cast<int>(rng() % 4);
    while (hap.size() < 120) {
      for (int k = 0; k < period; ++k) hap += "AC"[rng() % 2];
      if (rng() % 3 == 0) hap += "GT"[rng() % 2];
    }
    const std::size_t len = 4 + rng() % 30, from = rng() % (hap.size() - len);
    const std::string read = hap.substr(from, len);
    SCOPED_TRACE(hap + " " + read);
    const std::int64_t got = activeregion::uniqueExactPlace(hap.data(), hap.size(), read.data(), read.size());
    if (got < 0) continue;
    ++placed;
    expectFillAgrees(hap, read, got);
  }
  EXPECT_GT(placed, 50);
}

namespace {

struct TieCase {
  std::string hap0 = "TTTTTGATTACAGATTCCATTTTT";
  std::string hap1 = "TTTTTGATTACAGATTCCATTTTT";
  std::string read = "GATTACAGATTCCA";
};

// The haplotype a read is realigned to from a given likelihood row.
std::int32_t realignedTo(const std::vector<double>& row, const activeregion::RealignRules& rules) {
  static TieCase t;
  Haplotype h0, h1;
  for (Haplotype* h : {&h0, &h1}) {
    h->bases = (h == &h0 ? t.hap0 : t.hap1).data();
    h->len = t.hap0.size();
    h->loc = {1000, 1024, "c1"};
    h->cigar = {static_cast<std::uint32_t>(t.hap0.size()) << 4};
  }
  h0.isRef = true;
  Read read;
  read.bases = t.read.data();
  std::vector<std::uint8_t> quals(t.read.size(), 30);
  read.quals = quals.data();
  read.len = static_cast<std::int32_t>(t.read.size());
  const std::uint32_t cigar = static_cast<std::uint32_t>(t.read.size()) << 4;
  read.cigar = &cigar;
  read.cigarLen = 1;
  read.pos = 1005;
  read.end = 1019;
  ReadClip clip;
  clip.read = &read;
  clip.eoff = read.len;
  clip.sloc = read.pos;
  clip.eloc = read.end;
  std::vector<ReadClip> clips{clip};
  std::vector<std::unique_ptr<RealignedRead>> owned;
  activeregion::realignReadChunk({&h0, &h1}, row, &h0, clips, 0, 1, 0, owned, rules);
  return owned.size() == 1 ? owned[0]->haplotypeIndex : -2;
}

}  // namespace

// The germline callers take the first of the highest; the tumor-normal ones
// keep the lower index unless a later haplotype is better by more than 1e-4.
TEST(ReadRealignerTest, TiesKeepTheLowerIndexWithinTheMargin) {
  activeregion::RealignRules margin;
  margin.tieMargin = 1e-4;
  EXPECT_EQ(realignedTo({-1.0, -0.99995}, activeregion::RealignRules{}), 1);
  EXPECT_EQ(realignedTo({-1.0, -0.99995}, margin), 0);
  EXPECT_EQ(realignedTo({-1.0, -0.9998}, margin), 1);
  EXPECT_EQ(realignedTo({-1.0, -1.0}, activeregion::RealignRules{}), 0);
}

// A read that starts on its haplotype right after a deletion projects onto the
// reference with a leading deletion: the realigned read starts after it, with
// no deletion left in its CIGAR.
TEST(ReadRealignerTest, NoLeadingDeletion) {
  const std::string refText = "ACGTTGCAAGCCCCTAGGCTAATCCGAT";  // 28 bases at 1000
  const std::string hapText = "ACGTTGCAAGTAGGCTAATCCGAT";      // CCCC deleted after 1009
  const std::string readText = "TAGGCTAATCCGAT";
  Haplotype ref, hap;
  ref.bases = const_cast<char*>(refText.data());
  ref.len = refText.size();
  ref.loc = {1000, 1028, "c1"};
  ref.cigar = {static_cast<std::uint32_t>(refText.size()) << 4};
  ref.isRef = true;
  hap.bases = const_cast<char*>(hapText.data());
  hap.len = hapText.size();
  hap.loc = {1000, 1028, "c1"};
  hap.cigar = {10u << 4, 4u << 4 | 2u, 14u << 4};
  Read read;
  read.bases = const_cast<char*>(readText.data());
  std::vector<std::uint8_t> quals(readText.size(), 30);
  read.quals = quals.data();
  read.len = static_cast<std::int32_t>(readText.size());
  const std::uint32_t cigar = static_cast<std::uint32_t>(readText.size()) << 4;
  read.cigar = &cigar;
  read.cigarLen = 1;
  read.pos = 1014;
  read.end = 1028;
  ReadClip clip;
  clip.read = &read;
  clip.eoff = read.len;
  clip.sloc = read.pos;
  clip.eloc = read.end;
  std::vector<ReadClip> clips{clip};
  std::vector<std::unique_ptr<RealignedRead>> owned;
  activeregion::RealignRules rules;
  rules.tieMargin = 1e-4;
  rules.leftAlignSingleIndelOnly = true;
  activeregion::realignReadChunk({&ref, &hap}, {-9.0, -1.0}, &ref, clips, 0, 1, 0, owned, rules);
  ASSERT_EQ(owned.size(), 1u);
  EXPECT_EQ(owned[0]->haplotypeIndex, 1);
  EXPECT_EQ(owned[0]->pos, 1014u);
  EXPECT_EQ(owned[0]->cigarString(), "14M");
}
