// TwoCopiesRunTest.cpp: every algorithm run twice in one kestrova run, at 8
// threads, each copy writing into a folder of its own, writes what it writes
// alone: no copy draws from, reads or resets state the other one keeps, even
// while the two inits and the two closes run side by side. Two copies that
// would write one file are refused at start-up, before any output exists, and
// so is another algorithm's output named as any file the algorithm writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/RunFixtures.h"
#include "algo/metrics/ContaminationSim.h"
#include "algo/model/ModelFile.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/Sanitized.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

// One algorithm: the driver's words and its own, in which "@" stands for the
// folder of the copy, made when the case runs (some need another run's
// outputs first); `prepare` writes what a copy reads from its folder;
// `records` the least number of records every output of the run holds.
struct Case {
  const char* name;
  std::function<std::pair<Words, Words>()> words;
  std::function<void(const std::string& folder)> prepare;
  int records = 1;
};

// A case whose words need nothing made first.
Case fixed(const char* name, const Words& driver, const Words& algo, int records = 1) {
  return {name, [driver, algo] { return std::pair{driver, algo}; }, {}, records};
}
// A case whose words name another run's outputs, made first.
Case withSetUp(const char* name, std::function<std::pair<Words, Words>()> words) {
  return {name, std::move(words), {}};
}

Words reads(const std::string& ref, const std::string& bam) { return {"-r", ref, "-i", bam}; }
Words genotyperReads() { return reads(genotyper("ref.fa"), genotyper("S1.bam")); }
// The callers' likelihoods are slow under a sanitizer: there, a stretch with a
// dozen planted variants, and one around the first planted somatic variant,
// one shard each. Elsewhere the callers write dozens of records over several
// shards of each copy, so that a copy taking another's state shows.
Words genotyperStretch() {
  return with(genotyperReads(), kSanitizedBuild ? Words{"--interval", "g1:1-1500"} : Words{"--traverse_param", "1000"});
}
Words somaticPair() {
  return with({"-r", somatic("ref.fa"), "-i", somatic("tumor.bam"), "-i", somatic("normal.bam")},
              kSanitizedBuild ? Words{"--interval", "h1:1900-2200"}
                              : Words{"--interval", "h1:1-24000", "--traverse_param", "6000"});
}
constexpr int kCallerRecords = kSanitizedBuild ? 1 : 24;
Words tncnvReads() { return {"-r", tncnv("ref.fa"), "-i", tncnv("pair.bam"), "--interval", tncnv("targets.bed")}; }
Words tncnvWords(const char* tumor, const char* segments, const std::string& out) {
  return {"TNcnv", "--tumor_sample", tumor, "--normal_sample", "N", "--tan_normal", tncnv("tn.tsv"), "--cnv",
          tncnv(segments), out};
}

