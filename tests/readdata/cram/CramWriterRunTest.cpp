// CramWriterRunTest.cpp: whole runs of kestrova's ReadWriter writing CRAM:
// records equal to the input for any thread count and sharding, the .crai
// against one made by samtools index, @SQ checksums against samtools dict, a
// record-counter check of the merged file, Picard's validation, Picard
// reading the last container through the .bai, and reads past 2^29 indexed
// by the .crai alone. (A run cuts shards per contig, so every container of
// a run holds one contig.)
#include "readdata/cram/CramEncode.h"
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramStructs.h"
#include "readdata/stream/IOHandle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CramTestUtil.h"
#include "CramWriterTestUtil.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/SharedTestData.h"
#include "testutil/TempDir.h"

using cramwtest::containerRefs;
using cramwtest::normalized;
using cramwtest::q;
using cramwtest::samtoolsView;

namespace {

void runWriter(const std::string& dir, const std::string& out, const std::string& driverOptions,
               const std::string& algoOptions = "") {
  commandOutput(std::string(KESTROVA_BINARY) + " " + driverOptions + " -r " + q(dir + "/ref.fa") + " -i " +
                q(dir + "/in.bam") + " --algo ReadWriter " + algoOptions + " " + q(out) + " 2>/dev/null");
}

// Picard's ValidateSamFile summary: its histogram lines, or "No errors found".
// Picard does not make NM again from a CRAM (as samtools does), so it warns
// of NM missing from samtools' own CRAM files too: that warning is left out.
std::string picardSummary(const std::string& file, const std::string& ref) {
  CommandResult r = runCommand("PicardCommandLine ValidateSamFile I=" + q(file) + " R=" + q(ref) +
                               " MODE=SUMMARY IGNORE=MISSING_PLATFORM_VALUE IGNORE=MISSING_TAG_NM 2>&1");
  if (r.out.find("No errors found") != std::string::npos) return "No errors found";
  std::string out;
  bool in = false;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("## HISTOGRAM", 0) == 0) in = true;
    else if (in && line.empty()) break;
    else if (in) out += line + "\n";
  }
  return out.empty() ? r.out : out;
}

// The bytes of a CRAM file from its first data container on (its .crai
// gives the offset): the header before it names the command line.
std::string containerBytes(const std::string& cram) {
  std::string first = commandOutput("zcat " + q(cram + ".crai") + " | head -1 | cut -f4");
  std::string bytes = readFile(cram);
  return bytes.substr(std::min(bytes.size(), static_cast<std::size_t>(std::stoll(first))));
}

}  // namespace

TEST(CramWriterRunTest, ShardedRunsKeepTheRecordsAndIndexLikeSamtools) {
  TempDir dir("cramw_run");
  cramwtest::makeManyContigs(dir.path(), 40, 3000, 40);
  const std::string ref = dir.file("ref.fa");
  const std::string input = commandOutput("samtools view --no-PG " + q(dir.file("in.bam")));
  std::string out1 = dir.file("t1.cram"), out8 = dir.file("t8.cram"), sharded = dir.file("sh.cram");
  runWriter(dir.path(), out1, "-t 1");
  runWriter(dir.path(), out8, "-t 8");
  // Small shards: several parts per contig, merged into one file.
  runWriter(dir.path(), sharded, "-t 8 --traverse_param 1000/500");

  auto expected = normalized(input, false);
  for (const std::string& out : {out1, out8, sharded}) {
    SCOPED_TRACE(out);
    EXPECT_EQ(normalized(samtoolsView(out, ref, true), false), expected);
  }
  EXPECT_SAME_TEXT(samtoolsView(out1, ref, true), samtoolsView(out8, ref, true));
  EXPECT_TRUE(containerBytes(out1) == containerBytes(out8));
  EXPECT_GT(containerRefs(sharded).size(), 40u);

  // Our .crai answers regions as samtools' own index of the same file does.
  std::string theirs = dir.file("theirs.cram");
  std::filesystem::copy_file(sharded, theirs);
  commandOutput("samtools index " + q(theirs));
  // Regions around some reads, a whole contig and a position of one.
  std::vector<std::string> regions = {"ctg0", "ctg39"};
  {
    auto lines = normalized(input, true);
    for (std::size_t i = 7; i < lines.size(); i += lines.size() / 6) {
      std::vector<std::string> f;
      std::size_t from = 0;
      for (int k = 0; k < 4; ++k) {
        std::size_t tab = lines[i].find('\t', from);
        f.push_back(lines[i].substr(from, tab - from));
        from = tab + 1;
      }
      int pos = std::stoi(f[3]);
      regions.push_back(f[2] + ":" + std::to_string(pos + 10) + "-" + std::to_string(pos + 400));
      regions.push_back(f[2] + ":" + std::to_string(pos + 5));
    }
  }
  for (const std::string& region : regions) {
    SCOPED_TRACE(region);
    std::string ours = samtoolsView(sharded, ref, true, region);
    EXPECT_FALSE(ours.empty());
    EXPECT_SAME_TEXT(ours, samtoolsView(theirs, ref, true, region));
  }
  // The merged file's record counters run on without gaps, and an index
  // built from the file equals the one written with it.
  setenv("cram_check_record_counter", "1", 1);
  std::string rebuilt = dir.file("rebuilt.cram");
  std::filesystem::copy_file(sharded, rebuilt);
  cram_fd* fd = cram_open_path(rebuilt.c_str(), "r");
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(cram_index_build(fd, rebuilt.c_str()), 0);
  cram_fd_close(fd);
  unsetenv("cram_check_record_counter");
  EXPECT_SAME_TEXT(commandOutput("zcat " + q(rebuilt + ".crai")), commandOutput("zcat " + q(sharded + ".crai")));
  EXPECT_EQ(picardSummary(sharded, ref), "No errors found");
}

