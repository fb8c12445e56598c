// SvLocalCallsTest.cpp: deletion and duplication calls: joins planted in a random reference at the
// shifts the caller tries, candidates for the aligner when a side maps poorly,
// used-sequence keys, and the calls on TNsv's evidence of the SV fixture.
#include "algo/sv/detect/SvLocalCalls.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/sv/detect/PackedMatch.h"
#include "readdata/ref/FAHandle.h"
#include "testutil/FileText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace sv {
namespace {

// Everything a call writes into.
struct Calls {
  std::string out;
  SvWriterState writer;
  std::vector<UsedSequence> used;
  GroupList groups;
  EvidenceMap evidence;
  std::uint64_t counter = 0;
  std::vector<SVCandidate> singles, doubles;
  // The sink is bound to the members above, so it has to be declared after them, and a copy of
  // Calls would still write into the object it was copied from. The last field is the reference;
  // it stays null except in the fixture test, which sets it before calling.
  LocalCallSink sink{out, writer, used, groups, evidence, counter, singles, doubles, nullptr};
};

// Each base takes one raw draw modulo 4. The sequence std::mt19937 yields for a seed is fixed by
// the C++ standard, so a test sees the same bases on every platform, as long as the order of its
// draws is not changed.
std::string randomText(std::mt19937& rng, std::size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

// Builds one evidence record from 4 reads. The sum of mapping qualities is 4 * mapq, so the mean
// the callers derive, mapqSum / support, is mapq again: for mapq 4 the sum is 16 and the mean 4.
PointMtStruct record(char side, std::uint32_t pos, const std::string& clip,
                     const std::string& anchor, PackedSeqArena& arena, std::uint32_t mapq = 60) {
  PointMtStruct r;
  r.side = side;
  r.pos = pos;
  r.end = pos + 1;
  r.support = 4;
  r.mapqSum = 4 * mapq;
  r.depth = 20;
  packEvidence(r, clip, anchor, arena);
  return r;
}

// The 'R' record at d (first base cut away) and the 'L' record that comes
// back at g, with `homology` bases before d repeated before g and aligned to
// the 'L' side, so that the reads join at shift -homology.
struct Join {
  PointMtStruct a, b;
};
// Edits ref in place when homology is above 0, so a caller that compares against the reference
// must use the edited text. Positions are 1-based, and d must be above 60, because the anchor of
// the first record starts at d - 60.
Join plantJoin(std::string& ref, long d, long g, int homology, PackedSeqArena& arena,
               std::uint32_t mqA = 60, std::uint32_t mqB = 60) {
  // This copy comes before the records are cut, because the anchor of the second one has to
  // contain the repeated bases. With d = 1000, g = 1500 and homology 5, the bases at 995..999
  // overwrite those at 1495..1499.
  for (int k = 1; k <= homology; ++k) ref[std::size_t(g - 1 - k)] = ref[std::size_t(d - 1 - k)];
  auto at = [&](long from, long n) { return ref.substr(std::size_t(from - 1), std::size_t(n)); };
  Join j;
  j.a = record('R', std::uint32_t(d), at(g, 40), at(d - 60, 60), arena, mqA);
  // The 'L' record starts homology bases before g, and its clip ends the same number of bases
  // before d. For d = 1000, g = 1500 and homology 5 it lies at 1495 with clip 955..994, while the
  // clip of the 'R' record starts at 1500. The two reads therefore fit together only after a shift
  // of -5.
  j.b = record('L', std::uint32_t(g - homology), at(d - homology - 40, 40), at(g - homology, 60),
               arena, mqB);
  return j;
}

// Each case plants one join in fresh random bases, calls it with realignment off so that a record
// is written at once, and then checks the text, the consumed flag and the used sequence together.
TEST(SvLocalCallsTest, DeletionsAndDuplicationsFromJoinedReads) {
  struct Case {
    long d, g;
    int homology;
    const char* type;  // nullptr: no call
    long pos, end;
  };
  // The position d is expected unchanged and g one higher, whichever of them is smaller: 1000 and
  // 1500 give a deletion from 1000 to 1501, while 1500 and 1000 give a duplication from 1001 to
  // 1500. With homology 5 the 'L' record is at 1495, and 1495 + 5 + 1 is 1501 again.
  const Case cases[] = {
      {1000, 1500, 0, "DEL", 1000, 1501},
      {1500, 1000, 0, "DUP", 1001, 1500},
      {1000, 1500, 5, "DEL", 1000, 1501},   // joins at n = -5: H = G - n + 1 again
      {1000, 1500, 10, "DEL", 1000, 1501},  // the last shift tried
      {1000, 1500, 11, nullptr, 0, 0},      // only at n = -11: no call
      {1000, 1100, 0, nullptr, 0, 0},       // 101 bases: below the min size, consumed unwritten
  };
  std::mt19937 rng(47);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.d) + " " + std::to_string(c.g) + " hom " +
                 std::to_string(c.homology));
    std::string ref = randomText(rng, 3000);
    PackedSeqArena arena;
    Join j = plantJoin(ref, c.d, c.g, c.homology, arena);
    Calls calls;
    const bool called = callDelDup(j.a, j.b, "chr1", "=", calls.sink, {false, 150, 1000000});
    // A pair that joins is used up even if its event is too short to write, so the last case
    // returns true with no output. The case with homology 11 never joins, so its records must stay
    // available for other partners.
    const bool consumed = c.type || c.g - c.d < 150;
    EXPECT_EQ(called, consumed);
    EXPECT_EQ(j.a.available == 0, consumed);
    if (!c.type) {
      EXPECT_EQ(calls.out, "");
      continue;
    }
    std::stringstream line(calls.out);
    std::string contig, id, refBase, alt;
    long pos = 0;
    line >> contig >> pos >> id >> refBase >> alt;
    EXPECT_EQ(pos, c.pos);
    EXPECT_EQ(alt, std::string("<") + c.type + ">");
    // The leading semicolon keeps CIEND= from matching, and the closing tab makes sure that the
    // whole number is compared and that END ends the INFO column.
    EXPECT_NE(calls.out.find(";END=" + std::to_string(c.end) + "\t"), std::string::npos) << calls.out;
    // Without a reference the REF is the first base of the 'L' record's anchored part.
    EXPECT_EQ(refBase, anchoredPart(j.b).substr(0, 1));
    ASSERT_EQ(calls.used.size(), 1u);
    // The key is the two anchored parts joined without trimming. With homology 5 the repeated
    // bases appear in it twice, once at the end of the first part and once at the start of the
    // second.
    EXPECT_EQ(calls.used[0].sequence, anchoredPart(j.a) + anchoredPart(j.b));
    EXPECT_EQ(calls.counter, 1u);
  }
}

