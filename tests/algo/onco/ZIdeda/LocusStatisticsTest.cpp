// LocusStatisticsTest.cpp: the scan's per-position counts of tumor and normal
// reads, the tumor likelihoods at candidates only, and the normal test.
#include "algo/onco/ZIdeda/LocusStatistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/ZIdeda/QualityTable.h"
#include "algo/onco/ZIdeda/TNhaplotyperNovoParam.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadGroup.h"

namespace {

using onco::LocusStat;

// Half-open window: kRef holds 30 bases, so kWe is 1030, and the base at position p is kRef[p -
// kWs]. For example 1005 is index 5, a C. Per-position arrays below use the same offset.
constexpr std::uint32_t kWs = 1000;  // the window [1000, 1030)
const std::string kRef = "ACGTACGTACGTACGTACGTACGTACGTAC";
const std::uint32_t kWe = kWs + static_cast<std::uint32_t>(kRef.size());

// A window's reads, tumor (sample 0) or normal (sample 1).
struct Window {
  ReadGroup tumor, normal;
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::list<Read*> reads;
  Window() {
    tumor.sampleIndex = 0;
    normal.sampleIndex = 1;
  }
  // `seq` empty: the reference under the CIGAR's aligned bases.
  Read& add(std::uint32_t pos, const std::string& cigar, std::string seq, bool isNormal = false, int mapq = 60,
            int qual = 30) {
    // Each base of `seq` gets the same quality, so the length of `seq` has to match the read bases
    // of the CIGAR: 5M2I5M takes 12 of them, 4M3D4M takes 8.
    auto record = bamtest::makeRecord("r" + std::to_string(owned.size()), static_cast<int>(pos), cigar, seq, 0, {},
                                      std::vector<std::uint8_t>(seq.size(), static_cast<std::uint8_t>(qual)));
    owned.push_back(std::make_unique<BAMRead>(record.get(), isNormal ? &normal : &tumor, false, 0));
    owned.back()->mapq = static_cast<std::uint8_t>(mapq);
    reads.push_back(owned.back().get());
    return *owned.back();
  }
  // `pos` must not lie before kWs, since the unsigned difference would wrap and substr would
  // throw; a length past the window's end is cut short.
  std::string refAt(std::uint32_t pos, std::size_t n) const { return kRef.substr(pos - kWs, n); }
};

std::vector<LocusStat> pass1(const Window& w, const onco::TNhaplotyperNovoParam& param) {
  std::vector<LocusStat> stats(kRef.size());
  onco::LocusStatistics(param, 0, true).lociCalcSingleRead1(kWs, kWe, kRef.data(), w.reads, stats.data());
  return stats;
}

}  // namespace

