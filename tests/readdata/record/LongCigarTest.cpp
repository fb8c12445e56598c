// LongCigarTest.cpp: records of more CIGAR operations than a BAM record
// counts, read and written as samtools does: the real CIGAR in memory, the
// placeholder CIGAR and the CG tag in the file, the index placing the record
// by its real alignment.
#include "base/files/RunFiles.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/ParallelReadWriter.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadWriter.h"
#include "readdata/record/BamRecord.h"
#include "testutil/FileText.h"
#include "testutil/LongCigarReads.h"
#include "testutil/RunningPool.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string q(const std::string& path) { return "'" + path + "'"; }

struct Input {
  explicit Input(const std::string& path) : bam(path) {
    bam.openFile("r");
    bam.readHeader();
    for (;;) {
      // Owned before the read, so that a damaged record's throw frees it too.
      BamRecordPtr record(newBamRecord());
      bam1_t* b = record.get();
      if (bam.readRecord(b) <= 0) break;
      records.push_back(std::move(record));
    }
  }
  const bam1_t* named(const std::string& name) const {
    for (const BamRecordPtr& b : records)
      if (name == bamName(b.get())) return b.get();
    return nullptr;
  }
  BAMImpl bam;
  std::vector<BamRecordPtr> records;
};

// Column `col` (0-based) of every SAM line, and whether the line has a CG tag.
std::vector<std::string> samColumn(const std::string& sam, int col) {
  std::vector<std::string> out;
  std::istringstream in(sam);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string f;
    for (int i = 0; i <= col; ++i) std::getline(fields, f, '\t');
    out.push_back(f + (line.find("\tCG:") != std::string::npos ? " +CG" : ""));
  }
  return out;
}

void writeWhole(Input& in, const std::string& out, thread_coop* pool) {
  std::unique_ptr<ReadWriter> w = ReadWriter::create(out, nullptr, {}, "bam");
  w->open(nullptr, in.bam.header(), 1, 1);
  w->setThreadPool(pool);
  for (const BamRecordPtr& b : in.records) w->write(b.get());
  w->close();
}

// Each record in a shard part of its own, the parts merged in order.
void writeSharded(Input& in, const std::string& out, thread_coop* pool) {
  std::unique_ptr<ParallelReadWriter> final = ParallelReadWriter::create(out, nullptr, {}, "BAM");
  final->open(in.bam.header());
  std::unique_ptr<ReadWriter> w = ReadWriter::create(out, nullptr, {}, "bam");
  for (std::size_t i = 0; i < in.records.size(); ++i) {
    const std::string part = runFiles().makeFile({}, out + "_part" + std::to_string(i), 0);
    w->open(part.c_str(), in.bam.header(), 0, 1);
    w->setThreadPool(pool);
    w->write(in.records[i].get());
    w->close();
    final->merge(std::make_unique<ParallelReadWriter::Result>(w->currentPath(), w->takeData()));
  }
  final->close();
}

// The decompressed record bytes of a BAM file, its header left out.
std::vector<uint8_t> recordBytes(const std::string& bam) {
  std::vector<uint8_t> raw = bamtest::rawBam(bam);
  return {raw.begin() + static_cast<std::ptrdiff_t>(bamtest::firstRecordOffset(raw)), raw.end()};
}

// A CG:B array of 32-bit values: `sub` 'I' or 'i', or another element type of
// 2 bytes ('S').
std::vector<uint8_t> cgArray(char sub, const std::vector<uint32_t>& values) {
  std::vector<uint8_t> v{static_cast<uint8_t>(sub)};
  const std::vector<uint8_t> count = bamtest::le32(static_cast<uint32_t>(values.size()));
  v.insert(v.end(), count.begin(), count.end());
  for (uint32_t x : values) {
    const std::vector<uint8_t> w = bamtest::le32(x);
    v.insert(v.end(), w.begin(), sub == 'S' ? w.begin() + 2 : w.end());
  }
  return bamtest::auxField("CG", 'B', v);
}