TEST(SvLocalCallsTest, OnlyAnROnLRecordPairCalls) {
  std::mt19937 rng(53);
  std::string ref = randomText(rng, 3000);
  PackedSeqArena arena;
  Join j = plantJoin(ref, 1000, 1500, 0, arena);
  Calls calls;
  PointMtStruct secondR = j.a;
  EXPECT_FALSE(callDelDup(j.a, secondR, "chr1", "=", calls.sink, {false, 150, 1000000}));
  // The arguments are ordered by side, not by position: the 'R' record must come first. The
  // duplication case above passes an 'R' at 1500 before an 'L' at 1000 and is called.
  EXPECT_FALSE(callDelDup(j.b, j.a, "chr1", "=", calls.sink, {false, 150, 1000000}));
  markUsed(j.b, calls.groups);
  EXPECT_FALSE(callDelDup(j.a, j.b, "chr1", "=", calls.sink, {false, 150, 1000000}));
  EXPECT_EQ(calls.out, "");
  // Another contig: a fusion, whatever the distance.
  j.b.available = 1;
  // The breakpoints are 500 bases apart and the largest size here is 200, yet the call succeeds
  // because the second contig is named instead of given as "=". It also shows that the three
  // refusals left the 'R' record available.
  EXPECT_TRUE(callDelDup(j.a, j.b, "chr1", "chr7", calls.sink, {false, 150, 200}));
  EXPECT_NE(calls.out.find("\t<FUS>\t"), std::string::npos);
}

