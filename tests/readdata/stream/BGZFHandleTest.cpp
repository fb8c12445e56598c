// BGZFHandleTest.cpp: BGZF reading, seeking, the block cache, synchronous
// writing and failures, checked against bgzip and real files.
#include "readdata/stream/BGZFHandle.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "readdata/stream/StreamTestUtil.h"
#include "testutil/SameText.h"
#include "testutil/SharedTestData.h"

namespace {

void writeAll(IOHandle& out, const std::string& data, std::size_t chunk) {
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    std::size_t n = std::min(chunk, data.size() - at);
    ASSERT_EQ(out.write(data.data() + at, n), static_cast<ssize_t>(n)) << out.error_text();
  }
}

// Sizes of the blocks of a BGZF file, from their BSIZE fields.
std::vector<int> blockSizes(const std::string& bytes) {
  std::vector<int> sizes;
  for (std::size_t at = 0; at + 18 <= bytes.size();) {
    int size = (static_cast<unsigned char>(bytes[at + 16]) |
                (static_cast<unsigned char>(bytes[at + 17]) << 8)) + 1;
    sizes.push_back(size);
    at += static_cast<std::size_t>(size);
  }
  return sizes;
}

std::string bgzipDecompress(const std::string& path) {
  TempDir dir;
  std::string out = dir.file("out");
  EXPECT_EQ(shell("bgzip -dc '" + path + "' > '" + out + "'"), 0) << path;
  return readFile(out);
}

TEST(BGZFHandleTest, EmptyStreamIsExactlyTheEofBlock) {
  TempDir dir;
  auto out = openBgzf(dir.file("e.gz"), "w");
  EXPECT_EQ(out->flush(), 0);  // nothing pending: no block
  EXPECT_EQ(out->close(), 0);
  EXPECT_EQ(readFile(dir.file("e.gz")),
            std::string(reinterpret_cast<const char*>(BGZFHandle::kEofBlock), 28));
  auto in = openBgzf(dir.file("e.gz"), "r");
  char c;
  EXPECT_EQ(in->read(&c, 1), 0);
  EXPECT_TRUE(in->hasEOFBlock());
  writeFile(dir.file("zero"), "");
  auto none = openBgzf(dir.file("zero"), "r");
  EXPECT_EQ(none->read(&c, 1), 0);
  EXPECT_FALSE(none->hasEOFBlock());
  EXPECT_EQ(none->close(), 0);  // a file too short for the probe is not a failed stream
}

TEST(BGZFHandleTest, WrittenFilesReadBackByBgzipAndGzip) {
  TempDir dir;
  const std::string data = sampleData(700000);
  for (const char* mode : {"w", "w1", "w9", "wu"}) {
    SCOPED_TRACE(mode);
    std::string path = dir.file(std::string("out_") + mode + ".gz");
    auto out = openBgzf(path, "w", parseCompressLevel(mode));
    writeAll(*out, data, 30011);
    ASSERT_EQ(out->close(), 0) << out->error_text();
    EXPECT_SAME_TEXT(bgzipDecompress(path), data);
    EXPECT_EQ(shell("gzip -t '" + path + "'"), 0);
    auto in = openBgzf(path, "r");
    EXPECT_SAME_TEXT(readAll(*in), data);
    EXPECT_TRUE(in->hasEOFBlock());
    for (int size : blockSizes(readFile(path))) EXPECT_LE(size, 65536);
  }
  // Stored blocks are larger than compressed ones.
  EXPECT_GT(readFile(dir.file("out_wu.gz")).size(), data.size());
  EXPECT_LT(readFile(dir.file("out_w9.gz")).size(), readFile(dir.file("out_w1.gz")).size());
}

