// AnnotationContextTest.cpp: the site columns and the GT, PL and GQ fields
// written from a context, the read evidence helpers and the read marks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "algo/AlgoContext.h"
#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/ReadEvidence.h"
#include "algo/pairhmm/ReadMarks.h"
#include "base/math/RankSum.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// A context over one site of contig "c1" with the given samples.
struct Site {
  AlgoContext run;
  Allele ref{"A", 1};
  std::vector<Allele> alts{Allele("G", 1)};
  std::vector<GenotypeLikelihoods> gls;
  std::vector<std::string> samples;
  std::vector<std::int32_t> identity;
  AlleleCountResult acResult;
  std::vector<char> bases{'A', 'C'};
  AnnotationContext c;
  VCFRecord record;

  explicit Site(std::vector<GenotypeLikelihoods> likelihoods) : gls(std::move(likelihoods)) {
    run.shard.contig = "c1";
    for (std::size_t i = 0; i < gls.size(); ++i) {
      samples.push_back("s" + std::to_string(i));
      identity.push_back(static_cast<std::int32_t>(i));
    }
    c.position = 99;
    c.ref = &ref;
    c.alts = &alts;
    c.qual = 50;
    c.genotypeLikelihoods = &gls;
    c.alleleCountResult = &acResult;
    c.refBases = &bases;
    c.samples = &samples;
    c.inputIndexOfSample = &identity;
    c.sampleOfInputIndex = &identity;
    c.varType = 1;
    c.context = &run;
  }

  std::string field(std::size_t sample, const char* key) const {
    std::string out;
    for (const std::string& v : record.getFormat(samples[sample], key)) out += (out.empty() ? "" : ",") + v;
    return out;
  }
};

GenotypeLikelihoods diploid(std::vector<double> gl) {
  GenotypeLikelihoods g;
  g.gl = std::move(gl);
  return g;
}

}  // namespace

TEST(AnnotationContextTest, GenotypeFieldsOfDiploidSamples) {
  Site s({diploid({0, -1, -5}), diploid({-3, -0.2, -6}), diploid({0, 0, 0}), diploid({-15, 0, -40})});
  EXPECT_TRUE(s.c.genotypes.empty());
  s.c.fillGenotypes(s.record);
  EXPECT_EQ(s.field(0, "GT"), "0/0");
  EXPECT_EQ(s.field(0, "PL"), "0,10,50");
  EXPECT_EQ(s.field(0, "GQ"), "10");
  EXPECT_EQ(s.field(1, "GT"), "0/1");
  EXPECT_EQ(s.field(1, "PL"), "28,0,58");
  EXPECT_EQ(s.field(1, "GQ"), "28");
  // Flat likelihoods at a variant site: no call, and the list is emptied.
  EXPECT_EQ(s.field(2, "GT"), "./.");
  EXPECT_EQ(s.field(2, "PL"), "");
  EXPECT_TRUE(s.gls[2].gl.empty());
  EXPECT_TRUE(s.c.genotypes[2].empty());
  // GQ 150 is written as 99 but counted as 150.
  EXPECT_EQ(s.field(3, "GQ"), "99");
  EXPECT_EQ(s.c.genotypes[1], (std::vector<std::int32_t>{1, 1}));
  EXPECT_DOUBLE_EQ(s.c.gqMean, (10 + 28 + 150) / 3.0);
  double mean = (10 + 28 + 150) / 3.0;
  double sd = std::sqrt(((10 - mean) * (10 - mean) + (28 - mean) * (28 - mean) +
                         (150 - mean) * (150 - mean)) / 2);
  EXPECT_NEAR(s.c.gqStdDev, sd, 1e-9);
  // No reads: neither AD nor DP.
  EXPECT_EQ(s.field(0, "AD"), "");
  EXPECT_EQ(s.field(0, "DP"), "");
}

TEST(AnnotationContextTest, GqStatisticsNeverOverflow) {
  // GQs of 2e9: their sum is beyond 32 bits, the sum of squares beyond 64.
  std::vector<GenotypeLikelihoods> many(3, diploid({0, -2.0e8, -2.0e8}));
  Site s(many);
  s.c.fillGenotypes(s.record);
  EXPECT_DOUBLE_EQ(s.c.gqMean, 2.0e9);
  EXPECT_NEAR(s.c.gqStdDev, 0, 1);
  EXPECT_EQ(s.field(0, "GQ"), "99");
  Site one({diploid({0, -1, -5})});
  one.c.fillGenotypes(one.record);
  EXPECT_DOUBLE_EQ(one.c.gqMean, 10);
  EXPECT_TRUE(std::isnan(one.c.gqStdDev));
}

