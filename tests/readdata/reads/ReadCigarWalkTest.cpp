// ReadCigarWalkTest.cpp: CIGAR blocks inside reference windows, the window's
// query interval, CIGAR text and soft-clip quality counts.
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/Read.h"

#include "readdata/bam/BamTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace bamtest;

namespace {

// One block as the walk reports it, with half-open reference and query ranges. An insertion or
// soft clip has an empty reference range and a deletion an empty query range. prevType and
// nextType are 0 where the alignment has no neighbour, hard clips included.
struct Block {
  uint32_t type;
  Locus refStart, refEnd;
  int queryStart, queryEnd;
  uint32_t prevType, nextType;
  bool operator==(const Block&) const = default;
};

// Collects the blocks of a read at `pos` that meet [s, e) and whose type is in `mask`. The bases
// are filler: only their number matters, and it must match what the CIGAR reads.
std::vector<Block> walk(const std::string& cigar, Locus pos, Locus s, Locus e, uint32_t mask) {
  auto parsed = parseCigar(cigar);
  auto b = makeRecord("r", static_cast<int>(pos), cigar,
                      std::string(static_cast<std::size_t>(cigarQueryLength(parsed.data(), static_cast<int>(parsed.size()))), 'A'));
  BAMRead r(b.get(), nullptr, false, 0);
  CigarBlockIter it;
  r.beginBlocks(it, s, e, mask);
  std::vector<Block> out;
  // nextBlock refills the same iterator, so each block's fields are copied out before the next
  // call.
  while (r.nextBlock(it))
    out.push_back({it.type, it.refStart, it.refEnd, it.queryStart, it.queryEnd, it.prevType, it.nextType});
  return out;
}

}  // namespace

TEST(ReadCigarWalkTest, BlocksClippedToWindow) {
  using B = Block;
  const uint32_t S = Read::SNP, I = Read::INS, D = Read::DEL, C = Read::SOFTCLIP;
  struct Case { const char* cigar; Locus s, e; uint32_t mask; std::vector<Block> want; };
  // Reads start at 100. When the window cuts a match, the neighbour on the cut side is the match
  // itself: 5S10M from 101 skips five clipped bases and one matched base, so it starts at query 6
  // with prevType S.
  const Case cases[] = {
      {"5S10M", 100, 200, 0x11, {B{C, 100, 100, 0, 5, 0, S}, B{S, 100, 110, 5, 15, C, 0}}},
      {"5S10M", 101, 200, 0x11, {B{S, 101, 110, 6, 15, S, 0}}},
      {"10M2I10M", 110, 200, 7, {B{I, 110, 110, 10, 12, S, S}, B{S, 110, 120, 12, 22, I, 0}}},
      {"10M5D10M", 0, 107, 5, {B{S, 100, 107, 0, 7, 0, S}}},
      {"10M5D10M", 110, 200, 5, {B{D, 110, 115, 10, 10, S, S}, B{S, 115, 125, 10, 20, D, 0}}},
      {"10M5D10M", 0, 110, 5, {B{S, 100, 110, 0, 10, 0, D}}},  // deletion at winEnd never reported
      {"2H3M4N3M", 0, 200, 0x80000001u, {B{S, 100, 103, 0, 3, 0, Read::OTHER},
                                         B{Read::OTHER, 103, 107, 3, 3, S, S}, B{S, 107, 110, 3, 6, Read::OTHER, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cigar) + " [" + std::to_string(c.s) + "," + std::to_string(c.e) + ")");
    auto got = walk(c.cigar, 100, c.s, c.e, c.mask);
    // A fatal check, since the loop below indexes `want` by the size of `got`.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].type, c.want[i].type);
      EXPECT_EQ(got[i].refStart, c.want[i].refStart);
      EXPECT_EQ(got[i].refEnd, c.want[i].refEnd);
      EXPECT_EQ(got[i].queryStart, c.want[i].queryStart);
      EXPECT_EQ(got[i].queryEnd, c.want[i].queryEnd);
      EXPECT_EQ(got[i].prevType, c.want[i].prevType);
      EXPECT_EQ(got[i].nextType, c.want[i].nextType);
    }
  }
}

// An insertion at the window start is left out, one at the window end is kept: for 10M2I10M, [110,
// 120) gives 12-22 but [100, 110) gives 0-12. A window edge inside a deletion moves to the nearest
// base within the window.
TEST(ReadCigarWalkTest, WindowToQueryInterval) {
  struct Case { const char* cigar; Locus s, e; bool hit; int f, g; };
  const Case cases[] = {
      {"10M2I10M", 110, 120, true, 12, 22}, {"10M2I10M", 100, 110, true, 0, 12},
      {"10M5D10M", 112, 130, true, 10, 20}, {"10M5D10M", 50, 112, true, 0, 10},
      {"3S10M4S", 0, 1000, true, 3, 17},     {"10M", 0, 100, false, -1, -1},
      {"10M", 110, 200, false, -1, -1},      {"10M", 105, 106, true, 5, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cigar);
    auto parsed = parseCigar(c.cigar);
    auto b = makeRecord("r", 100, c.cigar,
                        std::string(static_cast<std::size_t>(cigarQueryLength(parsed.data(), static_cast<int>(parsed.size()))), 'A'));
    BAMRead r(b.get(), nullptr, false, 0);
    // Starting at -1 lets the rows without a hit pass only if no other value is written.
    int f = -1, g = -1;
    EXPECT_EQ(r.getAlignment(c.s, c.e, f, g), c.hit);
    EXPECT_EQ(f, c.f);
    EXPECT_EQ(g, c.g);
  }
}

TEST(ReadCigarWalkTest, CigarTextAndClippedQualities) {
  // Each element packs its length above a four-bit operation code: 0 is M, 1 is I, 4 is S.
  std::vector<uint32_t> ops{10u << 4 | 0, 2u << 4 | 1, 5u << 4 | 4};
  EXPECT_EQ(cigarToString(3, ops.data()), "10M2I5S");
  EXPECT_EQ(cigarToString(0, nullptr), "");
  // The hard clip has no bases, so the qualities split as 40 10 40 | 30 30 | 20 35. Only the
  // soft-clipped ones count towards the threshold of 30: two leading, one trailing.
  auto b = makeRecord("r", 0, "1H3S2M2S", "ACGTAAA", 0, {}, {40, 10, 40, 30, 30, 20, 35});
  BAMRead r(b.get(), nullptr, false, 0);
  EXPECT_EQ(r.cigarString(), "1H3S2M2S");
  int lead = 0, trail = 0;
  r.countClippedHighQualBases(lead, trail, 30);
  EXPECT_EQ(lead, 2);
  EXPECT_EQ(trail, 1);
  // With no match to divide it, the single clip counts as both leading and trailing.
  auto clipsOnly = makeRecord("r", 0, "4S", "ACGT", 0, {}, {40, 40, 1, 40});
  BAMRead c(clipsOnly.get(), nullptr, false, 0);
  // `lead` and `trail` still hold 2 and 1, so getting 3 also shows that the call overwrites them
  // instead of adding.
  c.countClippedHighQualBases(lead, trail, 30);
  EXPECT_EQ(lead, 3);
  EXPECT_EQ(trail, 3);
}