// A mean mapping quality of 60 counts as good here and 4 as poor. With realignment on, a pair with
// a poor side is filed for the aligner and nothing is written; with it off, the same pair is
// written directly.
TEST(SvLocalCallsTest, PoorlyMappedSidesBecomeCandidatesWhenRealigning) {
  struct Case {
    std::uint32_t mqA, mqB;
    bool realign;
    int singles, doubles;
    int orientation;
    bool seqIsA;
  };
  const Case cases[] = {
      {60, 4, true, 1, 0, 1, false},   // b poor: b's anchored part to the aligner
      {4, 60, true, 1, 0, -1, true},   // a poor
      {4, 4, true, 0, 1, 1, true},     // both poor: both parts
      {4, 4, false, 0, 0, 0, false},   // switch off: written at once
  };
  std::mt19937 rng(59);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mqA) + " " + std::to_string(c.mqB));
    std::string ref = randomText(rng, 3000);
    PackedSeqArena arena;
    // Homology 3 puts the 'L' record at 1497, so the shift stored in a candidate has to be -3.
    Join j = plantJoin(ref, 1000, 1500, 3, arena, c.mqA, c.mqB);
    Calls calls;
    // Filing a candidate counts as a call just as writing a record does, so the return value is
    // true for every case and cannot tell the two outcomes apart.
    ASSERT_TRUE(callDelDup(j.a, j.b, "chr1", "=", calls.sink, {c.realign, 150, 1000000}));
    EXPECT_EQ(int(calls.singles.size()), c.singles);
    EXPECT_EQ(int(calls.doubles.size()), c.doubles);
    EXPECT_EQ(calls.out.empty(), c.realign);
    if (!c.realign) continue;
    const SVCandidate& got = c.singles ? calls.singles[0] : calls.doubles[0];
    EXPECT_EQ(got.contig, "chr1");
    EXPECT_EQ(got.shift, -3);
    EXPECT_EQ(got.orientation, c.orientation);
    // Both records have 4 reads, and the candidate is expected to hold 4, not the sum of 8.
    // Inversion candidates differ: they add up their records.
    EXPECT_EQ(got.support, 4u);
    EXPECT_DOUBLE_EQ(got.mq1, c.mqA);
    EXPECT_DOUBLE_EQ(got.mq3, c.mqB);
    EXPECT_EQ(got.seq, c.seqIsA ? anchoredPart(j.a) : anchoredPart(j.b));
    EXPECT_EQ(got.seq2, c.doubles ? anchoredPart(j.b) : "");
    // posA is the side that stays where it is. If the 'R' side is poor, the orientation is -1 and
    // posA is the position of the 'L' record, 1497; otherwise it is 1000.
    EXPECT_EQ(got.posA, c.orientation == -1 ? j.b.pos : j.a.pos);
    EXPECT_EQ(got.refBase, anchoredPart(j.b)[0]);
  }
}

// The four records of an inversion of [p, q) (1-based), two at each end.
std::vector<PointMtStruct> plantInversion(const std::string& ref, long p, long q,
                                          PackedSeqArena& arena, std::uint32_t mq1,
                                          std::uint32_t mq2) {
  auto at = [&](long from, long n) { return ref.substr(std::size_t(from - 1), std::size_t(n)); };
  std::vector<PointMtStruct> v;
  // Inverting [p, q) creates two junctions, and each is seen by two records of the same side. The
  // bases before p are followed by the reverse complement of those before q, which gives the two
  // 'R' records; the two 'L' records see the bases after p and after q in the same way. The
  // reference itself is not changed. The order matters, since callInversion is given index 0 for
  // the pair at p and index 2 for the pair at q.
  v.push_back(record('L', std::uint32_t(p), revCompText(at(q, 40)), at(p, 60), arena, mq1));
  v.push_back(record('R', std::uint32_t(p), revCompText(at(q - 40, 40)), at(p - 60, 60), arena, mq1));
  v.push_back(record('L', std::uint32_t(q), revCompText(at(p, 40)), at(q, 60), arena, mq2));
  v.push_back(record('R', std::uint32_t(q), revCompText(at(p - 40, 40)), at(q - 60, 60), arena, mq2));
  return v;
}

