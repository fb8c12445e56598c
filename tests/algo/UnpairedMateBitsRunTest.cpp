// UnpairedMateBitsRunTest.cpp: every algorithm that reads reads, over two
// sets of the record-shapes fixture (testutil/RecordShapes.h): unpaired.bam,
// plain's reads with every third pair as two reads of one segment (0x1
// clear), and unpaired_stale.bam, the same records with the pair's other
// bits (0x2, 0x8, 0x20, 0x40, 0x80) still set on those reads. Without 0x1
// these bits mean nothing (SAM 1.4): every output is the same, but for the
// flag of each record a writer writes, which stays as it was stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "algo/RunFixtures.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/RecordShapes.h"
#include "testutil/SameText.h"
#include "testutil/Sanitized.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

#if defined(KESTROVA_SHAPES_FIXTURE)
namespace fs = std::filesystem;

namespace {

constexpr int kPairOnlyBits = 0x2 | 0x8 | 0x20 | 0x40 | 0x80;

// One algorithm: the driver's words and its own, in which "@" stands for the
// set's folder; `prepare` makes there what the run reads (from the set's
// own BAM), files the comparison leaves out. The run reads the set's BAM
// unless `ownInput`: then the driver's words name what prepare made.
struct Case {
  const char* name;
  Words driver, algo;
  std::function<void(const std::string& folder, const std::string& bam)> prepare = {};
  bool ownInput = false;
};

// The callers' likelihoods are slow under a sanitizer: there, the first
// lanes of chrA, where the reads of one segment lie as everywhere.
Words callerStretch() { return kSanitizedBuild ? Words{"--interval", "chrA:1-3000"} : Words{}; }

void runOrFail(const Words& args) {
  const ToolResult r = runTool(KESTROVA_BINARY, args);
  ASSERT_EQ(r.status, 0) << r.err;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = [] {
    const std::string known = shapes::file("known.vcf.gz"), targets = shapes::file("targets.interval_list");
    return std::vector<Case>{
        // The callers, germline and somatic, and the SV evidence.
        {"Genotyper", callerStretch(), {"Genotyper", "-d", known, "@/out.vcf.gz"}},
        {"Haplotyper", callerStretch(), {"Haplotyper", "-d", known, "@/out.vcf.gz"}},
        // The haplotype BAM writes the reads as the haplotypes align them.
        {"Haplotyper --bam_output", callerStretch(), {"Haplotyper", "--bam_output", "@/hap.bam", "@/out.vcf.gz"}},
        // A gVCF holds one sample: the tumor's reads alone.
        {"Haplotyper --emit_mode gvcf",
         with({"-i", "@/tumor.bam"}, callerStretch()),
         {"Haplotyper", "--emit_mode", "gvcf", "@/out.g.vcf.gz"},
         [](const std::string& folder, const std::string& bam) {
           const std::string tumor = folder + "/tumor.bam";
           commandOutput("samtools view -h -r T '" + bam + "' | grep -v -P '^@RG\\tID:N\\t' | samtools view -b -o '" +
                         tumor + "' - && samtools index '" + tumor + "'");
         },
         true},
        {"Germalyx", callerStretch(), {"Germalyx", "@/out.vcf.gz"}},
        {"TNsnv", callerStretch(), with(tumorNormal("TNsnv"), {"--call_stats_out", "@/stats.txt", "@/out.vcf.gz"})},
        {"TNhaplotyper", callerStretch(), with(tumorNormal("TNhaplotyper"), {"@/out.vcf.gz"})},
        {"TNhaplotyper2", callerStretch(), with(tumorNormal("TNhaplotyper2"), {"@/out.vcf.gz"})},
        {"Somalyx", callerStretch(), with(tumorNormal("Somalyx"), {"@/out.vcf.gz"})},
        {"TNsv", {}, with(tumorNormal("TNsv"), {"@/sv"})},
        // The writers and what prepares them.
        {"ReadWriter", {}, {"ReadWriter", "@/out.bam"}},
        // A flag mask drops the last reads of pairs, and no read of one segment.
        {"ReadWriter --read_flag_mask", {}, {"ReadWriter", "--read_flag_mask", "drop=READ2", "@/out.bam"}},
        {"ReadWriter -q",
         {"-q", "@/recal.table"},
         {"ReadWriter", "@/out.bam"},
         [known](const std::string& folder, const std::string& bam) {
           runOrFail({"-r", shapes::ref(), "-i", bam, "--algo", "QualCal", "-k", known, folder + "/recal.table"});
         }},
        {"Realigner", {}, {"Realigner", "-k", known, "@/out.bam"}},
        {"RNASplitReadsAtJunction", {}, {"RNASplitReadsAtJunction", "--reassign_mapq", "255:60", "@/out.bam"}},
        {"LocusCollector", {}, {"LocusCollector", "@/score.gz"}},
        {"Dedup",
         {},
         {"Dedup", "--score_info", "@/score.gz", "--metrics", "@/metrics.txt", "@/out.bam"},
         [](const std::string& folder, const std::string& bam) {
           runOrFail({"-r", shapes::ref(), "-i", bam, "--algo", "LocusCollector", folder + "/score.gz"});
         }},
        {"QualCal", {}, {"QualCal", "-k", known, "@/recal.table"}},
        // Copy number: read counts per target, and TNcnv's het sites.
        {"CNV", {}, {"CNV", "--target", shapes::file("targets.bed"), "--create_coverage", "@/counts.tsv"}},
        {"TNcnv",
         {"--interval", shapes::file("tiles.bed")},
         with(tumorNormal("TNcnv"),
              {"--tan_normal", shapes::file("tiles.tn.tsv"), "--cnv", shapes::file("tiles.seg.tsv"), "@/out"})},
        // The metrics.
        {"AlignmentStat", {}, {"AlignmentStat", "@/out.txt"}},
        {"MeanQualityByCycle", {}, {"MeanQualityByCycle", "@/out.txt"}},
        {"QualDistribution", {}, {"QualDistribution", "@/out.txt"}},
        {"GCBias", {}, {"GCBias", "--summary", "@/summary.txt", "@/out.txt"}},
        {"InsertSizeMetricAlgo", {}, {"InsertSizeMetricAlgo", "@/out.txt"}},
        {"HsMetricAlgo", {}, {"HsMetricAlgo", "--targets_list", targets, "--baits_list", targets, "@/out.txt"}},
        {"BaseDistributionByCycle", {}, {"BaseDistributionByCycle", "@/out.txt"}},
        {"QualityYield", {}, {"QualityYield", "@/out.txt"}},
        {"WgsMetricsAlgo", {}, {"WgsMetricsAlgo", "@/out.txt"}},
        {"CoverageMetrics", {}, {"CoverageMetrics", "@/out"}},
        {"SequenceArtifactMetricsAlgo", {}, {"SequenceArtifactMetricsAlgo", "--dbsnp", known, "@/out"}},
        {"ContaminationAssessment",
         {},
         {"ContaminationAssessment", "--pop_vcf", shapes::file("population.vcf.gz"), "--genotype_vcf",
          shapes::file("truth.vcf.gz"), "@/out.txt"}},
        {"Python", {}, {"Python", kData + "/algo/python/count_reads.py", "Counter", "@/out.txt"}},
    };
  }();
  return all;
}

// The listed algorithms that read no reads: they take VCFs, models or tables.
const std::set<std::string> kReadNoReads = {"ApplyVarCal",   "CollectVCMetrics", "DARAreded", "DNAModelApply",
                                            "SVSolver",      "TNModelApply",     "VarCal"};

std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// A SAM record's flag with the bits that mean nothing without 0x1 cleared.
int flagAsRead(int flag) { return (flag & 0x1) ? flag : flag & ~kPairOnlyBits; }

// An output as text that compares between the sets: compressed and binary
// formats decoded, each record's flag as read, the lines that repeat the
// command line left out (they name the input), the folder masked.
std::string outputText(const std::string& path, const std::string& folder) {
  std::string bytes;
  if (path.ends_with(".bam")) {
    for (const std::string& line : splitLines(commandOutput("samtools view -h --no-PG '" + path + "'"))) {
      std::vector<std::string> f = tabFields(line);
      if (!line.empty() && line[0] != '@' && f.size() > 1) f[1] = std::to_string(flagAsRead(std::stoi(f[1])));
      for (std::size_t i = 0; i < f.size(); ++i) bytes += (i ? "\t" : "") + f[i];
      bytes += "\n";
    }
  } else if (path.ends_with(".gz")) {
    bytes = commandOutput("bgzip -dc '" + path + "'");
  } else {
    bytes = readFile(path);
  }
  return comparableText(bytes, folder);
}

// The records of a BAM without 0x1, by name: their flags as stored.
std::map<std::string, int> unpairedFlags(const std::string& bam) {
  std::map<std::string, int> out;
  for (const std::string& line : splitLines(commandOutput("samtools view -F 1 '" + bam + "' | cut -f 1,2"))) {
    const std::vector<std::string> f = tabFields(line);
    if (f.size() == 2) out[f[0]] = std::stoi(f[1]);
  }
  return out;
}

std::string testName(const testing::TestParamInfo<std::size_t>& info) { return asTestName(cases()[info.param].name); }

class UnpairedMateBitsRunTest : public testing::TestWithParam<std::size_t> {};

// Before, TNhaplotyper2 counted an unpaired forward read that kept 0x40 in
// F1R2 (every record of the stretch changed its F1R2/F2R1), Dedup marked
// other unpaired duplicates (UNPAIRED_READ_DUPLICATES 119 -> 124 in libN),
// and a read_flag_mask that drops READ2 dropped 1,369 reads of one segment.
TEST_P(UnpairedMateBitsRunTest, StaleMateBitsChangeNoOutput) {
  const Case& c = cases()[GetParam()];
  TempDir dir("unpaired_bits");
  std::map<std::string, std::map<std::string, std::string>> texts;  // by set, by output
  std::map<std::string, std::string> folders;
  for (const std::string set : {"unpaired", "unpaired_stale"}) {
    SCOPED_TRACE(set);
    const std::string folder = folders[set] = dir.file(set);
    fs::create_directories(folder);
    if (c.prepare) ASSERT_NO_FATAL_FAILURE(c.prepare(folder, shapes::bam(set)));
    const std::set<std::string> prepared = filesIn(folder);
    Words args = {"-t", "2", "-r", shapes::ref()};
    if (!c.ownInput) args = with(args, {"-i", shapes::bam(set)});
    args = with(args, inFolder(c.driver, folder));
    args.push_back("--algo");
    args = with(args, inFolder(c.algo, folder));
    const ToolResult r = runTool(KESTROVA_BINARY, args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& name : filesIn(folder))
      if (!prepared.count(name) && !isIndex(name)) texts[set][name] = outputText(folder + "/" + name, folder);
  }
  ASSERT_FALSE(texts["unpaired"].empty());
  for (const auto& [name, text] : texts["unpaired"]) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(texts["unpaired_stale"].count(name));
    EXPECT_GT(splitLines(text).size(), 1u);
    EXPECT_SAME_TEXT(texts["unpaired_stale"][name], text);
  }
  EXPECT_EQ(texts["unpaired_stale"].size(), texts["unpaired"].size());