TEST(BGZFHandleTest, ReadsWhatBgzipWrites) {
  TempDir dir;
  const std::string data = sampleData(500000, 7);
  writeFile(dir.file("plain"), data);
  for (const char* opts : {"", "-@4 -l 9", "-l 0"}) {
    SCOPED_TRACE(opts);
    ASSERT_EQ(shell(std::string("bgzip -c ") + opts + " '" + dir.file("plain") + "' > '" +
                    dir.file("b.gz") + "'"),
              0);
    auto in = openBgzf(dir.file("b.gz"), "r");
    EXPECT_SAME_TEXT(readAll(*in, 65536 + 3), data);
  }
}

TEST(BGZFHandleTest, RealFilesFromOtherTools) {
  NEED_SHARED_TESTDATA();
  const std::string base = sharedTestData("htslib/test/");
  for (const char* name : {"bgziptest.txt.gz", "bgzf_boundaries/bgzf_boundaries1.bam",
                           "bgzf_boundaries/bgzf_boundaries2.bam",
                           "bgzf_boundaries/bgzf_boundaries3.bam",
                           "../../hts-specs/test/bam/passed/level-9.bam",
                           "../../nucleus/nucleus/testdata/test_samples.vcf.gz"}) {
    SCOPED_TRACE(name);
    auto in = openBgzf(base + name, "r");
    ASSERT_TRUE(in);
    EXPECT_SAME_TEXT(readAll(*in, 100), bgzipDecompress(base + name));
  }
}

TEST(BGZFHandleTest, BlockCutsAndBothOffsetForms) {
  TempDir dir;
  const std::string data = sampleData(65280 + 100);
  auto out = openBgzf(dir.file("v.gz"), "w");
  ASSERT_EQ(out->write(data.data(), 65280), 65280);  // a full block is cut at once
  EXPECT_EQ(out->voffset(), std::int64_t{1} << 16);
  ASSERT_EQ(out->write(data.data() + 65280, 100), 100);
  EXPECT_EQ(out->voffset(), (std::int64_t{1} << 16) | 100);
  std::int64_t fileForm = out->seek(0, SEEK_CUR);
  ASSERT_EQ(out->close(), 0);
  std::vector<int> sizes = blockSizes(readFile(dir.file("v.gz")));
  ASSERT_EQ(sizes.size(), 3u);  // full block, 100 bytes, end-of-file block
  EXPECT_EQ(fileForm, (std::int64_t{sizes[0]} << 16) | 100);

  auto in = openBgzf(dir.file("v.gz"), "r");
  std::string buf(65280, '\0');
  ASSERT_EQ(in->read(buf.data(), 65280), 65280);
  // The end of a block reads as the start of the next.
  EXPECT_EQ(in->seek(0, SEEK_CUR), std::int64_t{sizes[0]} << 16);
  ASSERT_EQ(in->read(buf.data(), 1000), 100);
  EXPECT_EQ(buf.substr(0, 100), data.substr(65280));

  // A record that would straddle a block starts a new one instead.
  auto rec = openBgzf(dir.file("r.gz"), "w");
  ASSERT_EQ(rec->write(data.data(), 65000), 65000);
  EXPECT_EQ(rec->flushIfFull(280), 0);
  EXPECT_EQ(rec->voffset(), 65000);
  EXPECT_EQ(rec->flushIfFull(281), 0);
  EXPECT_EQ(rec->voffset(), std::int64_t{1} << 16);
  ASSERT_EQ(rec->close(), 0);
}

