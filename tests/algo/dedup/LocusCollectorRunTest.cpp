// LocusCollectorRunTest.cpp: whole kestrova runs of LocusCollector: the
// score lines equal those a pysam replay of the selection rules expects, on
// our reads and on third-party reads with duplicates; tabix queries the file
// through its index; any thread count gives the same file, and complementary
// sharded runs split it; a run without qualifying reads writes the header
// alone; and each record is found by the lookup from its mate.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "algo/dedup/DedupTestReads.h"
#include "algo/dedup/MateInfoByVcf.h"
#include "driver/RunTool.h"
#include "readdata/reads/Read.h"
#include "testutil/SameText.h"
#include "testutil/SharedTestData.h"

using namespace deduptest;

namespace {

const std::string kBamData = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";
const std::string kOracle = std::string(KESTROVA_TEST_DATA) + "/../algo/dedup/score_records.py";
const std::string kCeu = "gatk/src/test/resources/org/broadinstitute/hellbender/tools/validation/"
                         "clean.CEUTrio.HiSeq.WGS.b37.ch20.1m-1m1k.NA12878.bam";

// Runs kestrova with its temporary files in `dir`; the arguments after
// `algoArgs` are LocusCollector's.
ToolResult collect(const TempDir& dir, std::vector<std::string> driverArgs, const std::vector<std::string>& algoArgs) {
  driverArgs.insert(driverArgs.begin(), {"--temp_dir", dir.path()});
  driverArgs.push_back("--algo");
  driverArgs.push_back("LocusCollector");
  driverArgs.insert(driverArgs.end(), algoArgs.begin(), algoArgs.end());
  return runTool(KESTROVA_BINARY, driverArgs);
}

struct Replay {
  int shard = 1000000, window = 1000, ahead = 600, behind = 1200, thr = 600, reduce = 1, fixmate = 0;
};

std::string expectedLines(const std::string& bam, const Replay& r) {
  return commandOutput(std::string(KESTROVA_PYTHON) + " '" + kOracle + "' '" + bam + "' " + std::to_string(r.shard) +
                       " " + std::to_string(r.window) + " " + std::to_string(r.ahead) + " " +
                       std::to_string(r.behind) + " " + std::to_string(r.thr) + " " + std::to_string(r.reduce) + " " +
                       std::to_string(r.fixmate));
}

std::size_t countLines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at) + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The header of a score file over these contigs.
std::string header(const std::vector<std::pair<std::string, long>>& contigs) {
  std::string text = "##fileformat=VCFv4.2\n";
  for (const auto& [name, length] : contigs)
    text += "##contig=<ID=" + name + ",length=" + std::to_string(length) + ",assembly=unknown>\n";
  return text + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
}

// One LocusCollector segment of a run and the replay that must give its lines.
struct Segment {
  std::vector<std::string> options;
  Replay replay;
  std::size_t lines;  // how many the replay gives
};

// One run of every segment over `bam`; segment i writes score<i>.gz, whose
// data lines must equal the replay's. Returns the bytes of each file and its index.
std::vector<std::string> checkRun(const TempDir& dir, const std::string& bam, const std::vector<std::string>& driver,
                                  const std::vector<Segment>& segments) {
  std::vector<std::string> args = {"--temp_dir", dir.path(), "-i", bam};
  args.insert(args.end(), driver.begin(), driver.end());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    args.push_back("--algo");
    args.push_back("LocusCollector");
    args.insert(args.end(), segments[i].options.begin(), segments[i].options.end());
    args.push_back(dir.file("score" + std::to_string(i) + ".gz"));
  }
  ToolResult result = runTool(KESTROVA_BINARY, args);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    SCOPED_TRACE("segment " + std::to_string(i));
    const std::string expected = expectedLines(bam, segments[i].replay);
    EXPECT_EQ(countLines(expected), segments[i].lines);
    const std::string path = dir.file("score" + std::to_string(i) + ".gz");
    EXPECT_SAME_TEXT(result.status == 0 ? dataLines(path) : "", expected);
    out.push_back(result.status == 0 ? readFile(path) + readFile(path + ".tbi") : "");
  }
  return out;
}

}  // namespace