TEST(AnnotationContextTest, DroppedAltsLeaveTheGenotypesAndTheNumbering) {
  GenotypeLikelihoods triploid;
  triploid.ploidy = 3;
  // Ten genotypes of three alleles; the best is (1, 0, 2): 0/2/2, written 0/1/1.
  triploid.gl.assign(10, -5);
  triploid.gl[7] = 0;
  triploid.gl[1] = -1;  // (2,1,0) uses the dropped ALT: skipped
  Site s({triploid});
  s.alts = {Allele("G", 1), Allele("T", 1)};
  s.alts[0].length = 0;
  s.c.fillGenotypes(s.record);
  EXPECT_EQ(s.field(0, "GT"), "0/1/1");
  EXPECT_EQ(s.field(0, "PL"), "50,50,0,50");
  EXPECT_EQ(s.field(0, "GQ"), "50");
  s.c.fillSite(s.record);
  ASSERT_EQ(s.record.alts.size(), 1u);
  EXPECT_EQ(s.record.alts[0].str(), "T");
  EXPECT_EQ(s.record.chrom, "c1");
  EXPECT_EQ(s.record.pos, 99);
  EXPECT_EQ(s.record.end, 100);
  EXPECT_EQ(s.record.info.count("SVTYPE"), 0u);
}

TEST(AnnotationContextTest, ReferenceSitesAndBreakends) {
  Site s({diploid({0, 0, 0})});
  s.c.varType = 0;
  s.c.fillGenotypes(s.record);
  EXPECT_EQ(s.field(0, "GT"), "0/0");
  EXPECT_EQ(s.field(0, "PL"), "");
  EXPECT_EQ(s.field(0, "GQ"), "");
  EXPECT_TRUE(std::isnan(s.c.gqMean));
  Site b({diploid({-9, 0, -9})});
  b.c.varType = 8;
  b.c.fillSite(b.record);
  EXPECT_EQ(b.record.info.at("SVTYPE"), std::vector<std::string>{"BND"});
  // Joint genotyping: a hom-ALT call makes an input PGT "1|1".
  Site j({diploid({-20, -10, 0}), diploid({-10, 0, -10})});
  j.record.addFormat("s0", "PGT", "%s", "0|1");
  j.record.addFormat("s1", "PGT", "%s", "0|1");
  j.c.fillGenotypes(j.record);
  EXPECT_EQ(j.field(0, "PGT"), "1|1");
  EXPECT_EQ(j.field(1, "PGT"), "0|1");
}

TEST(ReadEvidenceTest, BestAlleleOfARow) {
  std::vector<Allele> alts{Allele("G", 1), Allele("T", 1)};
  double margin = 7;
  const double tie[] = {-1.0, -1.0, -3.0};
  EXPECT_EQ(bestAlleleOfRead(alts, tie, margin), 0);
  EXPECT_EQ(margin, 0);
  EXPECT_FALSE(readCounts(margin));
  alts[0].length = 0;
  const double row[] = {-5.0, -1.0, -2.0};
  EXPECT_EQ(bestAlleleOfRead(alts, row, margin), -1);
  EXPECT_EQ(bestCalledAlleleOfRead(alts, row, margin), 2);
  EXPECT_EQ(margin, 3.0);
  EXPECT_TRUE(readCounts(std::numeric_limits<double>::quiet_NaN()));
  // Marked rows: either sign is left out, and the margin is untouched.
  for (int kind = 0; kind < 2; ++kind) {
    double marked[] = {-1.0, -2.0, -3.0};
    if (kind == 0) pairhmm::markUnusableRead(marked); else pairhmm::markPoorlyModelledRead(marked);
    margin = 42;
    EXPECT_EQ(bestCalledAlleleOfRead(alts, marked, margin), -1);
    EXPECT_EQ(margin, 42);
    EXPECT_TRUE(pairhmm::isReadLeftOut(marked));
    EXPECT_EQ(pairhmm::isUnusableRead(marked), kind == 0);
    EXPECT_EQ(pairhmm::isPoorlyModelledRead(marked), kind == 1);
  }
  const double plain[] = {-1.0, -2.0, -3.0};
  EXPECT_FALSE(pairhmm::isReadLeftOut(plain) || pairhmm::isUnusableRead(plain) || pairhmm::isPoorlyModelledRead(plain));
}

