// LocusStatisticsTest.cpp: the scan's per-position counts of tumor and normal
// reads, the tumor likelihoods at candidates only, and the normal test.
#include "algo/onco/somalyx/smallvariant/LocusStatistics.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/somalyx/smallvariant/NovoTables.h"
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoParam.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/BAMRead.h"
#include "testutil/ShellCommand.h"

namespace onco::somalyx {
namespace {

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
    auto record = bamtest::makeRecord("r" + std::to_string(owned.size()), static_cast<int>(pos), cigar, seq, 0, {},
                                      std::vector<std::uint8_t>(seq.size(), static_cast<std::uint8_t>(qual)));
    owned.push_back(std::make_unique<BAMRead>(record.get(), isNormal ? &normal : &tumor, false, 0));
    owned.back()->mapq = static_cast<std::uint8_t>(mapq);
    reads.push_back(owned.back().get());
    return *owned.back();
  }
  std::string refAt(std::uint32_t pos, std::size_t n) const { return kRef.substr(pos - kWs, n); }
};

std::vector<LocusStat> pass1(const Window& w, const TNhaplotyperNovoParam& param) {
  std::vector<LocusStat> stats(kRef.size());
  LocusStatistics(param, 0, true).lociCalcSingleRead1(kWs, kWe, kRef.data(), w.reads, stats.data());
  return stats;
}

}  // namespace

TEST(LocusStatisticsTest, TumorCountsOfPassOne) {
  struct Case {
    const char* what;
    std::uint32_t at;  // the position checked
    std::int32_t ref, alt, depth;
  };
  TNhaplotyperNovoParam param;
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
  for (const int minQual : {15, 29, 30}) {
    SCOPED_TRACE(minQual);
    TNhaplotyperNovoParam param;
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
  TNhaplotyperNovoParam param;
  Window w;
  Read& r = w.add(1000, "20M", w.refAt(1000, 20));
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
  TNhaplotyperNovoParam param;
  Window w;
  std::string alt = w.refAt(1004, 4);
  alt[1] = alt[1] == 'A' ? 'C' : 'A';  // at 1005
  for (int i = 0; i < 3; ++i) w.add(1004, "4M", alt);
  w.add(1004, "4M", w.refAt(1004, 4));
  w.add(1020, "5M", w.refAt(1020, 5));             // covers no candidate
  w.add(1003, "4M", w.refAt(1003, 4), true, 0);    // normal, MAPQ 0, reference
  w.add(1005, "3M", "N" + w.refAt(1006, 2), true);  // normal, non-reference
  std::vector<LocusStat> stats(kRef.size());
  const LocusStatistics loci(param, 0, true);
  loci.lociCalcSingleRead1(kWs, kWe, kRef.data(), w.reads, stats.data());
  std::vector<std::int32_t> flags(kRef.size(), 2);
  flags[1005 - kWs] = 0;
  flags[1022 - kWs] = 0;  // a candidate no tumor read reaches in pass 2 (its reads are skipped)
  std::vector<std::uint32_t> list;
  std::vector<std::int32_t> prefix;
  makeCandidateList(kWs, kWe, flags.data(), list, prefix);
  EXPECT_EQ(list, (std::vector<std::uint32_t>{1005, 1022, kWe}));
  LocusStat& s = stats[1005 - kWs];
  s.altFraction = 0.75;
  stats[1022 - kWs].altFraction = 0.5;
  loci.lociCalcSingleRead2(kWs, kWe, kRef.data(), w.reads, prefix.data(), list.data(), stats.data());
  const auto& q = novoQualityTable()[30];
  const double f = 0.75;
  EXPECT_NEAR(s.tumorAltLogLik, 3 * std::log10((1 - f) * q[4] + f * q[3]) + std::log10((1 - f) * q[3] + f * q[5]),
              1e-12);
  EXPECT_NEAR(s.tumorNullLogLik, 3 * q[2] + q[0], 1e-12);
  EXPECT_EQ(stats[1006 - kWs].tumorNullLogLik, 0.0);  // not a candidate
  EXPECT_NE(stats[1022 - kWs].tumorNullLogLik, 0.0);  // the read at 1020 covers it

  flags[1022 - kWs] = 4;  // the second stage keeps 1005 alone
  makeCandidateList(kWs, kWe, flags.data(), list, prefix);
  loci.lociCalcSingleRead3(kWs, kWe, kRef.data(), w.reads, prefix.data(), list.data(), stats.data());
  EXPECT_EQ(s.normalRefCount, 1);
  EXPECT_EQ(s.normalAltCount, 1);
  EXPECT_EQ(s.status & 1, 1);
  EXPECT_EQ(s.depth, 4 + 2);  // the tumor's four, then the normal's two
  EXPECT_NEAR(s.normalAltLogLik, q[1] + q[6], 1e-12);
  EXPECT_NEAR(s.normalNullLogLik, q[0] + q[2], 1e-12);
  EXPECT_EQ(stats[1004 - kWs].depth, 4);  // pass 3 counts candidates only
}

TEST(LocusStatisticsTest, NormalEvidenceMarks) {
  struct Case {
    const char* what;
    double normalLod;  // normalNullLogLik - normalAltLogLik
    std::int32_t tumorRef, tumorAlt, normalRef, normalAlt;
    double maxPv;
    bool hasNormal, covered, marked;
  };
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
    TNhaplotyperNovoParam param;
    param.max_fisher_pv_active = c.maxPv;
    std::vector<LocusStat> stats(3);
    LocusStat& s = stats[1];
    s.refCount = c.tumorRef;
    s.altCount = c.tumorAlt;
    s.normalRefCount = c.normalRef;
    s.normalAltCount = c.normalAlt;
    s.normalNullLogLik = -2.0 + c.normalLod;
    s.normalAltLogLik = -2.0;
    s.status = c.covered ? 1 : 0;
    std::vector<std::int32_t> flags{2, 0, 2};
    const std::vector<std::uint32_t> list{kWs + 1, kWs + 3};
    LocusStatistics(param, 0, c.hasNormal).lociMarkGermline(kWs, kWs + 3, list.data(), stats.data(),
                                                                   flags.data());
    EXPECT_EQ(flags[1], c.marked ? kLocusNormalEvidence : 0);
    EXPECT_DOUBLE_EQ(s.normalLod, c.normalLod);
    EXPECT_EQ(flags[0], 2);
  }
}