// Our simulated pairs start 100 to 300 bases apart: low thresholds give
// many records, spread over every shard and window edge of the runs.
TEST(LocusCollectorRunTest, LinesFollowTheSelectionRulesForAnyThreadCount) {
  const std::string bam = kBamData + "short.bam", ref = kBamData + "ref.fa";
  TempDir dir("lc_runs");
  const Segment near = {{"--pair_start_dist_thr", "150"}, {.shard = 5000, .thr = 150}, 118};
  const Segment all = {{"--pair_start_dist_thr", "100", "--score_info_reduce", "0"},
                       {.shard = 5000, .thr = 100, .reduce = 0}, 4998};
  checkRun(dir, bam, {"-r", ref, "-t", "1"}, {{near.options, {.thr = 150}, 118}});
  // 8 threads and 1 give the same bytes for the same shards.
  const std::vector<std::string> eight = checkRun(dir, bam, {"-r", ref, "-t", "8", "--traverse_param", "5000/1000"},
                                                  {near, all});
  const std::vector<std::string> one = checkRun(dir, bam, {"-r", ref, "-t", "1", "--traverse_param", "5000/1000"},
                                                {near});
  EXPECT_EQ(eight[0], one[0]);
  // Windows shorter than readahead; fixmate mode (block_size changes nothing).
  checkRun(dir, bam, {"-r", ref, "-t", "3", "--traverse_param", "2300/170"},
           {{{"--pair_start_dist_thr", "100", "--readahead", "150", "--readbehind", "200"},
             {.shard = 2300, .window = 170, .ahead = 150, .behind = 200, .thr = 100},
             121},
            {{"--pair_start_dist_thr", "100", "--fun", "fixmate", "--block_size", "9"},
             {.shard = 2300, .window = 170, .thr = 100, .fixmate = 2},
             4998}});
}

// Real reads with duplicates, whose distant mates lie on contigs the file
// does not list (RNEXT "*" without flag 0x8: no line, in fixmate mode too),
// with the default settings, in fixmate mode and without a threshold; and
// samtools' duplicate-marking sets (unmapped mates, soft clips, a second
// contig), given one read group.
TEST(LocusCollectorRunTest, ThirdPartyReadsWithDuplicates) {
  NEED_SHARED_TESTDATA();
  TempDir dir("lc_peer");
  auto bamOf = [&](const std::string& sam, const std::string& name) {
    const std::string bam = dir.file(name + ".bam");
    commandOutput("samtools addreplacerg -r '@RG\\tID:md\\tSM:s' -O sam '" + sharedTestData(sam) +
                  "' 2>/dev/null | samtools sort -o '" + bam + "' - && samtools index '" + bam + "'");
    return bam;
  };
  const std::string ceu = dir.file("ceu.bam");
  commandOutput("cp '" + sharedTestData(kCeu) + "' '" + ceu + "' && chmod u+w '" + ceu + "' && samtools index '" + ceu +
                "'");
  // Windows of 10 kb keep runs over these long contigs short.
  const std::vector<std::string> wide = {"-t", "4", "--traverse_param", "5000000/10000"};
  checkRun(dir, ceu, wide,
           {{{}, {.shard = 5000000, .window = 10000}, 0},
            {{"--fixmate"}, {.shard = 5000000, .window = 10000, .fixmate = 1}, 0},
            {{"--pair_start_dist_thr", "0"}, {.shard = 5000000, .window = 10000, .thr = 0}, 619},
            {{"--pair_start_dist_thr", "0", "--score_info_reduce", "0"},
             {.shard = 5000000, .window = 10000, .thr = 0, .reduce = 0},
             1479}});
  checkRun(dir, bamOf("samtools/test/markdup/5_markdup.sam", "markdup"), {"-t", "4"},
           {{{"--pair_start_dist_thr", "0", "--fixmate"}, {.thr = 0, .fixmate = 1}, 16}});
  checkRun(dir, bamOf("samtools/test/markdup/17_read_group.sam", "groups"), {"-t", "4"},
           {{{"--pair_start_dist_thr", "0"}, {.thr = 0}, 18}});
  checkRun(dir, bamOf("samtools/test/markdup/18_primary_duplicate_count.sam", "contigs"), wide,
           {{{}, {.shard = 5000000, .window = 10000}, 5},
            {{"--pair_start_dist_thr", "0"}, {.shard = 5000000, .window = 10000, .thr = 0}, 35}});
}

