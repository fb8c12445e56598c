// PointMtStructTest.cpp: breakpoint records: packing in both sides, the arena's block rule,
// availability through groups, support, the contig index, the neighbour test
// and the synthesis-mode merge.
#include "algo/sv/detect/PointMtStruct.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/sv/detect/PackedMatch.h"
#include "readdata/ref/Contig.h"

namespace sv {
namespace {

// The record's bases are read from words the arena allocates, so the arena passed in must outlive
// the returned record. The tests declare it first.
PointMtStruct packed(char side, const std::string& clip, const std::string& anchor,
                     PackedSeqArena& arena) {
  PointMtStruct r;
  r.side = side;
  packEvidence(r, clip, anchor, arena);
  return r;
}

TEST(PointMtStructTest, PackingAndAccessorsPerSide) {
  struct Case {
    char side;
    const char* packedText;  // packed order, clip first
    const char* sequence;
    int offset;
  };
  // From clip AC and anchor GGT.
  const Case cases[] = {
      {'R', "GTACC", "GGTAC", 3},  // reverse complement of anchor + clip
      {'L', "ACGGT", "ACGGT", 2},  // clip + anchor as is
  };
  // Both sides store the clip first, so packed index 0 is the clip's base farthest from the
  // anchor. For 'R' the genome text is GGT + AC = GGTAC, which packs as its reverse complement
  // GTACC. The break offset counts genome bases before the breakpoint: the anchor's 3 for 'R', the
  // clip's 2 for 'L'.
  PackedSeqArena arena;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    PointMtStruct r = packed(c.side, "AC", "GGT", arena);
    EXPECT_EQ(unpackBases(r.bases, 0, 0, 5), c.packedText);
    EXPECT_EQ(evidenceSequence(r), c.sequence);
    EXPECT_EQ(clippedPart(r), "AC");
    EXPECT_EQ(anchoredPart(r), "GGT");
    EXPECT_EQ(breakOffset(r), c.offset);
    EXPECT_EQ(r.clipLen, 2);
    EXPECT_EQ(r.anchorLen, 3);
    // The base at a packed index reads back in genome orientation.
    std::string seq = evidenceSequence(r);
    // Base codes 0 to 3 stand for A, C, G, T. On 'R' the stored G at index 0 comes back
    // complemented as C, the last base of GGTAC; on 'L' index 0 is simply the first base.
    EXPECT_EQ("ACGT"[packedBaseAt(r.bases, 0, c.side)], c.side == 'L' ? seq.front() : seq.back());
  }
}

TEST(PointMtStructTest, LongSequencesCrossWordsAndBitsPastTheEndStayZero) {
  std::mt19937 rng(7);
  PackedSeqArena arena;
  // A word holds 32 bases, so the lengths sit on and around the word boundaries.
  for (int n : {1, 31, 32, 33, 64, 65, 150, 400}) {
    for (char side : {'L', 'R'}) {
      SCOPED_TRACE(std::to_string(n) + side);
      std::string text(std::size_t(n), 'A');
      for (char& ch : text) ch = "ACGT"[rng() % 4];
      // With n = 1 the cut is 0, which also covers an empty clip.
      const std::size_t cut = std::size_t(n) / 3;
      PointMtStruct r = packed(side, text.substr(0, cut), text.substr(cut), arena);
      EXPECT_EQ(clippedPart(r), text.substr(0, cut));
      EXPECT_EQ(anchoredPart(r), text.substr(cut));
      const std::size_t words = packedWords(std::size_t(n));
      // Bases fill a word from its low bits, two bits each. For n = 33 the second word holds one
      // base, and shifting it out by 2 must leave 0. Multiples of 32 have no spare bits: the shift
      // would be 0 and the check would see real bases.
      if (n % 32) {
        EXPECT_EQ(r.bases[words - 1] >> (2 * (n % 32)), 0u);
      }
    }
  }
}

TEST(PointMtStructTest, TextLongerThanSixteenBitsIsAnError) {
  PackedSeqArena arena;
  PointMtStruct r;
  EXPECT_THROW(packEvidence(r, std::string(65536, 'A'), "ACGT", arena), std::length_error);
  // 65535 is the largest length that fits in 16 bits. An empty anchor is accepted, and the record
  // can be packed again after the failed attempt.
  EXPECT_NO_THROW(packEvidence(r, std::string(65535, 'A'), "", arena));
  EXPECT_EQ(r.clipLen, 65535);
}

TEST(PackedSeqArenaTest, WordsPerSequenceAndBlockRule) {
  EXPECT_EQ(packedWords(32), 1u);
  EXPECT_EQ(packedWords(33), 2u);
  EXPECT_EQ(packedWords(100), 4u);
  PackedSeqArena arena(8);
  BASE_BIN_TYPE* a = arena.allocate(3);
  EXPECT_EQ(arena.blockCount(), 1u);
  BASE_BIN_TYPE* b = arena.allocate(4);  // 7 < 8: same block
  EXPECT_EQ(b, a + 3);
  arena.allocate(1);  // would exactly fill the block: a new one
  EXPECT_EQ(arena.blockCount(), 2u);
  BASE_BIN_TYPE* big = arena.allocate(20);  // larger than a block
  EXPECT_EQ(arena.blockCount(), 3u);
  big[19] = 1;  // the whole request is usable
  // The oversized block has no room left, and the arena does not go back to the second block
  // although 7 of its 8 words are free.
  arena.allocate(1);
  EXPECT_EQ(arena.blockCount(), 4u);
}

TEST(PointMtStructTest, NeighbourTest) {
  struct Case {
    std::uint32_t pos2;
    char side2;
    std::uint32_t limit;
    bool expected;
  };
  const Case cases[] = {
      {110, 'R', 10, true},    // at the limit
      {111, 'R', 10, false},   // one past
      {101, 'L', 10, false},   // same side
      {150, 'R', 100, true},   // wider limit
      {99, 'R', 10, false},    // out of order: the unsigned difference is huge
  };
  // No groups here, so each record's own flag decides whether it is available.
  GroupList groups;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos2);
    std::vector<PointMtStruct> v(2);
    v[0].pos = 100;
    v[0].side = 'L';
    v[1].pos = c.pos2;
    v[1].side = c.side2;
    EXPECT_EQ(adjacentOppositeSideWithin(v, 0, groups, c.limit), c.expected);
    EXPECT_FALSE(adjacentOppositeSideWithin(v, 1, groups, c.limit));  // no i + 1
  }
  // v[0] keeps its default side, which has to differ from 'R' for the pair to count as opposite.
  std::vector<PointMtStruct> v(2);
  v[0].pos = 100;
  v[1].pos = 105;
  v[1].side = 'R';
  EXPECT_TRUE(adjacentOppositeSide(v, 0, groups));
  // A used neighbour no longer counts, even though position and side still match.
  markUsed(v[1], groups);
  EXPECT_FALSE(adjacentOppositeSide(v, 0, groups));
}