// Writes records as they are (short CIGARs: no form to change) with our BAM
// writer, for samtools and our reader to read.
void writeRaw(const std::string& path, const std::vector<bamtest::RecordPtr>& records) {
  char contig[] = "ctg";
  char* names[] = {contig};
  uint32_t lengths[] = {1000};
  BamHeader header{1, names, lengths, 0, nullptr};
  BAMImpl out(path);
  out.openFile("w");
  out.setHeader(&header);
  out.writeHeader();
  for (const bamtest::RecordPtr& b : records) (void)out.writeRecord(b.get());
  out.setHeader(nullptr);
  out.close();
}

}  // namespace

// Which records carry their CIGAR in the CG tag, read as samtools reads them.
// CG values: 32 = 2M, 17 = 1I, 48 = 3M (the bases' 6 on the read).
TEST(LongCigarTest, PlaceholderRecordsReadAsSamtoolsReadsThem) {
  using bamtest::concat;
  const std::vector<uint8_t> cg = cgArray('I', {32, 17, 48});
  struct Case { const char* name; uint16_t flag; bool placed; const char* cigar; std::vector<uint8_t> aux; };
  const Case cases[] = {
      {"placeholder", 0, true, "6S5N", cg},
      {"signedValues", 0, true, "6S5N", cgArray('i', {32, 17, 48})},
      {"tagsAround", 0, true, "6S5N",
       concat({bamtest::auxField("XX", 'C', {1}), cg, bamtest::auxZ("YY", "k")})},
      // Only the first operation matters, as to htslib.
      {"deletionAfterClip", 0, true, "6S5D", cg},
      {"clipAlone", 0, true, "6S", cg},
      {"unmappedFlagPlaced", 4, true, "6S5N", cg},
      // Left as they are.
      {"realCigar", 0, true, "6M", cg},
      {"clipShort", 0, true, "5S1M5N", cg},
      {"textTag", 0, true, "6S5N", bamtest::auxZ("CG", "2M1I3M")},
      {"shortValues", 0, true, "6S5N", cgArray('S', {32, 17, 48})},
      {"noValues", 0, true, "6S5N", cgArray('I', {})},
      {"unplaced", 4, false, "6S5N", cg},
  };
  TempDir dir("longcigar");
  std::vector<bamtest::RecordPtr> records;
  for (const Case& c : cases) {
    records.push_back(bamtest::makeRecord(c.name, 99, c.cigar, "ACGTAC", c.flag, c.aux));
    if (!c.placed) records.back()->tid = records.back()->pos = -1;
  }
  const std::string bam = dir.file("cases.bam");
  writeRaw(bam, records);
  const std::vector<std::string> theirs = samColumn(commandOutput("samtools view " + q(bam) + " 2>/dev/null"), 5);

  Input in(bam);
  ASSERT_EQ(in.records.size(), std::size(cases));
  ASSERT_EQ(theirs.size(), std::size(cases));
  for (std::size_t i = 0; i < in.records.size(); ++i) {
    const bam1_t* b = in.records[i].get();
    SCOPED_TRACE(bamName(b));
    EXPECT_EQ(cigarToString(static_cast<int>(b->n_cigar), bamCigar(b)) + (findAuxTag(b, "CG") ? " +CG" : ""),
              theirs[i]);
    EXPECT_EQ(checkBamRecord(b), nullptr);
    EXPECT_EQ(b->data_len, b->name_len + 4 * static_cast<int>(b->n_cigar) + 9 + b->aux_len);
  }
  EXPECT_EQ(theirs[0], "2M1I3M");
  EXPECT_EQ(std::string(auxToString(findAuxTag(in.named("tagsAround"), "YY"))), "k");

  // Tag operations that disagree with the bases are a damaged record, as to samtools.
  std::vector<bamtest::RecordPtr> bad;
  bad.push_back(bamtest::makeRecord("bad", 99, "6S5N", "ACGTAC", 0, cgArray('I', {32, 17, 32})));
  writeRaw(dir.file("bad.bam"), bad);
  EXPECT_NE(runCommand("samtools view " + q(dir.file("bad.bam")) + " 2>/dev/null").status, 0);
  try {
    Input unread(dir.file("bad.bam"));
    ADD_FAILURE() << "a record whose CG operations miss its bases was read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("bad.bam"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("query length"), std::string::npos) << e.what();
  }
}