const std::vector<Case>& cases() {
  const std::string metrics = kData + "/algo/metrics/";
  static const std::vector<Case> all = {
      // The callers.
      fixed("Genotyper", genotyperStretch(), {"Genotyper", "-d", genotyper("dbsnp.vcf.gz"), "@/out.vcf.gz"},
            kCallerRecords),
      fixed("Haplotyper", genotyperStretch(), {"Haplotyper", "-d", genotyper("dbsnp.vcf.gz"), "@/out.vcf.gz"},
            kCallerRecords),
      fixed("Germalyx", genotyperStretch(), {"Germalyx", "@/out.vcf.gz"}, kCallerRecords),
      fixed("DARAreded", {"-r", joint("ref.fa")},
            {"DARAreded", "-v", joint("S1.g.vcf.gz"), "-v", joint("S2.g.vcf.gz"), "-v", joint("S3.g.vcf.gz"),
             "@/out.vcf.gz"}),
      fixed("TNsnv", somaticPair(),
            with(tumorNormal("TNsnv"),
                 {"-d", somatic("dbsnp.vcf.gz"), "--cosmic", somatic("cosmic.vcf.gz"), "@/out.vcf.gz"}),
            kCallerRecords),
      fixed("TNhaplotyper", somaticPair(),
            with(tumorNormal("TNhaplotyper"), {"-d", somatic("dbsnp.vcf.gz"), "@/out.vcf.gz"}), kCallerRecords),
      fixed("TNhaplotyper2", somaticPair(),
            with(tumorNormal("TNhaplotyper2"),
                 {"--germline_vcf", somatic("af.vcf.gz"), "--pon", somatic("pon.vcf.gz"), "@/out.vcf.gz"}),
            kCallerRecords),
      fixed("Somalyx", somaticPair(), with(tumorNormal("Somalyx"), {"@/out.vcf.gz"}), kCallerRecords),
      fixed("TNsv", {"-r", sv("ref.fa"), "-i", sv("tumor.bam"), "-i", sv("normal.bam")},
            with(tumorNormal("TNsv"), {"@/out"})),
      withSetUp("SVSolver",
                [] {
                  return std::pair{Words{"-r", sv("ref.fa")},
                                   Words{"SVSolver", "-v", svEvidence("data"), "@/out.vcf.gz"}};
                }),
      // The read writers and what prepares them.
      fixed("ReadWriter", genotyperReads(), {"ReadWriter", "@/out.bam"}),
      fixed("Realigner", reads(realign("ref.fa"), realign("input.bam")),
            {"Realigner", "-k", realign("known.vcf.gz"), "@/out.bam"}),
      fixed("RNASplitReadsAtJunction", genotyperReads(),
            {"RNASplitReadsAtJunction", "--reassign_mapq", "255:60", "@/out.bam"}),
      fixed("LocusCollector", {"-i", kDedupReads}, {"LocusCollector", "@/score.gz"}),
      withSetUp("Dedup",
                [] {
                  return std::pair{Words{"-i", kDedupReads}, Words{"Dedup", "--score_info", scoreInfo(), "--metrics",
                                                                   "@/metrics.txt", "@/out.bam"}};
                }),
      fixed("QualCal", genotyperReads(), {"QualCal", "-k", genotyper("dbsnp.vcf.gz"), "@/recal.table"}),
      // The recalibration and the models.
      fixed("VarCal", {"-r", varcal("ref.fa")}, varCalWords("@/snp.tranches", "@/recal.vcf.gz")),
      withSetUp("ApplyVarCal",
                [] {
                  return std::pair{Words{"-r", varcal("ref.fa")},
                                   Words{"ApplyVarCal", "-v", varcal("calls.vcf.gz"), "--recal", varCalRecal(),
                                         "--tranches_file", varCalTranches(), "@/out.vcf.gz"}};
                }),
      {"TNModelTrain",
       [] { return std::pair{Words{"-r", tnmodel("ref.fa")}, Words{"TNModelTrain", "-p", "@/param.json"}}; },
       [](const std::string& folder) { writeFile(folder + "/param.json", tnModelParams(folder)); }},
      withSetUp("TNModelApply",
                [] {
                  return std::pair{Words{"-r", tnmodel("ref.fa")}, Words{"TNModelApply", "-m", tnModel(), "-v",
                                                                         tnmodel("calls.vcf.gz"), "@/out.vcf.gz"}};
                }),
      withSetUp("DNAModelTrain",
                [] { return std::pair{Words{"-r", training("ref.fa")}, dnaTrainWords("@/out.model")}; }),
      withSetUp("DNAModelApply",
                [] {
                  return std::pair{Words{"-r", training("ref.fa")}, Words{"DNAModelApply", "-m", dnaModel(), "-v",
                                                                          training("calls.vcf.gz"), "@/out.vcf.gz"}};
                }),
      // Copy number: calling (the segmentation), panel creation and the
      // tumor-normal modelling.
      withSetUp("CNV",
                [] {
                  return std::pair{reads(tncnv("ref.fa"), cnvTumor()), Words{"CNV", "--pon", cnvPanel(), "@/out"}};
                }),
      fixed("CNV --create_pon", reads(tncnv("ref.fa"), tncnv("pair.bam")),
            {"CNV", "--target", tncnv("targets.bed"), "--create_pon", "@/pon.h5"}),
      fixed("TNcnv", tncnvReads(), tncnvWords("T", "seg.tsv", "@/out")),
      // The metrics.
      fixed("MeanQualityByCycle", genotyperReads(), {"MeanQualityByCycle", "@/out.txt"}),
      fixed("QualDistribution", genotyperReads(), {"QualDistribution", "@/out.txt"}),
      fixed("GCBias", genotyperReads(), {"GCBias", "--summary", "@/summary.txt", "@/out.txt"}),
      fixed("AlignmentStat", genotyperReads(), {"AlignmentStat", "@/out.txt"}),
      fixed("InsertSizeMetricAlgo", genotyperReads(), {"InsertSizeMetricAlgo", "@/out.txt"}),
      fixed("BaseDistributionByCycle", genotyperReads(), {"BaseDistributionByCycle", "@/out.txt"}),
      fixed("QualityYield", genotyperReads(), {"QualityYield", "@/out.txt"}),
      fixed("WgsMetricsAlgo", genotyperReads(), {"WgsMetricsAlgo", "@/out.txt"}),
      fixed("CoverageMetrics", genotyperReads(), {"CoverageMetrics", "@/out"}),
      fixed("SequenceArtifactMetricsAlgo", genotyperReads(), {"SequenceArtifactMetricsAlgo", "@/out"}),
      fixed("HsMetricAlgo", reads(metrics + "metrics.fa", metrics + "metrics.bam"),
            {"HsMetricAlgo", "--targets_list", metrics + "targets.interval_list", "--baits_list",
             metrics + "exome.baits.interval_list", "@/out.txt"}),
      fixed("CollectVCMetrics", {"-r", kData + "/readdata/bam/ref.fa"},
            {"CollectVCMetrics", "-v", metrics + "vc/calls.vcf.gz", "-d", metrics + "vc/dbsnp.vcf.gz", "@/out"}),
      withSetUp("ContaminationAssessment",
                [] {
                  const contaminationsim::Simulation& s = contamination();
                  return std::pair{reads(s.ref(), contaminationReads()),
                                   Words{"ContaminationAssessment", "--pop_vcf", s.popVcf(), "--genotype_vcf",
                                         s.genotypeVcf(), "@/out.txt"}};
                }),
      fixed("VariantEvaluator", {"-r", genotyper("ref.fa")},
            {"VariantEvaluator", "--eval", genotyper("given.vcf.gz"), "--dbsnp", genotyper("dbsnp.vcf.gz"),
             "@/out.txt"}),
      // A script's module state is each copy's own.
      fixed("Python", reads(kData + "/readdata/bam/ref.fa", kData + "/readdata/bam/short.bam"),
            {"Python", kData + "/algo/python/count_reads.py", "Counter", "@/out.txt"}),
  };
  return all;
}

