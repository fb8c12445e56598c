// LongRunCutRunTest.cpp: one active run longer than a shard follows over its
// end (an SNV every 60 bp over 55 kb of one contig, at low depth, with the
// follow shortened to 50 kb through KESTROVA_MAX_FOLLOW): Haplotyper and
// TNhaplotyper2 write the same records in one shard as in shards of 5 kb,
// with one thread or eight. There the shard that holds the run's start cuts
// it 50 kb past its end, says so in the log, and the next shard calls the
// rest; before, the stretch between the cut and the run's end was called by
// no shard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "testutil/Lcg.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/SideBySide.h"
#include "testutil/TempDir.h"

namespace {

const std::string kTool = KESTROVA_BINARY;

// The follow the runs are given, and the shards that cut the run: the cut
// lies kFollow past the first shard's end. At the default follow of a
// megabase the run would have to be twenty times as long.
constexpr std::uint32_t kFollow = 50000, kShard = 5000, kCut = kShard + kFollow;
constexpr std::uint32_t kContigLength = kCut + 1500;
// Close enough for one unbroken active run, and no closer: every active
// region is assembled. The run goes on past the cut, by less than a shard.
constexpr std::uint32_t kFirstSnv = 1000, kSnvEnd = kCut + 1300, kSnvStep = 60;
// About 3x germline, homozygous; 6x tumor at 50 %, so that every site is active.
constexpr std::uint32_t kReadLength = 50;

// The reference, and reads over it in coordinate order that carry the SNVs:
// every read (`somatic` false) or every other one, on both strands alike.
void writeFixture(const TempDir& dir, bool somatic, const std::string& bam) {
  Lcg random(96);
  static const char kBases[] = "ACGT";
  std::string ref(kContigLength, 'A');
  for (char& b : ref) b = kBases[random.next(4)];
  std::string alt = ref;
  for (std::uint32_t p = kFirstSnv; p < kSnvEnd; p += kSnvStep)
    alt[p] = kBases[(std::string(kBases).find(ref[p]) + 1 + p / kSnvStep % 3) % 4];
  if (!somatic) {
    std::ofstream fa(dir.file("ref.fa"));
    fa << ">c1\n";
    for (std::uint32_t p = 0; p < kContigLength; p += 60) fa << ref.substr(p, 60) << '\n';
  }
  const std::string sample = somatic ? "TUMOR" : "GERM";
  std::ofstream sam(dir.file(sample + ".sam"));
  sam << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:" << kContigLength << "\n@RG\tID:" << sample << "\tSM:"
      << sample << "\tPL:ILLUMINA\n";
  const std::string quals(kReadLength, '?');
  const std::uint32_t step = somatic ? 8 : 16;
  for (std::uint32_t i = 0, pos = 0; pos + kReadLength <= kContigLength; ++i, pos += step) {
    const bool carries = !somatic || i % 2 == 0;
    const int flag = (i / 2) % 2 == 0 ? 0 : 16;
    sam << 'r' << i << '\t' << flag << "\tc1\t" << pos + 1 << "\t60\t" << kReadLength << "M\t*\t0\t0\t"
        << (carries ? alt : ref).substr(pos, kReadLength) << '\t' << quals << "\tRG:Z:" << sample << '\n';
  }
  sam.close();
  commandOutput("samtools view -b -o " + bam + " " + dir.file(sample + ".sam") + " && samtools index " + bam);
}

struct Caller {
  const char* algo;
  const char* inputs;  // the BAM and the algorithm's sample options
  bool wholeRecords;   // the records alike to the byte, else their calls
};

const Caller kCallers[] = {
    {"Haplotyper", "germ.bam --algo Haplotyper", true},
    {"TNhaplotyper2", "tumor.bam --algo TNhaplotyper2 --tumor_sample TUMOR", false},
};

// One shard first, the reference the others are compared with.
const std::string kLayouts[] = {"-t 1 --traverse_param 2000000", "-t 1 --traverse_param " + std::to_string(kShard),
                                "-t 8 --traverse_param " + std::to_string(kShard)};
constexpr std::size_t kLayoutCount = sizeof kLayouts / sizeof kLayouts[0];

struct CallerRun {
  const Caller* caller;
  std::size_t layout;
  CommandResult result;
  std::string records;
};

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::size_t lines(const std::string& text) { return occurrences(text, "\n"); }

// How many records lie past 0-based position `from`.
std::size_t recordsPast(const std::string& records, std::uint32_t from) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < records.size();) {
    const std::size_t tab = records.find('\t', at);
    if (tab == std::string::npos) break;
    if (std::stoul(records.substr(tab + 1, records.find('\t', tab + 1) - tab - 1)) > from) ++n;
    const std::size_t end = records.find('\n', tab);
    at = end == std::string::npos ? records.size() : end + 1;
  }
  return n;
}