// The header holds the input's contigs; tabix finds records through the
// index, and a plain output with its linear index holds the same lines.
TEST(LocusCollectorRunTest, TabixQueriesTheIndexedFile) {
  const std::string bam = kBamData + "short.bam", ref = kBamData + "ref.fa";
  TempDir dir("lc_tabix");
  // One run, two outputs.
  ToolResult result = collect(dir, {"-t", "4", "-r", ref, "-i", bam, "--traverse_param", "7000/1000"},
                              {"--pair_start_dist_thr", "100", "--score_info_reduce", "0", dir.file("score.gz"),
                               "--algo", "LocusCollector", "--pair_start_dist_thr", "100", "--score_info_reduce", "0",
                               dir.file("score.txt")});
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_TRUE(std::filesystem::exists(dir.file("score.gz.tbi")));
  ASSERT_TRUE(std::filesystem::exists(dir.file("score.txt.idx")));
  EXPECT_EQ(commandOutput("bgzip -dc '" + dir.file("score.gz") + "' | grep '^#'"),
            header({{"chr1", 60000}, {"chr2", 40000}, {"chr3", 25000}, {"chr4", 5000}}));
  EXPECT_EQ(dataLines(dir.file("score.txt")), dataLines(dir.file("score.gz")));
  // Our own reader finds the records through either index.
  for (const char* out : {"score.gz", "score.txt"}) {
    VCFCache cache(dir.file(out));
    cache.setContig("chr1");
    cache.advance(19999, 31000);
    std::vector<const VCFCache::Event*> events;
    cache.getEvents(19999, 31000, events);
    const std::string tabix = commandOutput("tabix '" + dir.file("score.gz") + "' chr1:20000-31000");
    EXPECT_EQ(events.size(), countLines(tabix)) << out;
    EXPECT_GT(events.size(), 100u);
  }

  const std::string lines = dataLines(dir.file("score.gz"));
  for (const auto& [contig, from, to] : std::vector<std::tuple<std::string, long, long>>{
           {"chr1", 20000, 31000}, {"chr2", 1, 40000}, {"chr3", 24000, 25000}, {"chr4", 1, 5000}}) {
    std::string expected;
    for (std::size_t at = 0; at < lines.size();) {
      std::size_t end = lines.find('\n', at) + 1;
      std::size_t tab = lines.find('\t', at);
      long pos = std::stol(lines.substr(tab + 1));
      if (lines.compare(at, tab - at, contig) == 0 && pos >= from && pos <= to) expected += lines.substr(at, end - at);
      at = end;
    }
    const std::string region = contig + ":" + std::to_string(from) + "-" + std::to_string(to);
    EXPECT_SAME_TEXT(commandOutput("tabix '" + dir.file("score.gz") + "' " + region), expected) << region;
    // bcftools reads the records too (QUAL "*" shows as 0).
    EXPECT_EQ(countLines(commandOutput("bcftools view -H '" + dir.file("score.gz") + "' " + region + " 2>/dev/null")),
              countLines(expected))
        << region;
  }
}

// Two runs over complementary parts of the genome hold the lines of one run
// over it all between them, each in a complete indexed file.
TEST(LocusCollectorRunTest, ShardedRunsSplitTheLines) {
  const std::string bam = kBamData + "short.bam", ref = kBamData + "ref.fa";
  TempDir dir("lc_shard");
  const std::vector<std::string> base = {"-t", "4", "-r", ref, "-i", bam, "--traverse_param", "5000/1000"};
  auto withShard = [&](const char* shard) {
    std::vector<std::string> args = base;
    args.push_back("--shard");
    args.push_back(shard);
    return args;
  };
  auto options = [&](const char* out) {
    return std::vector<std::string>{"--pair_start_dist_thr", "100", "--score_info_reduce", "0", dir.file(out)};
  };
  ToolResult all = collect(dir, base, options("all.gz"));
  ToolResult one = collect(dir, withShard("chr1:1-30000"), options("s1.gz"));
  ToolResult two = collect(dir, withShard("chr1:30001-60000,chr2,chr3,chr4"), options("s2.gz"));
  ASSERT_EQ(all.status, 0) << all.err;
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_GT(countLines(dataLines(dir.file("s1.gz"))), 0u);
  EXPECT_GT(countLines(dataLines(dir.file("s2.gz"))), 0u);
  EXPECT_EQ(sortedLines(dataLines(dir.file("s1.gz")) + dataLines(dir.file("s2.gz"))),
            sortedLines(dataLines(dir.file("all.gz"))));
}

