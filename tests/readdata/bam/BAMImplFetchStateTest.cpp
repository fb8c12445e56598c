// BAMImplFetchStateTest.cpp: the region cursor against htslib's region iterator,
// consecutive windows without new seeks, the unplaced tail and the read count.
#include "readdata/bam/BAMImpl.h"

#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamRecord.h"

#include "readdata/bam/BamTestUtil.h"
#include "testutil/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace bamtest;

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";

// Names of the records of [start, end) whose start is not below minStart, as the
// cursor returns them. Records ending exactly at `start` count as inside for the
// cursor (an insertion there still touches the window); htslib leaves them out,
// so `dropTouching` removes them for the comparison.
std::vector<std::string> cursorNames(BAMHandle::FetchState& fs, int tid, int start, int end, int minStart,
                                     bool dropTouching) {
  std::vector<std::string> names;
  fs.query(tid, start, end, minStart);
  while (fs.current) {
    const bam1_t* b = fs.current;
    int e = b->n_cigar ? bamRefEnd(b) : b->pos + 1;
    if (!(dropTouching && e == start)) names.push_back(bamName(b));
    fs.advance();
  }
  return names;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

}  // namespace

class BamCursorTest : public testing::TestWithParam<const char*> {};

TEST_P(BamCursorTest, RandomRegionsMatchHtslib) {
  std::string path = kData + GetParam();
  auto handle = BAMHandle::open(path, nullptr, true);
  BamHeader* h = handle->header();
  auto reader = handle->clone();  // regions are read through a worker's clone
  auto cursor = reader->newFetchState();
  std::mt19937 rng(12345);
  struct Region { int tid, start, end; };
  std::vector<Region> regions;
  TempDir dir;
  std::ofstream list(dir.file("regions.txt"));
  for (int i = 0; i < 1000; ++i) {
    int tid = static_cast<int>(rng() % static_cast<unsigned>(h->n_targets));
    int len = static_cast<int>(h->target_lengths[tid]);
    int width = i % 10 == 0 ? static_cast<int>(rng() % 20000) : static_cast<int>(rng() % 1500) + 1;
    int start = static_cast<int>(rng() % static_cast<unsigned>(len));
    int end = std::min(len, start + width);
    if (end <= start) end = start + 1;
    regions.push_back({tid, start, end});
    list << h->target_names[tid] << " " << start << " " << end << "\n";
  }
  list.close();
  auto want = commandLines(std::string(KESTROVA_PYTHON) + " " + kData + "fetch_regions.py " + path + " < " +
                           dir.file("regions.txt"));
  ASSERT_EQ(want.size(), regions.size());
  int nonEmpty = 0;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const Region& r = regions[i];
    auto got = cursorNames(*cursor, r.tid, r.start, r.end, 0, true);
    ASSERT_EQ(joined(got), want[i]) << h->target_names[r.tid] << ":" << r.start + 1 << "-" << r.end;
    nonEmpty += !got.empty();
  }
  EXPECT_GT(nonEmpty, 300);

  // Again through a clone that starts regions where another clone, walking
  // every contig in windows, found that all records before end before them.
  handle->learnRegionStarts();
  auto teacher = handle->clone();
  auto walker = teacher->newFetchState();
  for (int tid = 0; tid < h->n_targets; ++tid)
    for (int start = 0; start < static_cast<int>(h->target_lengths[tid]); start += 1000)
      cursorNames(*walker, tid, start, start + 1000, start, false);
  auto learner = handle->clone();
  auto hinted = learner->newFetchState();
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const Region& r = regions[i];
    ASSERT_EQ(joined(cursorNames(*hinted, r.tid, r.start, r.end, 0, true)), want[i])
        << h->target_names[r.tid] << ":" << r.start + 1 << "-" << r.end;
  }
  EXPECT_LT(learner->stats().recordsRead, reader->stats().recordsRead);
}

