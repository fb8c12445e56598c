// LongCigarRunTest.cpp: whole kestrova runs over reads among which one has
// more CIGAR operations than a BAM record counts, from samtools' BAM and
// CRAM: every algorithm that rewrites reads writes it whole, as samtools
// reads it, and a pileup counts its bases as samtools depth does.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "RunTool.h"
#include "testutil/LongCigarReads.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

std::string q(const std::string& path) { return "'" + path + "'"; }

struct Fixture {
  TempDir dir{"longcigar_run"};
  longcigar::Files files = longcigar::makeLongCigarReads(dir);
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

ToolResult kestrova(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--temp_dir", fixture().dir.path(), "-r", fixture().files.ref};
  all.insert(all.end(), args.begin(), args.end());
  return runTool(KESTROVA_BINARY, all);
}

// What an algorithm made from `bam`: LocusCollector's scores or QualCal's
// recalibration table.
std::string madeInput(const std::string& bam, const std::vector<std::string>& algo, const std::string& name) {
  const std::string out = fixture().dir.file(name);
  std::vector<std::string> args = {"-i", bam, "--algo"};
  args.insert(args.end(), algo.begin(), algo.end());
  args.push_back(out);
  const ToolResult r = kestrova(args);
  if (r.status != 0) throw std::runtime_error(algo.front() + " failed:\n" + r.err);
  return out;
}

// Fields 1 to 4 and 6 and 10 (name, flag, contig, position, CIGAR, bases) of
// the long reads as samtools reads `path`; stderr is kept with the lines.
std::map<std::string, std::string> longReads(const std::string& path) {
  const CommandResult r = runCommand("REF_PATH=: samtools view -T " + q(fixture().files.ref) + " " + q(path) +
                                     " 2>&1 | cut -f 1-4,6,10");
  std::map<std::string, std::string> reads;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("long", 0) == 0 || line.find("[E::") != std::string::npos || line.find("[W::") != std::string::npos)
      reads[line.substr(0, line.find('\t'))] = line;
  return reads;
}

int flagOf(const std::string& line) {
  std::istringstream in(line);
  std::string name;
  int flag = -1;
  in >> name >> flag;
  return flag;
}

}  // namespace

// Each algorithm that writes the reads again, from BAM and from CRAM, keeps
// the long read and its copy whole: the same place, CIGAR and bases, and
// Dedup marks one of the two.
TEST(LongCigarRunTest, ReadRewritersKeepTheLongReadWhole) {
  const longcigar::Files& f = fixture().files;
  const std::map<std::string, std::string> input = longReads(f.bam);
  ASSERT_EQ(input.size(), 2u);
  EXPECT_NE(input.at("long").find("\t" + f.cigar + "\t"), std::string::npos);
  const std::string score = madeInput(f.bam, {"LocusCollector"}, "score.txt.gz");
  // QualCal counts the long read's bases too (without BAQ: its band would
  // not fit in memory); the table's cycles reach as far as its bases (a read
  // past them is refused, naming the option).
  const std::string table = madeInput(
      f.bam, {"QualCal", "--cycle_val_max", std::to_string(2 * longcigar::kPairs + 20)}, "recal.table");

  struct Case { const char* name; std::vector<std::string> driver, algo; const char* out; };
  const Case cases[] = {
      {"ReadWriter", {}, {"ReadWriter"}, "out.bam"},
      {"ReadWriterCram", {}, {"ReadWriter"}, "out.cram"},
      {"Dedup", {}, {"Dedup", "--score_info", score}, "dedup.bam"},
      {"Realigner", {}, {"Realigner"}, "realigned.bam"},
      {"QualCalTableApplied", {"-q", table}, {"ReadWriter"}, "recal.bam"},
      {"RNASplitReadsAtJunction", {}, {"RNASplitReadsAtJunction", "--reassign_mapq", "255:60"}, "split.bam"},
  };
  for (const std::string& in : {f.bam, f.cram}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " from " + in);
      const std::string out = fixture().dir.file(std::string("from") + (in == f.bam ? "bam_" : "cram_") + c.out);
      std::vector<std::string> args = {"-i", in};
      args.insert(args.end(), c.driver.begin(), c.driver.end());
      args.push_back("--algo");
      args.insert(args.end(), c.algo.begin(), c.algo.end());
      args.push_back(out);
      const ToolResult r = kestrova(args);
      ASSERT_EQ(r.status, 0) << r.err;
      std::map<std::string, std::string> got = longReads(out);
      ASSERT_EQ(got.size(), 2u) << (got.empty() ? "" : got.begin()->second.substr(0, 300));
      if (std::string(c.name) == "Dedup") {
        EXPECT_EQ((flagOf(got.at("long")) | flagOf(got.at("long_dup"))) & 0x400, 0x400);
        EXPECT_EQ((flagOf(got.at("long")) & flagOf(got.at("long_dup"))) & 0x400, 0);
        for (auto& [name, line] : got) line = name + "\t0" + line.substr(line.find('\t', name.size() + 1));
      }
      EXPECT_TRUE(got == input) << got.at("long").substr(0, 120);
    }
  }
}

// CoverageMetrics counts the long read's aligned bases at every locus it
// covers, from BAM and from CRAM, as samtools depth does.
TEST(LongCigarRunTest, PileupCountsTheLongReadsBases) {
  const longcigar::Files& f = fixture().files;
  // Loci under the long reads (from 2001 to 37010) and either side of them.
  const std::string region = "ctg:1990-37020";
  std::map<std::string, std::string> theirs;
  std::istringstream depth(commandOutput("samtools depth -a -r " + region + " " + q(f.bam)));
  for (std::string contig, pos, d; depth >> contig >> pos >> d;) theirs[contig + ":" + pos] = d;
  ASSERT_GE(std::stoi(theirs.at("ctg:20000")), 2);
  for (const std::string& in : {f.bam, f.cram}) {
    SCOPED_TRACE(in);
    const std::string out = fixture().dir.file("coverage");
    const ToolResult r = kestrova({"-i", in, "--interval", region, "--algo", "CoverageMetrics", out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream table(commandOutput("cut -f 1,2 " + q(out)));
    std::string header;
    std::getline(table, header);
    std::map<std::string, std::string> ours;
    for (std::string locus, d; table >> locus >> d;) ours[locus] = d;
    int differ = 0;
    for (const auto& [locus, d] : theirs)
      if (ours[locus] != d && differ++ < 5) ADD_FAILURE() << locus << ": ours " << ours[locus] << ", samtools " << d;
    EXPECT_EQ(differ, 0);
  }
}