TEST(PointMtStructTest, GroupDecidesAvailabilityAndCountsOnceInSupport) {
  EvidenceMap evidence;
  evidence["chr1"].resize(3);
  evidence["chr2"].resize(1);
  GroupList groups(1);
  // Members are named by contig and index into that contig's records, and a record's group field
  // is an index into the group list. Both directions have to be set by hand here.
  groups[0].members = {{"chr1", 0}, {"chr2", 0}};
  auto& c1 = evidence["chr1"];
  auto& c2 = evidence["chr2"];
  c1[0].support = 5;
  c1[0].group = 0;
  c2[0].support = 7;
  c2[0].group = 0;
  c1[1].support = 3;
  c1[2].support = 100;
  // Two members of the same group, a null entry and an ungrouped record. The group adds 5 + 7 once
  // although both members are listed, the null is skipped, and c1[2] with its 100 is left out
  // because it is not in the set.
  const PointMtStruct* set[] = {&c1[0], &c2[0], nullptr, &c1[1]};
  EXPECT_EQ(supportOf(groups, evidence, set), 5u + 7u + 3u);
  EXPECT_EQ(countEvidence(evidence), 4u);

  c1[0].available = 0;  // a grouped record's own flag does not decide
  EXPECT_TRUE(isAvailable(c1[0], groups));
  // Marking one member uses up the whole group, so c1[0] becomes unavailable too, while the
  // member's own flag stays 1.
  markUsed(c2[0], groups);
  EXPECT_FALSE(isAvailable(c1[0], groups));
  EXPECT_EQ(c2[0].available, 1);
  markUsed(c1[1], groups);
  EXPECT_FALSE(isAvailable(c1[1], groups));
}

TEST(PointMtStructTest, ContigIndexInByteOrderSkipsUnknownContigs) {
  EvidenceMap evidence;
  for (const char* name : {"chr2", "chr10", "chrUn", "chr1"}) evidence[name].resize(1);
  const std::vector<Contig> contigs = {{"chr1", 0, 100}, {"chr2", 0, 100}, {"chr10", 0, 100}};
  ContigIndex ci = buildContigIndex(evidence, contigs);
  ASSERT_EQ(ci.contigs.size(), 3u);
  // Byte order puts chr10 before chr2, unlike the order of the contig list.
  EXPECT_EQ(ci.index.at("chr1"), 0);
  EXPECT_EQ(ci.index.at("chr10"), 1);
  EXPECT_EQ(ci.index.at("chr2"), 2);
  EXPECT_EQ(ci.index.count("chrUn"), 0u);
  // The index points into the caller's contig vector, so that vector must outlive it and not
  // reallocate.
  EXPECT_EQ(ci.contigs[1], &contigs[2]);
}

