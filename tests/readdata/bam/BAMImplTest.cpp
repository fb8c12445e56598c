// BAMImplTest.cpp: reading BAM files made by bwa, minimap2 and samtools, checked
// against pysam and samtools; writing BAM that samtools reads back; headers,
// cut files and damaged records.
#include "readdata/bam/BAMImpl.h"

#include "readdata/bam/BamIndex.h"
#include "readdata/record/BamRecord.h"
#include "readdata/stream/BGZFHandle.h"

#include "readdata/bam/BamTestUtil.h"
#include "testutil/SharedTestData.h"
#include "testutil/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace bamtest;

namespace {

const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";

// Reads every record; the count, or the error text.
std::string readAll(const std::string& path, std::size_t& count) {
  count = 0;
  try {
    BAMImpl bam(path);
    bam.openFile("r");
    bam.readHeader();
    bam1_t* b = nullptr;
    struct Free {
      bam1_t*& b;
      ~Free() { freeBamRecord(b); }
    } freeAtEnd{b};
    while (bam.readRecord(b) > 0) ++count;
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Writes a BAM whose decompressed bytes are `raw`, as BGZF.
void writeRawBam(const std::string& path, const std::vector<uint8_t>& raw) {
  BGZFHandle out(openIOHandle(path.c_str(), "w"), 6);
  ASSERT_EQ(out.write(raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
  ASSERT_EQ(out.close(), 0);
}

}  // namespace

class BamFixtureTest : public testing::TestWithParam<const char*> {};

// Every record equals what pysam (htslib) reads: the SAM text with every aux
// field including B arrays, the reference end, the bin, blocks and aligned pairs.
TEST_P(BamFixtureTest, RecordsMatchPysam) {
  std::string path = kData + GetParam();
  auto want = commandLines(std::string(KESTROVA_PYTHON) + " " + kData + "dump_records.py " + path);
  ASSERT_GT(want.size(), 100u);
  BAMImpl bam(path);
  bam.openFile("r");
  BamHeader* h = bam.header();
  ASSERT_EQ(h->n_targets, 4);
  bam1_t* b = nullptr;
  std::size_t i = 0;
  int withStar = 0, withB = 0;
  while (bam.readRecord(b) > 0) {
    ASSERT_LT(i, want.size());
    std::string blocks, pairs;
    blocksAndPairs(b, blocks, pairs);
    std::string got = samLine(b, h) + "\t" + std::to_string(b->tid) + "\t" + std::to_string(bamRefEnd(b)) + "\t" +
                      std::to_string(b->bin) + "\t" + blocks + "\t" + pairs;
    ASSERT_EQ(got, want[i]) << "record " << i;
    if (b->tid >= 0 && b->n_cigar) {
      EXPECT_EQ(b->bin, bamReg2Bin(static_cast<uint32_t>(b->pos), static_cast<uint32_t>(bamRefEnd(b))));
    }
    withStar += b->seq_len == 0 && b->n_cigar > 0;
    withB += got.find(":B:") != std::string::npos;
    ++i;
  }
  EXPECT_EQ(i, want.size());
  if (std::string(GetParam()) == "long.bam") {
    EXPECT_GT(withStar, 0);  // secondary alignments without bases
    EXPECT_GT(withB, 0);
  }
  freeBamRecord(b);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BamFixtureTest, testing::Values("short.bam", "long.bam"));

TEST(BAMImplTest, WrittenBamReadsBackInSamtools) {
  TempDir scratch;
  const std::string& dir = scratch.path();
  std::string in = kData + "long.bam", out = dir + "/copy.bam";
  {
    BAMImpl src(in);
    src.openFile("r");
    src.readHeader();
    BAMImpl dst(out);
    dst.openFile("w6");
    auto* h = static_cast<BamHeader*>(std::calloc(1, sizeof(BamHeader)));
    const BamHeader* s = src.header();
    h->n_targets = s->n_targets;
    h->target_names = static_cast<char**>(std::calloc(static_cast<std::size_t>(s->n_targets), sizeof(char*)));
    h->target_lengths = static_cast<uint32_t*>(std::calloc(static_cast<std::size_t>(s->n_targets), 4));
    for (int i = 0; i < s->n_targets; ++i) {
      h->target_names[i] = strdup(s->target_names[i]);
      h->target_lengths[i] = s->target_lengths[i];
    }
    h->text_length = s->text_length;
    h->text = strdup(s->text);
    dst.setHeader(h);
    dst.writeHeader();
    bam1_t* b = nullptr;
    while (src.readRecord(b) > 0) dst.writeRecord(b);
    freeBamRecord(b);
    EXPECT_EQ(dst.close(), 0);
  }
  EXPECT_EQ(commandLines("samtools view -h --no-PG " + in), commandLines("samtools view -h --no-PG " + out));
  EXPECT_EQ(commandLines("samtools quickcheck -v " + out + " && echo ok"), std::vector<std::string>{"ok"});

  // A header without text is written without text bytes and read back empty.
  std::string bare = dir + "/bare.bam";
  {
    BAMImpl w(bare);
    w.openFile("w1");
    w.setHeader(static_cast<BamHeader*>(std::calloc(1, sizeof(BamHeader))));
    w.writeHeader();
    w.close();
  }
  BAMImpl r(bare);
  r.openFile("r");
  EXPECT_EQ(r.header()->text_length, 0u);
  EXPECT_STREQ(r.header()->text, "");
  bam1_t* none = nullptr;
  EXPECT_EQ(r.readRecord(none), 0);
  freeBamRecord(none);
}

TEST(BAMImplTest, NotBamAndMissingFiles) {
  TempDir scratch;
  const std::string& dir = scratch.path();
  std::size_t n;
  EXPECT_NE(readAll(dir + "/absent.bam", n).find("Failed to open " + dir + "/absent.bam"), std::string::npos);
  std::string plain = dir + "/plain.bam";
  writeRawBam(plain, {'B', 'A', 'X', 1, 0, 0, 0, 0});
  EXPECT_NE(readAll(plain, n).find("Invalid BAM header from file " + plain), std::string::npos);
  // Header counts that are negative or run past the data.
  struct Case { std::vector<uint8_t> raw; const char* message; };
  const Case cases[] = {
      {{'B', 'A', 'M', 1, 0xff, 0xff, 0xff, 0xff}, "Invalid BAM header"},
      {{'B', 'A', 'M', 1, 0xff, 0xff, 0xff, 0x7f, 'x'}, "corrupted or truncated"},
      {{'B', 'A', 'M', 1, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 4, 0, 0, 0}, "corrupted or truncated"},
      {{'B', 'A', 'M', 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "Invalid BAM header"},
  };
  for (const Case& c : cases) {
    writeRawBam(plain, c.raw);
    std::string err = readAll(plain, n);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Asked again, the header fails again: no partial header is kept.
    BAMImpl bam(plain);
    bam.openFile("r");
    for (int attempt = 0; attempt < 2; ++attempt) EXPECT_THROW(bam.header(), std::runtime_error) << attempt;
  }
}

// A file cut anywhere ends in the read error (or, cut between BGZF blocks at a
// record boundary, in fewer records), never in a crash or a damaged record.
TEST(BAMImplTest, CutFilesFailCleanly) {
  TempDir scratch;
  const std::string& dir = scratch.path();
  std::string path = dir + "/cut.bam";
  const std::string bytes = readFile(kData + "short.bam");
  std::size_t all;
  ASSERT_EQ(readAll(kData + "short.bam", all), "");
  int errors = 0;
  for (std::size_t cut : {std::size_t{0}, std::size_t{5}, std::size_t{18}, std::size_t{100}, std::size_t{5000},
                          bytes.size() / 3, bytes.size() / 2, bytes.size() - 100, bytes.size() - 29}) {
    SCOPED_TRACE(cut);
    writeFile(path, bytes.substr(0, cut));
    std::size_t n;
    testing::internal::CaptureStderr();
    std::string err = readAll(path, n);
    testing::internal::GetCapturedStderr();
    if (err.empty()) {
      EXPECT_LT(n, all);
    } else {
      ++errors;
      EXPECT_TRUE(err.find("Failed to read " + path) != std::string::npos ||
                  err.find("Invalid BAM header") != std::string::npos)
          << err;
    }
  }
  EXPECT_GE(errors, 7);
  // Cut between two blocks, whatever their number, the file lacks its
  // end-of-file block: read to its end, it is refused, as it cannot be told
  // from a whole one otherwise.
  writeFile(path, bytes.substr(0, bytes.size() - 28));
  std::size_t n;
  testing::internal::CaptureStderr();
  EXPECT_EQ(readAll(path, n), "Error: Failed to read " + path +
                                  ": no BGZF end-of-file block at its end: the file is truncated; check it with "
                                  "samtools quickcheck\n");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no BGZF end-of-file block"), std::string::npos);
}

// Records whose sizes or fields do not fit are refused with a message naming
// the file.
TEST(BAMImplTest, DamagedRecordsAreRefused) {
  auto raw = rawBam(kData + "long.bam");
  auto le = [&](std::size_t at) { return rawWord(raw, at); };
  const std::size_t rec = firstRecordOffset(raw);  // block_size of the first record
  const uint32_t blockSize = le(rec);
  const std::size_t nameLen = raw[rec + 12];
  const std::size_t nCigar = raw[rec + 16] | raw[rec + 17] << 8;
  const std::size_t auxStart = rec + 4 + 32 + nameLen + 4 * nCigar + (le(rec + 20) + 1) / 2 + le(rec + 20);
  ASSERT_LT(auxStart, rec + 4 + blockSize);

  auto set32 = [](std::vector<uint8_t>& v, std::size_t p, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[p + static_cast<std::size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
  };
  struct Case { const char* what; std::function<void(std::vector<uint8_t>&)> damage; const char* message; };
  const Case cases[] = {
      {"block size 20", [&](auto& v) { set32(v, rec, 20); }, "Corrupt bam"},
      {"block size 32", [&](auto& v) { set32(v, rec, 32); }, "Corrupt bam"},
      {"block size negative", [&](auto& v) { set32(v, rec, 0x80000000u); }, "Corrupt bam"},
      {"block size past the file", [&](auto& v) { set32(v, rec, 0x7fffffffu); }, "corrupted or truncated"},
      {"name length 0", [&](auto& v) { v[rec + 12] = 0; }, "Corrupt bam"},
      {"name without NUL", [&](auto& v) { v[rec + 36 + nameLen - 1] = 'x'; }, "Corrupt bam"},
      {"cigar count too big", [&](auto& v) { v[rec + 17] = 0xff; }, "Corrupt bam"},
      {"sequence longer than the cigar", [&](auto& v) { set32(v, rec + 20, le(rec + 20) - 2); }, "Corrupt bam"},
      {"aux type unknown", [&](auto& v) { v[auxStart + 2] = 'q'; }, "Corrupt bam"},
      {"tid beyond the header", [&](auto& v) { set32(v, rec + 4, 4); }, "out of bound tid 4"},
      {"tid below -1", [&](auto& v) { set32(v, rec + 4, 0xfffffffbu); }, "out of bound tid -5"},
      {"tid 0x7fffffff", [&](auto& v) { set32(v, rec + 4, 0x7fffffffu); }, "out of bound tid 2147483647"},
      {"mate tid beyond the header", [&](auto& v) { set32(v, rec + 24, 4); }, "out of bound mate tid 4"},
  };
  TempDir scratch;
  const std::string& dir = scratch.path();
  std::string path = dir + "/damaged.bam";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = raw;
    c.damage(v);
    writeRawBam(path, v);
    std::size_t n;
    std::string err = readAll(path, n);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
  }
  // Aux fields damaged at the end of the record: a B array whose count runs past
  // it, a Z text without its NUL.
  auto v = raw;
  std::size_t recEnd = rec + 4 + blockSize;
  v[recEnd - 1] = 'x';  // the last field (XG:f) loses nothing, but make it a Z text
  std::size_t n;
  std::vector<uint8_t> tail{'X', 'Z', 'Z', 'a', 'b'};  // no NUL
  v.insert(v.begin() + static_cast<long>(recEnd), tail.begin(), tail.end());
  set32(v, rec, blockSize + 5);
  writeRawBam(path, v);
  EXPECT_NE(readAll(path, n).find("Corrupt bam"), std::string::npos);
  v = raw;
  std::vector<uint8_t> arr{'X', 'Q', 'B', 'i', 0xff, 0xff, 0, 0, 1, 0, 0, 0};
  v.insert(v.begin() + static_cast<long>(recEnd), arr.begin(), arr.end());
  set32(v, rec, blockSize + static_cast<uint32_t>(arr.size()));
  writeRawBam(path, v);
  EXPECT_NE(readAll(path, n).find("Corrupt bam"), std::string::npos);
}

TEST(BAMImplTest, OpenByContent) {
  TempDir scratch;
  const std::string& dir = scratch.path();
  // No index beside the file: an error, never a built index.
  fs::copy_file(kData + "short.bam", dir + "/noindex.bam");
  try {
    BAMHandle::open(dir + "/noindex.bam", nullptr, true);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to load index file " + dir + "/noindex.bam.bai or " + dir +
                                         "/noindex.bai"),
              std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir + "/noindex.bam.bai"));
  // Not sorted by coordinate either: no index can be made, and the message
  // says so rather than which index file is missing.
  ASSERT_EQ(runCommand("samtools view -H '" + kData + "short.bam' | sed 's/SO:coordinate/SO:queryname/' > '" + dir +
                       "/h.sam' && samtools reheader --no-PG '" + dir + "/h.sam' '" + kData + "short.bam' > '" + dir +
                       "/byname.bam'")
                .status,
            0);
  try {
    BAMHandle::open(dir + "/byname.bam", nullptr, true);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), ("Error: BAM file " + dir +
                            "/byname.bam has no usable index (.bai), and none can be made because it is not sorted "
                            "by coordinate (its header has no @HD SO:coordinate); sort it with samtools sort and "
                            "index it with samtools index\n")
                               .c_str());
  }
  auto h = BAMHandle::open(dir + "/noindex.bam", nullptr, false);
  EXPECT_EQ(h->formatName(), "BAM");
  EXPECT_EQ(h->index(), nullptr);
  EXPECT_EQ(h->indexedReadCount(), 0);
  // A file shorter than a CRAM file definition opens as BAM and fails on its header.
  writeFile(dir + "/tiny.bam", "CRAM");
  auto tiny = BAMHandle::open(dir + "/tiny.bam", nullptr, false);
  EXPECT_THROW(tiny->header(), std::runtime_error);
  // CRAM is refused clearly for now.
  std::string cram = sharedTestData("hts-specs/test/cram/3.0/passed/0100_header1.cram");
  if (haveSharedTestData()) {
    try {
      BAMHandle::open(cram, nullptr, true);
      FAIL();
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("CRAM input " + cram + " is not supported"), std::string::npos);
    }
  }
}

