// TraversalRunTest.cpp: whole runs of the driver's test build over the small
// test reference with the recording algorithm: what is traversed (whole
// contigs, intervals, unmapped reads, --shard parts), back-pressure options and
// the progress lines.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "RunTool.h"
#include "TraversalExpect.h"
#include "testutil/TempDir.h"

using namespace traversal_expect;

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs the test driver on the test reference; `record` gets what _Record merged.
ToolResult runRecord(const std::vector<std::string>& driverArgs,
                     const std::vector<std::string>& recordArgs, std::string& record,
                     const std::string& stdinPath = "") {
  TempDir dir;
  std::vector<std::string> args{"-r", kWalkFasta};
  args.insert(args.end(), driverArgs.begin(), driverArgs.end());
  args.insert(args.end(), {"--algo", "_Record", "--output", dir.file("record")});
  args.insert(args.end(), recordArgs.begin(), recordArgs.end());
  ToolResult r = runTool(KESTROVA_TEST_DRIVER, args, {}, stdinPath);
  record = readFile(dir.file("record"));
  return r;
}

std::vector<std::string> progressLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("progress ", 0) == 0)
      lines.push_back(line + "\n");
  return lines;
}

}  // namespace

TEST(TraversalRunTest, ReferenceAloneWithAndWithoutUnmappedReads) {
  const Fasta fasta = loadFasta(kWalkFasta);
  struct Case {
    std::vector<std::string> driverArgs;
    std::vector<std::string> recordArgs;
    bool noCoor;
    const char* summary;
  };
  const std::vector<Case> cases = {
      {{"-t", "4"}, {"--unmapped"}, true, "contig: 6 intervals 6752 bases\n"},
      {{"-t", "3", "--skip_no_coor"}, {"--unmapped"}, false, "contig: 5 intervals 6752 bases\n"},
      // Every algorithm declines unmapped reads: no "NO_COOR" at all.
      {{"-t", "2"}, {}, false, "contig: 5 intervals 6752 bases\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    std::vector<std::string> args = c.driverArgs;
    args.insert(args.end(), {"--traverse_param", "700/90"});
    std::string record;
    ToolResult r = runRecord(args, c.recordArgs, record);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(record, expectedRecord(wholeContigs(fasta, c.noCoor), fasta, 700, 90));
    EXPECT_TRUE(contains(r.err, std::string(c.summary) + "advance: ")) << r.err;
    EXPECT_TRUE(contains(r.err, "\nexecute: 1 calls ")) << r.err;
  }
}

TEST(TraversalRunTest, IntervalsAndUnknownContigs) {
  const Fasta fasta = loadFasta(kWalkFasta);
  std::string record;
  ToolResult r = runRecord({"-t", "3", "--traverse_param", "64", "--interval", "chrE:1-100",
                            "--interval", "chrQ:5-10,chrB:1201-1300,NO_COOR"},
                           {"--unmapped"}, record);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Item> items = {{"chrB", 1200, 1234, 0, 1200, 1234},
                                   {"chrE", 0, 100, 1, 0, 100},
                                   {"NO_COOR", 0, 0, 2, 0, 0}};
  EXPECT_EQ(record, expectedRecord(items, fasta, 64, 1000));
  EXPECT_TRUE(contains(r.err, "Unknown contig chrQ, ignored\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "contig: 3 intervals 134 bases\n")) << r.err;

  // Intervals on unknown contigs alone leave nothing to do.
  r = runRecord({"--interval", "chrQ"}, {}, record);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "Unknown contig chrQ, ignored\nEmpty input intervals\n")) << r.err;
  // Intervals that cover nothing never stand for the whole genome.
  TempDir dir;
  for (const std::string& empty : {std::string("chrA:5-4"), dir.write("empty.bed", "")}) {
    r = runRecord({"--interval", empty}, {"--unmapped"}, record);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "\nEmpty input intervals\n")) << r.err;
  }
}

