// BreakendAllelesTest.cpp: candidate alleles of a haplotype by variant type,
// the soft-clipped ends that become breakend entries, the breakend allele
// texts, the haplotype chosen for an allele and its BNDHAP value.
#include "algo/activeregion/BreakendAlleles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/activeregion/VarMap.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "readdata/vcf/Allele.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// 200 reference bases at 1000 on g1, and haplotypes made from them.
struct Region {
  std::string refText;
  Haplotype ref;
  std::vector<std::string> texts;
  std::vector<std::unique_ptr<Haplotype>> haps;

  Region() {
    std::uint32_t x = 7;
    for (int i = 0; i < 200; ++i) {
      x = x * 1103515245u + 12345u;
      refText.push_back("ACGT"[(x >> 16) & 3]);
    }
    texts.reserve(16);
    ref.bases = refText.data();
    ref.len = refText.size();
    ref.loc = {1000, 1200, "g1"};
    ref.isRef = true;
    ref.cigar = parseCigar("200M");
  }

  const Haplotype& add(const std::string& bases, int start, int stop, const char* cigar) {
    texts.push_back(bases);
    auto h = std::make_unique<Haplotype>();
    h->bases = texts.back().data();
    h->len = bases.size();
    h->loc = {start, stop, "g1"};
    h->cigar = parseCigar(cigar);
    haps.push_back(std::move(h));
    return *haps.back();
  }
};

std::string other(char c) { return c == 'A' ? "C" : "A"; }

}  // namespace

TEST(BreakendAllelesTest, EventsBecomeEntriesOfTheSelectedTypes) {
  Region r;
  // A substitution at 1020 and a two-base insertion after 1060.
  std::string b = r.refText;
  b[20] = other(b[20])[0];
  b.insert(61, "TT");
  const Haplotype& both = r.add(b, 1000, 1200, "61M2I139M");
  // 30 unaligned bases after 1169, and 30 before 1030.
  const std::string tail(30, 'G'), head(30, 'C');
  const Haplotype& trailing = r.add(r.refText.substr(0, 170) + tail, 1000, 1170, "170M30S");
  const Haplotype& leading = r.add(head + r.refText.substr(30), 1030, 1200, "30S170M");

  struct Case {
    std::uint32_t types;
    std::vector<std::uint32_t> positions;
  };
  for (const Case& c : {Case{1, {1020}}, Case{2, {1060}}, Case{3, {1020, 1060}}, Case{8, {1030, 1169}},
                        Case{11, {1020, 1030, 1060, 1169}}}) {
    activeregion::VarMap map;
    for (const Haplotype* h : {&both, &trailing, &leading})
      activeregion::addHaplotypeEvents(*h, static_cast<std::int32_t>(h - &both), r.ref, false, map, c.types);
    std::vector<std::uint32_t> got;
    for (const auto& [p, entries] : map) got.push_back(p);
    EXPECT_EQ(got, c.positions) << c.types;
  }

  activeregion::VarMap map;
  activeregion::addHaplotypeEvents(both, 0, r.ref, false, map, 11);
  activeregion::addHaplotypeEvents(trailing, 1, r.ref, false, map, 11);
  activeregion::addHaplotypeEvents(leading, 2, r.ref, false, map, 11);
  EXPECT_EQ(map[1020][0].alt.extra, activeregion::kEntrySubstitution);
  EXPECT_EQ(map[1060][0].alt.extra, activeregion::kEntryIndel);
  const activeregion::VarEntry& t = map[1169].at(0);
  EXPECT_EQ(t.alt.extra, activeregion::kEntryTrailingBreakend);
  EXPECT_EQ(std::string(t.alt.bases, static_cast<std::size_t>(t.alt.length)), r.refText.substr(169, 1) + tail);
  EXPECT_EQ(t.ref.length, 1);
  const activeregion::VarEntry& l = map[1030].at(0);
  EXPECT_EQ(l.alt.extra, activeregion::kEntryLeadingBreakend);
  EXPECT_EQ(std::string(l.alt.bases, static_cast<std::size_t>(l.alt.length)), head + r.refText.substr(30, 1));

  // The allele texts: the anchor from the reference, the mark at the open end.
  char out[40];
  ASSERT_EQ(activeregion::writeBreakendAllele(out, t.alt.bases, t.alt.length, 'G', false), 32);
  EXPECT_EQ(std::string(out, 32), "G" + tail + ".");
  ASSERT_EQ(activeregion::writeBreakendAllele(out, l.alt.bases, l.alt.length, 'T', true), 32);
  EXPECT_EQ(std::string(out, 32), "." + head + "T");
  EXPECT_TRUE(activeregion::isBreakendAllele(Allele(out, 32)));
  EXPECT_FALSE(activeregion::isBreakendAllele(Allele("ACG", 3)));
}

