// BamWriterTest.cpp: whole BAM files and shard parts merged by the sharded
// writer, checked with samtools (records, quickcheck, index against samtools
// index); the same bytes with and without a compression pool; part errors.
#include "base/files/RunFiles.h"
#include "readdata/bam/BamWriter.h"

#include "base/threads/ThreadCoop.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/record/BamRecord.h"
#include "readdata/bam/ParallelBamWriter.h"
#include "readdata/reads/ParallelReadWriter.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/RunningPool.h"
#include "testutil/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Ends in a slash so that tests can append a bare file name.
const std::string kData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";

// Owns the raw record pointers. The unique_ptr member makes the struct non-copyable, so two copies
// can never free the same records. The reader stays alive with them because the writers borrow its
// header.
struct Input {
  std::unique_ptr<BAMImpl> bam;
  std::vector<bam1_t*> records;
  ~Input() {
    for (bam1_t* b : records) freeBamRecord(b);
  }
};

std::unique_ptr<Input> readInput(const std::string& path) {
  auto in = std::make_unique<Input>();
  in->bam = std::make_unique<BAMImpl>(path);
  in->bam->openFile("r");
  in->bam->readHeader();
  for (;;) {
    // Starting from null for each record makes readRecord supply a separate one; reusing the
    // pointer would leave the list full of the same record.
    bam1_t* b = nullptr;
    if (in->bam->readRecord(b) <= 0) {
      // The last call may have set `b` although it read no record, so it is released here and not
      // added to the list.
      freeBamRecord(b);
      break;
    }
    in->records.push_back(b);
  }
  return in;
}

// The records as samtools prints them, and region queries through a given index.
std::string samtoolsRecords(const std::string& bam) { return commandOutput("samtools view '" + bam + "'"); }

std::string regionQueries(const std::string& bam, const std::string& bai, const std::vector<std::string>& regions) {
  std::string all;
  // Regions are joined unquoted so that the shell splits them into arguments; a region with
  // special characters has to bring its own quotes.
  for (const std::string& r : regions) all += " " + r;
  return commandOutput("samtools view -X '" + bam + "' '" + bai + "'" + all);
}

std::vector<std::string> someRegions(const Input& in, unsigned seed) {
  std::vector<std::string> regions;
  // A fixed seed yields the same regions on each run, so a failure can be repeated.
  std::mt19937 rng(seed);
  BamHeader* h = in.bam->header();
  for (int i = 0; i < 40; ++i) {
    int t = static_cast<int>(rng() % static_cast<unsigned>(h->n_targets));
    uint32_t len = h->target_lengths[t];
    // The start is 0-based and below the contig length, which must not be zero. A third of the
    // widths are 1, the rest 1 to 30000. On a contig of 1000, a = 990 and w = 30 give "991-1000",
    // since the end is cut at the contig's length.
    uint32_t a = rng() % len, w = rng() % 3 == 0 ? 1 : rng() % 30000 + 1;
    regions.push_back(std::string(h->target_names[t]) + ":" + std::to_string(a + 1) + "-" +
                      std::to_string(std::min(len, a + w)));
  }
  return regions;
}

void writeWhole(const Input& in, const std::string& out, thread_coop* pool,
                const ReadWriter::Options& options = {}) {
  std::unique_ptr<ReadWriter> w = ReadWriter::create(out, nullptr, options, "bam");
  // A null path makes the writer use the output name given to create; shard parts pass their own.
  // The last two arguments are 1, 1 for a whole file with its index, while parts pass 0 first.
  w->open(nullptr, in.bam->header(), 1, 1);
  // Set after open and before the first record; a null pool is the run without pool threads.
  w->setThreadPool(pool);
  for (const bam1_t* b : in.records) w->write(b);
  w->close();
}