TEST(SvLocalCallsTest, InversionWrittenOrFiledByMappingQuality) {
  struct Case {
    std::uint32_t mq1, mq2;
    bool realign;
    int singles, doubles, orientation;
  };
  const Case cases[] = {
      {60, 60, true, 0, 0, 0},  // written
      {4, 60, true, 1, 0, -1},  // first end poor
      {60, 4, true, 1, 0, 1},   // second end poor
      {4, 4, true, 0, 1, 0},    // both poor
      {4, 4, false, 0, 0, 0},   // switch off: written
  };
  std::mt19937 rng(67);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mq1) + " " + std::to_string(c.mq2) + (c.realign ? "" : " off"));
    const std::string ref = randomText(rng, 3000);
    PackedSeqArena arena;
    std::vector<PointMtStruct> recs = plantInversion(ref, 1000, 1800, arena, c.mq1, c.mq2);
    Calls calls;
    // The indexes 0 and 2 name the first record of each pair. The options are, in order, whether
    // the first or the second end may be a lone record, the smallest and largest size, the
    // distance allowed within an end, and the realignment switch.
    ASSERT_TRUE(callInversion(recs, 0, 2, "chr1", "INV", calls.sink,
                              {false, false, 150, 1000000, 20, c.realign}));
    for (const PointMtStruct& r : recs) EXPECT_EQ(r.available, 0);
    // An inversion is expected to leave two used sequences, where a deletion or duplication leaves
    // one. They are recorded even if the call is filed as a candidate and not written.
    ASSERT_EQ(calls.used.size(), 2u);
    EXPECT_EQ(int(calls.singles.size()), c.singles);
    EXPECT_EQ(int(calls.doubles.size()), c.doubles);
    if (!c.singles && !c.doubles) {
      EXPECT_EQ(calls.out.substr(0, 15), "chr1\t1000\t.\t" + ref.substr(999, 1) + "\t<") << calls.out;
      // As with deletions, END is one above the second breakpoint: 1800 gives 1801, and the length
      // is 1801 - 1000 = 801.
      EXPECT_NE(calls.out.find(";SVLEN=801;"), std::string::npos) << calls.out;
      EXPECT_NE(calls.out.find(";END=1801\t"), std::string::npos) << calls.out;
      continue;
    }
    EXPECT_EQ(calls.out, "");
    const SVCandidate& got = c.singles ? calls.singles[0] : calls.doubles[0];
    EXPECT_EQ(got.orientation, c.orientation);
    // Here posA is the poorly mapped end, the one the aligner is to place, which is the reverse of
    // its meaning in deletion and duplication candidates. A poor second end gives 1800 and a poor
    // first end 1000; when both are poor it is the first end.
    EXPECT_EQ(got.posA, c.orientation == 1 ? 1800u : 1000u);
    // All four records count, with 4 reads each.
    EXPECT_EQ(got.support, 16u);
    EXPECT_DOUBLE_EQ(got.mq1, c.mq1);
    EXPECT_DOUBLE_EQ(got.mq4, c.mq2);
    EXPECT_EQ(got.seq2.empty(), c.doubles == 0);
    // The sequence sent to the aligner is the reference around one end.
    if (c.orientation == -1) {
      EXPECT_NE(ref.find(got.seq), std::string::npos);
    }
  }
  // Consumed records take no part in a second call.
  const std::string ref = randomText(rng, 3000);
  PackedSeqArena arena;
  std::vector<PointMtStruct> recs = plantInversion(ref, 1000, 1800, arena, 60, 60);
  Calls calls;
  // With neither end allowed to be a lone record, one consumed record out of the four is enough to
  // refuse the whole inversion.
  markUsed(recs[3], calls.groups);
  EXPECT_FALSE(callInversion(recs, 0, 2, "chr1", "INV", calls.sink, {false, false, 150, 1000000, 20, true}));
}