// An output as text that compares between copies: compressed and binary
// formats decoded, the lines that repeat the command line left out (they name
// the copy's own folder and differ between runs), the folder itself masked.
// Indexes are left to the tests of their writers: they hold the offsets of
// records, which move with the command-line lines.
std::string outputText(const std::string& path, const std::string& folder) {
  std::string bytes;
  if (path.ends_with(".bam")) {
    bytes = commandOutput("samtools view -h --no-PG '" + path + "'");
  } else if (path.ends_with(".gz")) {
    bytes = commandOutput("bgzip -dc '" + path + "'");
  } else if (path.ends_with(".h5")) {
    bytes = commandOutput("h5dump '" + path + "'");
  } else if (path.ends_with(".model")) {
    // Sealed under a fresh key each time: the plain payload compares.
    std::string header;
    EXPECT_TRUE(loadModelFile(path, header, bytes)) << path;
  } else {
    bytes = readFile(path);
  }
  return comparableText(bytes, folder);
}

// The lines of an output's text that are records: neither empty nor header
// lines ("#" of a VCF or table, "@" of a SAM header).
int recordCount(const std::string& text) {
  int n = 0;
  for (const std::string& line : splitLines(text)) n += !line.empty() && line[0] != '#' && line[0] != '@';
  return n;
}

// The files of `folder` by name (inputs a case wrote there left out).
std::set<std::string> outputsIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename() != "param.json") names.insert(e.path().filename().string());
  return names;
}

std::string testName(const testing::TestParamInfo<std::size_t>& info) { return asTestName(cases()[info.param].name); }

class TwoCopiesRunTest : public testing::TestWithParam<std::size_t> {};

