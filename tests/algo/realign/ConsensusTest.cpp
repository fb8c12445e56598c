// ConsensusTest.cpp: consensus building, the left shift of an indel, read
// scores and placement, and the move of a read onto a consensus.
#include "algo/realign/Consensus.h"

#include <gtest/gtest.h>

#include "algo/realign/AlignedRead.h"
#include "algo/realign/RealignTestReads.h"

using namespace realign;
using namespace realigntest;

TEST(ConsensusTest, KnownIndelConsensus) {
  Consensus del;
  createConsensus("ACGTTTTGCA", 0, 2, 3, "G", del);
  EXPECT_EQ(del.bases, "ACGTTGCA");
  EXPECT_EQ(cigarText(del.cigar), "3M2D5M");
  Consensus ins;
  createConsensus("AAAAACCCCC", 100, 104, 1, "AGG", ins);
  EXPECT_EQ(ins.bases, "AAAAAGGCCCCC");
  EXPECT_EQ(cigarText(ins.cigar), "5M2I5M");
  EXPECT_THROW(createConsensus("AAAA", 0, 1, 1, "C", ins), std::runtime_error);
}

TEST(ConsensusTest, ConsensusFromReadIndel) {
  // A read with its own 2-base deletion after 3 bases, placed at window 1.
  auto read = makeRead({.pos = 101, .cigar = "3M2D4M", .seq = "CGTTGCA"});
  AlignedRead a(read.get(), 0, 0);
  a.setUnclippedCigar();
  Consensus c;
  ASSERT_TRUE(consensusFromRead("ACGTTTTGCA", 100, a, c));
  EXPECT_EQ(c.refOffset, 1);
  EXPECT_EQ(c.bases, "ACGTTGCA");
  // Two indels give none.
  auto two = makeRead({.pos = 101, .cigar = "2M1D2M1D2M"});
  AlignedRead b(two.get(), 0, 0);
  b.setUnclippedCigar();
  EXPECT_FALSE(consensusFromRead("ACGTTTTGCA", 100, b, c));
}

TEST(ConsensusTest, ShiftIndelLeft) {
  struct Case { const char* cigar; const char* ref; const char* seq; const char* shifted; };
  const Case cases[] = {
      // The deletion of two T moves left until the C stops it.
      {"5M2D3M", "ACTTTTTGCA", "", "2M2D6M"},
      // An inserted TT moves while read and reference repeat the bases ...
      {"5M2I2M", "AGGTTCA", "AGGTTTTCA", "3M2I4M"},
      // ... and stops where the reference differs.
      {"5M2I2M", "AGGATCA", "AGGTTTTCA", "4M2I3M"},
      // Two indels, or a clip before the indel: unchanged.
      {"2M1D2M1D2M", "ACTTTTTGCA", "", "2M1D2M1D2M"},
      {"2S3M2D3M", "ACTTTTTGCA", "", "2S3M2D3M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    EXPECT_EQ(cigarText(shiftIndelLeft(parseCigar(c.cigar), c.ref, c.seq, 0, 0)), c.shifted);
  }
}

TEST(ConsensusTest, MismatchSums) {
  // Bases hanging past the consensus end cost 99 each.
  auto hang = makeRead({.pos = 8, .cigar = "5M", .seq = "AAAAA"});
  EXPECT_EQ(consensusMismatchSum(*hang, "AAAAAAAAAA", 0, 0, 0, 0), 297);
  // An N or a lower-case base costs nothing here, but does along the own CIGAR.
  auto read = makeRead({.pos = 0, .cigar = "4M", .seq = "ACNT", .qual = 20});
  EXPECT_EQ(consensusMismatchSum(*read, "AcGT", 0, 0, 0, 0), 0);
  EXPECT_EQ(computeAlignedScore(*read, "AcGT", 0), 40);
  // Soft-clipped bases are left out.
  auto clipped = makeRead({.pos = 0, .cigar = "2S4M", .seq = "GGAAAA"});
  EXPECT_EQ(consensusMismatchSum(*clipped, "AAAA", 0, 2, 0, 0), 0);
  // Long reads go 16 bases at a time: mismatches on both sides of each block
  // edge and in the tail count, an N or lower-case base in a block does not.
  std::string seq(45, 'A'), bases(60, 'A');
  for (int at : {0, 15, 16, 31, 32, 44}) seq[static_cast<std::size_t>(at)] = 'C';
  seq[20] = 'N';
  seq[25] = 'G';
  bases[5 + 25] = 'g';
  auto longRead = makeRead({.pos = 5, .cigar = "45M", .seq = seq, .qual = 20});
  EXPECT_EQ(consensusMismatchSum(*longRead, bases, 0, 0, 0, 0), 120);
  // Past the limit the sum is only known to exceed it.
  EXPECT_GT(consensusMismatchSum(*longRead, bases, 0, 0, 0, 0, 50), 50);
}

TEST(ConsensusTest, PlaceReadFindsBestOffset) {
  Consensus c;
  createConsensus("ACGTTTTGCA", 0, 2, 3, "G", c);  // ACGTTGCA
  auto read = makeRead({.pos = 0, .cigar = "5M", .seq = "TTGCA"});
  AlignedRead a(read.get(), 0, 0);
  Placement p = placeRead(a, c, 0);
  EXPECT_EQ(p.offset, 3);
  EXPECT_EQ(p.score, 0);
  // A perfect own placement stays.
  auto own = makeRead({.pos = 0, .cigar = "5M", .seq = "ACGTT"});
  AlignedRead b(own.get(), 0, 0);
  p = placeRead(b, c, 0);
  EXPECT_EQ(p.offset, 0);
}

TEST(ConsensusTest, ApplyConsensusPlacesReads) {
  Consensus ins;
  createConsensus("AAAAACCCCC", 100, 104, 1, "AGG", ins);  // 5M2I5M
  Consensus del;
  createConsensus("ACGTTTTGCA", 100, 102, 3, "G", del);  // 3M2D5M
  struct Case { const Consensus* c; int length; int offset; int start; const char* cigar; };
  const Case cases[] = {
      {&ins, 4, 0, 100, ""},        // wholly before the insertion: keeps its alignment
      {&ins, 6, 2, 102, "3M2I1M"},  // across the insertion
      {&ins, 6, 6, 105, "1I5M"},    // starts inside it: the rest of the insertion first
      {&del, 5, 1, 101, "2M2D3M"},
      {&del, 5, 4, -1, ""},         // after the deletion: keeps its alignment
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + c.cigar);
    auto read = makeRead({.pos = 100, .cigar = std::to_string(c.length) + "M"});
    AlignedRead a(read.get(), 0, 0);
    ASSERT_TRUE(applyConsensus(*c.c, 100, a, c.offset));
    EXPECT_EQ(a.realignedStart, c.start);
    EXPECT_EQ(cigarText(a.realignedCigar), c.cigar);
  }
  Consensus bad;
  bad.cigar = parseCigar("2D8M");
  auto read = makeRead({.pos = 100, .cigar = "5M"});
  AlignedRead a(read.get(), 0, 0);
  EXPECT_FALSE(applyConsensus(bad, 100, a, 0));
}