TEST(BGZFHandleTest, SeeksToRecordedOffsetsInAnyOrder) {
  TempDir dir;
  const std::string data = sampleData(400000, 3);
  {
    auto out = openBgzf(dir.file("s.gz"), "w1");
    writeAll(*out, data, 50000);
    ASSERT_EQ(out->close(), 0);
  }
  auto in = openBgzf(dir.file("s.gz"), "r");
  // Record the virtual offset of every line while reading sequentially.
  std::vector<std::pair<std::int64_t, std::string>> lines;
  char buf[256];
  for (;;) {
    std::int64_t at = in->seek(0, SEEK_CUR);
    ssize_t got = in->read_until(buf, sizeof buf, '\n');
    ASSERT_GE(got, 0);
    if (got == 0) break;
    lines.emplace_back(at, std::string(buf, static_cast<std::size_t>(got)));
  }
  std::string joined;
  for (auto& l : lines) joined += l.second;
  EXPECT_EQ(joined, data);

  for (bool cache : {false, true}) {
    in->setBlockCache(cache);
    std::mt19937 gen(cache ? 5 : 6);
    for (int i = 0; i < 400; ++i) {
      // Mostly near the last one, sometimes far: exercises the loaded block,
      // the cached block and fresh loads.
      std::size_t k = gen() % lines.size();
      ASSERT_EQ(in->seek(lines[k].first, SEEK_SET), 0);
      ssize_t got = in->read_until(buf, sizeof buf, '\n');
      ASSERT_EQ(std::string(buf, static_cast<std::size_t>(got)), lines[k].second) << k;
      if (k > 0) {
        ASSERT_EQ(in->seek(lines[k - 1].first, SEEK_SET), 0);
        got = in->read_until(buf, sizeof buf, '\n');
        ASSERT_EQ(std::string(buf, static_cast<std::size_t>(got)), lines[k - 1].second);
      }
    }
  }
  EXPECT_EQ(in->seek(0, SEEK_END), -1);
  EXPECT_STREQ(in->error_text(), "usage error");
  auto other = openBgzf(dir.file("s.gz"), "r");
  EXPECT_EQ(other->seek(5, SEEK_CUR), -1);
  EXPECT_EQ(other->error(), BGZFHandle::kUsageError);
}

TEST(BGZFHandleTest, CachedBlockIsNotReadAgain) {
  TempDir dir;
  // Incompressible data at level 0: blocks as large as the inner buffer, so
  // returning to a block can only be served by the cache.
  std::mt19937 gen(9);
  std::string data(3 * 65280, '\0');
  for (char& c : data) c = static_cast<char>(gen());
  {
    auto out = openBgzf(dir.file("c.gz"), "wu", 0);
    writeAll(*out, data, 65280);
    ASSERT_EQ(out->close(), 0);
  }
  const int first = blockSizes(readFile(dir.file("c.gz")))[0];
  for (bool cache : {true, false}) {
    SCOPED_TRACE(cache);
    auto in = openBgzf(dir.file("c.gz"), "r");
    in->setBlockCache(cache);
    std::string buf(65280 + 10, '\0');
    ASSERT_EQ(in->read(buf.data(), 65280 + 10), 65280 + 10);  // blocks 0 and 1
    ASSERT_EQ(in->read(buf.data(), 65280), 65280);            // blocks 1 and 2
    // Damage block 1 on disk, then return to it.
    int fd = ::open(dir.file("c.gz").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "XXXX", 4, first), 4);
    ::close(fd);
    ASSERT_EQ(in->seek(std::int64_t{first} << 16 | 5, SEEK_SET), 0);
    ssize_t got = in->read(buf.data(), 100);
    if (cache) {
      ASSERT_EQ(got, 100);
      EXPECT_EQ(buf.substr(0, 100), data.substr(65280 + 5, 100));
    } else {
      EXPECT_EQ(got, -1);
      EXPECT_STREQ(in->error_text(), "corrupted or invalid header");
    }
    // Restore for the next round.
    std::string copy = readFile(dir.file("c.gz"));
    std::memcpy(copy.data() + first, "\x1f\x8b\x08\x04", 4);
    writeFile(dir.file("c.gz"), copy);
  }
}