// Windows along each contig: every record once, in file order, and after the
// first window no further block seek.
TEST_P(BamCursorTest, ConsecutiveWindowsContinueWithoutSeeking) {
  std::string path = kData + GetParam();
  auto handle = BAMHandle::open(path, nullptr, true);
  BamHeader* h = handle->header();
  auto cursor = handle->newFetchState();
  for (int tid = 0; tid < h->n_targets; ++tid) {
    SCOPED_TRACE(h->target_names[tid]);
    std::vector<std::string> got;
    int64_t seeksAfterFirst = -1;
    for (int start = 0, prevEnd = 0; start < static_cast<int>(h->target_lengths[tid]); start += 1000) {
      auto names = cursorNames(*cursor, tid, start, start + 1000, prevEnd, false);
      got.insert(got.end(), names.begin(), names.end());
      prevEnd = start + 1000;
      if (seeksAfterFirst < 0 && !got.empty()) seeksAfterFirst = handle->stats().blockSeeks;
    }
    auto want = commandLines(std::string("samtools view ") + path + " " + h->target_names[tid] + " | cut -f1");
    EXPECT_EQ(joined(got), joined(want));
    if (seeksAfterFirst >= 0) {
      EXPECT_EQ(handle->stats().blockSeeks, seeksAfterFirst);
    }
  }
}

TEST_P(BamCursorTest, UnplacedTailAndReadCount) {
  std::string path = kData + GetParam();
  auto handle = BAMHandle::open(path, nullptr, true);
  handle->header();
  auto cursor = handle->newFetchState();
  cursorNames(*cursor, 1, 0, 5000, 0, false);  // a mapped region first
  auto got = cursorNames(*cursor, -1, 0, 0, 0, false);
  auto want = commandLines("samtools view " + path + " '*' | cut -f1");
  EXPECT_EQ(joined(got), joined(want));
  int64_t total = 0;
  for (const auto& line : commandLines("samtools idxstats " + path)) {
    std::istringstream in(line);
    std::string name;
    int64_t len, mapped, unmapped;
    in >> name >> len >> mapped >> unmapped;
    total += mapped + unmapped;
  }
  EXPECT_TRUE(handle->canCountReads());
  EXPECT_EQ(handle->indexedReadCount(), total);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BamCursorTest, testing::Values("short.bam", "long.bam"));

TEST(BamCursorTest, UnplacedTailFromAnInexactOffset) {
  std::string path = kData + "short.bam";
  auto handle = BAMHandle::open(path, nullptr, true);
  handle->header();
  // Without the pseudo-bins the index only tells where placed reads end; the
  // reader then reads on to the first record without a contig.
  auto* bai = dynamic_cast<BamIndex*>(handle->index());
  for (int32_t t = 0; t < bai->nRef; ++t) {
    BamIndex::BinMap kept;
    for (const auto& [bin, chunks] : bai->bins(t))
      if (bin != BamIndex::kPseudoBin) kept[bin].assign(chunks.begin(), chunks.end());
    const auto lin = bai->linear(t);
    bai->setContig(t, kept, {lin.begin(), lin.end()});
  }
  bool exact = true;
  bai->unmappedOffset(false, exact);
  EXPECT_FALSE(exact);
  auto want = commandLines("samtools view " + path + " '*' | cut -f1");
  auto cursor = handle->newFetchState();
  EXPECT_EQ(joined(cursorNames(*cursor, -1, 0, 0, 0, false)), joined(want));
  // An index without any placed read: the tail is the whole file.
  bai->allocate(bai->nRef);
  auto fresh = handle->newFetchState();
  fresh->query(-1, 0, 0, 0);
  ASSERT_NE(fresh->current, nullptr);
  auto first = commandLines("samtools view " + path + " | head -1 | cut -f1");
  EXPECT_EQ(bamName(fresh->current), first[0]);
}

TEST(BamCursorTest, EdgeRegions) {
  auto handle = BAMHandle::open(kData + "short.bam", nullptr, true);
  handle->header();
  auto cursor = handle->newFetchState();
  cursor->query(3, 0, 5000, 0);  // chr4 has no reads
  EXPECT_EQ(cursor->current, nullptr);
  cursor->query(0, 500, 500, 0);  // empty region
  EXPECT_EQ(cursor->current, nullptr);
  // A record overlapping the window but starting before minStart is left out.
  auto all = cursorNames(*cursor, 0, 20000, 20100, 0, false);
  auto late = cursorNames(*cursor, 0, 20000, 20100, 20000, false);
  EXPECT_LT(late.size(), all.size());
  auto noIndex = BAMHandle::open(kData + "short.bam", nullptr, false);
  auto bare = noIndex->newFetchState();
  EXPECT_THROW(bare->query(0, 0, 100, 0), std::runtime_error);
}

