// ReadEdgesTest.cpp: a read whose deletion at an edge the read cache reads as
// a skip (N) has, past the skip, the edges of the same read without it: its
// first and last match, and the element beside them in a block walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/Read.h"
#include "readdata/record/BamRecord.h"

namespace {

// A read of `cigar` (SAM text) at `pos`; the CIGAR lives in `ops`.
Read readOf(std::uint32_t pos, const std::string& cigar, std::vector<std::uint32_t>& ops) {
  ops = bamtest::parseCigar(cigar);
  std::uint32_t refLen = 0;
  for (std::uint32_t op : ops)
    if (cigarConsumesRef(op)) refLen += op >> 4;
  Read r;
  r.pos = pos;
  r.end = pos + refLen;
  r.cigar = ops.data();
  r.cigarLen = static_cast<std::int32_t>(ops.size());
  return r;
}

// The types beside the first and the last match block of a walk of `r`:
// as the walk gives them (raw) or past edge skips.
struct Beside {
  std::uint32_t before = 0, after = 0, rawBefore = 0, rawAfter = 0;
};

Beside beside(const Read& r) {
  Beside b;
  bool first = true;
  CigarBlockIter it;
  r.beginBlocks(it, r.pos, r.end, Read::SNP | Read::INS | Read::DEL);
  while (r.nextBlock(it)) {
    if (it.type != Read::SNP) continue;
    if (first) {
      b.before = r.typeBefore(it);
      b.rawBefore = it.prevType;
      first = false;
    }
    b.after = r.typeAfter(it);
    b.rawAfter = it.nextType;
  }
  return b;
}

TEST(ReadEdgesTest, EdgeSkipsAreSeenPastInnerOnesAreNot) {
  struct Case {
    const char* reading;  // as the read cache gives a deletion at an edge
    std::uint32_t pos;
    const char* plain;  // the same alignment without the deletion
    std::uint32_t plainPos;
  };
  const Case cases[] = {
      {"5S5N90M", 100, "5S90M", 105},      {"3I5N92M", 100, "3I92M", 105}, {"5H5N95M", 100, "5H95M", 105},
      {"5N95M", 100, "95M", 105},          {"90M4N6S", 100, "90M6S", 100}, {"90M4N5H", 100, "90M5H", 100},
      {"90M4N", 100, "90M", 100},          {"5S5N40M2D50M4N6S", 100, "5S40M2D50M6S", 105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reading);
    std::vector<std::uint32_t> ops, plainOps;
    const Read r = readOf(c.pos, c.reading, ops), p = readOf(c.plainPos, c.plain, plainOps);
    EXPECT_EQ(r.alignedStart(), p.pos);
    EXPECT_EQ(r.alignedEnd(), p.end);
    const Beside got = beside(r), want = beside(p);
    EXPECT_EQ(got.before, want.rawBefore);
    EXPECT_EQ(got.after, want.rawAfter);
    // A read spelled without edge skips is walked as it is.
    EXPECT_EQ(want.before, want.rawBefore);
    EXPECT_EQ(want.after, want.rawAfter);
  }
  // A skip inside the alignment (an N of a DNA read) is no edge: beside it
  // stands the skip.
  std::vector<std::uint32_t> ops;
  const Read r = readOf(100, "5S30M200N70M", ops);
  EXPECT_EQ(r.alignedStart(), 100u);
  EXPECT_EQ(r.alignedEnd(), 400u);
  CigarBlockIter it;
  r.beginBlocks(it, r.pos, r.end, Read::SNP);
  ASSERT_TRUE(r.nextBlock(it));
  EXPECT_EQ(r.typeBefore(it), static_cast<std::uint32_t>(Read::SOFTCLIP));
  EXPECT_EQ(r.typeAfter(it), static_cast<std::uint32_t>(Read::OTHER));
  ASSERT_TRUE(r.nextBlock(it));
  EXPECT_EQ(r.typeBefore(it), static_cast<std::uint32_t>(Read::OTHER));
  EXPECT_EQ(r.typeAfter(it), 0u);
}

}  // namespace