TEST(CramWriterRunTest, RealReadsForAnyThreadCountWithChecksumsPicardAccepts) {
  NEED_SHARED_TESTDATA();
  TempDir dir("cramw_real");
  const std::string src = "gatk/src/test/resources/org/broadinstitute/hellbender/tools/mutect/mito/";
  commandOutput("samtools addreplacerg -r '@RG\\tID:g\\tSM:s' -o " + q(dir.file("in.bam")) + " " +
                q(sharedTestData(src + "NA12878.bam")) + " && samtools index " + q(dir.file("in.bam")));
  std::filesystem::copy_file(sharedTestData(src + "Homo_sapiens_assembly38.mt_only.fasta"), dir.file("ref.fa"));
  commandOutput("samtools faidx " + q(dir.file("ref.fa")));
  const std::string ref = dir.file("ref.fa");
  // Small containers, so that most are encoded on the pool.
  const std::string opts = "--cram_write_options reads_per_slice=500";
  std::string a = dir.file("a.cram"), b = dir.file("b.cram");
  runWriter(dir.path(), a, "-t 1", opts);
  runWriter(dir.path(), b, "-t 8", opts);
  // Chosen by option, whatever the name says.
  std::string c21 = dir.file("c.out");
  runWriter(dir.path(), c21, "-t 8", "--output_format CRAM --cram_write_options version=2.1");
  const auto input = normalized(commandOutput("samtools view --no-PG " + q(dir.file("in.bam"))), true);
  EXPECT_EQ(normalized(samtoolsView(a, ref, false), true), input);
  EXPECT_SAME_TEXT(samtoolsView(a, ref, true), samtoolsView(b, ref, true));
  EXPECT_TRUE(containerBytes(a) == containerBytes(b));
  EXPECT_EQ(normalized(samtoolsView(c21, ref, false), true), input);
  EXPECT_EQ(commandOutput("head -c 6 " + q(c21) + " | tail -c 2 | od -An -tu1"), "   2   1\n");

  // M5 as samtools dict computes it.
  std::regex m5("M5:([0-9a-f]{32})");
  std::smatch mine, theirs;
  std::string header = commandOutput("samtools view -H " + q(a));
  std::string dict = commandOutput("samtools dict " + q(ref));
  ASSERT_TRUE(std::regex_search(header, mine, m5));
  ASSERT_TRUE(std::regex_search(dict, theirs, m5));
  EXPECT_EQ(mine[1], theirs[1]);

  // The input has its own faults (mates left out of the extract, no NM):
  // the output has exactly those and no others.
  EXPECT_EQ(picardSummary(a, ref), picardSummary(dir.file("in.bam"), ref));
}

TEST(CramWriterRunTest, PicardFindsTheLastContainersReadsThroughTheBai) {
  if (runCommand("command -v PicardCommandLine >/dev/null").status != 0) GTEST_SKIP() << "PicardCommandLine is absent";
  TempDir dir("cramw_bai");
  // One container per contig: the last contig's is the file's last.
  cramwtest::makeManyContigs(dir.path(), 3, 2000, 30);
  const std::string ref = dir.file("ref.fa"), cram = dir.file("out.cram");
  runWriter(dir.path(), cram, "-t 1");
  ASSERT_EQ(containerRefs(cram).size(), 3u);
  // The CRAM and its .bai alone: htsjdk reads the .bai.
  std::filesystem::create_directory(dir.file("bai"));
  std::filesystem::copy_file(cram, dir.file("bai/out.cram"));
  std::filesystem::copy_file(cram + ".bai", dir.file("bai/out.cram.bai"));
  const std::string intervals = dir.file("regions.interval_list");
  commandOutput("samtools dict -o " + q(dir.file("ref.dict")) + " " + q(ref) + " && cp " + q(dir.file("ref.dict")) +
                " " + q(intervals) + " && printf 'ctg2\\t1\\t2000\\t+\\tlast\\n' >> " + q(intervals));
  // (A region of an earlier contig beside it would join their chunks and
  // hide an empty last one.)
  const std::string expected = commandOutput("samtools view -c -T " + q(ref) + " " + q(cram) + " ctg2");
  ASSERT_NE(expected, "0\n");
  // Records only: the wrapper script prints lines of its own.
  EXPECT_EQ(commandOutput("PicardCommandLine ViewSam I=" + q(dir.file("bai/out.cram")) + " R=" + q(ref) +
                          " INTERVAL_LIST=" + q(intervals) + " 2>/dev/null | awk -F'\\t' 'NF >= 11 && !/^@/' | wc -l"),
            expected);
}

