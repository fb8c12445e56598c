// GQBlockTest.cpp: the "#FGQB" line both ways, the reference-block record,
// reading a block back from a record, and the rules that join blocks.
#include "readdata/vcf/GQBlock.h"

#include <gtest/gtest.h>

#include <limits>

#include "readdata/vcf/VCFRecord.h"
#include "readdata/vcf/VcfTestUtil.h"

using vcftest::markAfter;
using vcftest::StringStream;

namespace {

GQBlock openBlock(std::int32_t low, std::int32_t high, std::int32_t start,
                  std::vector<std::int32_t> gqs, std::vector<std::int32_t> dps,
                  std::string bases, std::vector<std::int32_t> minPL) {
  GQBlock b;
  b.gqLow = low;
  b.gqHigh = high;
  b.start = start;
  b.end = start + static_cast<std::int32_t>(gqs.size());
  b.GQs = std::move(gqs);
  b.DPs = std::move(dps);
  b.refBases.assign(bases.begin(), bases.end());
  b.minPL = std::move(minPL);
  return b;
}

// A block over [start, end) of band `low` with per-position values i.
GQBlock span(std::int32_t low, std::int32_t start, std::int32_t end) {
  GQBlock b;
  b.gqLow = low;
  b.gqHigh = low + 10;
  b.start = start;
  b.end = end;
  for (std::int32_t p = start; p < end; ++p) {
    b.GQs.push_back(low + p % 5);
    b.DPs.push_back(p);
    b.refBases.push_back("ACGT"[p % 4]);
  }
  b.minPL = {0, low, 2 * low};
  return b;
}

std::string lineOf(const GQBlock& b, const char* contig) {
  StringStream out("", true);
  EXPECT_TRUE(b.writeLine(&out, contig));
  return out.text;
}

void expectSame(const GQBlock& a, const GQBlock& b) {
  EXPECT_EQ(a.gqLow, b.gqLow);
  EXPECT_EQ(a.gqHigh, b.gqHigh);
  EXPECT_EQ(a.start, b.start);
  EXPECT_EQ(a.end, b.end);
  EXPECT_EQ(a.minPL, b.minPL);
  EXPECT_EQ(a.GQs, b.GQs);
  EXPECT_EQ(a.DPs, b.DPs);
  EXPECT_EQ(a.refBases, b.refBases);
}

}  // namespace