TEST(SvLocalCallsTest, CandidateListsAndTheirFastq) {
  SvWriterState writer;
  std::string out;
  std::uint64_t counter = 0;
  std::vector<SVCandidate> list(3);
  list[0].contig = "chr1";
  list[0].posA = 500;
  // posB is smaller than posA on purpose: the writer must order the two, giving POS 200, END 501
  // and a length of 301.
  list[0].posB = 200;
  list[0].refBase = 'T';
  list[0].seq = "ACGT";
  list[1] = list[0];
  list[1].posA = 250;  // 51 bases: too short
  list[2] = list[0];
  list[2].contig = "chrUn_x";
  writeCandidateList(list, out, writer, "INV", counter, 150, 1000000);
  // The counter moves only for records that are written, so the entry of 51 bases adds nothing.
  EXPECT_EQ(counter, 2u);
  EXPECT_EQ(out.substr(0, 22), "chr1\t200\t.\tT\t<INV>\t100");
  EXPECT_NE(out.find("SVLEN=301;SOMATIC;CIEND=-100,100;END=501\t"), std::string::npos) << out;

  // Deletion and duplication candidates as callDelDup files them: the kept
  // side first, either way round.
  std::vector<SVCandidate> dd(2);
  dd[0].contig = dd[1].contig = "chr1";
  dd[0].posA = 1000, dd[0].posB = 1500, dd[0].orientation = 1;
  // The positions are swapped but the orientation is -1, so this is the same deletion seen from
  // its other side. Judging the type from posA < posB alone would turn it into a duplication.
  dd[1].posA = 1500, dd[1].posB = 1000, dd[1].orientation = -1;
  out.clear();
  writeDelDupList(dd, out, writer, counter, 150, 1000000);
  const std::vector<std::string> lines = splitLines(out);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& l : lines) {
    EXPECT_EQ(l.substr(0, 10), "chr1\t1000\t");
    EXPECT_NE(l.find("<DEL>"), std::string::npos);
    EXPECT_NE(l.find("END=1501\t"), std::string::npos) << l;
  }

  out.clear();
  // A read name ends in the index of its candidate in the list, which is how an alignment finds
  // its way back. The FASTQ therefore includes the entry that is too short to write, and the third
  // candidate keeps index 2. The bases are repeated as the quality line, which gives it the length
  // FASTQ requires.
  writeCandidateFastq(list, out, kSingleInversionPrefix);
  EXPECT_EQ(out.substr(0, 23), "@IS_chr1_0\nACGT\n+\nACGT\n");
  EXPECT_NE(out.find("@IS_chrUn_x_2\n"), std::string::npos);
  out.clear();
  dd[0].seq = "AA";
  dd[0].seq2 = "CC";
  // One candidate yields two reads with the same index; L carries seq and R carries seq2.
  writeCandidatePairFastq({dd[0]}, out, kDoubleDelDupPrefix);
  EXPECT_EQ(out, "@DD_L_0\nAA\n+\nAA\n@DD_R_0\nCC\n+\nCC\n");
}