TEST_P(TwoCopiesRunTest, EachCopyWritesWhatTheAlgorithmWritesAlone) {
  const Case& c = cases()[GetParam()];
  TempDir dir("two_copies");
  const auto [driver, algo] = c.words();
  const std::string alone = dir.file("alone"), first = dir.file("first"), second = dir.file("second");
  for (const std::string& folder : {alone, first, second}) {
    fs::create_directories(folder);
    if (c.prepare) c.prepare(folder);
  }
  Words args = {"-t", "8"};
  args.insert(args.end(), driver.begin(), driver.end());
  args.push_back("--algo");
  for (const std::string& w : inFolder(algo, alone)) args.push_back(w);
  const ToolResult one = runTool(KESTROVA_BINARY, args);
  ASSERT_EQ(one.status, 0) << one.err;
  const Words aloneArgs = args;

  args = {"-t", "8"};
  args.insert(args.end(), driver.begin(), driver.end());
  for (const std::string& folder : {first, second}) {
    args.push_back("--algo");
    for (const std::string& w : inFolder(algo, folder)) args.push_back(w);
  }
  const ToolResult two = runTool(KESTROVA_BINARY, args);
  ASSERT_EQ(two.status, 0) << two.err;

  const std::set<std::string> names = outputsIn(alone);
  ASSERT_FALSE(names.empty());

  // Every file the algorithm left (its named outputs, the files named after
  // them, their indexes) joins the run's clash check: another algorithm's
  // output of that name is refused at start-up and the file stays as it was.
  // The other one is a script that only declares its output, which any run
  // builds.
  const std::string script = dir.write("declare.py", "class Out:\n    def __init__(self, context, out):\n"
                                                     "        context.output(out)\n");
  for (const std::string& name : names) {
    SCOPED_TRACE("clash with " + name);
    const std::string path = alone + "/" + name, bytes = readFile(path);
    Words clash = aloneArgs;
    for (const std::string& w : {std::string("--algo"), std::string("Python"), script, std::string("Out"), path})
      clash.push_back(w);
    const ToolResult r = runTool(KESTROVA_BINARY, clash);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Python: output file " + path + " is also "), std::string::npos) << r.err;
    EXPECT_SAME_TEXT(readFile(path), bytes);
  }
  for (const std::string& folder : {first, second}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(outputsIn(folder), names);
    for (const std::string& name : names) {
      if (isIndex(name)) continue;
      SCOPED_TRACE(name);
      const std::string want = outputText(alone + "/" + name, alone);
      EXPECT_GE(recordCount(want), c.records);
      EXPECT_SAME_TEXT(outputText(folder + "/" + name, folder), want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryAlgorithm, TwoCopiesRunTest, testing::Range<std::size_t>(0, cases().size()), testName);

// Every algorithm the tool lists has its case (the hidden ones are named in
// the table all the same).
TEST(TwoCopiesCoverageTest, EveryListedAlgorithmHasACase) {
  std::set<std::string> covered;
  for (const Case& c : cases()) covered.insert(std::string(c.name).substr(0, std::string(c.name).find(' ')));
  const std::vector<std::string> listed = listedAlgorithms();
  for (const std::string& name : listed) EXPECT_TRUE(covered.count(name)) << name;
  EXPECT_GT(listed.size(), 30u);
}

// Two copies writing one file cannot both have it: the run refuses them
// before anything is made, with the names of both.
TEST(TwoCopiesRefusedTest, CopiesWritingOneFileAreRefusedBeforeAnyOutputExists) {
  struct Refused {
    const char* why;
    Words driver, first, second;
    const char* message;
  };
  TempDir dir("two_copies_refused");
  const std::string out = dir.file("out");
  const Refused refused[] = {
      {"one output file", genotyperReads(), {"QualityYield", out}, {"QualityYield", out},
       "QualityYield: output file @ is also the output file @ of QualityYield"},
      // "-" is no standard output for these writers: one file named "-".
      {"standard output's name", genotyperReads(), {"QualityYield", "-"}, {"AlignmentStat", "-"},
       "AlignmentStat: output file - is also the output file - of QualityYield"},
      {"one side file", reads(tncnv("ref.fa"), tncnv("pair.bam")),
       {"CNV", "--target", tncnv("targets.bed"), "--create_coverage", out + ".targetWeights"},
       {"CNV", "--target", tncnv("targets.bed"), "--create_pon", out},
       "CNV: target weights @.targetWeights is also the target weights @.targetWeights of CNV"},
      {"one prefix", tncnvReads(), tncnvWords("T", "seg.tsv", out), tncnvWords("T7", "seg_T7.tsv", out),
       "TNcnv: normal het pileup @_normal.het is also the normal het pileup @_normal.het of TNcnv"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.why);
    Words args = {"-t", "8"};
    args.insert(args.end(), c.driver.begin(), c.driver.end());
    for (const Words* words : {&c.first, &c.second}) {
      args.push_back("--algo");
      args.insert(args.end(), words->begin(), words->end());
    }
    const ToolResult r = runTool(KESTROVA_BINARY, args);
    EXPECT_EQ(r.status, 1) << r.err;
    std::string message = c.message;
    for (std::size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, out);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_FALSE(fs::exists("-"));
  }
}

}  // namespace