// Each damage is a read error whose text names the block's offset and what
// was wrong with it; the damaged block follows a sound one, so the offset
// is that of the second block.
TEST(BGZFHandleTest, DamagedBlocksAreReadErrors) {
  TempDir dir;
  const std::string data = sampleData(1000);
  {
    auto out = openBgzf(dir.file("good.gz"), "w");
    writeAll(*out, data, 1000);
    ASSERT_EQ(out->close(), 0);
  }
  const std::string good = readFile(dir.file("good.gz"));
  const std::size_t size = static_cast<std::size_t>(blockSizes(good)[0]);
  const std::string block = good.substr(0, size);
  struct Case {
    const char* name;
    std::size_t at;     // first byte of the block to change
    std::string patch;  // XOR-ed into the bytes from `at`
    std::size_t cut;    // keep only this many bytes of the block (0: all)
    const char* error;
    const char* where;  // what error_where says after the block's offset
  };
  const std::string bsize = {static_cast<char>(good[16] ^ 20), good[17]};  // BSIZE 20
  const Case cases[] = {
      {"magic", 1, "\x01", 0, "corrupted or invalid header", "no gzip magic"},
      {"method", 2, "\x01", 0, "corrupted or invalid header", "a compression method other than deflate"},
      {"no FEXTRA", 3, "\x04", 0, "corrupted or invalid header", "no extra field (FEXTRA)"},
      {"XLEN", 10, "\x02", 0, "corrupted or invalid header", "an extra field (XLEN) other than the 6 bytes of BGZF"},
      {"subfield id", 12, "\x10", 0, "corrupted or invalid header", "no BC subfield of 2 bytes"},
      {"BSIZE below 25", 16, bsize, 0, "corrupted or invalid header", "a BSIZE shorter than header and trailer"},
      {"header cut short", 0, "", 10, "corrupted or invalid header", "the file ends inside its header"},
      {"body cut short", 0, "", size - 3, "truncated file", "the file ends inside the block"},
      {"ISIZE", size - 4, "\x01", 0, "zlib error", "it inflates to another size than its ISIZE"},
      {"CRC32", size - 8, "\x01", 0, "zlib error", "CRC32 mismatch"},
      {"deflate data", 18, "\xff\xff\xff", 0, "zlib error", "its deflate data are damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = block;
    for (std::size_t i = 0; i < c.patch.size(); ++i) bad[c.at + i] ^= c.patch[i];
    if (c.cut != 0) bad.resize(c.cut);
    writeFile(dir.file("bad.gz"), block + bad);
    auto in = openBgzf(dir.file("bad.gz"), "r");
    char buf[2000];
    EXPECT_EQ(in->read(buf, sizeof buf), -1);
    EXPECT_STREQ(in->error_text(), c.error);
    EXPECT_EQ(in->error_where(), "BGZF block at byte " + std::to_string(size) + ": " + c.where);
    EXPECT_EQ(readErrorText(*in), std::string(c.error) + " (" + in->error_where() + ")");
  }
  // A byte between the deflate data and the trailer, counted in BSIZE, is
  // no part of the block's data.
  std::string padded = block.substr(0, size - 8) + '\0' + block.substr(size - 8);
  padded[16] = static_cast<char>(size & 0xff);  // BSIZE + 1 = the new size - 1 + 1
  padded[17] = static_cast<char>(size >> 8);
  writeFile(dir.file("bad.gz"), padded);
  auto in = openBgzf(dir.file("bad.gz"), "r");
  char buf[2000];
  EXPECT_EQ(in->read(buf, sizeof buf), -1);
  EXPECT_EQ(in->error_where(), "BGZF block at byte 0: bytes between its deflate data and its trailer");
  // A sound file has nothing to say.
  auto sound = openBgzf(dir.file("good.gz"), "r");
  EXPECT_EQ(sound->read(buf, sizeof buf), 1000);
  EXPECT_EQ(sound->error_where(), "");
  EXPECT_EQ(readErrorText(*sound), sound->error_text());
}

namespace {

// An inner stream over a file whose one chosen read call fails (EIO) or
// returns its bytes damaged; every other call reads the file as it is.
class FlakyReader : public IOHandle {
 public:
  enum Fault { kFail, kDamage };
  FlakyReader(const std::string& path, int badCall, Fault fault)
      : IOHandle(false), file_(openIOHandle(path.c_str(), "r")), badCall_(badCall), fault_(fault) {}

  ssize_t read(void* dst, std::size_t n) override {
    if (++calls_ == badCall_ && fault_ == kFail) {
      errnum = EIO;
      return -1;
    }
    ssize_t got = file_->read(dst, n);
    if (calls_ == badCall_ && got > 0) static_cast<char*>(dst)[got - 1] ^= 0x55;
    return got;
  }
  std::int64_t seek(std::int64_t pos, int whence) override { return file_->seek(pos, whence); }
  int error() override { return errnum != 0 ? errnum : file_->error(); }
  const char* error_text() override { return std::strerror(error()); }
  int close() override { return file_->close(); }
  std::unique_ptr<IOHandle> clone() override { return nullptr; }
  std::unique_ptr<IOHandle> open(const char*, const char*) override { return nullptr; }
  ssize_t write(const void*, std::size_t) override { return -1; }
  ssize_t read_until(void*, std::size_t, char) override { return -1; }
  int flush() override { return -1; }

 private:
  std::unique_ptr<IOHandle> file_;
  int calls_ = 0;
  int badCall_;
  Fault fault_;
};

}  // namespace

// A read that fails inside a block (after its header, or a block that does
// not inflate) leaves the inner stream past the block's start; seeking back to
// the block, or just reading on, must read it again from the inner stream.
TEST(BGZFHandleTest, BlockReadAgainAfterAReadError) {
  TempDir dir;
  const std::string data = sampleData(200000, 8);
  {
    auto out = openBgzf(dir.file("f.gz"), "w");
    writeAll(*out, data, 65280);
    ASSERT_EQ(out->close(), 0);
  }
  const std::int64_t second = blockSizes(readFile(dir.file("f.gz")))[0];
  // Each block is read as its header, then its body: call 4 is block 1's body.
  for (FlakyReader::Fault fault : {FlakyReader::kFail, FlakyReader::kDamage}) {
    for (bool seekBack : {true, false}) {
      SCOPED_TRACE(std::string(fault == FlakyReader::kFail ? "failed" : "damaged") +
                   (seekBack ? ", seek back" : ", read on"));
      BGZFHandle in(std::make_unique<FlakyReader>(dir.file("f.gz"), 4, fault), -1);
      std::string buf(65280, '\0');
      ASSERT_EQ(in.read(buf.data(), 65280), 65280);  // block 0
      ASSERT_EQ(in.read(buf.data(), 100), -1);       // block 1
      EXPECT_STREQ(in.error_text(), fault == FlakyReader::kFail ? std::strerror(EIO) : "zlib error");
      if (seekBack) {
        ASSERT_EQ(in.seek(second << 16 | 7, SEEK_SET), 0);
      }
      const std::size_t from = seekBack ? 65280 + 7 : 65280;
      EXPECT_SAME_TEXT(readAll(in), data.substr(from));
    }
  }
}

TEST(BGZFHandleDeathTest, DumpstatReportsSeeksAndReadsOfClonesToo) {
  // The variable is read once per process, at the first destruction of a
  // handle: the child re-runs this test alone, and the fixture is made by
  // bgzip so that no handle is destroyed before the variable is set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  writeFile(dir.file("plain"), sampleData(200000, 2));
  ASSERT_EQ(shell("bgzip -c '" + dir.file("plain") + "' > '" + dir.file("d.gz") + "'"), 0);
  const std::string bytes = readFile(dir.file("d.gz"));
  const std::vector<int> sizes = blockSizes(bytes);
  ASSERT_GE(sizes.size(), 3u);
  EXPECT_EXIT(
      {
        setenv("BGZF_DUMPSTAT", "1", 1);
        auto in = openBgzf(dir.file("d.gz"), "r");
        char c;
        {
          std::unique_ptr<IOHandle> clone = in->clone();  // its counts go to `in`
          if (clone->seek(std::int64_t{sizes[0]} << 16, SEEK_SET) != 0 || clone->read(&c, 1) != 1)
            std::exit(1);
        }
        if (in->seek(std::int64_t{sizes[0] + sizes[1]} << 16, SEEK_SET) != 0 ||
            in->read(&c, 1) != 1)
          std::exit(1);
        in.reset();
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "^bgzf: 2/2 seeks/reads 0/0 caches/hits " + std::to_string(bytes.size()) + "\n$");
}

TEST(BGZFHandleTest, ClonesAndOpenedStreams) {
  TempDir dir;
  const std::string data = sampleData(200000, 4);
  auto out = openBgzf(dir.file("a.gz"), "w");
  EXPECT_EQ(out->clone(), nullptr);
  EXPECT_STREQ(out->error_text(), "usage error");
  // open() makes a BGZF stream of the same kind for another path.
  std::unique_ptr<IOHandle> sibling = out->open(dir.file("b.gz").c_str(), "w3");
  ASSERT_TRUE(sibling);
  writeAll(*out, data, 100000);
  writeAll(*sibling, data.substr(0, 5000), 5000);
  ASSERT_EQ(out->close(), 0);
  ASSERT_EQ(sibling->close(), 0);
  EXPECT_SAME_TEXT(bgzipDecompress(dir.file("b.gz")), data.substr(0, 5000));

  auto in = openBgzf(dir.file("a.gz"), "r");
  char buf[1000];
  ASSERT_EQ(in->read(buf, 1000), 1000);
  std::unique_ptr<IOHandle> clone = in->clone();
  ASSERT_TRUE(clone);
  EXPECT_SAME_TEXT(readAll(*clone), data);  // from the start, independent of the source
  ASSERT_EQ(in->read(buf, 1000), 1000);
  EXPECT_EQ(std::string(buf, 1000), data.substr(1000, 1000));
  EXPECT_EQ(in->size(), static_cast<std::int64_t>(readFile(dir.file("a.gz")).size()));
  clone.reset();
  EXPECT_EQ(in->close(), 0);
}

TEST(BGZFHandleTest, OpenerWrapsOnlyGzExtension) {
  TempDir dir;
  struct Case {
    const char* name;
    bool bgzf;
  };
  ASSERT_EQ(mkdir(dir.file("x.gz").c_str(), 0777), 0);
  for (Case c : {Case{"calls.vcf.gz", true}, Case{"a.gz", true}, Case{"calls.vcf", false},
                 Case{"calls.vcf.GZ", false}, Case{"a.bgz", false}, Case{"a.gzip", false},
                 Case{"x.gz/a", false}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<IOHandle> s = openIOHandleGz(dir.file(c.name).c_str(), "w");
    ASSERT_TRUE(s);
    EXPECT_EQ(dynamic_cast<BGZFHandle*>(s.get()) != nullptr, c.bgzf);
  }
  EXPECT_EQ(openIOHandleGz(dir.file("missing/a.gz").c_str(), "r"), nullptr);
}

TEST(BGZFHandleTest, FailedWriteLeavesNoEndOfFileBlock) {
  // /dev/full accepts the open and fails every write with ENOSPC.
  auto out = openBgzf("/dev/full", "w");
  ASSERT_TRUE(out);
  const std::string data = sampleData(200000);
  ssize_t put = 0;
  for (std::size_t at = 0; at < data.size() && put >= 0; at += 10000)
    put = out->write(data.data() + at, 10000);
  EXPECT_EQ(put, -1);
  EXPECT_EQ(out->error(), BGZFHandle::kIoError);
  EXPECT_STREQ(out->error_text(), std::strerror(ENOSPC));
  EXPECT_EQ(out->close(), -1);
}

}  // namespace