TEST(LocusStatisticsTest, TumorCountsOfPassOne) {
  struct Case {
    const char* what;
    std::uint32_t at;  // the position checked
    std::int32_t ref, alt, depth;
  };
  onco::TNhaplotyperNovoParam param;
  Window w;
  w.add(1000, "5M", w.refAt(1000, 5), false, 60, 15);  // quality exactly min_base_qual
  w.add(1000, "5M", w.refAt(1000, 5), false, 60, 16);
  std::string snv = w.refAt(1002, 5);
  snv[1] = snv[1] == 'A' ? 'C' : 'A';  // at 1003
  w.add(1002, "5M", snv);
  // Around an insertion after 1012: both neighbours match the reference.
  w.add(1008, "5M2I5M", w.refAt(1008, 5) + "TT" + w.refAt(1013, 5));
  w.add(1020, "3S4M", "GGG" + w.refAt(1020, 4));   // first aligned base after a soft clip
  w.add(1025, "2M", w.refAt(1025, 2), false, 19);  // below active_min_map_qual
  w.add(1025, "2M", w.refAt(1025, 2), true);       // a normal read
  const std::vector<LocusStat> s = pass1(w, param);
  // Depth takes tumor bases that fail the quality test, while refCount and altCount need a quality
  // strictly above min_base_qual. At 1003 the reads of quality 15, 16 and 30 give depth 3, but
  // only the last two are sorted, into one REF and one ALT. A base next to an insertion or soft
  // clip counts as ALT even where it equals the reference, which is why 1012, 1013 and 1020 expect
  // ALT and their neighbours 1014 and 1021 expect REF. A plain read start such as 1002 stays REF.
  const Case cases[] = {
      {"two reads, one at quality 15: only in depth", 1000, 1, 0, 2},
      {"three reads, quality 16 and 30 count", 1002, 2, 0, 3},
      {"the SNV", 1003, 1, 1, 3},
      {"the base before the insertion", 1012, 0, 1, 1},
      {"the base after the insertion", 1013, 0, 1, 1},
      {"inside the second block", 1014, 1, 0, 1},
      {"after a soft clip", 1020, 0, 1, 1},
      {"the soft-clipped read's second base", 1021, 1, 0, 1},
      {"low mapping quality and normal reads are not counted", 1025, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LocusStat& x = s[c.at - kWs];
    EXPECT_EQ(x.refCount, c.ref);
    EXPECT_EQ(x.altCount, c.alt);
    EXPECT_EQ(x.depth, c.depth);
  }
}

TEST(LocusStatisticsTest, DeletionCountsBelowQualityThirty) {
  // A deleted position has no base of its own, yet the deletion over 1004 to 1006 adds depth at
  // every threshold. It becomes an ALT at 15 and 29 but not at 30, the same strict comparison that
  // base qualities get.
  for (const int minQual : {15, 29, 30}) {
    SCOPED_TRACE(minQual);
    onco::TNhaplotyperNovoParam param;
    param.min_base_qual = minQual;
    Window w;
    w.add(1000, "4M3D4M", w.refAt(1000, 4) + w.refAt(1007, 4));
    const std::vector<LocusStat> s = pass1(w, param);
    for (std::uint32_t p = 1004; p < 1007; ++p) {
      EXPECT_EQ(s[p - kWs].depth, 1);
      EXPECT_EQ(s[p - kWs].altCount, minQual < 30 ? 1 : 0);
      EXPECT_EQ(s[p - kWs].refCount, 0);
    }
  }
}

// A short fragment: the forward read stops at pos + |insert size|, where its
// reverse mate's alignment ends (the rest is adapter).
TEST(LocusStatisticsTest, AdapterBasesAreNotCounted) {
  onco::TNhaplotyperNovoParam param;
  Window w;
  Read& r = w.add(1000, "20M", w.refAt(1000, 20));
  // Bit 0x10 is not set, so the read itself is forward. With insert size 12 the fragment covers
  // [1000, 1012): 1011 is the last position counted, although the alignment runs on to 1019.
  r.flag = 0x1 | 0x20;  // paired, mate reverse
  r.matePos = 1002;
  r.insertSize = 12;
  const std::vector<LocusStat> s = pass1(w, param);
  EXPECT_EQ(s[1011 - kWs].depth, 1);
  EXPECT_EQ(s[1012 - kWs].depth, 0);
}

// Passes 2 and 3 visit only candidates and only reads that cover one; pass 3
// takes normal reads of any mapping quality.
TEST(LocusStatisticsTest, LaterPassesVisitCandidatesOnly) {
  onco::TNhaplotyperNovoParam param;
  Window w;
  std::string alt = w.refAt(1004, 4);
  alt[1] = alt[1] == 'A' ? 'C' : 'A';  // at 1005
  for (int i = 0; i < 3; ++i) w.add(1004, "4M", alt);
  w.add(1004, "4M", w.refAt(1004, 4));
  w.add(1020, "5M", w.refAt(1020, 5));             // covers no candidate
  w.add(1003, "4M", w.refAt(1003, 4), true, 0);    // normal, MAPQ 0, reference
  w.add(1005, "3M", "N" + w.refAt(1006, 2), true);  // normal, non-reference
  std::vector<LocusStat> stats(kRef.size());
  const onco::LocusStatistics loci(param, 0, true);
  loci.lociCalcSingleRead1(kWs, kWe, kRef.data(), w.reads, stats.data());
  // Flag 0 makes a position a candidate; other values, here 2 and later 4, keep it out. The list
  // holds the candidates in ascending order and closes with the window end kWe as an end mark.
  std::vector<std::int32_t> flags(kRef.size(), 2);
  flags[1005 - kWs] = 0;
  flags[1022 - kWs] = 0;  // a candidate no tumor read reaches in pass 2 (its reads are skipped)
  std::vector<std::uint32_t> list;
  std::vector<std::int32_t> prefix;
  onco::makeCandidateList(kWs, kWe, flags.data(), list, prefix);
  EXPECT_EQ(list, (std::vector<std::uint32_t>{1005, 1022, kWe}));
  LocusStat& s = stats[1005 - kWs];
  // Pass 2 reads altFraction as the mixture weight, so it has to be set between the first two
  // passes. Three of the four tumor reads at 1005 carry the ALT, hence 0.75.
  s.altFraction = 0.75;
  stats[1022 - kWs].altFraction = 0.5;
  loci.lociCalcSingleRead2(kWs, kWe, kRef.data(), w.reads, prefix.data(), list.data(), stats.data());
  const auto& q = onco::novoQualityTable()[30];
  const double f = 0.75;
  // Columns 3 to 5 are plain probabilities, weighted and summed before the logarithm, whereas
  // columns 0 and 2 are already log10 values and are added directly. The null model explains each
  // ALT read as an error: 3 * -3.4771 - 0.0004 is about -10.432.
  EXPECT_NEAR(s.tumorAltLogLik, 3 * std::log10((1 - f) * q[4] + f * q[3]) + std::log10((1 - f) * q[3] + f * q[5]),
              1e-12);
  EXPECT_NEAR(s.tumorNullLogLik, 3 * q[2] + q[0], 1e-12);
  EXPECT_EQ(stats[1006 - kWs].tumorNullLogLik, 0.0);  // not a candidate
  EXPECT_NE(stats[1022 - kWs].tumorNullLogLik, 0.0);  // the read at 1020 covers it

  flags[1022 - kWs] = 4;  // the second stage keeps 1005 alone
  // List and prefix both derive from the flags, so they are rebuilt together once a flag changes
  // and before the next pass uses them.
  onco::makeCandidateList(kWs, kWe, flags.data(), list, prefix);
  loci.lociCalcSingleRead3(kWs, kWe, kRef.data(), w.reads, prefix.data(), list.data(), stats.data());
  EXPECT_EQ(s.normalRefCount, 1);
  EXPECT_EQ(s.normalAltCount, 1);
  EXPECT_EQ(s.status & 1, 1);
  EXPECT_EQ(s.depth, 4 + 2);  // the tumor's four, then the normal's two
  // The ALT model gives the reference read column 1 and the N column 6, about -0.478 in total; the
  // null model gives about -3.478. Their difference, a normal LOD near -3.0, is what
  // lociMarkGermline computes from these two fields.
  EXPECT_NEAR(s.normalAltLogLik, q[1] + q[6], 1e-12);
  EXPECT_NEAR(s.normalNullLogLik, q[0] + q[2], 1e-12);
  EXPECT_EQ(stats[1004 - kWs].depth, 4);  // pass 3 counts candidates only
}

TEST(LocusStatisticsTest, NormalEvidenceMarks) {
  struct Case {
    const char* what;
    double normalLod;  // normalNullLogLik - normalAltLogLik
    std::int32_t tumorRef, tumorAlt, normalRef, normalAlt;
    // Upper limit for the Fisher p-value; at 0.0 no table of counts can escape the mark through
    // the test.
    double maxPv;
    bool hasNormal, covered, marked;
  };
  // Two separate grounds lead to a mark. A LOD equal to the minimum still marks, 1.0 but not 1.5.
  // With a high LOD, 4 ALTs among 64 normal reads mark and 3 among 63 do not, unless the tumor's
  // ALT share is significantly different: 40 of 50 against 4 of 64 lifts the mark, equal counts of
  // 60 and 4 keep it. Without a normal sample or a covering normal read, even a LOD of -3.0 marks
  // nothing.
  const Case cases[] = {
      {"normal LOD at min_normalLOD_active", 1.0, 10, 10, 20, 0, 0.0, true, true, true},
      {"normal LOD above, no normal ALT", 1.5, 10, 10, 20, 0, 0.0, true, true, false},
      {"4 normal ALTs with no Fisher test", 5.0, 10, 40, 60, 4, 0.0, true, true, true},
      {"3 normal ALTs", 5.0, 10, 40, 60, 3, 0.0, true, true, false},
      {"4 normal ALTs, tumor far richer in ALT: Fisher below 0.05", 5.0, 10, 40, 60, 4, 0.05, true, true, false},
      {"4 normal ALTs, tumor alike: Fisher at least 0.05", 5.0, 60, 4, 60, 4, 0.05, true, true, true},
      {"no normal sample name", -3.0, 10, 10, 20, 4, 0.0, false, true, false},
      {"no normal read covers it", -3.0, 10, 10, 0, 0, 0.0, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    onco::TNhaplotyperNovoParam param;
    param.max_fisher_pv_active = c.maxPv;
    std::vector<LocusStat> stats(3);
    LocusStat& s = stats[1];
    s.refCount = c.tumorRef;
    s.altCount = c.tumorAlt;
    s.normalRefCount = c.normalRef;
    s.normalAltCount = c.normalAlt;
    // Both likelihoods are offset by the same -2.0, so only their difference can produce the
    // expected LOD.
    s.normalNullLogLik = -2.0 + c.normalLod;
    s.normalAltLogLik = -2.0;
    // Bit 0 of status is the one pass 3 sets when a normal read covers the candidate.
    s.status = c.covered ? 1 : 0;
    std::vector<std::int32_t> flags{2, 0, 2};
    const std::vector<std::uint32_t> list{kWs + 1, kWs + 3};
    onco::LocusStatistics(param, 0, c.hasNormal).lociMarkGermline(kWs, kWs + 3, list.data(), stats.data(),
                                                                   flags.data());
    EXPECT_EQ(flags[1], c.marked ? onco::kLocusNormalEvidence : 0);
    // The LOD is stored in every case, including those where no mark is made.
    EXPECT_DOUBLE_EQ(s.normalLod, c.normalLod);
    EXPECT_EQ(flags[0], 2);
  }
}

TEST(LocusStatisticsTest, QualityTableRows) {
  const auto& t = onco::novoQualityTable();
  // Rows are indexed by base quality. Quality 0 means an error probability of 1, so column 0 is
  // log10(0), minus infinity, which a tolerance check cannot compare; row 30 has an error
  // probability of 0.001.
  EXPECT_TRUE(std::isinf(t[0][0]) && t[0][0] < 0);
  EXPECT_NEAR(t[30][0], std::log10(1 - 1e-3), 1e-15);
  EXPECT_NEAR(t[30][1], std::log10(0.5 * (1 - 1e-3) + 0.5 * 1e-3 / 3), 1e-4);  // a table-based log10 sum
  EXPECT_NEAR(t[30][2], std::log10(1e-3 / 3), 1e-12);
  EXPECT_NEAR(t[30][6], std::log10(2 * (1 - 1e-3) / 3), 1e-15);
}
