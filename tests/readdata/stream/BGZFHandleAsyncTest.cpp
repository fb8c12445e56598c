// BGZFHandleAsyncTest.cpp: BGZF writing on a thread_coop pool (same bytes as
// without, block callback offsets), range copies with BlockMap, block appends.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "readdata/stream/StreamTestUtil.h"
#include "base/threads/ThreadCoop.h"
#include "readdata/stream/BGZFHandle.h"
#include "readdata/stream/BlockMap.h"
#include "testutil/RunningPool.h"
#include "testutil/SameText.h"

namespace {

// Records of varied sizes, as a writer of reads or variants produces them.
std::vector<std::string> makeRecords(std::size_t total, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::string> records;
  std::size_t size = 0;
  while (size < total) {
    std::size_t len = 20 + gen() % (gen() % 50 == 0 ? 70000 : 400);
    records.push_back(sampleData(len, static_cast<unsigned>(gen())));
    size += len;
  }
  return records;
}

struct Collected {
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;  // (index form, file form)
  static void callback(void* user, std::int64_t indexForm, std::int64_t fileForm) {
    static_cast<Collected*>(user)->calls.emplace_back(indexForm, fileForm);
  }
  // The file form of an index-form offset: the first call at or past it tells.
  std::int64_t translate(std::int64_t v) const {
    for (auto [index, file] : calls)
      if (index >= v) return v + (file - index);
    return -1;
  }
};

// Writes the records; returns the index-form offset of each record start
// (with a pool) or the exact file form (without).
std::vector<std::int64_t> writeRecords(BGZFHandle& out, const std::vector<std::string>& records,
                                       bool indexForm) {
  std::vector<std::int64_t> starts;
  for (const std::string& r : records) {
    EXPECT_EQ(out.flushIfFull(r.size()), 0);
    starts.push_back(indexForm ? out.voffset() : out.seek(0, SEEK_CUR));
    EXPECT_EQ(out.write(r.data(), r.size()), static_cast<ssize_t>(r.size()));
  }
  return starts;
}

TEST(BGZFHandleAsyncTest, SameBytesAndOffsetsWithAnyNumberOfWorkers) {
  TempDir dir;
  const auto records = makeRecords(1500000, 1);
  std::string all;
  for (const auto& r : records) all += r;

  auto plain = openBgzf(dir.file("plain.gz"), "w", 6);
  const std::vector<std::int64_t> exact = writeRecords(*plain, records, false);
  ASSERT_EQ(plain->close(), 0);
  const std::string expected = readFile(dir.file("plain.gz"));

  // No workers: the writer compresses on its own thread.
  for (int workers : {0, 1, 2, 8}) {
    SCOPED_TRACE(workers);
    RunningPool pool(workers);
    std::string path = dir.file("pool" + std::to_string(workers) + ".gz");
    auto out = openBgzf(path, "w", 6);
    Collected collected;
    ASSERT_EQ(out->set_block_callback(pool.get(), &Collected::callback, &collected), 1);
    std::vector<std::int64_t> starts = writeRecords(*out, records, true);
    ASSERT_EQ(out->close(), 0) << out->error_text();
    EXPECT_SAME_TEXT(readFile(path), expected);
    ASSERT_EQ(starts.size(), exact.size());
    for (std::size_t i = 0; i < starts.size(); ++i)
      ASSERT_EQ(collected.translate(starts[i]), exact[i]) << "record " << i;
    // Callbacks come once per block, in order, ending at each block's end.
    for (std::size_t i = 1; i < collected.calls.size(); ++i)
      ASSERT_GT(collected.calls[i].second, collected.calls[i - 1].second);
  }
  EXPECT_SAME_TEXT(readAll(*openBgzf(dir.file("pool8.gz"), "r")), all);
}

TEST(BGZFHandleAsyncTest, PositionQueryWithPoolIsExact) {
  TempDir dir;
  RunningPool pool(3);
  const auto records = makeRecords(600000, 2);
  auto plain = openBgzf(dir.file("plain.gz"), "w");
  auto out = openBgzf(dir.file("pool.gz"), "w");
  Collected collected;
  ASSERT_EQ(out->set_block_callback(pool.get(), &Collected::callback, &collected), 1);
  for (std::size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(plain->write(records[i].data(), records[i].size()),
              static_cast<ssize_t>(records[i].size()));
    ASSERT_EQ(out->write(records[i].data(), records[i].size()),
              static_cast<ssize_t>(records[i].size()));
    if (i % 97 == 0) {
      std::int64_t v = out->voffset();
      std::int64_t at = out->seek(0, SEEK_CUR);
      ASSERT_EQ(at, plain->seek(0, SEEK_CUR));
      // By now every cut block and the pending one have been reported.
      ASSERT_FALSE(collected.calls.empty());
      if ((v & 0xffff) != 0) {
        ASSERT_EQ(collected.translate(v), at);
      }
    }
  }
  ASSERT_EQ(out->close(), 0);
  ASSERT_EQ(plain->close(), 0);
  EXPECT_SAME_TEXT(readFile(dir.file("pool.gz")), readFile(dir.file("plain.gz")));
}

TEST(BGZFHandleAsyncTest, AttachAndDetachResults) {
  TempDir dir;
  RunningPool pool(2);
  auto out = openBgzf(dir.file("a.gz"), "w");
  EXPECT_EQ(out->set_block_callback(nullptr, nullptr, nullptr), 1);  // nothing attached
  EXPECT_EQ(out->set_block_callback(pool.get(), nullptr, nullptr), 1);
  const std::string data = sampleData(300000);
  ASSERT_EQ(out->write(data.data(), data.size()), static_cast<ssize_t>(data.size()));
  EXPECT_EQ(out->set_block_callback(nullptr, nullptr, nullptr), 1);  // back to synchronous
  ASSERT_EQ(out->write(data.data(), 1000), 1000);
  ASSERT_EQ(out->close(), 0);
  EXPECT_SAME_TEXT(readAll(*openBgzf(dir.file("a.gz"), "r")), data + data.substr(0, 1000));
  auto in = openBgzf(dir.file("a.gz"), "r");
  EXPECT_EQ(in->set_block_callback(pool.get(), nullptr, nullptr), 0);
}

// A source file of many blocks, with the file-form offset of every 1000th byte.
// A disk that fills up (here /dev/full) fails the write, the flushes and the
// close, however many blocks were in flight; it never breaks the writer.
TEST(BGZFHandleAsyncTest, FullDiskFailsEveryLaterCall) {
  if (!openIOHandle("/dev/full", "w")) GTEST_SKIP() << "no /dev/full";
  const std::string data = sampleData(2000000);
  for (int workers : {0, 3}) {
    SCOPED_TRACE(workers);
    RunningPool pool(workers);
    auto out = openBgzf("/dev/full", "w");
    ASSERT_EQ(out->set_block_callback(pool.get(), nullptr, nullptr), 1);
    ssize_t wrote = 0;
    for (std::size_t at = 0; at < data.size() && wrote >= 0; at += 50000)
      wrote = out->write(data.data() + at, 50000);
    EXPECT_LT(wrote, 0);
    EXPECT_LT(out->flush(), 0);
    EXPECT_NE(out->close(), 0);
    EXPECT_NE(std::string(out->error_text()), "");
  }
}

struct Source {
  std::string data;
  std::vector<std::int64_t> offsets;  // offsets[i]: data position 1000 * i
};

Source writeSource(const std::string& path, std::size_t size) {
  Source s{sampleData(size, 11), {}};
  auto out = openBgzf(path, "w");
  for (std::size_t at = 0; at < size; at += 1000) {
    s.offsets.push_back(out->seek(0, SEEK_CUR));
    EXPECT_EQ(out->write(s.data.data() + at, std::min<std::size_t>(1000, size - at)),
              static_cast<ssize_t>(std::min<std::size_t>(1000, size - at)));
  }
  EXPECT_EQ(out->close(), 0);
  return s;
}

TEST(BGZFHandleAsyncTest, CopyRangeReusesBlocksAndMapsOffsets) {
  TempDir dir;
  const Source src = writeSource(dir.file("src.gz"), 400000);
  struct Case {
    std::size_t from, to;  // in thousands of bytes
    int workers;           // -1: no pool
    std::size_t entries;
  };
  const Case cases[] = {
      {3, 350, -1, 2},  // partial first block, whole blocks, partial last block
      {3, 350, 4, 2},
      {0, 400, -1, 1},  // block boundary to the end (the end-of-file block's offset)
      {70, 71, -1, 1},  // inside one block
      {66, 200, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << "-" << c.to << " workers " << c.workers);
    std::unique_ptr<RunningPool> pool;
    auto out = openBgzf(dir.file("dst.gz"), "w");
    if (c.workers >= 0) {
      pool = std::make_unique<RunningPool>(c.workers);
      ASSERT_EQ(out->set_block_callback(pool->get(), nullptr, nullptr), 1);
    }
    const std::string prefix = sampleData(12345, 5);
    ASSERT_EQ(out->write(prefix.data(), prefix.size()), static_cast<ssize_t>(prefix.size()));
    auto in = openBgzf(dir.file("src.gz"), "r");
    const std::int64_t from = src.offsets[c.from];
    const std::int64_t to = c.to * 1000 < src.data.size() ? src.offsets[c.to]
                                                           : (in->size() - 28) << 16;
    BlockMap map;
    ASSERT_EQ(out->copy_range(in.get(), from, to, &map), 0) << in->error_text();
    EXPECT_EQ(map.size(), c.entries);
    const std::string tail = "after the copy\n";
    ASSERT_EQ(out->write(tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
    ASSERT_EQ(out->close(), 0) << out->error_text();

    std::string want = prefix + src.data.substr(c.from * 1000, (c.to - c.from) * 1000) + tail;
    auto check = openBgzf(dir.file("dst.gz"), "r");
    EXPECT_SAME_TEXT(readAll(*check), want);
    EXPECT_EQ(shell("gzip -t '" + dir.file("dst.gz") + "'"), 0);
    // Every copied source offset lands on the same bytes in the destination.
    for (std::size_t k = c.from; k < c.to && k < src.offsets.size(); ++k) {
      std::int64_t at = map.translate(src.offsets[k]);
      ASSERT_GE(at, 0);
      ASSERT_EQ(check->seek(at, SEEK_SET), 0);
      char buf[1000];
      ASSERT_EQ(check->read(buf, 1000), 1000);
      ASSERT_EQ(std::string(buf, 1000), src.data.substr(k * 1000, 1000)) << k;
    }
  }
}

TEST(BGZFHandleAsyncTest, CopyRangeFailures) {
  TempDir dir;
  const Source src = writeSource(dir.file("src.gz"), 100000);
  writeFile(dir.file("plain"), "not compressed");
  auto out = openBgzf(dir.file("dst.gz"), "w");
  auto plain = openIOHandle(dir.file("plain").c_str(), "r");
  EXPECT_EQ(out->copy_range(plain.get(), 0, 5, nullptr), -1);
  EXPECT_EQ(out->error_text(), std::string(std::strerror(EINVAL)));
  // A source that ends before `to`.
  auto in = openBgzf(dir.file("src.gz"), "r");
  EXPECT_EQ(out->copy_range(in.get(), 0, std::int64_t{1} << 40, nullptr), -2);
  EXPECT_STREQ(in->error_text(), "truncated file");
}

TEST(BGZFHandleAsyncTest, AppendBlocksCopiesTheRest) {
  TempDir dir;
  const Source src = writeSource(dir.file("src.gz"), 300000);
  RunningPool pool(2);
  auto out = openBgzf(dir.file("dst.gz"), "w");
  ASSERT_EQ(out->set_block_callback(pool.get(), nullptr, nullptr), 1);
  const std::string prefix = sampleData(70000, 8);
  ASSERT_EQ(out->write(prefix.data(), prefix.size()), static_cast<ssize_t>(prefix.size()));
  auto in = openBgzf(dir.file("src.gz"), "r");
  char buf[5000];
  ASSERT_EQ(in->read(buf, 5000), 5000);  // the unread rest of this block is recompressed
  ASSERT_EQ(out->appendBlocks(in.get()), 0);
  char c;
  EXPECT_EQ(in->read(&c, 1), 0);  // left at its end
  ASSERT_EQ(out->close(), 0);
  const std::string want = prefix + src.data.substr(5000);
  auto check = openBgzf(dir.file("dst.gz"), "r");
  EXPECT_SAME_TEXT(readAll(*check), want);
  TempDir tmp;
  ASSERT_EQ(shell("bgzip -dc '" + dir.file("dst.gz") + "' > '" + tmp.file("d") + "'"), 0);
  EXPECT_SAME_TEXT(readFile(tmp.file("d")), want);
}

}  // namespace
