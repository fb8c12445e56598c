// AlignmentStatTest.cpp: the alignment-summary metric read by read: base
// classes (the forward C->T conversion), adapters, chimeras, categories, the
// median of mismatches, bad cycles and reads without qualities.
#include "algo/metrics/read/AlignmentStat.h"

#include <gtest/gtest.h>

#include "algo/metrics/MetricTestReads.h"

using namespace metrictest;

namespace {

AlignmentSummaryOptions defaultOptions() {
  AlignmentSummaryOptions o;
  o.setAdapters(AlignmentSummaryOptions::defaultAdapters());
  return o;
}

// The window's reference, from contig position 100 on.
const std::string kRef = "ACGTACGTCCACGTACGTCC";
constexpr std::uint32_t kRefStart = 100;

void feed(ReadMetrics& m, ReadSpec s) {
  auto read = makeRead(std::move(s));
  m.handleRead(*read, kRef, kRefStart);
}

}  // namespace

TEST(AlignmentStatTest, ForwardTOverReferenceCIsAConversion) {
  const AlignmentSummaryOptions o = defaultOptions();
  struct Case {
    const char* seq;
    std::uint16_t flag;
    std::int64_t mismatches, rateBases, errorBases, q20;
  };
  const Case cases[] = {
      {"ACGTACGTCC", 0, 0, 10, 10, 10},
      {"ATGTACGTCC", 0, 0, 9, 9, 10},     // C->T forward: aligned, not a rate base
      {"ATGTACGTCC", 0x10, 1, 10, 10, 10},  // the same on the reverse strand: a mismatch
      {"AGGTACGTCC", 0, 1, 10, 10, 10},     // C->G: a mismatch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.seq) + " flag " + std::to_string(c.flag));
    AlignmentSummaryMetric m(&o);
    feed(m, {.seq = c.seq, .pos = 100, .flag = c.flag});
    EXPECT_EQ(m.pfAlignedBases, 10);
    EXPECT_EQ(m.pfHqAlignedBases, 10);
    EXPECT_EQ(m.mismatches, c.mismatches);
    EXPECT_EQ(m.mismatchRateBases, c.rateBases);
    EXPECT_EQ(m.errorRateBases, c.errorBases);
    EXPECT_EQ(m.pfHqAlignedQ20Bases, c.q20);
  }
  // Low mapping quality: aligned but not high-quality bases; low base quality
  // and no stored qualities at all: not Q20 bases.
  AlignmentSummaryMetric m(&o);
  feed(m, {.seq = "ACGTACGTCC", .pos = 100, .mapq = 19});
  feed(m, {.seq = "ACGTACGTCC", .pos = 100, .quals = {19, 19, 19, 19, 19, 20, 20, 20, 20, 20}});
  feed(m, {.seq = "ACGTACGTCC", .pos = 100, .quals = std::vector<std::uint8_t>(10, 0xFF)});
  EXPECT_EQ(m.pfAlignedBases, 30);
  EXPECT_EQ(m.pfHqAlignedBases, 20);
  EXPECT_EQ(m.pfHqAlignedQ20Bases, 5);
  // Where no reference was fetched, every aligned base is a mismatch.
  AlignmentSummaryMetric unfetched(&o);
  auto read = makeRead({.seq = "ACGTACGTCC", .pos = 100});
  unfetched.handleRead(*read, std::string(10, '\0'), 100);
  EXPECT_EQ(unfetched.mismatches, 10);
}

TEST(AlignmentStatTest, AdapterReadsAmongUnmappedPassingReads) {
  const AlignmentSummaryOptions o = defaultOptions();
  const std::string window = "AGATCGGAAGAGCACA";  // the start of the third default adapter
  struct Case {
    std::string seq;
    std::uint16_t flag;
    bool adapter;
  };
  const Case cases[] = {
      {window, 0x4, true},
      {"AGATCGGTAGAGCACA", 0x4, true},        // one difference
      {"AGATCGGTAGAGCTCA", 0x4, false},       // two
      {window.substr(0, 15), 0x4, false},     // 15 bases are never tested
      {window + "TTTTTT", 0x4, true},         // only the first 16 bases count
      {"TGTGCTCTTCCGATCT", 0x4, true},        // a reverse complement
      {window, 0x4 | 0x200, false},           // not PF
      {window, 0, false},                     // mapped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seq);
    AlignmentSummaryMetric m(&o);
    feed(m, {.cigar = "", .seq = c.seq, .pos = 100, .flag = c.flag});
    EXPECT_EQ(m.adapterReads, c.adapter ? 1 : 0);
  }
  // Adapters shorter than 16 bases, or none at all, find nothing.
  for (const std::vector<std::string>& adapters :
       {std::vector<std::string>{"ACGTACGT", ""}, std::vector<std::string>{}}) {
    AlignmentSummaryOptions few;
    few.setAdapters(adapters);
    EXPECT_TRUE(few.adapterKmers.empty());
  }
}