// A read of 70,002 operations comes in whole; written whole or in shard
// parts, with or without a pool, it goes out byte for byte as samtools wrote
// it, and the index answers region queries as samtools' own index does.
TEST(LongCigarTest, LongRecordsRoundTripAsSamtoolsWritesThem) {
  TempDir dir("longcigar");
  const longcigar::Files f = longcigar::makeLongCigarReads(dir);
  Input in(f.bam);
  for (const char* name : {"long", "long_dup"}) {
    SCOPED_TRACE(name);
    const bam1_t* b = in.named(name);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->n_cigar, static_cast<uint32_t>(longcigar::kOps));
    EXPECT_EQ(cigarToString(static_cast<int>(b->n_cigar), bamCigar(b)), f.cigar);
    EXPECT_EQ(findAuxTag(b, "CG"), nullptr);
    EXPECT_EQ(bamSpanEnd(b), longcigar::kLongPos - 1 + longcigar::kLongSpan);
  }

  RunningPool pool(3);
  writeWhole(in, dir.file("sync.bam"), nullptr);
  writeWhole(in, dir.file("pool.bam"), pool.get());
  writeSharded(in, dir.file("shard.bam"), pool.get());
  const std::vector<uint8_t> expected = recordBytes(f.bam);
  const std::string regions = " ctg:1-100 ctg:2001 ctg:20000-20001 ctg:37010 ctg:37011-40000";
  for (const char* out : {"sync.bam", "pool.bam", "shard.bam"}) {
    SCOPED_TRACE(out);
    const std::string bam = dir.file(out);
    EXPECT_TRUE(recordBytes(bam) == expected) << "records differ from samtools' bytes";
    commandOutput("samtools index " + q(bam) + " " + q(bam + ".theirs.bai"));
    EXPECT_EQ(commandOutput("samtools view -X " + q(bam) + " " + q(bam + ".bai") + regions),
              commandOutput("samtools view -X " + q(bam) + " " + q(bam + ".theirs.bai") + regions));
  }
}

// A record built in memory with more operations than 16 bits count is
// written; one whose reference length a placeholder cannot hold is refused,
// naming it, instead of going out wrong.
TEST(LongCigarTest, BuiltRecordsAreWrittenOrRefusedByName) {
  TempDir dir("longcigar");
  char contig[] = "ctg";
  char* names[] = {contig};
  uint32_t lengths[] = {400000000};
  BamHeader header{1, names, lengths, 0, nullptr};
  struct Case { const char* name; std::string cigar; std::size_t bases; bool writable; };
  std::string ok, tooLong;
  for (int i = 0; i < 33000; ++i) ok += "1M1D", tooLong += "1M9000N";
  const Case cases[] = {{"fits", ok, 33000, true}, {"spansTooFar", tooLong, 33000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bamtest::RecordPtr b = bamtest::makeRecord(c.name, 10, c.cigar, std::string(c.bases, 'A'));
    const std::string path = dir.file(std::string(c.name) + ".bam");
    std::unique_ptr<ReadWriter> w = ReadWriter::create(path, nullptr, {}, "bam");
    w->open(nullptr, &header, 1, 0);
    if (c.writable) {
      w->write(b.get());
      w->close();
      EXPECT_EQ(samColumn(commandOutput("samtools view " + q(path)), 5), std::vector<std::string>{c.cigar});
    } else {
      try {
        w->write(b.get());
        ADD_FAILURE() << "written";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
      }
    }
  }
}
