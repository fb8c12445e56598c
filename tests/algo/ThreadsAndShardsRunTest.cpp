// ThreadsAndShardsRunTest.cpp: one kestrova run of every caller, the
// recalibration counter and the read metrics on the Genotyper's fixture writes
// the same bytes whatever the thread count and the shard and window sizes,
// which is what lets the driver pick smaller shards for small genomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kFixture = KESTROVA_GENOTYPER_FIXTURE;

// The outputs of one run, by name; "gz" ones are bgzipped.
const std::vector<std::string> kOutputs = {
    "genotyper.vcf.gz", "haplotyper.vcf.gz", "gvcf.g.vcf.gz", "germalyx.vcf.gz", "recal.table",
    "mq.txt",           "qd.txt",            "gc.txt",        "gcs.txt",         "as.txt",
    "is.txt",           "bd.txt",            "qy.txt"};

// The output's text without the header lines that repeat the command line,
// the only place where the driver's words show.
std::string text(const std::string& path) {
  const std::string bytes = path.ends_with(".gz") ? commandOutput("zcat " + path) : readFile(path);
  std::istringstream in(bytes);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (!(line.starts_with("#") && line.find("--algo") != std::string::npos))
      kept += line + "\n";
  return kept;
}

std::vector<std::string> runAll(const TempDir& dir, const std::string& tag,
                                const std::vector<std::string>& driverWords) {
  auto out = [&](const std::string& name) { return dir.file(tag + "_" + name); };
  std::vector<std::string> args{"-r", kFixture + "/ref.fa", "-i", kFixture + "/S1.bam"};
  args.insert(args.end(), driverWords.begin(), driverWords.end());
  const std::vector<std::string> algos = {
      "--algo", "Genotyper", "--var_type", "both", out("genotyper.vcf.gz"),
      "--algo", "Haplotyper", out("haplotyper.vcf.gz"),
      "--algo", "Haplotyper", "--emit_mode", "gvcf", out("gvcf.g.vcf.gz"),
      "--algo", "Germalyx", out("germalyx.vcf.gz"),
      "--algo", "QualCal", out("recal.table"),
      "--algo", "MeanQualityByCycle", out("mq.txt"),
      "--algo", "QualDistribution", out("qd.txt"),
      "--algo", "GCBias", "--summary", out("gcs.txt"), out("gc.txt"),
      "--algo", "AlignmentStat", out("as.txt"),
      "--algo", "InsertSizeMetricAlgo", out("is.txt"),
      "--algo", "BaseDistributionByCycle", out("bd.txt"),
      "--algo", "QualityYield", out("qy.txt")};
  args.insert(args.end(), algos.begin(), algos.end());
  ToolResult r = runTool(KESTROVA_BINARY, args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> texts;
  for (const std::string& name : kOutputs)
    texts.push_back(text(out(name)));
  return texts;
}

}  // namespace

TEST(ThreadsAndShardsRunTest, EveryOutputTheSameForAnyThreadCountAndShardSize) {
  TempDir dir("threads_shards");
  const std::vector<std::string> one = runAll(dir, "one", {"-t", "1"});
  for (std::size_t i = 0; i < kOutputs.size(); ++i) {
    SCOPED_TRACE(kOutputs[i]);
    EXPECT_GT(std::count(one[i].begin(), one[i].end(), '\n'), 2);
  }
  struct Case {
    const char* threads;
    const char* traverse;  // --traverse_param; null for the default
  };
  const Case cases[] = {
      {"8", nullptr},     // the default cut, many threads
      {"2", "700/90"},    // shard ends inside active regions
      {"3", "1733/211"},  // sizes that share no factor with the genome's
      {"8", "7/7"},       // shards and windows shorter than any feature
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string tag = "case" + std::to_string(n++);
    SCOPED_TRACE(std::string("-t ") + c.threads + " --traverse_param " +
                 (c.traverse ? c.traverse : "(default)"));
    std::vector<std::string> words{"-t", c.threads};
    if (c.traverse)
      words.insert(words.end(), {"--traverse_param", c.traverse});
    const std::vector<std::string> got = runAll(dir, tag, words);
    for (std::size_t i = 0; i < kOutputs.size(); ++i)
      EXPECT_EQ(got[i], one[i]) << kOutputs[i];
  }
}