// Windows that begin inside a 16 kb index window: the first window's chunks
// (whose records all began before it, so none ends the chunk list early)
// jump from its own bin to a wider bin's record far ahead, past the records of
// the next index window; the following windows must still find those. Each
// cluster holds incompressible reads worth more than 64 kB of BGZF data, so
// the index keeps the clusters' bins apart.
TEST(BamCursorTest, WindowsAfterAChunkJumpKeepTheSkippedRecords) {
  TempDir dir;
  const std::string sam = dir.file("jump.sam"), bam = dir.file("jump.bam");
  std::vector<std::string> names;
  {
    std::ofstream out(sam);
    out << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:200000\n";
    std::mt19937 rng(7);
    auto read = [&](const std::string& name, int pos) {
      std::string bases(100, 'A'), quals(100, 'I');
      for (char& b : bases) b = "ACGT"[rng() % 4];
      for (char& q : quals) q = static_cast<char>('#' + rng() % 40);
      out << name << "\t0\tc1\t" << pos << "\t60\t100M\t*\t0\t0\t" << bases << "\t" << quals << "\n";
      names.push_back(name);
    };
    // One cluster in the first 16 kb window, one in the second, and a read
    // across the 32768 boundary, whose bin also covers the first window.
    for (int i = 0; i < 800; ++i) read("a" + std::to_string(i), 1001 + i / 8);
    for (int i = 0; i < 800; ++i) read("b" + std::to_string(i), 17001 + i / 8);
    read("c", 32701);
  }
  ASSERT_EQ(std::system(("samtools view -b -o " + bam + " " + sam + " && samtools index " + bam).c_str()), 0);
  // The first window starts after every record of the first cluster began.
  names.erase(names.begin(), names.begin() + 400);
  auto walk = [](BAMHandle& reader) {
    auto cursor = reader.newFetchState();
    std::vector<std::string> got;
    for (int start = 1150, prevEnd = 0; start < 40000; start += 1000) {
      auto window = cursorNames(*cursor, 0, start, start + 1000, prevEnd, false);
      got.insert(got.end(), window.begin(), window.end());
      prevEnd = start + 1000;
    }
    return joined(got);
  };
  auto handle = BAMHandle::open(bam, nullptr, true);
  handle->header();
  EXPECT_EQ(walk(*handle), joined(names));
  // Again where the first window starts from what a reader of the whole
  // contig learnt: the jump and what follows it stay the same.
  handle->learnRegionStarts();
  auto teacher = handle->clone();
  auto whole = teacher->newFetchState();
  for (int start = 0; start < 40000; start += 1000) cursorNames(*whole, 0, start, start + 1000, start, false);
  auto learner = handle->clone();
  EXPECT_EQ(walk(*learner), joined(names));
  EXPECT_LT(learner->stats().recordsRead, handle->stats().recordsRead);
}