// An index that cannot be the file's is refused when the file is opened: one
// pointing past its end (the file was cut short at a block boundary, even with
// an end-of-file block put back), and one whose chunk ends before it begins.
TEST(BAMImplTest, IndexThatDoesNotFitTheFileIsRefused) {
  const std::string bytes = readFile(kData + "short.bam");
  const std::string bai = readFile(kData + "short.bam.bai");
  // The start of the BGZF block nearest the middle of the file.
  std::size_t middle = 0;
  while (middle < bytes.size() / 2)
    middle += static_cast<std::size_t>(static_cast<uint8_t>(bytes[middle + 16]) |
                                       static_cast<uint8_t>(bytes[middle + 17]) << 8) + 1;
  const std::string eofBlock = bytes.substr(bytes.size() - 28);
  std::string reversedChunk = bai;
  // The first chunk (after magic, n_ref, n_bin, bin and n_chunk): its end before its begin.
  reversedChunk.replace(28, 8, bai.substr(20, 8));
  reversedChunk[20] = static_cast<char>(static_cast<uint8_t>(reversedChunk[20]) + 1);
  struct Case {
    const char* what;
    std::string bam, bai, message;
  };
  const Case cases[] = {
      {"cut at a block", bytes.substr(0, middle), bai, "past the end of the file (" + std::to_string(middle) + " bytes)"},
      {"cut, end-of-file block added", bytes.substr(0, middle) + eofBlock, bai, "past the end of the file"},
      {"chunk reversed", bytes, reversedChunk, "a chunk ends before it begins"},
  };
  TempDir scratch;
  const std::string path = scratch.path() + "/x.bam";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(path, c.bam);
    writeFile(path + ".bai", c.bai);
    testing::internal::CaptureStderr();
    try {
      BAMHandle::open(path, nullptr, true);
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("The index of BAM file " + path + " does not fit it"), std::string::npos) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
    testing::internal::GetCapturedStderr();
  }
}
