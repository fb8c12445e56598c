// NovoScanTest.cpp: the detector's scan stages, the given sites that are
// always active, which region pieces a shard processes, the normalisation of
// given sites in a piece and the read-fit limit of a called region.
#include "algo/onco/somalyx/smallvariant/NovoScan.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/activeregion/GivenAlleles.h"
#include "algo/onco/somalyx/smallvariant/LocusStatistics.h"
#include "algo/onco/region/RegionSteps.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace onco::somalyx {
namespace {

// Parallel per-locus arrays for one scan window: index i of stats and flags belongs to base i of
// ref. The filters fill candidates and prefix.
struct Window {
  // Must stay declared before stats and flags: members initialise in declaration order, and both
  // are sized from ref.size().
  std::string ref;
  std::vector<LocusStat> stats;
  std::vector<std::int32_t> flags, prefix;
  std::vector<std::uint32_t> candidates;
  explicit Window(std::string bases) : ref(std::move(bases)), stats(ref.size()), flags(ref.size(), 0) {}
};

// Given-alleles records "POS REF ALT FILTER" (POS 1-based) on c1.
struct Given {
  // A list, because its nodes never move: the text handed to parse keeps its address while later
  // lines are added.
  std::list<std::string> lines;
  // Sized once in the constructor and never grown, so the addresses collected in pointers stay
  // valid. A copy of this struct would still point into the source's events.
  std::vector<VCFCache::Event> events;
  std::vector<const VCFCache::Event*> pointers;
  explicit Given(const std::vector<std::string>& specs) : events(specs.size()) {
    for (std::size_t i = 0; i < specs.size(); ++i) {
      std::string pos, ref, alt, filter;
      std::istringstream(specs[i]) >> pos >> ref >> alt >> filter;
      lines.push_back("c1\t" + pos + "\t.\t" + ref + "\t" + alt + "\t.\t" + filter + "\t.");
      EXPECT_EQ(VCFCache::Event::parse(&events[i], lines.back().data()), 0);
      pointers.push_back(&events[i]);
    }
  }
};

}  // namespace

TEST(NovoScanTest, StageOneMarksAndKeepsTheCandidates) {
  // Loci at 1000..: N, lower-case base, no tumor read, fraction just below
  // 0.03, exactly 0.03 (as float), a plain candidate.
  Window w("NcAAAA");
  auto set = [&](int i, int ref, int alt) { w.stats[i].refCount = ref, w.stats[i].altCount = alt; };
  set(0, 0, 10);
  set(1, 0, 10);
  set(2, 0, 0);
  set(3, 34, 1);  // 1/35 < 0.03
  const float frac = 0.03f;
  // 3 of 100 is 0.03 in double; as float widened 0.0299999993, so it passes.
  set(4, 97, 3);
  set(5, 5, 5);
  // The end, 1006, is exclusive, so index 5 is the last locus.
  filterLociStage1(1000, 1006, w.ref.data(), w.stats.data(), w.flags.data(), frac, w.candidates, w.prefix);
  EXPECT_EQ(w.flags, (std::vector<std::int32_t>{kLocusNotAcgt, 0, kLocusNoTumorBase,
                                                kLocusLowFraction, 0, 0}));
  // The list closes with the window's end, 1006, which is not a locus. The lower-case base at 1001
  // is kept like an upper-case one.
  EXPECT_EQ(w.candidates, (std::vector<std::uint32_t>{1001, 1004, 1005, 1006}));
  // One entry longer than the window: prefix[i] counts the candidates before locus i, so the last
  // entry, 3, is the total without the closing 1006.
  EXPECT_EQ(w.prefix, (std::vector<std::int32_t>{0, 0, 1, 1, 1, 2, 3}));
  EXPECT_DOUBLE_EQ(w.stats[5].altFraction, 0.5);
}

TEST(NovoScanTest, AllNWindowHasNoCandidate) {
  Window w("NNNN");
  // With alt reads only, the fraction would be 1, so nothing but the base can reject these loci.
  for (auto& s : w.stats) s.altCount = 20;
  filterLociStage1(0, 4, w.ref.data(), w.stats.data(), w.flags.data(), 0.03f, w.candidates, w.prefix);
  EXPECT_EQ(w.flags, (std::vector<std::int32_t>(4, kLocusNotAcgt)));
  EXPECT_EQ(w.candidates, (std::vector<std::uint32_t>{4}));
}