// Cuts the records into parts at every contig change and at random points,
// writes each through one reused shard writer, and merges them in order.
void writeSharded(const Input& in, const std::string& out, thread_coop* pool, unsigned seed,
                  const ReadWriter::Options& options = {}) {
  // The cuts depend on the seed and the records alone, so two runs with one seed make the same
  // parts and their outputs can be compared byte for byte.
  std::mt19937 rng(seed);
  std::unique_ptr<ParallelReadWriter> final = ParallelReadWriter::create(out, nullptr, options, "BAM");
  final->open(in.bam->header());
  std::unique_ptr<ReadWriter> w = ReadWriter::create(out, nullptr, options, "bam");
  std::size_t i = 0;
  for (int part = 0; i < in.records.size(); ++part) {
    // A part is the run's own file, which the merge removes.
    const std::string partPath = runFiles().makeFile({}, out + "_part" + std::to_string(part), 0);
    w->open(partPath.c_str(), in.bam->header(), 0, 1);
    w->setThreadPool(pool);
    // An empty part leaves `i` where it is but still uses up a part number, and the loop goes on
    // until a later draw takes records.
    std::size_t n = rng() % 4 == 0 ? 0 : rng() % 3000 + 1;  // some parts stay empty
    for (std::size_t k = 0; k < n && i < in.records.size(); ++k) {
      w->write(in.records[i++]);
      // Here `i` already points at the next record. With contig ids 0, 0, 1 the part ends after
      // the second record, so no part spans two contigs.
      if (i < in.records.size() && in.records[i]->tid != in.records[i - 1]->tid) break;
    }
    w->close();
    // The path and index data belong to the part just closed, so they are taken before the writer
    // is opened again for the next one.
    final->merge(std::make_unique<ParallelReadWriter::Result>(w->currentPath(), w->takeData()));
    EXPECT_FALSE(fs::exists(partPath));
  }
  final->close();
}

// Returns the text of the error the merge threw, or an empty string if it threw none, which makes
// the callers' comparisons fail.
std::string mergeError(const std::string& partPath) {
  TempDir dir;
  ParallelBamWriter w(dir.file("out.bam"), {}, -1);
  // The header holds pointers to non-const char, so the name lives in a local array and not in a
  // string literal.
  char name[] = "chr1";
  char* names[] = {name};
  uint32_t lengths[] = {1000};
  BamHeader header{1, names, lengths, 0, nullptr};
  w.open(&header);
  try {
    w.merge(std::make_unique<ParallelReadWriter::Result>(partPath, nullptr));
  } catch (const std::runtime_error& e) {
    // Closing after a failed merge must not throw, and it must leave out the end marker that would
    // make the output pass for a finished file.
    w.close();
    // quickcheck is meant to fail here; the trailing `true` keeps the command's status at zero,
    // and its message is redirected to where it can be searched.
    EXPECT_NE(commandOutput("samtools quickcheck -v '" + dir.file("out.bam") + "' 2>&1; true").find("missing EOF block"),
              std::string::npos)
        << "an output after a failed merge must not look complete";
    EXPECT_FALSE(fs::exists(dir.file("out.bam.bai")));
    return e.what();
  }
  return "";
}

}  // namespace