TEST(CramWriterRunTest, ReadsPast2To29KeepTheCraiAndGiveUpTheBai) {
  TempDir dir("cramw_2e29");
  // A small contig, then one of 600 Mb with reads past 2^29, beyond what a
  // .bai can place. The FASTA is sparse: only the bases around the reads and
  // the contig's last one are written (nothing else is fetched, and a fetch
  // that met a hole would fail on its NUL bytes). The big contig's @SQ
  // carries an M5, which the writer takes as given rather than digesting
  // 600 Mb; the small one is digested.
  constexpr int64_t kBig = 600000000, kStart = 540000000, kAround = 1 << 17;
  uint64_t seed = 29;
  auto bases = [&](int64_t n) {
    std::string s;
    for (int64_t i = 0; i < n; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      s += "ACGT"[seed >> 62];
    }
    return s;
  };
  const std::string small = bases(1000), around = bases(2 * kAround);
  const std::string fa = dir.file("ref.fa");
  {
    std::ofstream out(fa, std::ios::binary);
    out << ">small\n" << small << "\n>big\n";
    const int64_t first = out.tellp();
    out.seekp(first + kStart - kAround);
    out << around;
    out.seekp(first + kBig - 1);
    out << "A\n";
    dir.write("ref.fa.fai", "small\t1000\t7\t1000\t1001\nbig\t" + std::to_string(kBig) + "\t" +
                                std::to_string(first) + "\t" + std::to_string(kBig) + "\t" +
                                std::to_string(kBig + 1) + "\n");
  }
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:small\tLN:1000\n@SQ\tSN:big\tLN:" + std::to_string(kBig) +
                    "\tM5:8f2b1d6c0a7e4f3b9d5c1e0a2b4c6d8e\n@RG\tID:g\tSM:s\n";
  for (int i = 0; i < 5; ++i)
    sam += "s" + std::to_string(i) + "\t0\tsmall\t" + std::to_string(100 * i + 1) + "\t60\t100M\t*\t0\t0\t" +
           small.substr(static_cast<std::size_t>(100 * i), 100) + "\t" + std::string(100, 'I') + "\tRG:Z:g\n";
  for (int i = 0; i < 20; ++i)
    sam += "b" + std::to_string(i) + "\t0\tbig\t" + std::to_string(kStart + 100 * i + 1) + "\t60\t100M\t*\t0\t0\t" +
           around.substr(static_cast<std::size_t>(kAround + 100 * i), 100) + "\t" + std::string(100, 'I') +
           "\tRG:Z:g\n";
  dir.write("in.sam", sam);
  commandOutput("samtools view -b -o " + q(dir.file("in.bam")) + " " + q(dir.file("in.sam")));

  // Written in-process, then by a run from that CRAM (a BAM of such a contig
  // has no .bai to be read through).
  const std::string in = dir.file("in.cram"), out = dir.file("out.cram");
  const auto records = cramtest::splitLines(commandOutput("samtools view --no-PG " + q(dir.file("in.bam"))));
  testing::internal::CaptureStderr();
  cramwtest::writeCram(dir.file("in.bam"), fa, in);
  std::string err = testing::internal::GetCapturedStderr();
  CommandResult run = runCommand(std::string(KESTROVA_BINARY) + " -r " + q(fa) + " -i " + q(in) +
                                 " --algo ReadWriter " + q(out) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  for (const auto& [cram, messages] : {std::pair<std::string, std::string>{in, err}, {out, run.out}}) {
    SCOPED_TRACE(cram);
    EXPECT_NE(messages.find("Skip generating " + cram + ".bai"), std::string::npos) << messages;
    // No .bai at all, not an empty one.
    EXPECT_FALSE(std::filesystem::exists(cram + ".bai"));
    // The .crai is the one samtools builds from the file.
    const std::string theirs = dir.file("theirs.cram");
    std::filesystem::remove(theirs);
    std::filesystem::copy_file(cram, theirs);
    commandOutput("samtools index " + q(theirs));
    const std::string crai = commandOutput("zcat " + q(cram + ".crai"));
    EXPECT_SAME_TEXT(crai, commandOutput("zcat " + q(theirs + ".crai")));
    EXPECT_NE(crai.find("\n1\t540000001\t"), std::string::npos) << crai;
    EXPECT_EQ(cramtest::decodeCram(cram, fa, false), records);
  }
}
