// BamIndexHelperTest.cpp: the index builder: bins, chunks, linear windows and
// pseudo-bins of added records; compaction; order errors; out-of-range bins;
// and merging shard builders into the same index a direct build makes.
#include "readdata/bam/BamIndexHelper.h"

#include "readdata/bam/BamIndex.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Chunk = BamIndexHelper::Chunk;
using Chunks = std::vector<Chunk>;
constexpr uint64_t kUnset = BamIndexHelper::kUnset;

uint64_t vo(uint64_t block, uint64_t in) { return block << 16 | in; }

// Contig t of an index as plain containers, to compare and print.
std::map<uint32_t, Chunks> binMap(const BamIndex& index, int32_t t) {
  std::map<uint32_t, Chunks> out;
  for (const auto& [bin, chunks] : index.bins(t)) out[bin].assign(chunks.begin(), chunks.end());
  return out;
}

std::vector<uint64_t> windows(const BamIndex& index, int32_t t) {
  const auto lin = index.linear(t);
  return {lin.begin(), lin.end()};
}

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(BamIndexHelperTest, ChunksWindowsAndPseudoBinOfOneContig) {
  BamIndex index("x.bai");
  index.allocate(2);
  const uint64_t e = vo(50, 0);
  {
    BamIndexHelper h(index, 10);
    EXPECT_EQ(h.bi_add(0, 100, 200, 0, 10, "r1"), 0);
    EXPECT_EQ(h.bi_add(0, 150, 300, 0, 20, "r2"), 0);
    EXPECT_EQ(h.bi_add(0, 20000, 20100, 0, 30, "r3"), 0);
    EXPECT_EQ((h.binsOf(0).at(4681)), (Chunks{{10, 30}}));
    h.finish(e, 0);
    h.close();
  }
  EXPECT_EQ(binMap(index, 0).at(4681), (Chunks{{10, 30}}));
  EXPECT_EQ(binMap(index, 0).at(4682), (Chunks{{30, e}}));
  EXPECT_EQ(binMap(index, 0).at(BamIndex::kPseudoBin), (Chunks{{10, e}, {3, 0}}));
  EXPECT_EQ(windows(index, 0), (std::vector<uint64_t>{10, 30}));
  EXPECT_TRUE(index.bins(1).empty());
  EXPECT_EQ(index.readCount(), 3u);
}

TEST(BamIndexHelperTest, CompactionJoinsChunksWithinOneBlockAndFillsWindows) {
  BamIndex index("x.bai");
  index.allocate(1);
  {
    BamIndexHelper h(index, 0);
    // Bin 4681, then bin 585 (spans windows 0-1), then 4681 again in the same
    // block, then in a later block: 4681 gets three chunks, the first two touch
    // inside block 1.
    h.bi_add(0, 0, 100, 0, vo(1, 0), nullptr);
    h.bi_add(0, 16000, 17000, 0, vo(1, 100), nullptr);
    h.bi_add(0, 16100, 16200, 0x4, vo(1, 200), nullptr);
    h.bi_add(0, 16150, 17000, 0, vo(3, 0), nullptr);
    h.bi_add(0, 16160, 16170, 0, vo(5, 0), nullptr);
    // Window 4 only: windows 2 and 3 stay unset until finish.
    h.bi_add(0, 70000, 70001, 0, vo(7, 0), nullptr);
    h.finish(vo(9, 0), 0);
  }
  EXPECT_EQ(binMap(index, 0).at(4681), (Chunks{{vo(1, 0), vo(3, 0)}, {vo(5, 0), vo(7, 0)}}));
  EXPECT_EQ(binMap(index, 0).at(585), (Chunks{{vo(1, 100), vo(1, 200)}, {vo(3, 0), vo(5, 0)}}));
  // The contig starts at the builder's first offset, the position after the header.
  EXPECT_EQ(binMap(index, 0).at(BamIndex::kPseudoBin), (Chunks{{0, vo(9, 0)}, {5, 1}}));
  EXPECT_EQ(windows(index, 0), (std::vector<uint64_t>{vo(1, 0), vo(1, 100), vo(1, 100), vo(1, 100), vo(7, 0)}));

  // Leading windows that no record covers become 0.
  BamIndexHelper shard(0, 40000);
  shard.bi_add(0, 40000, 40001, 0, 0, nullptr);  // no CIGAR: end = start + 1
  shard.finish(kUnset, 0);
  EXPECT_EQ(shard.linearOf(0), (std::vector<uint64_t>{0}));  // windows from 32768
  BamIndex index2("y.bai");
  index2.allocate(1);
  {
    BamIndexHelper h(index2, 0);
    h.bi_add(0, 40000, 40001, 0, 5, nullptr);
    h.finish(vo(2, 0), 0);
  }
  EXPECT_EQ(windows(index2, 0), (std::vector<uint64_t>{0, 0, 5}));
}