TEST(AlignmentStatTest, ChimeraCandidatesAndChimeras) {
  const AlignmentSummaryOptions o = defaultOptions();
  const auto mq = [](int v) { return auxInt("MQ", v); };
  struct Case {
    const char* what;
    ReadSpec read;
    std::int64_t candidates, chimeras;
  };
  // A forward first read at 100 whose reverse mate starts at 250 on its contig.
  const std::uint16_t fr = 0x1 | 0x20 | 0x40;
  const Case cases[] = {
      {"proper pair", {.pos = 100, .flag = fr, .mateTid = 0, .matePos = 250, .tlen = 160, .aux = mq(60)}, 1, 0},
      {"insert beyond 100000", {.pos = 100, .flag = fr, .mateTid = 0, .matePos = 200100, .tlen = 200010, .aux = mq(60)}, 1, 1},
      {"mate on another contig", {.pos = 100, .flag = fr, .mateTid = 1, .matePos = 250, .aux = mq(60)}, 1, 1},
      {"same orientation", {.pos = 100, .flag = 0x1 | 0x40, .mateTid = 0, .matePos = 250, .tlen = 160, .aux = mq(60)}, 1, 1},
      {"pointing away", {.pos = 300, .flag = 0x1 | 0x10 | 0x40, .mateTid = 0, .matePos = 400, .tlen = 110, .aux = mq(60)}, 1, 1},
      {"split read", {.pos = 100, .flag = fr, .mateTid = 0, .matePos = 250, .tlen = 160, .aux = auxText("SA", "chr2,5,+,10M,60,0;")}, 1, 1},
      {"mate of low quality", {.pos = 100, .flag = fr, .mateTid = 0, .matePos = 250, .tlen = 160, .aux = mq(10)}, 0, 0},
      {"no MQ tag, mapping quality 0", {.pos = 100, .flag = fr, .mapq = 0, .mateTid = 0, .matePos = 250, .tlen = 160}, 1, 0},
      {"unpaired split read", {.pos = 100, .mapq = 30, .aux = auxText("SA", "chr2,5,+,10M,60,0;")}, 1, 1},
      {"unpaired of low quality", {.pos = 100, .mapq = 19, .aux = auxText("SA", "chr2,5,+,10M,60,0;")}, 0, 0},
      {"mate unmapped", {.pos = 100, .flag = 0x1 | 0x8 | 0x40, .mapq = 30}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AlignmentSummaryMetric m(&o);
    feed(m, c.read);
    EXPECT_EQ(m.chimeraCandidates, c.candidates);
    EXPECT_EQ(m.chimeras, c.chimeras);
  }
}

TEST(AlignmentStatTest, CategoriesCountsMedianAndBadCycles) {
  const AlignmentSummaryOptions o = defaultOptions();
  auto rows = [](MultiCategroyReadMetric& m) {
    m.finalize();
    std::vector<std::vector<std::string>> lines;
    m.lines(lines);
    std::string names;
    for (const std::string& row : lines.at(0)) names += row.substr(0, row.find('\t')) + " ";
    return names;
  };
  MultiCategroyReadMetric unpaired(&o), paired(&o), both(&o);
  feed(unpaired, {.pos = 100});
  feed(paired, {.pos = 100, .flag = 0x1 | 0x8 | 0x40});
  feed(paired, {.pos = 100, .flag = 0x1 | 0x8 | 0x80});
  feed(both, {.pos = 100});
  feed(both, {.pos = 100, .flag = 0x1 | 0x8 | 0x40});
  EXPECT_EQ(rows(unpaired), "UNPAIRED ");
  EXPECT_EQ(rows(paired), "FIRST_OF_PAIR SECOND_OF_PAIR PAIR ");
  EXPECT_EQ(rows(both), "FIRST_OF_PAIR SECOND_OF_PAIR PAIR UNPAIRED ");
  EXPECT_EQ(paired.category(MultiCategroyReadMetric::kPair).totalReads, 2);

  // Secondary and supplementary records change nothing; QC failures and
  // duplicates are read; HQ mismatches per read 0, 2, 3, 5 have the median 2.5.
  AlignmentSummaryMetric m(&o);
  feed(m, {.seq = "TTTTTTTTTT", .pos = 100, .flag = 0x100});
  feed(m, {.seq = "TTTTTTTTTT", .pos = 100, .flag = 0x800});
  feed(m, {.seq = "ACGTACGTCC", .pos = 100, .flag = 0x200});
  feed(m, {.seq = "ACGTACGTCC", .pos = 100});
  feed(m, {.seq = "AGGAACGTCC", .pos = 100, .flag = 0x400});
  feed(m, {.seq = "AGGAACGTCA", .pos = 100});
  feed(m, {.seq = "AGGAAGGTAA", .pos = 100});
  m.finalize();
  EXPECT_EQ(m.totalReads, 5);
  EXPECT_EQ(m.pfReads, 4);
  EXPECT_DOUBLE_EQ(m.pfHqMedianMismatches, 2.5);
  EXPECT_DOUBLE_EQ(m.pfHqErrorRate, 10.0 / 40);
  EXPECT_DOUBLE_EQ(m.meanReadLength, 10.0);

  // A cycle is bad when its bad bases reach 80% of all reads: cycle 3 (an N
  // in 4 of 5 reads) is, cycle 9 (3 of 5) is not; a reverse read's cycles
  // run from its end.
  AlignmentSummaryMetric cycles(&o);
  feed(cycles, {.seq = "ACNTACGTNC", .pos = 100});
  feed(cycles, {.seq = "ACNTACGTNC", .pos = 100});
  feed(cycles, {.seq = "ACNTACGTNC", .pos = 100, .flag = 0x4});
  feed(cycles, {.seq = "ACGTACGNCC", .pos = 100, .flag = 0x10});
  feed(cycles, {.seq = "ACGTACGTCC", .pos = 100});
  cycles.finalize();
  EXPECT_EQ(cycles.badBaseCycles.at(3), 3 + 1);
  EXPECT_EQ(cycles.badBaseCycles.at(9), 3);
  EXPECT_EQ(cycles.badCycles, 1);
}
