// PileupRulesTest.cpp: how TNsnv counts overlapping mates, clips reads to
// their fragment, marks bases near indels and keeps one mate per pileup; the
// base models; and the record helpers that must never print nan or inf.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/onco/TNsnv/BaseModels.h"
#include "algo/onco/TNsnv/TNsnvEngine.h"
#include "readdata/reads/Read.h"

namespace onco::tnsnv {
namespace {

TEST(PileupRulesTest, PairResolution) {
  // aBase aLetter aQual aDel | bBase bLetter bQual bDel | keepDiscordant -> counted (0 none, 1 A, 2 B); ref 'A'
  struct Case { const char* why; bool ab; char al; int aq; bool ad; bool bb; char bl; int bq; bool bd; bool keep; int want; };
  const Case cases[] = {
      {"same base, B higher", true, 'C', 20, false, true, 'C', 30, false, false, 2},
      {"same base, tie keeps A", true, 'C', 30, false, true, 'C', 30, false, false, 1},
      {"tumor pair, discordant: nothing", true, 'C', 30, false, true, 'G', 30, false, false, 0},
      {"normal pair, discordant: the non-reference", true, 'A', 30, false, true, 'G', 10, false, true, 2},
      {"normal pair, B is reference: A", true, 'G', 30, false, true, 'A', 40, false, true, 1},
      {"A base against B deletion: nothing", true, 'C', 30, false, false, 0, 0, true, true, 0},
      {"A deletion against B alt base, keep: B", false, 0, 0, true, true, 'C', 30, false, true, 2},
      {"A deletion against B ref base, keep: nothing", false, 0, 0, true, true, 'A', 30, false, true, 0},
      {"A deletion against B alt base, tumor: nothing", false, 0, 0, true, true, 'C', 30, false, false, 0},
      {"A alone", true, 'T', 30, false, false, 0, 0, false, false, 1},
      {"B alone", false, 0, 0, false, true, 'T', 30, false, false, 2},
      {"neither", false, 0, 0, true, false, 0, 0, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(resolvePair(c.ab, c.al, static_cast<std::uint8_t>(c.aq), c.ad, c.bb, c.bl,
                          static_cast<std::uint8_t>(c.bq), c.bd, 'A', c.keep),
              c.want);
  }
}

Read pairedRead(std::uint32_t pos, std::uint32_t end, bool reverse, std::int32_t mate, std::int32_t insert) {
  Read r;
  r.pos = pos;
  r.end = end;
  r.flag = static_cast<std::uint16_t>(0x1 | (reverse ? 0x10 : 0x20));
  r.matePos = mate;
  r.insertSize = insert;
  return r;
}

TEST(PileupRulesTest, FragmentClip) {
  struct Case { const char* why; Read read; std::uint32_t lo, hi; };
  const Case cases[] = {
      {"forward, insert 80 of a 100-base span: first 80 only", pairedRead(1000, 1100, false, 1000, 80), 1000, 1080},
      {"forward, insert 150: whole span", pairedRead(1000, 1100, false, 1050, 150), 1000, 1100},
      {"reverse, negative insert, starts before its mate", pairedRead(990, 1090, true, 1000, -300), 1000, 1090},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::uint32_t lo = 0, hi = 5000;
    clipToFragment(c.read, lo, hi);
    EXPECT_EQ(lo, c.lo);
    EXPECT_EQ(hi, c.hi);
  }
  Read sameStrand = pairedRead(1000, 1100, false, 1000, 80);
  sameStrand.flag = 0x1;  // both forward: no fragment rule
  std::uint32_t lo = 0, hi = 5000;
  clipToFragment(sameStrand, lo, hi);
  EXPECT_EQ(hi, 1100u);
  // A mate placed past its contig's end (the read cache's mark) is at no
  // place: its insert size narrows nothing.
  Read lost = pairedRead(1000, 1100, false, 6500, 80);
  lost.status |= Read::malFormed;
  lo = 0;
  hi = 5000;
  clipToFragment(lost, lo, hi);
  EXPECT_EQ(lo, 1000u);
  EXPECT_EQ(hi, 1100u);
}

TEST(PileupRulesTest, MarksNearIndelsWithinFivePositions) {
  // 20M 2D 20M: the deletion sits at CIGAR offset 20; offsets 15..25 are marked.
  const std::uint32_t cigar[] = {20u << 4 | 0, 2u << 4 | 2, 20u << 4 | 0};
  Read r;
  r.cigar = cigar;
  r.cigarLen = 3;
  r.len = 40;
  std::vector<std::uint8_t> marks;
  markNearIndelBases(r, marks);
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(marks[static_cast<std::size_t>(i)], i >= 15 && i <= 25 ? 2 : 0);
  }
  // An insertion first keeps its mark where a later deletion reaches too.
  const std::uint32_t both[] = {10u << 4 | 0, 1u << 4 | 1, 3u << 4 | 0, 1u << 4 | 2, 10u << 4 | 0};
  r.cigar = both;
  r.cigarLen = 5;
  r.len = 24;
  markNearIndelBases(r, marks);
  EXPECT_EQ(marks[10], 1);
  EXPECT_EQ(marks[14], 1);
  EXPECT_EQ(marks[19], 2);
  EXPECT_EQ(marks[21], 0);
  // A deletion at the read's start, read as a skip (5N), is no offset: the
  // marks are those of 20M 2D 20M.
  const std::uint32_t edge[] = {5u << 4 | 3, 20u << 4 | 0, 2u << 4 | 2, 20u << 4 | 0};
  r.cigar = edge;
  r.cigarLen = 4;
  r.len = 40;
  markNearIndelBases(r, marks);
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(marks[static_cast<std::size_t>(i)], i >= 15 && i <= 25 ? 2 : 0);
  }
}

TEST(PileupRulesTest, MateOverlapInPileup) {
  Read a, b, c;
  a.name = "p1";
  b.name = "p1";
  c.name = "p2";
  const auto base = [](const Read* r, int letter, int q) {
    return PileupEntry{PileupEntry::kBase, 0, r, static_cast<std::uint8_t>(letter), static_cast<std::uint8_t>(q)};
  };
  const auto kept = [](const PileupEntry& e) { return (e.flags & PileupEntry::kKept) != 0; };
  // Same base: the higher quality stays; on a tie the first.
  std::vector<PileupEntry> p = {base(&a, 1, 20), base(&c, 1, 30), base(&b, 1, 35)};
  resolveMateOverlap(p, 0, false);
  EXPECT_FALSE(kept(p[0]));
  EXPECT_TRUE(kept(p[1]));
  EXPECT_TRUE(kept(p[2]));
  p = {base(&a, 1, 30), base(&b, 1, 30)};
  resolveMateOverlap(p, 0, false);
  EXPECT_TRUE(kept(p[0]));
  EXPECT_FALSE(kept(p[1]));
  // Different bases: a tumor pileup drops both, a normal one keeps the non-reference.
  p = {base(&a, 0, 30), base(&b, 2, 30)};
  resolveMateOverlap(p, 0, false);
  EXPECT_FALSE(kept(p[0]));
  EXPECT_FALSE(kept(p[1]));
  p = {base(&a, 2, 30), base(&b, 0, 30)};
  resolveMateOverlap(p, 0, true);
  EXPECT_TRUE(kept(p[0]));
  EXPECT_FALSE(kept(p[1]));
}

TEST(PileupRulesTest, DiploidModelCache) {
  VarAlleleDiploidModelWithCache het;
  het.build(0.5, 0);
  double lik[10] = {};
  het.addBaseLikelihoods(0, 2, 0, lik);  // quality 0 says nothing
  for (double v : lik) EXPECT_EQ(v, 0);
  het.addBaseLikelihoods(0, 0, 30, lik);  // reference A observed at Q30
  const double e = 1e-3;
  EXPECT_NEAR(lik[0], std::log10(1 - e), 1e-12);
  EXPECT_NEAR(lik[1], std::log10(0.5 * (1 - e) + 0.5 * e / 3), 1e-12);
  BaseTables tables;
  tables.fill(5);
  EXPECT_EQ(tables.baseIndex['a'], 4) << "lower case is no base";
  EXPECT_EQ(tables.passesMinBaseQual[4], 0);
  EXPECT_EQ(tables.passesMinBaseQual[5], 1);
  EXPECT_DOUBLE_EQ(tables.lodTerm(0, 1, 2, 30, 0.4), 0) << "a third base says nothing";
}

TEST(PileupRulesTest, PanelCountsAndQualStayFinite) {
  EXPECT_EQ(sumAlleleCounts("AC=3,2"), 5);
  EXPECT_EQ(sumAlleleCounts("DP=4;AC=3,2;AN=10"), 5);
  EXPECT_EQ(sumAlleleCounts("MLEAC=7;AC=1"), 1);
  EXPECT_EQ(sumAlleleCounts("DP=4"), 0);
  EXPECT_EQ(sumAlleleCounts("AC=.,2;AN=4"), 2);
  // A count that is no number is refused, never read as 0 or up to trailing text.
  for (const char* info : {"AC=abc", "AC=3x,2", "AC=3,,2", "AC=-1", "DP=4;AC=99999999999"})
    EXPECT_THROW(sumAlleleCounts(info), std::runtime_error) << info;
  // QUAL of very large and very small LOD margins, where 10^-x under- or overflows.
  for (double x : {-400.0, -5.0, 0.0, 3.0, 400.0, 2000.0})
    for (double y : {-2000.0, -400.0, 0.0, 5.0, 400.0}) {
      SCOPED_TRACE(std::to_string(x) + " " + std::to_string(y));
      EXPECT_TRUE(std::isfinite(candidateQual(x, true, y)));
      EXPECT_TRUE(std::isfinite(candidateQual(x, false, y)));
    }
  // The ordinary case agrees with the linear formula.
  const double a = std::pow(10.0, -2.0), b = std::pow(10.0, -3.0);
  EXPECT_NEAR(candidateQual(2, true, 3), -10 * std::log10((a + b) / (a + b + 1)), 1e-9);
  EXPECT_NEAR(candidateQual(2, false, 0), -10 * std::log10(a / (1 + a)), 1e-9);
}

}  // namespace
}  // namespace onco::tnsnv