TEST(BamIndexHelperTest, UnplacedRecordsEndTheLastContig) {
  BamIndex index("x.bai");
  index.allocate(1);
  {
    BamIndexHelper h(index, 0);
    h.bi_add(0, 10, 20, 0, vo(0, 0), "a");
    EXPECT_EQ(h.bi_add(-1, -1, 0, 0x4, vo(0, 50), "u1"), -1);
    EXPECT_EQ(h.bi_add(-1, -1, 0, 0x4, vo(0, 90), "u2"), 0);
    // A placed record after unplaced ones cannot be indexed.
    EXPECT_NE(errorOf([&] { h.bi_add(0, 30, 40, 0, vo(0, 99), "late"); }).find("Read late is not sorted"),
              std::string::npos);
    h.finish(vo(4, 0), 0);
  }
  EXPECT_EQ(binMap(index, 0).at(4681), (Chunks{{vo(0, 0), vo(0, 50)}}));
  EXPECT_EQ(binMap(index, 0).at(BamIndex::kPseudoBin), (Chunks{{vo(0, 0), vo(0, 50)}, {1, 0}}));
  EXPECT_EQ(index.nNoCoor, 2u);
}

TEST(BamIndexHelperTest, RejectsUnsortedRecordsAndBinsOutOfRange) {
  BamIndex index("x.bai");
  index.allocate(3);
  BamIndexHelper h(index, 0);
  h.bi_add(1, 500, 600, 0, 1, "a");
  EXPECT_EQ(errorOf([&] { h.bi_add(1, 400, 450, 0, 2, "b"); }), "Error: Read b is not sorted: 500 > 400 on refID 1\n");
  EXPECT_EQ(errorOf([&] { h.bi_add(0, 900, 950, 0, 2, "c"); }), "Error: Read c is not sorted: refID 1 > refID 0\n");
  EXPECT_EQ(h.bi_add(1, 1 << 29, (1 << 29) + 100, 0, 3, "edge"), 0);  // bin 37449
  testing::internal::CaptureStderr();
  EXPECT_EQ(h.bi_add(2, (1 << 29) + (1 << 14), (1 << 29) + (1 << 14) + 100, 0, 4, "far"), -2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Read far with refID 2 alignments (536887297, 536887396) are out of range for bam index\n");
  EXPECT_NE(errorOf([&] { h.bi_add(3, 1, 2, 0, 5, "nocontig"); }), "");
}

TEST(BamIndexHelperTest, PartialMergeKeepsSetWindowsAndJoinsTheBoundaryChunk) {
  BamIndex index("x.bai");
  index.allocate(1);
  BamIndexHelper whole(index, 0);

  // Part 2 continues part 1's run of bin 4681, sets window 0 again (which
  // must not overwrite part 1's) and leaves window 1 unset.
  BamIndexHelper p1(0, 100);
  p1.bi_add(0, 100, 200, 0, vo(0, 0), nullptr);
  p1.bi_add(0, 300, 400, 0, vo(0, 40), nullptr);
  p1.finish(vo(2, 0), 1);
  BamIndexHelper p2(0, 500);
  p2.bi_add(0, 500, 600, 0, vo(0, 0), nullptr);
  p2.bi_add(0, 40000, 40100, 0, vo(1, 0), nullptr);
  p2.finish(vo(3, 0), 1);

  whole.merge_one(&p1, 0, vo(10, 0), 1);
  whole.merge_one(&p2, 0, vo(12, 0), 1);
  EXPECT_EQ(whole.binsOf(0).at(4681), (Chunks{{vo(10, 0), vo(13, 0)}}));
  EXPECT_EQ(whole.binsOf(0).at(4683), (Chunks{{vo(13, 0), vo(15, 0)}}));
  EXPECT_EQ(whole.linearOf(0), (std::vector<uint64_t>{vo(10, 0), kUnset, vo(13, 0)}));
  EXPECT_EQ(whole.binsOf(0).at(BamIndex::kPseudoBin), (Chunks{{vo(10, 0), vo(15, 0)}, {4, 0}}));

  // A part that starts before the last merged one ends is out of order.
  BamIndexHelper p3(0, 100);
  p3.bi_add(0, 150, 160, 0, vo(0, 0), nullptr);
  p3.finish(vo(1, 0), 1);
  EXPECT_EQ(errorOf([&] { whole.merge_one(&p3, 0, vo(20, 0), 1); }),
            "Error: Reads are not sorted: 40000 > 150 on refID 0\n");
}

// Writing a file in shard parts and merging their builders with the parts'
// positions must give exactly the index of writing it in one go.
TEST(BamIndexHelperTest, MergedShardPartsGiveTheDirectIndex) {
  struct Rec {
    int32_t tid, beg, end;
    uint16_t flag;
  };
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<Rec> recs;
    for (int32_t tid = 0; tid < 3; ++tid) {
      int32_t pos = static_cast<int32_t>(rng() % 1000);
      int n = static_cast<int>(rng() % 300);
      for (int i = 0; i < n; ++i) {
        pos += static_cast<int32_t>(rng() % 400);
        int32_t len = rng() % 10 == 0 ? 1 : static_cast<int32_t>(rng() % 20000 + 1);
        recs.push_back({tid, pos, pos + len, static_cast<uint16_t>(rng() % 7 == 0 ? 0x4 : 0)});
      }
    }
    for (int i = static_cast<int>(rng() % 30); i > 0; --i) recs.push_back({-1, -1, 0, 0x4});

    // Cut into parts: a new part at each contig change and at random points.
    std::vector<std::vector<Rec>> parts;
    for (std::size_t i = 0; i < recs.size(); ++i) {
      if (parts.empty() || recs[i].tid != recs[i - 1].tid || rng() % 40 == 0) parts.emplace_back();
      parts.back().push_back(recs[i]);
    }
    // Each part is its own BGZF stream: records of 300 bytes in blocks of
    // 65280, each block compressing to 9000 bytes.
    const uint64_t header = 777;
    BamIndex direct("d.bai"), merged("m.bai");
    direct.allocate(3);
    merged.allocate(3);
    uint64_t pos = header;
    {
      BamIndexHelper d(direct, vo(header, 0));
      BamIndexHelper m(merged, vo(header, 0));
      for (const auto& part : parts) {
        auto shard = std::make_unique<BamIndexHelper>(part[0].tid, part[0].beg);
        uint64_t u = 0;
        for (const Rec& r : part) {
          uint64_t rel = vo(u / 65280 * 9000, u % 65280);
          ASSERT_GE(d.bi_add(r.tid, r.beg, r.end, r.flag, rel + vo(pos, 0), nullptr), -1);
          ASSERT_GE(shard->bi_add(r.tid, r.beg, r.end, r.flag, rel, nullptr), -1);
          u += 300;
        }
        uint64_t size = (u + 65279) / 65280 * 9000;
        shard->finish(vo(size, 0), 1);
        m.merge_one(shard.get(), part[0].tid, vo(pos, 0), 1);
        pos += size;
      }
      d.finish(vo(pos, 0), 0);
      m.finish(vo(pos, 0), 0);
    }
    for (int32_t t = 0; t < 3; ++t) {
      EXPECT_EQ(binMap(merged, t), binMap(direct, t)) << t;
      EXPECT_EQ(windows(merged, t), windows(direct, t)) << t;
    }
    EXPECT_EQ(merged.nNoCoor, direct.nNoCoor);
  }
}

TEST(BamIndexHelperTest, MergesAWholeFinishedBuilder) {
  BamIndex src("s.bai"), dst("d.bai");
  src.allocate(2);
  dst.allocate(2);
  {
    BamIndexHelper s(src, 0);
    s.bi_add(0, 10, 20, 0, vo(0, 0), nullptr);
    s.bi_add(1, 10, 20, 0, vo(0, 40), nullptr);
    s.bi_add(-1, -1, 0, 4, vo(0, 80), nullptr);
    s.finish(vo(1, 0), 0);
    BamIndexHelper d(dst, 0);
    d.merge(&s, vo(100, 0));
    d.finish(kUnset, 0);
  }
  EXPECT_EQ(binMap(dst, 0).at(4681), (Chunks{{vo(100, 0), vo(100, 40)}}));
  EXPECT_EQ(binMap(dst, 1).at(4681), (Chunks{{vo(100, 40), vo(100, 80)}}));
  EXPECT_EQ(windows(dst, 1), (std::vector<uint64_t>{vo(100, 40)}));
  EXPECT_EQ(dst.nNoCoor, 1u);
}