// The calls of the records: contig, position, alleles and genotype. Past a
// cut the regions are cut from there, not where one shard cuts them, so
// TNhaplotyper2's annotations of a region's reads (DP, TLOD, ECNT) may move
// a little there; the calls may not.
std::string calls(const std::string& records) {
  std::string out;
  for (std::size_t at = 0, end; at < records.size(); at = end + 1) {
    end = records.find('\n', at);
    if (end == std::string::npos) end = records.size();
    std::vector<std::string> cols;
    for (std::size_t c = at; c <= end && cols.size() < 10;) {
      const std::size_t t = std::min(records.find('\t', c), end);
      cols.push_back(records.substr(c, t - c));
      c = t + 1;
    }
    if (cols.size() < 10) continue;
    out += cols[0] + ' ' + cols[1] + ' ' + cols[3] + ' ' + cols[4] + ' ' + cols[9].substr(0, cols[9].find(':')) + '\n';
  }
  return out;
}

}  // namespace

TEST(LongRunCutRunTest, RunPastTheFollowIsCalledByTheNextShard) {
  TempDir dir("long_run_cut");
  writeFixture(dir, false, dir.file("germ.bam"));
  writeFixture(dir, true, dir.file("tumor.bam"));
  commandOutput("samtools faidx " + dir.file("ref.fa"));

  std::vector<CallerRun> runs;
  for (const Caller& caller : kCallers)
    for (std::size_t layout = 0; layout < kLayoutCount; ++layout) runs.push_back({&caller, layout, {}, {}});
  sideBySide(runs.size(), 4u, [&](std::size_t i) {
    CallerRun& run = runs[i];
    const std::string out = dir.file(std::string(run.caller->algo) + "_" + std::to_string(run.layout) + ".vcf.gz");
    run.result = runCommand("KESTROVA_MAX_FOLLOW=" + std::to_string(kFollow) + " " + kTool + " " +
                            kLayouts[run.layout] + " -r " + dir.file("ref.fa") + " -i " +
                            dir.file(run.caller->inputs) + " " + out + " 2>&1");
    if (run.result.status == 0) run.records = runCommand("bcftools view -H " + out).out;
  });

  for (const CallerRun& run : runs) {
    SCOPED_TRACE(std::string(run.caller->algo) + " " + kLayouts[run.layout]);
    ASSERT_EQ(run.result.status, 0) << run.result.out;
    // Only the shard that holds the run's start cuts it, and says where.
    const std::string said = "the active run over c1:" + std::to_string(kShard) + " goes on more than " +
                             std::to_string(kFollow) + " bases past the shard end: this shard calls it up to c1:" +
                             std::to_string(kCut);
    EXPECT_EQ(run.result.out.find(said) != std::string::npos, run.layout != 0) << run.result.out;
    EXPECT_EQ(occurrences(run.result.out, "bases past the shard end"), run.layout != 0 ? 1u : 0u);
    const CallerRun& one = runs[static_cast<std::size_t>(&run - runs.data()) - run.layout];
    if (&one == &run) {
      // Calls all along the run, past the cut too.
      EXPECT_GT(lines(run.records), (kSnvEnd - kFirstSnv) / kSnvStep / 2);
      EXPECT_GT(recordsPast(run.records, kCut), 10u);
      continue;
    }
    EXPECT_EQ(lines(run.records), lines(one.records));
    if (run.caller->wholeRecords)
      EXPECT_SAME_TEXT(run.records, one.records);
    else
      EXPECT_SAME_TEXT(calls(run.records), calls(one.records));
  }
}