// Without a read that qualifies the file has its header and an index.
TEST(LocusCollectorRunTest, NoQualifyingReadsWritesTheHeaderAlone) {
  TempDir dir("lc_empty");
  const std::string bam = writeBam(dir, "near", {sam("a", 0x63, "chr1", 100, "10M", "=", 300),
                                                 sam("a", 0x93, "chr1", 300, "10M", "=", 100)});
  ToolResult result = collect(dir, {"-t", "2", "-i", bam}, {dir.file("score.gz")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(commandOutput("bgzip -dc '" + dir.file("score.gz") + "'"), header({{"chr1", 100000}, {"chr2", 50000}}));
  EXPECT_EQ(commandOutput("tabix '" + dir.file("score.gz") + "' chr1"), "");
  // Nothing of the engines' temporary files is left.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 5u);  // near.sam, near.bam, near.bam.bai, score.gz, score.gz.tbi
}

// Read back as the second pass reads it, each record is found by the
// lookup for its mate, and only by that read.
TEST(LocusCollectorRunTest, EachRecordIsFoundFromItsMate) {
  const std::string bam = kBamData + "short.bam", ref = kBamData + "ref.fa";
  TempDir dir("lc_lookup");
  ToolResult result = collect(dir, {"-t", "4", "-r", ref, "-i", bam},
                              {"--pair_start_dist_thr", "150", "--score_info_reduce", "0", dir.file("score.gz")});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::size_t records = countLines(dataLines(dir.file("score.gz")));
  ASSERT_GT(records, 2000u);

  VCFCache scores(dir.file("score.gz"));
  CachedBam reads(bam);
  std::size_t found = 0, near = 0;
  for (const char* contig : {"chr1", "chr2", "chr3"}) {
    ReadList list = reads.reads(contig, 0, 60000);
    scores.setContig(contig);
    scores.advance(0, 60000);
    std::vector<const VCFCache::Event*> events;
    scores.getEvents(0, 60000, events);
    MateInfoByVcf table;
    table.load(events, nullptr);
    for (const Read* read : list) {
      const ScoreInfo* mate = table.lookup(*read);
      if (!mate) continue;
      ++found;
      // The record describes the read's mate: its start, strand and end.
      EXPECT_EQ(mate->flags & 0x10, (read->flag & 0x20) ? 0x10 : 0) << read->name;
      EXPECT_NE(mate->flags & 0xC0, read->flag & 0xC0) << read->name;
      EXPECT_EQ(mate->alignEnd > read->matePos, true) << read->name;
      near += std::abs(static_cast<long>(read->pos) - read->matePos) < 150;
    }
  }
  EXPECT_EQ(found, records);
  EXPECT_EQ(near, 0u);
}

// An output that is a device is neither removed when the run fails (a full
// disk) nor given an index beside it when the run succeeds.
TEST(LocusCollectorRunTest, DeviceOutputIsNeitherRemovedNorIndexed) {
  TempDir dir("lc_device");
  const std::string full = dir.file("full"), null = dir.file("null");
  if (::mknod(full.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0 ||
      ::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
    GTEST_SKIP() << "making device nodes needs root";
  const std::string bam = writeBam(dir, "pair", {sam("a", 0x63, "chr1", 100, "10M", "=", 300),
                                                 sam("a", 0x93, "chr1", 300, "10M", "=", 100)});
  ToolResult result = collect(dir, {"-t", "2", "-i", bam}, {full});
  EXPECT_NE(result.status, 0) << result.err;
  EXPECT_TRUE(std::filesystem::is_character_file(full)) << result.err;

  result = collect(dir, {"-t", "2", "-i", bam}, {null});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(std::filesystem::is_character_file(null));
  for (const char* index : {".idx", ".tbi"}) EXPECT_FALSE(std::filesystem::exists(null + index)) << index;
}
