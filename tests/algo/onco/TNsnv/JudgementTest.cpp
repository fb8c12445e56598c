// JudgementTest.cpp: TNsnv's rejection tests, the normal genotype choice,
// the alternate that represents a position, and callable territory.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "algo/activeregion/DebugLoci.h"
#include "algo/onco/TNsnv/TNsnvEngine.h"

namespace onco::tnsnv {
namespace {

// A clean candidate that passes every test with the default options.
struct Candidate {
  LocusStats ls;
  AltStats alt;
  Candidate() {
    ls.totalReads = 100;
    alt.tLodFstar = 30;
    alt.contaminantLod = 2;
    alt.initNLod = 8;
    alt.fpirMedian = alt.rpirMedian = 60;
    alt.fpirMad = alt.rpirMad = 30;
    alt.hasOffsets = true;
    alt.tAltMaxMapq = 60;
    alt.tLodForward = alt.tLodReverse = 15;
    alt.powerNegative = alt.powerPositive = 0.99;
  }
};

// Each case starts from a candidate that passes and compares the whole flag word, so a case fails
// if its own bit is missing and also if an unrelated bit appears.
TEST(JudgementTest, EachTestFiresAtItsBound) {
  const TNsnv::Options defaults;
  struct Case {
    const char* why;
    // Takes the options as well as the candidate because the PoN case has to switch a mode, not a
    // measurement.
    std::function<void(Candidate&, TNsnv::Options&)> change;
    std::uint32_t want;
  };
  // Pairs of rows pin a bound from both sides. Two ALT reads in the normal with a quality sum of
  // 21 set 0x20, while the same two reads with a sum of 20 set nothing.
  const Case cases[] = {
      {"passes", [](Candidate&, TNsnv::Options&) {}, 0},
      {"tumor LOD below the minimum", [](Candidate& c, auto&) { c.alt.tLodFstar = 6.2; c.alt.contaminantLod = 0; }, 0x1 | 0x4},
      {"max_indel 3 rejects exactly 3 reads near a deletion", [](Candidate& c, auto&) { c.ls.tDelCount = 3; }, 0x2},
      {"2 reads near an insertion are fine", [](Candidate& c, auto&) { c.ls.tInsCount = 2; }, 0},
      {"LOD within the contamination margin", [](Candidate& c, auto&) { c.alt.tLodFstar = 8.3; c.alt.contaminantLod = 2; }, 0x4},
      {"no contamination: the test never fires",
       [](Candidate& c, TNsnv::Options&) { c.alt.tLodFstar = 6.3f; c.alt.contaminantLod = 5; }, 0},
      {"dbSNP site outside COSMIC, weak normal", [](Candidate& c, auto&) { c.ls.rec.flags = 1; c.alt.initNLod = 5; }, 0x8},
      {"dbSNP site in COSMIC: no germline risk", [](Candidate& c, auto&) { c.ls.rec.flags = 3; c.alt.initNLod = 5; }, 0},
      {"weak normal", [](Candidate& c, auto&) { c.alt.initNLod = 2.1; }, 0x10},
      {"ALT in the normal", [](Candidate& c, auto&) { c.alt.nAltCount = 2; c.alt.nAltSum = 21; }, 0x20},
      {"ALT reads in the normal of low quality", [](Candidate& c, auto&) { c.alt.nAltCount = 2; c.alt.nAltSum = 20; }, 0},
      {"median and MAD equal to their minima reject",
       [](Candidate& c, auto&) { c.alt.fpirMedian = 10; c.alt.fpirMad = 3; }, 0x40},
      {"strand artifact on the forward strand",
       [](Candidate& c, auto&) { c.alt.tLodForward = 1.9; }, 0x80},
      {"strand without power is no artifact",
       [](Candidate& c, auto&) { c.alt.tLodForward = 1.9; c.alt.powerNegative = 0.5; }, 0},
      {"half the reads MAPQ 0", [](Candidate& c, auto&) { c.ls.mapQ0Reads = 50; }, 0x100},
      {"ALT reads of low MAPQ", [](Candidate& c, auto&) { c.alt.tAltMaxMapq = 19; }, 0x200},
      {"panel of normals", [](Candidate& c, auto&) { c.ls.rec.flags = 4; }, 0x400},
      {"a COSMIC site in the panel is not rejected for it", [](Candidate& c, auto&) { c.ls.rec.flags = 6; }, 0},
      {"PoN mode: only the LOD test",
       [](Candidate& c, TNsnv::Options& o) { o.detectPon = true; c.ls.rec.flags = 4; c.alt.initNLod = 0; c.ls.tDelCount = 9; },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Candidate and options are built anew in each round, so one case's change cannot reach the
    // next.
    Candidate cand;
    TNsnv::Options opt = defaults;
    c.change(cand, opt);
    // The case text selects the input here: a text that starts with "no contamination" runs at 0,
    // the others at 0.02. Rewording that case would run it at 0.02, where its LOD of 6.3 stands
    // only 1.3 above the contaminant LOD of 5.
    const double contamination = std::string(c.why).rfind("no contamination", 0) == 0 ? 0 : 0.02f;
    EXPECT_EQ(failureFlags(opt, true, contamination, cand.ls, cand.alt), c.want);
  }
  // Without a normal the normal LOD tests are skipped, the ALT-in-normal test is not.
  Candidate solo;
  // About -0.301, well under the 2.1 that sets 0x10 in the table, so a result of 0 shows that the
  // normal LOD was not judged.
  solo.alt.initNLod = -std::log10(2.0);
  EXPECT_EQ(failureFlags(defaults, false, 0.02f, solo.ls, solo.alt), 0u);
}

TEST(JudgementTest, NormalGenotypeAndRepresentativeAlternate) {
  // All ten values tie at 0 and the later index wins a tie, which leads to the last one, 9.
  double empty[10] = {};
  EXPECT_EQ(bestNormalGenotype(empty), 9) << "an empty normal gives TT";
  double lik[10] = {-5, -1, -3, -1 + 5e-9, -9, -9, -9, -9, -9, -9};
  EXPECT_EQ(bestNormalGenotype(lik), 3) << "within 1e-8 the later genotype";
  // Now 0.1 below index 1, far more than the 1e-8 tolerance, so being later no longer helps index
  // 3.
  lik[3] = -1.1;
  EXPECT_EQ(bestNormalGenotype(lik), 1);

  AltStats alts[4];
  alts[0].status = 1;  // the reference base
  alts[1].initTLod = 20, alts[1].tLodFstar = 10;
  alts[2].initTLod = 25, alts[2].tLodFstar = 7;
  alts[3].status = 4;
  // Index 2 wins although its tLodFstar of 7 is below the 10 of index 1, so that field alone does
  // not decide. Both lie above 6.3, and the triallelic flag then goes on all four entries, the
  // reference base included.
  EXPECT_EQ(chooseAlternate(alts, 6.3f), 2);
  for (const AltStats& a : alts) EXPECT_EQ(a.failures, 0x800u) << "two alternates over the LOD: triallelic";
  AltStats one[4];
  one[0].status = one[1].status = 1;
  one[2].initTLod = one[3].initTLod = 3;
  one[3].tLodFstar = 9;
  EXPECT_EQ(chooseAlternate(one, 6.3f), 3) << "equal scores: the later one";
  EXPECT_EQ(one[3].failures, 0u);
}

TEST(JudgementTest, ContaminationKeepsOnlyWhatAContaminantExplains) {
  VarAlleleDiploidModelWithCache model;
  // Built with the same 0.02 that the calls below pass as contamination; the two have to stay
  // equal.
  model.build(0.02f, 0);
  const std::uint32_t final = PileupEntry::kKept | PileupEntry::kBase | PileupEntry::kQualPass |
                              PileupEntry::kMapqPass;
  // The first `alts` entries carry base index 1 and the rest index 0. The error of 1e-3 belongs to
  // quality 30, as 10^(-30/10).
  const auto pileup = [&](int alts, int total) {
    std::vector<PileupEntry> p;
    for (int i = 0; i < total; ++i)
      p.push_back({final, 1e-3, nullptr, static_cast<std::uint8_t>(i < alts ? 1 : 0), 30});
    return p;
  };
  // 10 final elements at 0.02: no ALT read is kept, so 3 ALT reads weigh as 10 reference reads.
  const double withAlts = contaminantLod(pileup(3, 10), 0, 1, 0.3, 0.02f, 10, model);
  EXPECT_DOUBLE_EQ(withAlts, contaminantLod(pileup(0, 10), 0, 1, 0.3, 0.02f, 10, model));
  // 100 elements keep 2 ALT reads: 5 ALT reads weigh as 2.
  EXPECT_DOUBLE_EQ(contaminantLod(pileup(5, 100), 0, 1, 0.05, 0.02f, 100, model),
                   contaminantLod(pileup(2, 100), 0, 1, 0.05, 0.02f, 100, model));
  // Guards the equalities above: they would also hold if ALT reads were ignored altogether, but
  // the two kept reads must raise the LOD.
  EXPECT_GT(contaminantLod(pileup(2, 100), 0, 1, 0.05, 0.02f, 100, model),
            contaminantLod(pileup(0, 100), 0, 1, 0.05, 0.02f, 100, model));
}

TEST(JudgementTest, CallableTerritory) {
  struct Case { std::uint64_t tumor, normal; std::uint8_t flags; bool hasNormal, covered; };
  // The tumor needs 14 reads. The normal needs 8, or 19 where flags is 1; with flags 2 or 3 a
  // depth of 8 is enough again. Without a normal its depth is not looked at.
  const Case cases[] = {
      {14, 0, 0, false, true},  {13, 50, 0, false, false}, {14, 8, 0, true, true},   {14, 7, 0, true, false},
      {14, 18, 1, true, false}, {14, 19, 1, true, true},   {14, 8, 3, true, true},   {14, 8, 2, true, true},
  };
  for (const Case& c : cases) {
    // to_string promotes the 8-bit flags to int and prints digits; streaming the value itself
    // would print a character.
    SCOPED_TRACE(std::to_string(c.tumor) + "/" + std::to_string(c.normal) + " flags " + std::to_string(c.flags));
    EXPECT_EQ(coveredAt(c.tumor, c.normal, c.flags, c.hasNormal), c.covered);
  }
}

TEST(JudgementTest, DebugLociOfTheEnvironment) {
  // The level after # holds for both loci of the list, and a contig without a range matches at any
  // position. No match gives 0.
  const activeregion::DebugLoci loci("chr1:100-200,chr2#3");
  EXPECT_EQ(loci.match("chr1", 150, 151), 3);
  EXPECT_EQ(loci.match("chr1", 500, 501), 0);
  EXPECT_EQ(loci.match("chr2", 5000, 5001), 3);
  EXPECT_EQ(loci.match("chr3", 0, 1), 0);
}

}  // namespace
}  // namespace onco::tnsnv