// The limit is exclusive: 4.0 is rejected against 4.0f, 4.0001 passes.
TEST(NovoScanTest, StageTwoNeedsLodAboveTheLimit) {
  Window w("AAAA");
  const double lods[] = {4.0, 4.0001, 3.0, 9.0};  // tumorAltLogLik - 0
  for (int i = 0; i < 4; ++i) {
    w.stats[i].altCount = 5;
    w.stats[i].tumorAltLogLik = lods[i];
  }
  // Its 9.0 would pass stage two, so the result shows that an earlier flag keeps a locus out.
  w.flags[3] = kLocusLowFraction;  // not a stage-1 candidate
  std::vector<std::uint32_t> stage1;
  // Builds the input list from the flags, so it has to run after they are set; stage two then
  // writes its survivors to a separate list.
  makeCandidateList(0, 4, w.flags.data(), stage1, w.prefix);
  filterLociStage2(0, 4, w.stats.data(), w.flags.data(), 4.0f, stage1, w.candidates, w.prefix);
  EXPECT_EQ(w.flags, (std::vector<std::int32_t>{kLocusLowTumorLod, 0, kLocusLowTumorLod,
                                                kLocusLowFraction}));
  EXPECT_EQ(w.candidates, (std::vector<std::uint32_t>{1, 4}));
  EXPECT_DOUBLE_EQ(w.stats[1].tumorLod, 4.0001);
  EXPECT_EQ(w.stats[3].tumorLod, 0.0);  // not visited
}

// The window covers 0-based 100 to 109. POS 101 maps to index 0 and POS 103 to index 2, while POS
// 111 (0-based 110) and POS 100 (0-based 99) fall just outside either end.
TEST(NovoScanTest, GivenSitesWithPassOrDotAreActive) {
  Given g({"101 A C PASS", "103 A C .", "105 A C LowQual", "111 A C PASS", "100 A C PASS"});
  std::vector<double> p(10, 0.0);
  // Filled with 7 so that a reset to 0 at a forced site can be told from an untouched entry.
  std::vector<std::int32_t> ext(10, 7);
  forceGivenSites(g.pointers, 100, 110, p.data(), ext.data());
  EXPECT_EQ(p, (std::vector<double>{1, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ext, (std::vector<std::int32_t>{0, 7, 0, 7, 7, 7, 7, 7, 7, 7}));
}

// Positions come out 0-based. ACGT>AGGT loses the shared A and GT, moving from 110 to 111 as C>G;
// AT>AG keeps its A beside AT>A in the same record. A record with only * and <DEL> leaves one
// entry without an ALT.
TEST(NovoScanTest, GivenSitesOfAPieceAreNormalised) {
  struct Case {
    const char* spec;
    std::vector<std::string> entries;  // "pos:REF>ALT", "-" without ALT
  } cases[] = {
      {"111 AT A,AG .", {"110:AT>A", "110:AT>AG"}},
      {"111 ACGT AGGT .", {"111:C>G"}},
      {"111 A *,<DEL> .", {"110:A>-"}},
      {"111 A C LowQual", {}},
  };
  for (const Case& c : cases) {
    Given g({c.spec});
    activeregion::VarMap map;
    activeregion::collectGivenAlleleEntries(g.pointers, 100, 200, 300, map, "Test", "given.vcf");
    std::vector<std::string> got;
    for (const auto& [p, entries] : map)
      for (const activeregion::VarEntry& e : entries)
        got.push_back(std::to_string(p) + ":" + std::string(e.ref.bases, static_cast<std::size_t>(e.ref.length)) +
                      ">" + (e.alt.length ? e.alt.str() : "-"));
    EXPECT_EQ(got, c.entries) << c.spec;
  }
}

TEST(NovoScanTest, ReadFitLimitFollowsTheClipLength) {
  // Best likelihood -4.1: 80 clip bases allow -4 x min(2, 2) = -8, 20 bases
  // only -4 x min(1, 2) = -4.
  std::vector<std::unique_ptr<Read>> reads;
  std::vector<ReadClip> clips;
  for (int bases : {80, 20}) {
    // Each Read is held by pointer, so the address stored in its clip survives growth of the
    // vector.
    reads.push_back(std::make_unique<Read>());
    ReadClip c;
    c.read = reads.back().get();
    c.soff = 0;
    c.eoff = bases;
    clips.push_back(c);
  }
  // One row per clip, one column per haplotype. The rows are equal, so only the clip length can
  // separate the results: -4.1 is above -8 but below -4.
  std::vector<double> matrix{-4.1, -30, -4.1, -30};
  std::vector<std::uint32_t> status(2, onco::kClipPassBaseFilter);
  onco::markWellExplained(clips, 2, matrix, 2.0, status);
  // Masked, because status also carries the bit it started with.
  EXPECT_EQ(status[0] & onco::kClipWellExplained, onco::kClipWellExplained);
  EXPECT_EQ(status[1] & onco::kClipWellExplained, 0u);
}

}  // namespace onco::somalyx
