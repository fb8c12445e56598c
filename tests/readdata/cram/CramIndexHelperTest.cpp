// CramIndexHelperTest.cpp: the .bai form of a CRAM output as its index
// builder writes it: chunks that cover their slices up to the last one, and
// slices past the .bai's 2^29 range giving up the .bai while the .crai
// keeps every slice.
#include "readdata/cram/CramIndexHelper.h"

#include "readdata/bam/BamIndex.h"
#include "readdata/cram/CramIndex.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

constexpr uint64_t voff(uint64_t container, uint64_t slice) { return container << 16 | slice; }

void writeIndexes(const std::string& cram, int32_t nTargets, const std::vector<CramSliceEntry>& entries) {
  CramIndexHelper helper(cram, nTargets, nullptr);
  for (const CramSliceEntry& e : entries) helper.add(e);
  helper.close();
}

}  // namespace

TEST(CramIndexHelperTest, EveryChunkCoversItsSlicesUpToTheLastOne) {
  using Chunks = std::vector<BamIndex::Chunk>;
  struct Case {
    const char* name;
    std::vector<CramSliceEntry> entries;  // refId, start, span, container, slice offset, size
    int32_t lastRef;                      // the contig of the last placed slice
    uint32_t lastBin;
    Chunks lastChunks;  // the chunks of that bin
    uint64_t seek;      // where our reader starts for the whole of that contig
  };
  const Case cases[] = {
      // The last contig in a container of its own: its one chunk ended
      // where it began.
      {"contig per container",
       {{0, 0, 1000, 100, 10, 400}, {0, 1000, 1000, 100, 410, 400}, {1, 0, 1000, 5000, 10, 400}},
       1, 4681, {{voff(5000, 0), voff(5000, 1)}}, voff(5000, 0)},
      // Two slices of the last container in two bins: the second is last.
      {"two bins in the last container",
       {{0, 0, 1000, 100, 10, 400}, {0, 20000, 1000, 100, 410, 400}},
       0, 4682, {{voff(100, 1), voff(100, 2)}}, voff(100, 0)},
      // Unplaced slices after the placed ones: the last placed chunk ends
      // where they begin, as it always did.
      {"unplaced at the end",
       {{0, 0, 1000, 100, 10, 400}, {-1, 0, 0, 900, 10, 400}},
       0, 4681, {{voff(100, 0), voff(900, 0)}}, voff(100, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("cram_index_helper");
    const std::string cram = dir.file("out.cram");
    writeIndexes(cram, 2, c.entries);
    BamIndex bai(cram);
    bai.load(cram);
    for (int32_t t = 0; t < bai.nRef; ++t)
      for (const auto& [bin, chunks] : bai.bins(t)) {
        if (bin == BamIndex::kPseudoBin) continue;
        for (const BamIndex::Chunk& chunk : chunks) EXPECT_LT(chunk.first, chunk.second) << t << " " << bin;
      }
    const BamIndex::Bins map = bai.bins(c.lastRef);
    ASSERT_TRUE(map.contains(c.lastBin));
    const auto last = map.chunks(c.lastBin);
    EXPECT_EQ(std::vector<BamIndex::Chunk>(last.begin(), last.end()), c.lastChunks);
    // The contig ends where its last chunk does.
    EXPECT_EQ(bai.contigSpan(c.lastRef).second, c.lastChunks.back().second);

    // Our reader seeks to chunk beginnings, which stay where they were.
    std::filesystem::remove(cram + ".crai");
    CramIndex index(cram, CraiBounds{cram, 2, 0, -1}, nullptr);
    ASSERT_NE(index.baiIndex, nullptr);
    CramIndex::IndexQueryResult r;
    ASSERT_EQ(index.query(c.lastRef, 0, 1u << 29, &r), 0);
    ASSERT_FALSE(r.chunks.empty());
    EXPECT_EQ(r.chunks.front().first, c.seek);
  }
}

TEST(CramIndexHelperTest, SlicePastTheBaiRangeGivesUpTheBaiAndKeepsTheCrai) {
  constexpr int32_t k29 = 1 << 29;
  struct Case {
    const char* name;
    std::vector<CramSliceEntry> entries;
    bool bai;  // whether a .bai is written
  };
  const Case cases[] = {
      {"ends at 2^29", {{0, k29 - 1000, 1000, 100, 10, 400}}, true},
      {"crosses 2^29", {{0, k29 - 500, 1000, 100, 10, 400}}, false},
      // Beyond 2^29 the bin formula gives a number of the wrong level (4704)
      // rather than one out of range.
      {"past 2^29", {{0, 540000000, 3800, 100, 10, 400}}, false},
      {"past 2^29 between placeable contigs",
       {{0, 1000, 1000, 100, 10, 400}, {1, 540000000, 3800, 600, 10, 400}, {2, 100, 100, 1100, 10, 400}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("cram_index_helper");
    const std::string cram = dir.file("out.cram");
    testing::internal::CaptureStderr();
    writeIndexes(cram, 3, c.entries);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::filesystem::exists(cram + ".bai"), c.bai);
    EXPECT_EQ(err.find("Skip generating " + cram + ".bai") != std::string::npos, !c.bai) << err;
    std::string crai;
    for (const CramSliceEntry& e : c.entries)
      crai += std::to_string(e.refId) + "\t" + std::to_string(e.start + 1) + "\t" + std::to_string(e.span) + "\t" +
              std::to_string(e.containerOffset) + "\t" + std::to_string(e.sliceOffset) + "\t" +
              std::to_string(e.sliceSize) + "\n";
    EXPECT_SAME_TEXT(commandOutput("zcat '" + cram + ".crai'"), crai);
  }
}