TEST(SvLocalCallsTest, RecordFastqAndHitRecords) {
  PackedSeqArena arena;
  std::vector<PointMtStruct> recs;
  recs.push_back(record('R', 1000, std::string(41, 'C'), std::string(60, 'G'), arena));  // clip 41 > 40
  recs.push_back(record('R', 1200, std::string(40, 'C'), std::string(60, 'G'), arena));  // clip 40: not
  recs.push_back(record('L', 1500, std::string(45, 'A'), std::string(60, 'G'), arena, 4));  // MAPQ 4
  recs.push_back(record('L', 1700, std::string(45, 'A'), std::string(60, 'G'), arena));
  for (PointMtStruct& r : recs) {
    r.support *= 2;  // 8, with the same mean MAPQ
    r.mapqSum *= 2;
  }
  // These pointers refer to elements of recs, so nothing may be added to recs from here on.
  std::vector<PointMtStruct*> list;
  for (PointMtStruct& r : recs) list.push_back(&r);
  GroupList groups;
  EvidenceMap evidence;
  std::vector<ReadHit> hits;
  std::string fq;
  writeRecordFastq(list, "chr1", groups, evidence, hits, fq, {});
  // There is one hit for each record, including the two that are not sent to the aligner, so that
  // a read index addresses the record and its hit alike. This is why the names in the FASTQ run
  // from 0 to 3 with a gap.
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(fq, "@RS_chr1_0\n" + std::string(41, 'C') + "\n+\n" + std::string(41, 'C') + "\n" +
                    "@RS_chr1_3\n" + std::string(45, 'A') + "\n+\n" + std::string(45, 'A') + "\n");
  EXPECT_EQ(hits[0].support, 8u);
  // The largest 32-bit integer marks a record without a hit.
  EXPECT_EQ(hits[1].pos, 2147483647);

  // The aligner placed clip 0 at 1500 and clip 3 at 900, both on chr1.
  hits[0].contig = "chr1";
  hits[0].pos = 1500;
  hits[3].contig = "chr1";
  hits[3].pos = 900;
  // The entry for chr9 has no counterpart in the hit map. It must be reported on stderr without
  // stopping the records of chr1.
  std::map<std::string, std::vector<PointMtStruct*>> byContig = {{"chr1", list}, {"chr9", {}}};
  std::map<std::string, std::vector<ReadHit>> hitMap = {{"chr1", hits}};
  std::string out;
  SvWriterState writer;
  std::uint64_t counter = 0;
  std::vector<UsedSequence> used;
  testing::internal::CaptureStderr();
  writeHitRecords(byContig, hitMap, out, writer, counter, groups, used, false, 150, 1000000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to find hit record for chr9\n");
  const std::vector<std::string> lines = splitLines(out);
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_EQ(lines[0].substr(0, 20), "chr1\t1000\t.\tC\t<DEL>\t");  // 'R' at 1000 to 1500
  EXPECT_NE(lines[0].find("END=1500\t"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].substr(0, 19), "chr1\t945\t.\tA\t<DEL>\t");   // 900 + clip 45 to 1500
  EXPECT_EQ(used.size(), 2u);
  EXPECT_EQ(recs[0].available, 0);
  // This record was never placed by the aligner, so it is not consumed and can still take part in
  // other calls.
  EXPECT_EQ(recs[1].available, 1);
}

TEST(SvLocalCallsTest, UsedSequenceKeysMatchBothStrands) {
  PackedSeqArena arena;
  std::mt19937 rng(61);
  const std::string text = randomText(rng, 120);
  // The anchored 70 bases come before the 50 clipped ones on an 'R' record, so the key for the
  // forward strand is the original text with its break at 70. On the other strand the break lies
  // at 120 - 70 = 50.
  PointMtStruct r = record('R', 500, text.substr(70), text.substr(0, 70), arena);
  std::vector<UsedSequence> keys = evidenceKeys(r);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].sequence, text);
  EXPECT_EQ(keys[0].breakOffset, 70u);
  EXPECT_EQ(keys[1].sequence, revCompText(text));
  EXPECT_EQ(keys[1].breakOffset, 50u);
  // A used sequence that holds the read with some bases around it.
  const UsedSequence used{randomText(rng, 10) + text + randomText(rng, 10), 80};
  // The ten extra bases in front move the break from 70 to 80, so the read lines up with the
  // longer sequence at the same breakpoint.
  EXPECT_TRUE(matchesUsedSequence(used, keys[0]));
  EXPECT_FALSE(matchesUsedSequence(used, {randomText(rng, 120), 70}));
}