TEST(GQBlockTest, LineRoundTrip) {
  GQBlock block = openBlock(20, 30, 9, {22, 22, 22, 22}, {5, 5, 5, 7}, "ACCC", {0, 30, 45});
  GQBlock markBlock = markAfter(95, 105, 'G');
  GQBlock empty;
  empty.clear(17);
  struct Case {
    const GQBlock* block;
    const char* line;
  };
  const Case cases[] = {
      {&block, "#FGQB\t4\t20\t30\t1\t10\tAC2\t5x3+7\t22x4\t0,30,45\n"},
      {&markBlock, "#FGQB\t-10\t-1\t-1\t1\t106\tG\t\t\t\n"},
      {&empty, "#FGQB\t0\t-1\t-1\t1\t18\t\t\t\t\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = lineOf(*c.block, "1");
    EXPECT_EQ(line, c.line);
    StringStream in(line + "1\t5\t.\tA\n");
    GQBlock back;
    std::string contig;
    ASSERT_TRUE(back.readLine(&in, contig));
    EXPECT_EQ(contig, "1");
    expectSame(back, *c.block);
    EXPECT_EQ(in.text.substr(in.pos), "1\t5\t.\tA\n");
  }
}

TEST(GQBlockTest, ReadingOtherLinesAndMalformedOnes) {
  // Not a block line: left unread, the block emptied at its end.
  StringStream data("chr1\t5\t.\tA\t.\t.\t.\t.\n");
  GQBlock b = span(10, 3, 8);
  std::string contig = "x";
  ASSERT_TRUE(b.readLine(&data, contig));
  EXPECT_TRUE(contig.empty());
  EXPECT_EQ(b.start, 8);
  EXPECT_TRUE(b.isEmpty());
  EXPECT_EQ(data.pos, 0u);
  StringStream end("");
  EXPECT_TRUE(b.readLine(&end, contig));

  for (const char* bad : {
           "#FGQB\tx\t20\t30\t1\t10\tA\t5\t22\t0\n",      // length not a number
           "#FGQB\t2\t20\t30\t1\t10\tA\t5x2\t22x2\t0\n",  // too few bases
           "#FGQB\t2\t20\t30\t1\t10\tAA\t5x3\t22x2\t0\n", // too many depths
           "#FGQB\t2\t20\t30\t1\t10\tAA\t5\t22x2\t0\n",   // too few depths
           "#FGQB\t2\t20\t30\t1\t10\tAA\t5x2\t22x2\t0,\n",
           "#FGQB\t2\t20\t30\t1\t10\tAA\t5x2\t22x2\t0",    // no newline
           "#FGQB\t2\t20\t30\t1\t0\tAA\t5x2\t22x2\t0\n",  // position 0
           "#FGQB\t2\t20\t30\t1",
       }) {
    StringStream in(bad);
    GQBlock target;
    EXPECT_FALSE(target.readLine(&in, contig)) << bad;
  }
}

TEST(GQBlockTest, RecordOfABlock) {
  GQBlock b = openBlock(20, 30, 9, {30, 31, 30, 35}, {5, 9, 7, 3}, "ACCC", {0, 30, 45});
  VCFRecord r(b, "chr2", "S");
  StringStream out("", true);
  r.write(&out, {"S"});
  EXPECT_EQ(out.text, "chr2\t10\t.\tA\t<NON_REF>\t.\t.\tEND=13\tGT:DP:GQ:MIN_DP:PL\t0/0:7:30:3:0,30,45\n");
  EXPECT_EQ(r.pos, 9);
  EXPECT_EQ(r.end, 13);

  struct Case {
    std::vector<std::int32_t> pl;
    const char* gt;
    const char* gq;
  };
  const Case cases[] = {
      {{0, 30}, "0", "30"}, {{0, 200, 300}, "0/0", "99"}, {{5, 5, 9}, "0/0", "0"},
      {{7}, "", "99"},      {{}, "", "0"},
  };
  for (const Case& c : cases) {
    b.minPL = c.pl;
    VCFRecord x(b, "c", "S");
    EXPECT_EQ(x.getFormat("S", "GT")[0], c.gt);
    EXPECT_EQ(x.getFormat("S", "GQ")[0], c.gq);
  }
}

TEST(GQBlockTest, BlockWrittenDirectlyAsItsRecordWrites) {
  // writeBlock skips the record; every shape must still give its bytes.
  const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* what;
    GQBlock block;
    std::string contig;
    std::vector<std::string> samples;
  };
  const Case cases[] = {
      {"diploid", openBlock(20, 30, 9, {30, 31, 30, 35}, {5, 9, 7, 3}, "ACCC", {0, 30, 45}), "chr2", {"S"}},
      {"even depth count: upper median", openBlock(0, 1, 0, {0, 0}, {8, 2}, "gt", {0, 0, 0}), "c", {"S"}},
      {"one position", openBlock(0, 1, 41, {60}, {1}, "N", {0, 60, 900}), "c", {"S"}},
      {"haploid", openBlock(0, 1, 5, {0, 0, 0}, {4, 4, 0}, "TTT", {0, 30}), "c", {"S"}},
      {"triploid, best PL not first", openBlock(0, 1, 5, {0}, {2}, "c", {3, 0, 9, 12}), "c", {"S"}},
      {"GQ capped", openBlock(99, kMax, 7, {99}, {30}, "G", {0, 200, 300}), "c", {"S"}},
      {"extreme values", openBlock(0, 1, kMax - 2, {0}, {kMin}, ".", {kMin, kMax, 0}), "c", {"S"}},
      {"no known base", openBlock(0, 1, 5, {0}, {2}, "", {0, 3, 6}), "c", {"S"}},
      {"one PL", openBlock(0, 1, 5, {0}, {2}, "A", {7}), "c", {"S"}},
      {"no PL", openBlock(0, 1, 5, {0}, {2}, "A", {}), "c", {"S"}},
      {"no depths", openBlock(0, 1, 5, {}, {}, "A", {0, 3, 6}), "c", {"S"}},
      {"two samples", openBlock(0, 1, 5, {0}, {2}, "A", {0, 3, 6}), "c", {"S", "T"}},
      {"no sample", openBlock(0, 1, 5, {0}, {2}, "A", {0, 3, 6}), "c", {}},
      {"no contig", openBlock(0, 1, 5, {0}, {2}, "A", {0, 3, 6}), "", {"S"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StringStream viaRecord("", true), direct("", true);
    VCFRecord(c.block, c.contig, c.samples.empty() ? std::string() : c.samples[0]).write(&viaRecord, c.samples);
    VCFRecord::writeBlock(&direct, c.block, c.contig, c.samples);
    EXPECT_EQ(direct.text, viaRecord.text);
  }
}

TEST(GQBlockTest, BlockFromARecord) {
  GQBlock b;
  b.start = 100;
  b.end = 104;
  ASSERT_TRUE(parseGQBlock(b, "GT:DP:GQ:MIN_DP:PL", "0/0:7:30:3:0,30,45"));
  expectSame(b, openBlock(30, 30, 100, {30, 30, 30, 30}, {7, 7, 7, 7}, "....", {0, 30, 45}));
  GQBlock c;
  c.start = 0;
  c.end = 2;
  EXPECT_FALSE(parseGQBlock(c, "GT:DP:GQ", "0/0:7"));     // field counts differ
  EXPECT_FALSE(parseGQBlock(c, "GT:DP", "0/0:7"));        // no GQ
  EXPECT_TRUE(parseGQBlock(c, "GT:DP:GQ", "0/0:x:."));    // unreadable values read 0
  EXPECT_EQ(c.DPs, (std::vector<std::int32_t>{0, 0}));
}

TEST(GQBlockTest, JoiningNeighbours) {
  // Same band, touching: one block over both, minPL the element-wise minimum.
  GQBlock b1 = span(20, 100, 200), b2 = span(20, 200, 260);
  b2.minPL = {0, 10, 90};
  GQBlock joined = span(20, 100, 260);
  joined.minPL = {0, 10, 40};
  mergeGQBlock(b1, b2);
  expectSame(b2, joined);
  EXPECT_TRUE(b1.isEmpty());
  EXPECT_EQ(b1.start, 260);

  // Another band overlapping: the later block is trimmed to start at 200.
  b1 = span(20, 100, 200);
  b2 = span(30, 150, 260);
  mergeGQBlock(b1, b2);
  expectSame(b1, span(20, 100, 200));
  expectSame(b2, span(30, 200, 260));

  // The later block ends inside the earlier one: the earlier is cut there
  // and stays pending.
  b1 = span(20, 100, 200);
  b2 = span(30, 100, 150);
  mergeGQBlock(b1, b2);
  expectSame(b2, span(20, 100, 150));
  EXPECT_TRUE(b1.isEmpty());

  // A gap: nothing.
  b1 = span(20, 100, 200);
  b2 = span(20, 201, 260);
  mergeGQBlock(b1, b2);
  expectSame(b1, span(20, 100, 200));
  expectSame(b2, span(20, 201, 260));

  // A mark left by a deletion over [95, 105) trims a block of [100, 120).
  b1 = markAfter(95, 105, 'G');
  b2 = span(20, 100, 120);
  mergeGQBlock(b1, b2);
  expectSame(b2, span(20, 105, 120));
  // A block inside the deleted span is replaced by the mark.
  b1 = markAfter(95, 105, 'G');
  b2 = span(20, 96, 104);
  mergeGQBlock(b1, b2);
  expectSame(b2, markAfter(95, 105, 'G'));
  // A mark after the pending block cuts it where the record starts.
  b1 = span(20, 100, 200);
  b2 = markAfter(150, 180, 'T');
  mergeGQBlock(b1, b2);
  expectSame(b1, span(20, 100, 150));
  expectSame(b2, markAfter(150, 180, 'T'));
  // An empty block trims a later one that starts before it.
  b1.clear(110);
  b2 = span(20, 100, 120);
  mergeGQBlock(b1, b2);
  expectSame(b2, span(20, 110, 120));
  // Two marks: the later one stays, an earlier one is replaced.
  b1 = markAfter(10, 20, 'A');
  b2 = markAfter(15, 30, 'C');
  mergeGQBlock(b1, b2);
  expectSame(b2, markAfter(15, 30, 'C'));
  b1 = markAfter(10, 40, 'A');
  b2 = markAfter(15, 30, 'C');
  mergeGQBlock(b1, b2);
  expectSame(b2, markAfter(10, 40, 'A'));

  b1 = span(20, 100, 200);
  b2 = span(20, 150, 260);
  b2.minPL = {0, 1};
  EXPECT_THROW(mergeGQBlock(b1, b2), std::runtime_error);
}