TEST(ReadEvidenceTest, ShortFragmentsStopAtTheirMate) {
  struct Case {
    std::uint16_t flag;
    std::int32_t isize;
    std::int32_t matePos;
    std::uint32_t start, end;  // expected window
  };
  // A read aligned to [1000, 1100) with the window [900, 1200).
  const Case cases[] = {
      {0x1 | 0x20, 80, 1010, 1000, 1080},         // forward, mate reverse: cut at the fragment end
      {0x1 | 0x20, 150, 1010, 1000, 1100},        // long fragment: the aligned span
      {0x1 | 0x10, -80, 1020, 1020, 1100},        // reverse, mate forward: starts at the mate
      {0x1 | 0x20 | 0x8, 80, 1010, 1000, 1100},   // mate unmapped
      {0x1, 80, 1010, 1000, 1100},                // same strand
      {0x20, 80, 1010, 1000, 1100},               // not paired
      {0x1 | 0x20, 0, 1010, 1000, 1100},          // no insert size
  };
  for (const Case& c : cases) {
    Read r;
    r.pos = 1000;
    r.end = 1100;
    r.flag = c.flag;
    r.insertSize = c.isize;
    r.matePos = c.matePos;
    std::uint32_t start = 900, end = 1200;
    overlapWindow(r, start, end);
    EXPECT_EQ(start, c.start) << c.flag << " " << c.isize;
    EXPECT_EQ(end, c.end) << c.flag << " " << c.isize;
  }
}

TEST(ReadEvidenceTest, RankSumOfCountsGroupsEqualValues) {
  const int sign = -1;
  std::vector<std::int32_t> a{30, 30, 20, 40, 10}, b{20, 20, 10, 50};
  std::vector<std::pair<int, int>> groups{{1, 1}, {1, 2}, {2, 0}, {1, 0}, {0, 1}};
  EXPECT_EQ(rankSumOfCounts(&sign, a, b), rankSumZScore(&sign, 5, 4, groups));
  EXPECT_TRUE(std::isnan(rankSumOfCounts(&sign, a, {})));
}

// The reading of a CIGAR spells a deletion at either edge as N: the helpers
// see the read as it would be without it. Before, a leading 5D (5N) made the
// window of a read start 5 bases early, where it has no base.
TEST(ReadEvidenceTest, EdgeSkipsAreNoneOfTheAlignment) {
  constexpr std::uint32_t M = 0, I = 1, D = 2, N = 3, S = 4;
  auto op = [](std::uint32_t length, std::uint32_t code) { return length << 4 | code; };
  struct Case {
    const char* text;
    std::vector<std::uint32_t> cigar;
    std::uint32_t start, end;            // alignedStart, alignedEnd (POS 1000)
    std::uint32_t before, after;         // typeBefore the first match, typeAfter the last
    std::vector<std::uint32_t> without;  // positions the read holds no base or deletion at
  };
  const Case cases[] = {
      {"100M", {op(100, M)}, 1000, 1100, 0, 0, {999, 1100}},
      {"5N100M", {op(5, N), op(100, M)}, 1005, 1105, 0, 0, {1000, 1004, 1105}},
      {"100M4N", {op(100, M), op(4, N)}, 1000, 1100, 0, 0, {1100, 1103}},
      // A skip inside the alignment stays one: no base there, nothing seen past it.
      {"50M10N50M", {op(50, M), op(10, N), op(50, M)}, 1000, 1110, 0, 0, {1050, 1059}},
      {"50M2D50M", {op(50, M), op(2, D), op(50, M)}, 1000, 1102, 0, 0, {1102}},
      {"5S5N90M", {op(5, S), op(5, N), op(90, M)}, 1005, 1095, Read::SOFTCLIP, 0, {1004}},
      {"3I5N97M", {op(3, I), op(5, N), op(97, M)}, 1005, 1102, Read::INS, 0, {1000}},
      {"90M4N5S", {op(90, M), op(4, N), op(5, S)}, 1000, 1090, 0, Read::SOFTCLIP, {1090}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Read r;
    r.pos = 1000;
    r.cigar = c.cigar.data();
    r.cigarLen = static_cast<std::int32_t>(c.cigar.size());
    r.end = r.pos;
    for (std::uint32_t w : c.cigar)
      if ((w & 15) == M || (w & 15) == D || (w & 15) == N) r.end += w >> 4;
    EXPECT_EQ(r.alignedStart(), c.start);
    EXPECT_EQ(r.alignedEnd(), c.end);
    std::uint32_t start = 900, end = 1200;
    overlapWindow(r, start, end);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
    for (std::uint32_t p : c.without) EXPECT_FALSE(alignedAt(r, p)) << p;
    EXPECT_TRUE(alignedAt(r, c.start));
    EXPECT_TRUE(alignedAt(r, c.end - 1));
    CigarBlockIter it;
    r.beginBlocks(it, 0, 5000, Read::SNP);
    ASSERT_TRUE(r.nextBlock(it));
    EXPECT_EQ(r.typeBefore(it), c.before);
    while (it.refEnd < c.end) ASSERT_TRUE(r.nextBlock(it));
    EXPECT_EQ(r.typeAfter(it), c.after);
  }
}