// TNsv's evidence of the SV fixture, loaded and scanned as the detection
// driver scans each contig for inversions, deletions and duplications.
TEST(SvLocalCallsTest, FixtureDeletionDuplicationAndInversion) {
  const std::string fixture = KESTROVA_SV_FIXTURE;
  TempDir dir("svlocal");
  commandOutput(std::string(KESTROVA_BINARY) + " -t 4 -r " + fixture + "/ref.fa -i " + fixture +
                "/tumor.bam -i " + fixture + "/normal.bam --algo TNsv --tumor_sample TUMOR" +
                " --normal_sample NORMAL " + dir.file("out") + " 2>/dev/null");
  Calls calls;
  PackedSeqArena arena;
  // Evidence lines: CHROM POS and INFO of type, ref (anchored), alt (clip),
  // rct, tmapq and rd.
  for (const std::string& line : splitLines(commandOutput("gzip -dc " + dir.file("out.data.vcf.gz")))) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream f(line);
    std::string contig, pos, skip, info;
    f >> contig >> pos >> skip >> skip >> skip >> skip >> skip >> info;
    std::map<std::string, std::string> kv;
    std::stringstream pairs(info);
    // An INFO flag without '=' becomes a key whose value is the flag itself, because find returns
    // npos and npos + 1 wraps to 0.
    for (std::string item; std::getline(pairs, item, ';');)
      kv[item.substr(0, item.find('='))] = item.substr(item.find('=') + 1);
    PointMtStruct r;
    r.pos = std::uint32_t(std::stoul(pos));
    r.end = r.pos + 1;
    r.side = kv["type"][0];
    r.support = std::uint32_t(std::stoul(kv["rct"]));
    r.mapqSum = std::uint32_t(std::stoul(kv["tmapq"]));
    r.depth = std::uint32_t(std::stoul(kv["rd"]));
    packEvidence(r, kv["alt"], kv["ref"], arena);
    // Records keep the order of the evidence lines. The scans below pair up neighbouring indexes,
    // so they depend on that order.
    calls.evidence[contig].push_back(r);
  }
  ASSERT_FALSE(calls.evidence.empty());
  FAHandle reference(fixture + "/ref.fa");
  // With a reference set, REF comes from it and not from the anchored bases, which the bcftools
  // check at the end relies on.
  calls.sink.reference = &reference;
  // Inversions first, in the driver's three passes, then deletions and duplications.
  const long gap = 20;
  for (auto& [contig, records] : calls.evidence) {
    const std::size_t n = records.size();
    auto invert = [&](std::size_t i, std::size_t j, bool firstAlone, bool secondAlone, long distance) {
      return callInversion(records, i, j, contig, "INV", calls.sink,
                           {firstAlone, secondAlone, 150, 1000000, distance, true});
    };
    // First pass: both ends have a pair of records. The second pair starts at i + 2 so that the
    // ends share no record, and the bounds are written as sums because n is unsigned and n - 3
    // would wrap for short lists.
    for (std::size_t i = 0; n > 3 && i + 3 < n; ++i) {
      if (!adjacentOppositeSideWithin(records, i, calls.groups, gap)) continue;
      for (std::size_t j = i + 2; j + 1 < n; ++j)
        if (adjacentOppositeSideWithin(records, j, calls.groups, gap) && invert(i, j, false, false, gap)) break;
    }
    // Second pass: the first end is a single record left over by the pass before, and the second
    // end is still a pair. The third pass is its mirror image. Both use the tighter distance of
    // 10.
    for (std::size_t i = 0; n > 2 && i + 2 < n; ++i) {
      if (!isAvailable(records[i], calls.groups)) continue;
      for (std::size_t j = i + 1; j + 1 < n; ++j)
        if (adjacentOppositeSide(records, j, calls.groups) && invert(i, j, true, false, 10)) break;
    }
    for (std::size_t i = 0; n > 2 && i + 2 < n; ++i) {
      if (!adjacentOppositeSide(records, i, calls.groups)) continue;
      for (std::size_t j = i + 2; j < n; ++j)
        if (invert(i, j, false, true, 10)) break;
    }
  }
  // Realignment is off for these calls, so all of them reach the text. The inversions above ran
  // with it on, and a poorly mapped one would be filed as a candidate and missing from the output.
  const DelDupOptions options{false, 150, 1000000};
  for (auto& [contig, records] : calls.evidence) {
    const std::size_t n = records.size();
    // Looking ahead finds an 'R' record with an 'L' record after it, the layout of a deletion. The
    // nearest partner is tried first, and the first success ends the search because record i is
    // then consumed.
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (!isAvailable(records[i], calls.groups)) continue;
      for (std::size_t j = i + 1; j < n; ++j)
        if (callDelDup(records[i], records[j], contig, "=", calls.sink, options)) break;
    }
    // Looking back finds an 'L' record before the 'R' record, the layout of a duplication. The
    // inner loop decrements inside its test, so the unsigned j runs from i - 1 down to 0.
    for (std::size_t i = 1; i < n; ++i) {
      if (!isAvailable(records[i], calls.groups)) continue;
      for (std::size_t j = i; j-- > 0;)
        if (callDelDup(records[i], records[j], contig, "=", calls.sink, options)) break;
    }
  }
  // Truth (1-based): the deletion removes 60002..61000, the duplication
  // repeats 160001..161500, the inversion turns 210001..212000.
  struct Truth {
    const char* type;
    long pos, end;
  };
  // The ends in this table are one past the last affected base, 61000 giving 61001, in line with
  // the END the writers produce.
  const Truth truth[] = {{"DEL", 60002, 61001}, {"DUP", 160001, 161501}, {"INV", 210001, 212001}};
  const std::vector<std::string> lines = splitLines(calls.out);
  for (const Truth& t : truth) {
    int found = 0;
    for (const std::string& l : lines) {
      if (l.find(std::string("\t<") + t.type + ">\t") == std::string::npos) continue;
      std::stringstream f(l);
      std::string contig;
      long pos = 0;
      f >> contig >> pos;
      const long end = std::stol(l.substr(l.find(";END=") + 5));
      EXPECT_EQ(contig, "chrA");
      EXPECT_LE(std::labs(pos - t.pos), 10) << l;
      EXPECT_LE(std::labs(end - t.end), 10) << l;
      ++found;
    }
    // Exactly one record per type is required, so an event reported twice fails as surely as a
    // missed one.
    EXPECT_EQ(found, 1) << t.type << "\n" << calls.out;
  }
  // The REF of every record is the reference base at its POS.
  std::string vcf = "##fileformat=VCFv4.1\n##contig=<ID=chrA,length=250000>\n##contig=<ID=chrB,length=150000>\n";
  for (const char* type : {"DEL", "DUP", "INV", "FUS"})
    vcf += std::string("##ALT=<ID=") + type + ",Description=\"" + type + "\">\n";
  vcf += "##INFO=<ID=CIPOS,Number=2,Type=Integer,Description=\"CI\">\n"
         "##INFO=<ID=CIEND,Number=2,Type=Integer,Description=\"CI\">\n"
         "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
         "##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description=\"Imprecise\">\n"
         "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type\">\n"
         "##INFO=<ID=SVLEN,Number=.,Type=Integer,Description=\"Length\">\n"
         "##INFO=<ID=SOMATIC,Number=0,Type=Flag,Description=\"Somatic\">\n"
         "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\n";
  const std::string path = dir.write("calls.vcf", vcf + calls.out);
  // With "-c e" bcftools exits with an error on the first REF that differs from the reference, so
  // the exit status alone settles the check.
  const CommandResult norm =
      runCommand("bcftools norm -c e -f " + fixture + "/ref.fa -o /dev/null " + path + " 2>&1");
  EXPECT_EQ(norm.status, 0) << norm.out;
}

}  // namespace
}  // namespace sv