// Two --shard runs that split the genome between them, one of them cutting a
// contig in the middle and both cutting an interval, together traverse every
// base once and the unmapped reads once.
TEST(TraversalRunTest, ShardedRunsTogetherCoverTheGenomeOnce) {
  const Fasta fasta = loadFasta(kWalkFasta);
  const std::vector<std::vector<std::string>> splits[] = {
      {{"--shard", "chrA:1-1234,chrC"}, {"--shard", "chrA:1235-3000,chrB,chrD", "--shard", "chrE,NO_COOR"}},
      {{"--shard", "chrA:1-10,chrA:2000-2999,chrE:7-2500"},
       {"--shard", "chrA:11-1999,chrA:3000,chrB,chrC,chrD,chrE:1-6,NO_COOR"}},
  };
  for (const auto& split : splits) {
    std::string faults, all;
    std::map<std::string, std::vector<int>> total;
    for (const auto& part : split) {
      std::vector<std::string> args{"-t", "4", "--traverse_param", "300/77"};
      args.insert(args.end(), part.begin(), part.end());
      std::string record;
      ToolResult r = runRecord(args, {"--unmapped"}, record);
      ASSERT_EQ(r.status, 0) << r.err;
      // The summary counts the regions, not the pieces this run owns.
      EXPECT_TRUE(contains(r.err, "contig: 6 intervals ")) << r.err;
      all += record;
      for (auto& [contig, counts] : coverage(record, fasta, faults)) {
        auto& sum = total[contig];
        sum.resize(counts.size());
        for (std::size_t p = 0; p < counts.size(); ++p)
          sum[p] += counts[p];
      }
    }
    EXPECT_EQ(faults, "");
    for (const auto& [contig, counts] : total)
      for (std::size_t p = 0; p < counts.size(); ++p)
        ASSERT_EQ(counts[p], 1) << contig << ":" << p;
    EXPECT_EQ(std::regex_search(all, std::regex(" NO_COOR 0 0 [^\n]*\n[^]* NO_COOR 0 0 ")),
              false);
    EXPECT_TRUE(contains(all, " NO_COOR 0 0 ")) << all;
  }
}

TEST(TraversalRunTest, TinyCapacitiesFinish) {
  const Fasta fasta = loadFasta(kWalkFasta);
  const std::string expected = expectedRecord(wholeContigs(fasta, true), fasta, 100, 30);
  for (const char* option : {"--scheduler_capacity", "--scheduler_memory_capacity"}) {
    SCOPED_TRACE(option);
    std::string record;
    ToolResult r = runRecord({"-t", "8", "--traverse_param", "100/30", option, "2",
                              "--traverse_group_ref_len", "400"},
                             {"--unmapped", "--merge_delay_us", "200"}, record);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(record, expected);
  }
}

// One thread works in cut order, so the lines are known in advance: one each
// time the bases done pass a new multiple of 5 % of all bases.
TEST(TraversalRunTest, ProgressLines) {
  const Fasta fasta = loadFasta(kWalkFasta);
  std::vector<std::string> expected;
  const std::int64_t total = 6752;
  std::int64_t done = 0;
  for (const auto& [contig, bases] : fasta) {
    for (std::size_t start = 0; start < bases.size(); start += 250) {
      std::int64_t before = done * 100 / total;
      done += std::min<std::size_t>(250, bases.size() - start);
      std::int64_t now = done * 100 / total;
      if (before / 5 < now / 5)
        expected.push_back("progress " + std::to_string(now) + "% @" + contig + ":" +
                           std::to_string(start + 1) + ", elapsed ");
    }
  }
  ASSERT_EQ(expected.size(), 20u);

  TempDir dir;
  const std::string input = dir.file("stdin");
  std::fclose(std::fopen(input.c_str(), "w"));
  std::string record;
  ToolResult r = runRecord({"-t", "1", "--traverse_param", "250/100"}, {"--unmapped"}, record,
                           input);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = progressLines(r.err);
  ASSERT_EQ(lines.size(), expected.size()) << r.err;
  const std::regex rest(
      "\\d+\\.\\ds, est remaining \\d+\\.\\ds, peak mem \\d+MB, user \\d+\\.\\ds, sys "
      "\\d+\\.\\ds, output queue size \\d+\n");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].substr(0, expected[i].size()), expected[i]);
    EXPECT_TRUE(std::regex_match(lines[i].substr(expected[i].size()), rest)) << lines[i];
  }
  // A regular file as standard input, even one open for writing, is never
  // written to; a socket there gets the same lines.
  EXPECT_EQ(readFile(input), "");
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" 0<&" + std::to_string(pair[1]), KESTROVA_TEST_DRIVER,
                                "-r", kWalkFasta, "-t", "1", "--traverse_param", "250/100",
                                "--algo", "_Record", "--output", dir.file("record"), "--unmapped"};
  r = runTool("/bin/sh", args);
  ::close(pair[1]);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string received;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pair[0], buffer, sizeof buffer)) > 0;)
    received.append(buffer, static_cast<std::size_t>(n));
  ::close(pair[0]);
  EXPECT_EQ(progressLines(received).size(), expected.size()) << received;

  // Level 0: none; level 2: a line per shard as well.
  r = runRecord({"--progress", "0", "--traverse_param", "250"}, {}, record);
  EXPECT_TRUE(progressLines(r.err).empty()) << r.err;
  r = runRecord({"-t", "1", "--progress", "2", "--traverse_param", "250"}, {"--unmapped"}, record);
  EXPECT_EQ(progressLines(r.err).size(), expected.size());
  EXPECT_TRUE(std::regex_search(r.err, std::regex("\n0: NO_COOR:0-0 finished in \\d+\\.\\d{3} s, "
                                                  "0 reads, mem = \\d+M\n1: chrA:0-250 finished")))
      << r.err;
}

