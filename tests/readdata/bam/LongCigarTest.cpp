// LongCigarTest.cpp: records of more CIGAR operations than a BAM record
// counts, read and written as samtools does: the real CIGAR in memory, the
// placeholder CIGAR and the CG tag in the file, the index placing the record
// by its real alignment.
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/ParallelReadWriter.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadWriter.h"
#include "base/files/RunFiles.h"
#include "testutil/FileText.h"
#include "testutil/LongCigarReads.h"
#include "testutil/RunningPool.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"
#include "BamTestUtil.h"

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
      bam1_t* b = nullptr;
      if (bam.readRecord(b) <= 0) {
        freeBamRecord(b);
        break;
      }
      records.emplace_back(b);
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

}  // namespace

// Which records carry their CIGAR in the CG tag, read as samtools reads them.
// CG values: 32 = 2M, 17 = 1I, 48 = 3M.
TEST(LongCigarTest, PlaceholderRecordsReadAsSamtoolsReadsThem) {
  struct Case { const char* name; const char* flagAndPlace; const char* cigar; const char* tags; };
  const Case cases[] = {
      {"placeholder", "0\tctg\t100", "6S5N", "CG:B:I,32,17,48"},
      {"signedValues", "0\tctg\t100", "6S5N", "CG:B:i,32,17,48"},
      {"tagsAround", "0\tctg\t100", "6S5N", "XX:i:1\tCG:B:I,32,17,48\tYY:Z:k"},
      // Only the first operation matters, as to htslib.
      {"deletionAfterClip", "0\tctg\t100", "6S5D", "CG:B:I,32,17,48"},
      {"clipAlone", "0\tctg\t100", "6S", "CG:B:I,32,17,48"},
      {"unmappedFlagPlaced", "4\tctg\t100", "6S5N", "CG:B:I,32,17,48"},
      // Left as they are.
      {"realCigar", "0\tctg\t100", "6M", "CG:B:I,32,17,48"},
      {"clipShort", "0\tctg\t100", "5S1M5N", "CG:B:I,32,17,48"},
      {"textTag", "0\tctg\t100", "6S5N", "CG:Z:2M1I3M"},
      {"shortValues", "0\tctg\t100", "6S5N", "CG:B:S,32,17,48"},
      {"noValues", "0\tctg\t100", "6S5N", "CG:B:I"},
      {"unplaced", "4\t*\t0", "6S5N", "CG:B:I,32,17,48"},
  };
  TempDir dir("longcigar");
  std::string sam = "@SQ\tSN:ctg\tLN:1000\n";
  for (const Case& c : cases)
    sam += std::string(c.name) + "\t" + c.flagAndPlace + "\t60\t" + c.cigar + "\t*\t0\t0\tACGTAC\tIIIIII\t" + c.tags + "\n";
  const std::string bam = dir.file("cases.bam");
  commandOutput("samtools view -b -o " + q(bam) + " " + q(dir.write("cases.sam", sam)));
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
  EXPECT_EQ(std::string(auxToString(findAuxTag(in.named("tagsAround"), "YY"))), "k");

  // Tag operations that disagree with the bases are a damaged record, as to samtools.
  writeFile(dir.file("bad.sam"), "@SQ\tSN:ctg\tLN:1000\nbad\t0\tctg\t100\t60\t6S5N\t*\t0\t0\tACGTAC\tIIIIII\tCG:B:I,32,17,32\n");
  commandOutput("samtools view -b -o " + q(dir.file("bad.bam")) + " " + q(dir.file("bad.sam")));
  EXPECT_NE(runCommand("samtools view " + q(dir.file("bad.bam")) + " 2>/dev/null").status, 0);
  try {
    Input bad(dir.file("bad.bam"));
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