// A whole file and a sharded one hold the input's records; each index answers
// region queries as samtools' own index of the same file does, and the pool
// changes no byte.
TEST(BamWriterTest, WholeAndShardedFilesMatchSamtools) {
  for (const char* name : {"short.bam", "long.bam"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    auto in = readInput(kData + name);
    RunningPool pool(4);
    writeWhole(*in, dir.file("sync.bam"), nullptr);
    writeWhole(*in, dir.file("pool.bam"), pool.get());
    // Both sharded runs use seed 7 and therefore the same cuts, leaving the pool as the only
    // difference between them.
    writeSharded(*in, dir.file("shard.bam"), pool.get(), 7);
    writeSharded(*in, dir.file("shard1.bam"), nullptr, 7);

    EXPECT_SAME_TEXT(readFile(dir.file("sync.bam")), readFile(dir.file("pool.bam")));
    EXPECT_SAME_TEXT(readFile(dir.file("sync.bam.bai")), readFile(dir.file("pool.bam.bai")));
    EXPECT_SAME_TEXT(readFile(dir.file("shard.bam")), readFile(dir.file("shard1.bam")));
    EXPECT_SAME_TEXT(readFile(dir.file("shard.bam.bai")), readFile(dir.file("shard1.bam.bai")));

    const std::string expected = samtoolsRecords(kData + name);
    auto regions = someRegions(*in, 11);
    // Asks for the unplaced reads. The inner quotes stop the shell from expanding the star into
    // file names.
    regions.push_back("'*'");
    for (const char* out : {"sync.bam", "shard.bam"}) {
      SCOPED_TRACE(out);
      const std::string bam = dir.file(out);
      commandOutput("samtools quickcheck -v '" + bam + "'");
      EXPECT_SAME_TEXT(samtoolsRecords(bam), expected);
      // Written under another name so that the index under test is not replaced by the one it is
      // compared with.
      commandOutput("samtools index '" + bam + "' '" + bam + ".theirs.bai'");
      EXPECT_SAME_TEXT(regionQueries(bam, bam + ".bai", regions), regionQueries(bam, bam + ".theirs.bai", regions));
      // idxstats takes its counts from the index beside the file, so this checks the per-contig
      // totals that region queries do not show.
      EXPECT_EQ(commandOutput("samtools idxstats '" + bam + "'"), commandOutput("samtools idxstats '" + kData + name + "'"));
    }
  }
}

TEST(BamWriterTest, IndexPathLevelAndContigLimit) {
  TempDir dir;
  auto in = readInput(kData + "short.bam");
  writeWhole(*in, dir.file("a.bam"), nullptr, {{"output_index_file", dir.file("elsewhere.bai")}, {"bam_compression", "1"}});
  EXPECT_TRUE(fs::exists(dir.file("elsewhere.bai")));
  EXPECT_FALSE(fs::exists(dir.file("a.bam.bai")));
  writeSharded(*in, dir.file("b.bam"), nullptr, 3, {{"output_index_file", dir.file("b.index")}});
  EXPECT_TRUE(fs::exists(dir.file("b.index")));
  EXPECT_FALSE(fs::exists(dir.file("b.bam.bai")));
  writeWhole(*in, dir.file("c.bam"), nullptr, {{"bam_compression", "9"}});
  // Shows that the level option reaches the compressor: the same records at level 1 must take more
  // space than at level 9.
  EXPECT_GT(fs::file_size(dir.file("a.bam")), fs::file_size(dir.file("c.bam")));

  char name[] = "chrBig";
  char* names[] = {name};
  // This is 2^29, one more than the longest contig a .bai index can describe.
  uint32_t lengths[] = {536870912};
  BamHeader big{1, names, lengths, 0, nullptr};
  BamWriter w(dir.file("big.bam"), {}, -1);
  try {
    w.open(nullptr, &big, 1, 1);
    FAIL() << "a contig too long to index must fail";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: Failed to create bam index for BAM file " + dir.file("big.bam") +
                  ", contig length out of range: contig chrBig is 536870912 bases long, more than a .bai index can "
                  "hold (536870911); a CRAM output (named .cram), whose .crai index holds contigs of any length, can "
                  "take these reads\n");
  }
  // The writer that refused the header can be opened again. With the last argument 0 no index is
  // asked for, so the contig's length no longer matters.
  w.open(nullptr, &big, 1, 0);
  w.close();
  commandOutput("samtools quickcheck '" + dir.file("big.bam") + "'");
  EXPECT_FALSE(fs::exists(dir.file("big.bam.bai")));
}

TEST(BamWriterTest, EmptyShardPartsAndNoShards) {
  TempDir dir;
  auto in = readInput(kData + "short.bam");
  ParallelBamWriter final(dir.file("out.bam"), {}, -1);
  final.open(in->bam->header());
  BamWriter part(dir.file("out.bam"), {}, -1);
  part.open(dir.file("p").c_str(), in->bam->header(), 0, 1);
  part.close();
  // Just the 28-byte BGZF end-of-file block: a part carries no header of its own.
  EXPECT_EQ(fs::file_size(dir.file("p")), 28u);
  std::unique_ptr<WriterDataImpl> data = part.takeData();
  // Only a view for the checks below; `data` keeps ownership until it is moved into the merge.
  auto* index = dynamic_cast<BamIndexData*>(data.get());
  ASSERT_NE(index, nullptr);
  EXPECT_TRUE(index->entries.empty());
  EXPECT_TRUE(index->builders.empty());
  // Measured after open, when the header is already in the file, so that the merge of an empty
  // part can be shown to add no bytes.
  auto headerOnly = fs::file_size(dir.file("out.bam"));
  final.merge(std::make_unique<ParallelReadWriter::Result>(dir.file("p"), std::move(data)));
  EXPECT_EQ(fs::file_size(dir.file("out.bam")), headerOnly);
  final.close();
  final.close();  // a second close does nothing
  commandOutput("samtools quickcheck -v '" + dir.file("out.bam") + "'");
  EXPECT_EQ(samtoolsRecords(dir.file("out.bam")), "");
  // Without --no-PG samtools adds a line with its own command, whose file path would make the two
  // headers differ.
  EXPECT_EQ(commandOutput("samtools view --no-PG -H '" + dir.file("out.bam") + "'"), commandOutput("samtools view --no-PG -H '" + kData + "short.bam'"));
  // Columns 3 and 4 are the mapped and unmapped counts. If they are zero for every contig, sort -u
  // folds all rows into this single line.
  EXPECT_EQ(commandOutput("samtools idxstats '" + dir.file("out.bam") + "' | cut -f 3,4 | sort -u"), "0\t0\n");
}