// A failure in the traversal (an engine) or in the merge ends the run at once
// with -1: no close, no end-of-run report, no record.
TEST(TraversalRunTest, FailuresInTheExecutePhaseEndTheRunWithMinusOne) {
  TempDir dir;
  const std::string fasta = readFile(kWalkFasta);
  // A base near the end of chrE damaged: found only when the bases are fetched.
  std::string damaged = fasta;
  const std::size_t at = damaged.find_last_of("ACGTNacgtn");
  damaged[at] = ' ';
  const std::string shortFasta = dir.write("damaged.fa", damaged);
  dir.write("damaged.fa.fai", readFile(kWalkFasta + ".fai"));

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-r", shortFasta, "--algo", "_Record"},
       "FASTA file " + shortFasta + " does not match its index: byte " + std::to_string(at) +
           " of contig chrE is 0x20 where the index places a base; the file was changed after it was indexed or is "
           "damaged: index it again with samtools faidx\nRecordAlgo: cannot fetch reference bases\n"},
      {{"-r", kWalkFasta, "--algo", "_Record", "--fail_merge"}, "_Record: merge failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args{"-t", "4", "--progress", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--output", dir.file("record")});
    ToolResult r = runTool(KESTROVA_TEST_DRIVER, args);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(contains(r.err, "overall:")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("record")));
  }
}

// The genome's first shard finishes last, long after the others: the lines
// still name places in genome order, up to the last shard, never going back
// to the shard that finished last.
TEST(TraversalRunTest, ProgressNeverGoesBackWhenShardsFinishOutOfOrder) {
  std::string record;
  ToolResult r = runRecord({"-t", "4", "--traverse_param", "250/100"}, {"--first_shard_delay_us", "500000"},
                           record);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = progressLines(r.err);
  ASSERT_FALSE(lines.empty()) << r.err;
  const std::regex place("progress (\\d+)% @chr([A-E]):(\\d+), .*\n");
  std::tuple<int, char, int> last{-1, 'A', 0};
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, place));
    const std::tuple<int, char, int> now{std::stoi(m[1]), m.str(2)[0], std::stoi(m[3])};
    EXPECT_LE(std::get<0>(last), std::get<0>(now));
    EXPECT_LE(std::make_pair(std::get<1>(last), std::get<2>(last)), std::make_pair(std::get<1>(now), std::get<2>(now)));
    last = now;
  }
  EXPECT_EQ(lines.back().substr(0, lines.back().find(',')), "progress 100% @chrE:2251");
}

// A shard that takes seconds holds back every 5 % step: a first line comes
// after about two seconds anyway, naming where the run starts.
TEST(TraversalRunTest, FirstProgressLineComesWithinSeconds) {
  std::string record;
  ToolResult r = runRecord({"-t", "1", "--interval", "chrA:1-1000", "--traverse_param", "1000"},
                           {"--first_shard_delay_us", "3000000"}, record);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = progressLines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("progress 0% @chrA:1, elapsed [2-4]\\.\\ds, est remaining 0\\.0s, .*\n")))
      << lines[0];
  EXPECT_EQ(lines[1].substr(0, lines[1].find(',')), "progress 100% @chrA:1");
}