  // A writer keeps every flag as stored: a read of one segment that has
  // those bits has them in the output too. (The HAPLOTYPE records of a
  // haplotype BAM are the run's own.)
  const std::map<std::string, int> stored = unpairedFlags(shapes::bam("unpaired_stale"));
  for (const auto& [name, text] : texts["unpaired_stale"]) {
    if (!name.ends_with(".bam")) continue;
    SCOPED_TRACE(name);
    int kept = 0;
    for (const auto& [read, flag] : unpairedFlags(folders["unpaired_stale"] + "/" + name)) {
      if (read == "HAPLOTYPE") continue;
      ASSERT_TRUE(stored.count(read)) << read;
      EXPECT_EQ(flag & kPairOnlyBits, stored.at(read) & kPairOnlyBits) << read;
      kept += (flag & kPairOnlyBits) != 0;
    }
    EXPECT_GT(kept, 100);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryAlgorithm, UnpairedMateBitsRunTest, testing::Range<std::size_t>(0, cases().size()),
                         testName);

// Every algorithm the tool lists has its case, or reads no reads.
TEST(UnpairedMateBitsCoverageTest, EveryListedAlgorithmThatReadsReadsHasACase) {
  std::set<std::string> covered;
  for (const Case& c : cases()) covered.insert(std::string(c.name).substr(0, std::string(c.name).find(' ')));
  const std::vector<std::string> listed = listedAlgorithms();
  for (const std::string& name : listed) EXPECT_NE(covered.count(name), kReadNoReads.count(name)) << name;
  EXPECT_GT(listed.size(), 30u);
}

}  // namespace
#endif