TEST(BamWriterTest, BadShardPartsFailTheMerge) {
  TempDir dir;
  EXPECT_NE(mergeError(dir.file("missing")).find("Error: Failed to open file " + dir.file("missing") + ": "),
            std::string::npos);
  // One byte less than the 28-byte end block. The temporary stream is closed at the end of the
  // statement, so the bytes are on disk before the merge reads them.
  std::ofstream(dir.file("short27")) << std::string(27, 'x');
  EXPECT_EQ(mergeError(dir.file("short27")), "Error: Corrupted file " + dir.file("short27") + "\n");
  // A file that ends before the size it reports: an error, not a retry without end.
  const std::string sysfs = "/sys/devices/system/cpu/online";
  struct stat st;
  // The file must claim more than 28 bytes to get past the size check tested above. This case
  // comes last so that skipping it leaves the others run.
  if (::stat(sysfs.c_str(), &st) != 0 || st.st_size <= 28) GTEST_SKIP() << "no sysfs file to read";
  EXPECT_NE(mergeError(sysfs).find("corrupted/truncated file at offset"), std::string::npos);
}

TEST(BamWriterTest, FactoriesChooseByFormatAndReadTheLevel) {
  // The format name is matched without regard to case, by both factories.
  for (const char* format : {"bam", "BAM", "Bam"}) {
    EXPECT_NE(dynamic_cast<BamWriter*>(ReadWriter::create("o.bam", nullptr, {}, format).get()), nullptr);
    EXPECT_NE(dynamic_cast<ParallelBamWriter*>(ParallelReadWriter::create("o.bam", nullptr, {}, format).get()),
              nullptr);
  }
  // CRAM output is not part of this build: refused, never written as BAM.
  for (const char* format : {"cram", "sam", ""}) {
    // The format argument decides, not the file name, so "sam" and an empty format are refused as
    // well.
    EXPECT_THROW(ReadWriter::create("o.cram", nullptr, {}, format), std::invalid_argument) << format;
    EXPECT_THROW(ParallelReadWriter::create("o.cram", nullptr, {}, format), std::invalid_argument) << format;
  }
  struct Case {
    const char* value;  // null: option absent
    int level;
  };
  // Leading blanks are skipped and reading stops at the first non-digit: "5x" gives 5, " 3" gives
  // 3 and "abc" gives 0. Only an absent option gives -1, so text without digits is not the same as
  // no setting.
  for (const Case& c : {Case{nullptr, -1}, Case{"5x", 5}, Case{"abc", 0}, Case{"9", 9}, Case{" 3", 3}}) {
    ReadWriter::Options options{{"output_index_file", "x.bai"}};
    if (c.value) options["bam_compression"] = c.value;
    auto w = ReadWriter::create("o.bam", nullptr, options, "bam");
    auto p = ParallelReadWriter::create("o.bam", nullptr, options, "bam");
    EXPECT_EQ(w->compressionLevel(), c.level) << (c.value ? c.value : "absent");
    EXPECT_EQ(p->compressionLevel(), c.level);
    EXPECT_EQ(w->options(), options);  // the BAM kinds keep every key
    EXPECT_EQ(p->options(), options);
  }
}

TEST(BamWriterTest, AbandonedFileIsRemovedNotFinished) {
  TempDir dir;
  auto in = readInput(kData + "short.bam");
  {
    // The inner scope destroys the writer without a close, which is what an error in mid-run would
    // do.
    BamWriter w(dir.file("a.bam"), {}, -1);
    w.open(nullptr, in->bam->header(), 1, 1);
    w.write(in->records[0]);
    // Checked while the writer is alive; otherwise the absence tested below could just mean that
    // the file was never created.
    EXPECT_TRUE(fs::exists(dir.file("a.bam")));
  }
  EXPECT_FALSE(fs::exists(dir.file("a.bam")));
  EXPECT_FALSE(fs::exists(dir.file("a.bam.bai")));
}
