// AlignedReadTest.cpp: CIGAR clipping, the move limit, NM and the tags of
// the output record of a realigned read.
#include "algo/realign/AlignedRead.h"

#include <gtest/gtest.h>

#include "algo/realign/RealignTestReads.h"

using namespace realign;
using namespace realigntest;

TEST(AlignedReadTest, ClippingElementsTakenOffAndPutBack) {
  struct Case { const char* cigar; int lead; int trail; const char* unclipped; const char* given; const char* clipped; };
  const Case cases[] = {
      {"5S20M5S", 5, 5, "20M", "10M2D10M", "5S10M2D10M5S"},
      // No soft-clipped bases: hard clips are not put back.
      {"5H30M", 0, 0, "30M", "10M1I19M", "10M1I19M"},
      {"3H2S10M1S", 2, 1, "10M", "4M1D6M", "3H2S4M1D6M1S"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    auto read = makeRead({.cigar = c.cigar});
    AlignedRead a(read.get(), c.lead, c.trail);
    a.setUnclippedCigar();
    EXPECT_EQ(cigarText(a.realignedCigar), c.unclipped);
    a.setClippedCigar(parseCigar(c.given));
    EXPECT_EQ(cigarText(a.realignedCigar), c.clipped);
  }
}

TEST(AlignedReadTest, MoveLimitAndUnchangedCigar) {
  struct Case { const char* cigar; int start; bool accepted; };
  const Case cases[] = {
      {"30M", 1200, false},       // the read's own CIGAR: rejected whatever the start
      {"10M1D20M", 1200, true},   // exactly 200 bases
      {"10M1D20M", 1201, false},  // 201
      {"10M1D20M", 800, true},
      {"10M1D20M", 799, false},
      {"10M1D20M", -1, true},     // unset: takes the read's start
      {"", 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cigar) + " @" + std::to_string(c.start));
    auto read = makeRead({.pos = 1000, .cigar = "30M"});
    AlignedRead a(read.get(), 0, 0);
    a.realignedCigar = parseCigar(c.cigar);
    a.realignedStart = c.start;
    EXPECT_EQ(a.acceptRealignment(200), c.accepted);
    if (c.accepted && c.start < 0) {
      EXPECT_EQ(a.realignedStart, 1000);
    }
  }
}

TEST(AlignedReadTest, MismatchCountOfNewAlignment) {
  // Reference AAAAAAAAAA CCCC ...: read bases all 'A'.
  const std::string ref = "AAAAAAAAAACCCCAAAAAAAAAAAAAAAAAAAA";
  struct Case { const char* cigar; int nm; };
  const Case cases[] = {
      {"2D8M", 0},           // a deletion that opens the CIGAR adds nothing
      {"10M2D", 0},          // nor one that closes it
      {"10M3D10M", 3 + 1},   // inner deletion of 3; the 4th C mismatches
      {"10M4D10M", 4},
      {"10M2I8M", 2 + 4},    // insertion of 2; the four C mismatch after it
      {"2S8M", 0},           // soft-clipped bases are skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    auto read = makeRead({.pos = 100, .cigar = c.cigar});
    AlignedRead a(read.get(), 0, 0);
    a.realignedCigar = parseCigar(c.cigar);
    a.realignedStart = 100;
    a.computeMismatches(ref, 100);
    EXPECT_EQ(a.mismatchCount, c.nm);
  }
}

TEST(AlignedReadTest, OutputRecordTags) {
  std::vector<std::uint8_t> aux = auxZ("MD", "10");
  for (std::uint8_t b : auxC("NM", 1)) aux.push_back(b);
  for (std::uint8_t b : auxZ("XX", "keep")) aux.push_back(b);
  struct Case { int start; int nm; char nmType; bool op; };
  const Case cases[] = {{1005, 300, 'i', true}, {1000, 255, 'C', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nm);
    auto read = makeRead({.pos = 1000, .cigar = "10M", .mapq = 50, .aux = aux});
    AlignedRead a(read.get(), 0, 0);
    a.realignedCigar = parseCigar("4M1D6M");
    a.realignedStart = c.start;
    a.realignedMappingQual = 60;
    a.mismatchCount = c.nm;
    BamRecordPtr b(a.toBam(true));
    EXPECT_EQ(b->pos, c.start);
    EXPECT_EQ(b->mapq, 60);
    EXPECT_EQ(cigarText(b.get()), "4M1D6M");
    EXPECT_EQ(b->bin, bamReg2Bin(c.start, c.start + 11));
    EXPECT_EQ(findAuxTag(b.get(), "MD"), nullptr);
    ASSERT_NE(findAuxTag(b.get(), "OC"), nullptr);
    EXPECT_STREQ(auxToString(findAuxTag(b.get(), "OC")), "10M");
    EXPECT_STREQ(auxToString(findAuxTag(b.get(), "XX")), "keep");
    const std::uint8_t* op = findAuxTag(b.get(), "OP");
    EXPECT_EQ(op != nullptr, c.op);
    if (op) {
      EXPECT_EQ(auxToInt(op), 1001);
    }
    const std::uint8_t* nm = findAuxTag(b.get(), "NM");
    ASSERT_NE(nm, nullptr);
    EXPECT_EQ(static_cast<char>(*nm), c.nmType);
    EXPECT_EQ(auxToInt(nm), c.nm);
    // Tag order: the others, then OC, OP, NM.
    std::vector<std::uint8_t*> fields;
    listAuxTags(b.get(), fields);
    ASSERT_GE(fields.size(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fields.back()), 2), "NM");
  }
  // Without an NM tag none is added.
  auto plain = makeRead({.pos = 1000, .cigar = "10M"});
  AlignedRead a(plain.get(), 0, 0);
  a.realignedCigar = parseCigar("4M1D6M");
  a.realignedStart = 1000;
  a.mismatchCount = 3;
  BamRecordPtr b(a.toBam(true));
  EXPECT_EQ(findAuxTag(b.get(), "NM"), nullptr);
  EXPECT_EQ(findAuxTag(b.get(), "OP"), nullptr);
}