// A record of another contig (or none) where the index places the reads of
// the region's contig is damage: it must not end the region, silently losing
// the rest of the contig. The file is stored uncompressed, so the damaged copy
// keeps the undamaged one's offsets and index.
TEST(BamCursorTest, RecordOfAnotherContigInsideTheContigIsRefused) {
  TempDir scratch;
  const std::string path = scratch.path() + "/r.bam";
  auto raw = rawBam(kData + "short.bam");
  auto write = [&](const std::vector<uint8_t>& bytes) {
    BGZFHandle out(openIOHandle(path.c_str(), "w"), 0);
    ASSERT_EQ(out.write(bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(out.close(), 0);
  };
  write(raw);
  ASSERT_EQ(std::system(("samtools index " + path).c_str()), 0);
  // The 1000th record lies inside contig 0 (2432 reads).
  std::size_t at = firstRecordOffset(raw);
  for (int i = 0; i < 1000; ++i) at += 4 + rawWord(raw, at);
  ASSERT_EQ(rawWord(raw, at + 4), 0u);
  const std::string name(reinterpret_cast<const char*>(raw.data() + at + 36));
  for (uint32_t tid : {0xffffffffu, 2u}) {
    SCOPED_TRACE(static_cast<int32_t>(tid));
    auto damaged = raw;
    for (int i = 0; i < 4; ++i) damaged[at + 4 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(tid >> (8 * i));
    write(damaged);
    auto handle = BAMHandle::open(path, nullptr, true);
    handle->header();
    auto clone = handle->clone();  // workers read through clones
    auto cursor = clone->newFetchState();
    try {
      cursorNames(*cursor, 0, 0, 1 << 20, 0, false);
      ADD_FAILURE() << "the region ended at the damaged record";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("Corrupt bam: read " + name + " at virtual offset"), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("its index places it among the reads of contig chr1 in bam file " + path),
                std::string::npos)
          << e.what();
    }
  }
}

// A .bai that lost a bin, or a chunk of one, leads past the reads it held:
// at a contig's start (a whole-file run wrote 800 of 2,000 reads at exit 0),
// inside a region, or where a region begins among them. The cursor starts no
// later than the linear index's window (or the contig's span), reads the
// chunks it jumps over when it lands in the region, and reads on from the
// region's first read to the first past it: every region reads what it reads
// with the whole index.
TEST(BamCursorTest, AnIndexThatLostABinLosesNoRead) {
  const std::string bam = kData + "short.bam";
  // chr1's bins 585 (two chunks) and 4683 (window 2), chr2's 585 and 4682.
  const std::vector<std::tuple<int, int, int>> regions = {
      {0, 0, 60000}, {1, 0, 40000}, {2, 0, 25000}, {0, 33000, 34000}, {0, 40000, 41000},
      {0, 50000, 52000}, {1, 17000, 18000}, {1, 30000, 40000}};
  auto read = [&](const std::string& path) {
    auto handle = BAMHandle::open(path, nullptr, true);
    handle->header();
    auto cursor = handle->newFetchState();
    std::vector<std::string> names;
    for (auto [tid, start, end] : regions) {
      const std::vector<std::string> got = cursorNames(*cursor, tid, start, end, -1, false);
      names.push_back(std::to_string(got.size()) + " " + joined(got));
    }
    // Windows of 1000 bases read on as the read cache reads a contig.
    for (int tid : {0, 1}) {
      std::vector<std::string> walk;
      for (int start = 0; start < 40000; start += 1000) {
        const std::vector<std::string> got = cursorNames(*cursor, tid, start, start + 1000, start, false);
        walk.insert(walk.end(), got.begin(), got.end());
      }
      names.push_back(std::to_string(walk.size()) + " " + joined(walk));
    }
    return names;
  };
  const std::vector<std::string> whole = read(bam);
  struct Case {
    const char* what;
    int tid;
    uint32_t bin;
    int chunk;  // -1: the whole bin
  };
  const Case cases[] = {
      {"a contig's first bin", 0, 585, -1}, {"its first chunk", 0, 585, 0}, {"its last chunk", 0, 585, 1},
      {"a window's bin", 0, 4683, -1},      {"another contig's", 1, 585, -1}, {"and its window's", 1, 4682, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string copy = dir.file("x.bam");
    ASSERT_EQ(std::system(("cp '" + bam + "' '" + copy + "'").c_str()), 0);
    BamIndex index(bam);
    index.load(bam);
    BamIndex::BinMap bins;
    for (const BamIndex::Bin bin : index.bins(c.tid)) {
      std::vector<BamIndex::Chunk> chunks(bin.chunks.begin(), bin.chunks.end());
      if (bin.number == c.bin && c.chunk < 0) continue;
      if (bin.number == c.bin) chunks.erase(chunks.begin() + c.chunk);
      bins[bin.number] = chunks;
    }
    const std::span<const uint64_t> windows = index.linear(c.tid);
    index.setContig(c.tid, bins, std::vector<uint64_t>(windows.begin(), windows.end()));
    index.writeFile(copy + ".bai");
    EXPECT_EQ(read(copy), whole);
  }
}