TEST(BreakendAllelesTest, ClippedEndAtTheSamePositionStaysItsOwnEntry) {
  Region r;
  // A substitution at the last aligned base, which also anchors the clip.
  std::string b = r.refText.substr(0, 170) + std::string(30, 'G');
  b[169] = other(b[169])[0];
  const Haplotype& h = r.add(b, 1000, 1170, "170M30S");
  activeregion::VarMap map;
  activeregion::addHaplotypeEvents(h, 0, r.ref, false, map, 11);
  ASSERT_EQ(map[1169].size(), 2u);
  EXPECT_EQ(map[1169][0].alt.length, 1);
  EXPECT_EQ(map[1169][1].alt.length, 31);
}

TEST(BreakendAllelesTest, BestHaplotypeOfAnAllele) {
  // Three reads, two haplotypes (1 and 2) carrying allele column 1 of 3.
  const std::size_t W = 3, nH = 3;
  const std::vector<std::int32_t> list{1, 2};
  struct Case {
    std::vector<double> readAllele;  // nR x W
    std::vector<double> readHap;     // nR x nH
    std::int32_t best;
  };
  const Case cases[] = {
      // Read 0 favours the allele and haplotype 2.
      {{-5, -1, -6, -5, -5, -5}, {-5, -3, -1, -9, -9, -9}, 2},
      // Only 0.1 better: no read supports it, so the first of the list.
      {{-5, -1, -1.1}, {-5, -3, -1}, 1},
      // 0.25 better supports it; a NaN column counts as beaten.
      {{-1.25, -1, kNaN}, {-5, -3, -1}, 2},
      // Equal sums: the first.
      {{-5, -1, -6, -5, -1, -6}, {-5, -3, -1, -5, -1, -3}, 1},
      // An unusable read (NaN first column) is skipped.
      {{kNaN, -1, -6, -5, -1, -6}, {-5, -9, -1, -5, -1, -3}, 1},
      // Every sum -inf: the first of the list still stands for the allele.
      {{-5, -1, -6}, {-5, -kInf, -kInf}, 1},
  };
  for (const Case& c : cases) {
    const std::size_t nR = c.readAllele.size() / W;
    EXPECT_EQ(activeregion::bestAlleleHaplotype(1, W, nR, nH, list, c.readHap.data(), c.readAllele.data()), c.best)
        << testing::PrintToString(c.readAllele);
  }
  EXPECT_EQ(activeregion::bestAlleleHaplotype(1, W, 0, nH, {}, nullptr, nullptr), -1);
}

TEST(BreakendAllelesTest, BndHapValueIsTheAlignedPartAndTheCigar) {
  Region r;
  const std::string tail(30, 'G'), head(30, 'C');
  const Haplotype& trailing = r.add(r.refText.substr(50, 120) + tail, 1050, 1170, "120M30S");
  const std::string allele = "A" + tail + ".";
  EXPECT_EQ(activeregion::bndHapValue(trailing, Allele(allele.c_str(), 32)), r.refText.substr(50, 120) + "|120M30S");
  const Haplotype& leading = r.add(head + r.refText.substr(30, 120), 1030, 1150, "30S120M");
  const std::string lead = "." + head + "T";
  EXPECT_EQ(activeregion::bndHapValue(leading, Allele(lead.c_str(), 32)), r.refText.substr(30, 120) + "|30S120M");
}