TEST(LocusStatisticsTest, QualityTableRows) {
  const auto& t = novoQualityTable();
  EXPECT_TRUE(std::isinf(t[0][0]) && t[0][0] < 0);
  EXPECT_NEAR(t[30][0], std::log10(1 - 1e-3), 1e-15);
  EXPECT_NEAR(t[30][1], std::log10(0.5 * (1 - 1e-3) + 0.5 * 1e-3 / 3), 1e-4);  // a table-based log10 sum
  EXPECT_NEAR(t[30][2], std::log10(1e-3 / 3), 1e-12);
  EXPECT_NEAR(t[30][6], std::log10(2 * (1 - 1e-3) / 3), 1e-15);
}

namespace {

// Positions within 2 bases of an insertion, a deletion or a soft clip of
// `cigar` at `pos` (0-based) go into `near`.
void markNearEvents(std::uint32_t pos, const std::vector<std::uint32_t>& cigar, std::set<std::int64_t>& near) {
  std::int64_t r = pos;
  for (std::size_t i = 0; i < cigar.size(); ++i) {
    const std::uint32_t n = cigar[i] >> 4, op = cigar[i] & 15;
    if (op == 1 || op == 4) {  // I or S: between r - 1 and r
      for (std::int64_t p = r - 3; p <= r + 2; ++p) near.insert(p);
    } else if (op == 2) {
      for (std::int64_t p = r - 2; p < r + n + 2; ++p) near.insert(p);
    }
    if (op == 0 || op == 2 || op == 3 || op == 7 || op == 8) r += n;
  }
}

}  // namespace