std::string randomText(std::mt19937& rng, std::size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

// Reads cut from one text: both halves of each merged record join back into
// the union, whether b overlaps forwards or only after reverse complement.
TEST(PointMtStructTest, MergeGivesTheUnionTextOnBothRecords) {
  struct Case {
    char sideA, sideB;
    bool reverseB;
    int offsetB;  // start of b's read within the union
  };
  const Case cases[] = {
      {'L', 'L', false, 20}, {'L', 'R', false, 30}, {'R', 'R', false, 10},
      {'R', 'L', true, 25},  {'L', 'L', true, 5},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.sideA) + c.sideB + (c.reverseB ? " rc" : ""));
    const std::string uni = randomText(rng, 160);
    // a covers [0, 100) with its breakpoint at 60; b covers [offsetB, offsetB + 100)
    // with its breakpoint at union index 70.
    const std::string textA = uni.substr(0, 100);
    std::string textB = uni.substr(std::size_t(c.offsetB), 100);
    // The breakpoint relative to b's own start: offset 20 gives 50.
    int bkB = 70 - c.offsetB;
    if (c.reverseB) {
      textB = revCompText(textB);
      // Reversing a 100-base read turns a cut after k bases into one after 100 - k: offset 25
      // gives 45, then 55.
      bkB = 100 - bkB;
    }
    // bk counts the bases before the breakpoint. The clip lies before it on 'L' and after it on
    // 'R'.
    auto cut = [](char side, const std::string& t, int bk, std::string& clip, std::string& anchor) {
      if (side == 'L') {
        clip = t.substr(0, std::size_t(bk));
        anchor = t.substr(std::size_t(bk));
      } else {
        anchor = t.substr(0, std::size_t(bk));
        clip = t.substr(std::size_t(bk));
      }
    };
    PackedSeqArena arena;
    GroupList groups;
    std::string clip, anchor;
    cut(c.sideA, textA, 60, clip, anchor);
    PointMtStruct a = packed(c.sideA, clip, anchor, arena);
    cut(c.sideB, textB, bkB, clip, anchor);
    PointMtStruct b = packed(c.sideB, clip, anchor, arena);
    ASSERT_TRUE(mergeEvidencePair(a, b, groups, {"chr1", 0}, {"chr1", 1}, arena));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].members.size(), 2u);
    EXPECT_EQ(a.group, 0);
    EXPECT_EQ(b.group, 0);
    // a starts at 0 and b ends at offsetB + 100, so offset 20 gives a union of 120 bases; the rest
    // of the 160 is in neither read.
    const std::string end = uni.substr(0, std::size_t(c.offsetB) + 100);
    EXPECT_EQ(evidenceSequence(a), end);
    // a already begins at the union's start, so bases are added only behind it and its offset
    // stays 60.
    EXPECT_EQ(breakOffset(a), 60);
    // b keeps its own orientation, so a reversed b holds the union as its reverse complement.
    EXPECT_EQ(evidenceSequence(b), c.reverseB ? revCompText(end) : end);
    // Both grouped: never merged again.
    EXPECT_FALSE(mergeEvidencePair(a, b, groups, {"chr1", 0}, {"chr1", 1}, arena));
  }
}

TEST(PointMtStructTest, MergeIntoOwnGroupAddsNoSecondMemberAndUnrelatedNeverMerge) {
  std::mt19937 rng(5);
  const std::string uni = randomText(rng, 150);
  PackedSeqArena arena;
  GroupList groups;
  // The three reads share the breakpoint at 40 and cover [0, 100), [10, 120) and [20, 100) of the
  // text.
  PointMtStruct a = packed('L', uni.substr(0, 40), uni.substr(40, 60), arena);
  PointMtStruct b = packed('L', uni.substr(10, 30), uni.substr(40, 80), arena);
  PointMtStruct c = packed('L', uni.substr(20, 20), uni.substr(40, 60), arena);
  ASSERT_TRUE(mergeEvidencePair(a, b, groups, {"chr1", 0}, {"chr1", 1}, arena));
  // a is already in group 0 but c has no group, so the merge goes ahead and c joins a's group
  // instead of opening a second one.
  ASSERT_TRUE(mergeEvidencePair(a, c, groups, {"chr1", 0}, {"chr1", 2}, arena));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].members.size(), 3u);  // a listed once

  // Independent random texts have no real overlap to join on. A refused merge must leave the group
  // at -1, meaning none, and the group list as it was.
  PointMtStruct d = packed('L', randomText(rng, 40), randomText(rng, 60), arena);
  PointMtStruct e = packed('R', randomText(rng, 40), randomText(rng, 60), arena);
  EXPECT_FALSE(mergeEvidencePair(d, e, groups, {"chr2", 0}, {"chr2", 1}, arena));
  EXPECT_EQ(d.group, -1);
  EXPECT_EQ(groups.size(), 1u);
}

}  // namespace
}  // namespace sv