// Pass 1 against samtools mpileup on the planted somatic fixture: at every
// sampled position away from indels and clips, refCount and altCount are the
// reference and non-reference bases of the pileup with the detector's read
// filters, mapping quality and base quality.
TEST(LocusStatisticsTest, CountsMatchSamtoolsMpileup) {
  const std::string fx = KESTROVA_SOMATIC_FIXTURE;
  const std::string bam = fx + "/tumor.bam", fasta = fx + "/ref.fa";
  constexpr std::uint32_t ws = 100000, we = 104000;
  const std::string region = "h1:" + std::to_string(ws + 1) + "-" + std::to_string(we);
  std::string ref;
  {
    std::istringstream in(commandOutput("samtools faidx " + fasta + " " + region));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) ref += line;
  }
  ASSERT_EQ(ref.size(), we - ws);

  Window w;
  std::set<std::int64_t> near;
  {
    std::istringstream in(commandOutput("samtools view -F 0x704 " + bam + " " + region));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string name, rname, cigar, rnext, seq, qual;
      int flag, pos, mapq, pnext, tlen;
      f >> name >> flag >> rname >> pos >> mapq >> cigar >> rnext >> pnext >> tlen >> seq >> qual;
      std::vector<std::uint8_t> quals;
      for (char c : qual) quals.push_back(static_cast<std::uint8_t>(c - 33));
      auto record = bamtest::makeRecord(name, pos - 1, cigar, seq, static_cast<std::uint16_t>(flag), {}, quals);
      w.owned.push_back(std::make_unique<BAMRead>(record.get(), &w.tumor, false, 0));
      Read& r = *w.owned.back();
      r.mapq = static_cast<std::uint8_t>(mapq);
      r.matePos = pnext - 1;
      r.insertSize = tlen;
      w.reads.push_back(&r);
      std::vector<std::uint32_t> ops;
      for (int i = 0; i < r.cigarLen; ++i) ops.push_back(r.cigarOp(i));
      markNearEvents(r.pos, ops, near);
      // The pileup leaves out pairs that are not proper (no -A).
      if ((flag & 0x1) && !(flag & 0x2))
        for (std::uint32_t p = r.pos; p < r.end; ++p) near.insert(p);
    }
  }
  ASSERT_GT(w.reads.size(), 1000u);
  TNhaplotyperNovoParam param;
  std::vector<LocusStat> stats(ref.size());
  LocusStatistics(param, 0, true).lociCalcSingleRead1(ws, we, ref.data(), w.reads, stats.data());

  std::map<std::uint32_t, std::pair<int, int>> pileup;  // 0-based position -> {ref, alt}
  {
    std::istringstream in(commandOutput("samtools mpileup -B -x -q 20 -Q 16 --ff UNMAP,SECONDARY,QCFAIL,DUP -f " +
                                        fasta + " -r " + region + " " + bam + " 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string chr, refBase, bases;
      std::uint32_t pos;
      int depth;
      f >> chr >> pos >> refBase >> depth >> bases;
      int refs = 0, alts = 0;
      for (std::size_t i = 0; i < bases.size(); ++i) {
        const char c = bases[i];
        if (c == '^') {
          ++i;  // the mapping quality of a read start
        } else if (c == '+' || c == '-') {
          std::size_t j = i + 1, n = 0;
          while (j < bases.size() && std::isdigit(static_cast<unsigned char>(bases[j]))) n = n * 10 + (bases[j++] - '0');
          i = j + n - 1;
        } else if (c == '.' || c == ',') {
          ++refs;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '*') {
          ++alts;
        }
      }
      pileup[pos - 1] = {refs, alts};
    }
  }
  int compared = 0, withAlt = 0;
  for (std::uint32_t p = ws + 7; p < we && compared < 200; p += 19) {
    if (near.count(p) || ref[p - ws] == 'N' || !std::isupper(static_cast<unsigned char>(ref[p - ws]))) continue;
    SCOPED_TRACE(p + 1);
    const auto it = pileup.find(p);
    const std::pair<int, int> expected = it == pileup.end() ? std::make_pair(0, 0) : it->second;
    EXPECT_EQ(stats[p - ws].refCount, expected.first);
    EXPECT_EQ(stats[p - ws].altCount, expected.second);
    ++compared;
    if (expected.second > 0) ++withAlt;
  }
  EXPECT_EQ(compared, 200);
  EXPECT_GT(withAlt, 0);  // some sequencing errors among them
}

}  // namespace onco::somalyx
