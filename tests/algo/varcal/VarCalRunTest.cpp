// VarCalRunTest.cpp: whole VarCal runs through kestrova on the fixture of
// make_varcal_fixture.py: the recalibration VCF as bcftools and tabix read
// it, the tranche file recomputed from the written scores, the plot tables,
// the same files for any thread count and shard size, the option and input
// errors, and a failed run leaving no output behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/varcal/Tranche.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string fixture(const std::string& name) { return std::string(KESTROVA_VARCAL_FIXTURE) + "/" + name; }

const char* const kResourceParam = "truth,known=true,training=true,truth=true,prior=15";

std::vector<std::string> snpAnnotations() {
  std::vector<std::string> a;
  for (const char* name : {"QD", "MQ", "FS", "SOR", "MQRankSum", "ReadPosRankSum"}) {
    a.push_back("--annotation");
    a.push_back(name);
  }
  return a;
}

// A VarCal run on the fixture writing dir/recal.vcf.gz, dir/snp.tranches and
// dir/plot.txt; `extra` goes before the output argument.
ToolResult runVarCal(const TempDir& dir, const std::vector<std::string>& extra = {},
                     const std::vector<std::string>& driver = {}) {
  std::vector<std::string> args = {"-r", fixture("ref.fa")};
  args.insert(args.end(), driver.begin(), driver.end());
  for (const std::string& w : {std::string("--algo"), std::string("VarCal"), std::string("-v"), fixture("calls.vcf.gz"),
                               std::string("--resource"), fixture("truth.vcf.gz"), std::string("--resource_param"),
                               std::string(kResourceParam)})
    args.push_back(w);
  for (const std::string& a : snpAnnotations()) args.push_back(a);
  for (const std::string& w : {std::string("--max_mq"), std::string("60"), std::string("--tranches_file"),
                               dir.file("snp.tranches"), std::string("--plot_file"), dir.file("plot.txt"),
                               std::string("--plot_simu_steps"), std::string("10"), std::string("--plot_sample_size"),
                               std::string("200")})
    args.push_back(w);
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(dir.file("recal.vcf.gz"));
  return runTool(KESTROVA_BINARY, args);
}

// The recalibration VCF's text without the header line that holds the date.
std::string recalText(const std::string& path) {
  std::string text;
  for (const std::string& line : splitLines(commandOutput("zcat " + path)))
    if (line.find("KestrovaCommandLine") == std::string::npos) text += line + "\n";
  return text;
}

bool isNumber(const std::string& s) {
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return !s.empty() && *end == '\0';
}

}  // namespace

TEST(VarCalRunTest, WritesRecalibrationTranchesAndPlot) {
  TempDir dir;
  ToolResult r = runVarCal(dir, {}, {"-t", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string recal = dir.file("recal.vcf.gz");
  ToolResult view = runTool("/usr/bin/bcftools", {"view", "-Ov", "-o", "/dev/null", recal});
  EXPECT_EQ(view.status, 0);
  EXPECT_EQ(view.err, "");
  EXPECT_TRUE(fs::exists(recal + ".tbi"));
  EXPECT_NE(commandOutput("tabix " + recal + " chr2:100000-160000"), "");

  // One line per collected SNP-class call in genome order: not LowQual, and
  // every ALT allele a substitution.
  const std::vector<std::string> calls = splitLines(commandOutput(
      "bcftools view -H -f PASS,. -e 'TYPE~\"indel\"' " + fixture("calls.vcf.gz") + " | cut -f1,2"));
  // VQSLOD as written (bcftools prints floats to six digits): the INFO
  // column cut at its keys.
  const std::vector<std::string> query = splitLines(commandOutput(
      "bcftools query -f '%CHROM\\t%POS\\t%INFO/END\\t%INFO/culprit\\t%INFO/POSITIVE_TRAIN_SITE\\n' " + recal));
  const std::vector<std::string> lods =
      splitLines(commandOutput("zcat " + recal + " | grep -v '^#' | sed 's/.*VQSLOD=//; s/;.*//'"));
  ASSERT_EQ(lods.size(), query.size());
  ASSERT_EQ(query.size(), calls.size());
  std::set<std::string> truth;
  for (const std::string& line : splitLines(commandOutput("bcftools query -f '%CHROM\\t%POS\\n' " +
                                                          fixture("truth.vcf.gz"))))
    truth.insert(line);
  // The tranche file recomputed from the written scores: each level's
  // threshold is the lowest score with the level's share of truth sites at or
  // above it, and every truth site is known here.
  std::vector<std::pair<double, bool>> scored;
  // NULL: a call without any value to blame (the "*" record's are all ".").
  const std::set<std::string> annotations = {"QD", "MQ", "FS", "SOR", "MQRankSum", "ReadPosRankSum", "NULL"};
  for (std::size_t i = 0; i < query.size(); ++i) {
    std::istringstream in(query[i]);
    std::string chrom, pos, end, culprit, positive;
    in >> chrom >> pos >> end >> culprit >> positive;
    const std::string& lod = lods[i];
    ASSERT_EQ(chrom + "\t" + pos, calls[i]);
    EXPECT_EQ(end, pos);  // a SNP's END is its own position
    EXPECT_TRUE(annotations.count(culprit)) << culprit;
    const bool atTruth = truth.count(chrom + "\t" + pos) > 0;
    EXPECT_EQ(positive == "1", atTruth) << query[i];
    scored.emplace_back(std::stod(lod), atTruth);
  }
  std::sort(scored.begin(), scored.end());
  const long truthSites = std::count_if(scored.begin(), scored.end(), [](const auto& s) { return s.second; });
  const std::vector<std::string> tranches = splitLines(readFile(dir.file("snp.tranches")));
  ASSERT_EQ(tranches.size(), 7u);
  const double levels[] = {90, 99, 99.9, 100};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(tranches[3 + k]);
    long above = truthSites;
    std::size_t first = 0;
    while (first < scored.size() && !(1.0 - static_cast<double>(above) / truthSites >= 1.0 - levels[k] / 100.0))
      above -= scored[first++].second;
    ASSERT_LT(first, scored.size());
    const double minLod = scored[first].first;
    long known = 0, novel = 0;
    for (const auto& [lod, atTruth] : scored)
      if (lod >= minLod) (atTruth ? known : novel) += 1;
    std::vector<std::string> f;
    std::istringstream in(tranches[3 + k]);
    for (std::string cell; std::getline(in, cell, ',');) f.push_back(cell);
    ASSERT_EQ(f.size(), 11u);
    EXPECT_DOUBLE_EQ(std::stod(f[0]), levels[k]);
    EXPECT_EQ(std::stol(f[1]), known);
    EXPECT_EQ(std::stol(f[2]), novel);
    EXPECT_NEAR(std::stod(f[5]), minLod, 1e-4);
    EXPECT_EQ(f[7], "SNP");
    EXPECT_EQ(std::stol(f[8]), truthSites);
    EXPECT_EQ(std::stol(f[9]), known);
  }
  EXPECT_EQ(varcal::readTranchesFile(dir.file("snp.tranches")).size(), 4u);

  // Two tables per annotation pair; (steps + 1)^2 rows in each simulated one.
  std::map<std::string, int> rows;
  std::string table;
  for (const std::string& line : splitLines(readFile(dir.file("plot.txt")))) {
    if (line[0] == '#') {
      table = line;
      rows[table] = -1;  // the column line follows
      continue;
    }
    if (rows[table]++ < 0) continue;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) EXPECT_TRUE(isNumber(cell)) << line;
  }
  EXPECT_EQ(rows.size(), 30u);
  for (const auto& [name, count] : rows) {
    if (name.find("_simu_") != std::string::npos) {
      EXPECT_EQ(count, 121) << name;
    }
  }
  EXPECT_NE(rows.count("#SNP_vqsr_data_0_5"), 0u);
}

TEST(VarCalRunTest, SameFilesForAnyThreadCountAndShardSize) {
  TempDir one, many, small;
  ASSERT_EQ(runVarCal(one, {}, {"-t", "1"}).status, 0);
  ASSERT_EQ(runVarCal(many, {}, {"-t", "8"}).status, 0);
  ASSERT_EQ(runVarCal(small, {}, {"-t", "3", "--traverse_param", "20000/3000"}).status, 0);
  for (const TempDir* other : {&many, &small}) {
    EXPECT_SAME_TEXT(recalText(other->file("recal.vcf.gz")), recalText(one.file("recal.vcf.gz")));
    EXPECT_SAME_TEXT(readFile(other->file("snp.tranches")), readFile(one.file("snp.tranches")));
    EXPECT_SAME_TEXT(readFile(other->file("plot.txt")), readFile(one.file("plot.txt")));
  }
  // A seed from the system gives another valid run.
  TempDir drawn;
  ToolResult r = runVarCal(drawn, {"--srand", "0"}, {"-t", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(varcal::readTranchesFile(drawn.file("snp.tranches")).size(), 4u);
}

TEST(VarCalRunTest, EmptyPlotSampleWritesTableHeadersOnly) {
  TempDir dir;
  ToolResult r = runVarCal(dir, {"--plot_sample_size", "0", "--annotation", "DP"}, {"-t", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = splitLines(readFile(dir.file("plot.txt")));
  ASSERT_EQ(lines.size(), 21u * 2 * 2);  // 7 annotations: 21 pairs of two tables
  for (std::size_t i = 0; i < lines.size(); i += 2) EXPECT_EQ(lines[i][0], '#') << lines[i];
}

TEST(VarCalRunTest, RefusesBadOptions) {
  struct Case {
    std::vector<std::string> extra;
    const char* message;
  };
  const std::string calls = fixture("calls.vcf.gz");
  const Case cases[] = {
      {{"--resource", calls, "--resource", calls}, "VarCal: --resource_param need follow --resource"},
      {{"--resource", calls}, "VarCal: --resource_param need follow --resource"},
      {{"--resource_param", "x,known=true"}, "VarCal: --resource_param need follow --resource"},
      {{"--annotation", "QD"}, "VarCal: --annotation QD duplicated"},
      {{"--tranche", "100.5"}, "VarCal: tranche val 100.5 is out of range [0, 100]"},
      {{"--max_gaussians", "0"}, "VarCal: max_gaussians val 0 is out of range [1, 100]"},
      // Each component costs a pass over every datum per round.
      {{"--max_gaussians", "100000"}, "VarCal: max_gaussians val 100000 is out of range [1, 100]"},
      {{"--min_iter", "200"}, "VarCal: min_iter 200 is greater than max_iter 150"},
      {{"--resource", calls, "--resource_param", "x,known=true,prior=15x"}, "resource_param: Invalid prior value 15x"},
      {{"--max_iter", "0"}, "VarCal: max_iter val 0 is not an integer >= 1"},
      {{"--iter_for_marginal", "-1"}, "VarCal: iter_for_marginal val -1 is not an integer >= 1"},
      {{"--plot_simu_steps", "0"}, "VarCal: plot_simu_steps val 0 is out of range [1, 1000]"},
      {{"--plot_sample_size", "-1"}, "VarCal: plot_sample_size val -1 is not an integer >= 0"},
      {{"--max_mq", "-2"}, "VarCal: max_mq val -2 is not a double >= 0"},
      {{"--var_type", "MNP"}, "VarCal: Invalid var_type value MNP"},
      {{"--all_poly", "maybe"}, "VarCal: Invalid all_poly value maybe"},
      {{"--no_such_option", "1"}, "VarCal: unknown option"},
      {{"extra.vcf"}, "VarCal: extra argument after output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    ToolResult r = runVarCal(dir, c.extra);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("recal.vcf.gz")));
  }
}

TEST(VarCalRunTest, InputErrorsAndFailedRunsLeaveNoOutput) {
  TempDir dir;
  const std::string plain = dir.file("plain.vcf");
  commandOutput("zcat " + fixture("calls.vcf.gz") + " > " + plain);
  // An annotation the models score on, damaged into text: read as missing, it
  // changed the call's score without a word.
  std::string text = readFile(plain);
  const std::size_t at = text.find(";QD=", text.find("\n#CHROM"));
  const std::size_t valueEnd = text.find_first_of(";\t\n", at + 4);
  text.replace(at + 4, valueEnd - at - 4, "1.x5");
  const long long line = std::count(text.begin(), text.begin() + static_cast<long>(at), '\n') + 1;
  writeFile(dir.file("damaged.vcf"), text);
  commandOutput("bgzip -f " + dir.file("damaged.vcf") + " && tabix -p vcf " + dir.file("damaged.vcf.gz"));
  struct Case {
    std::vector<std::string> extra;
    std::vector<std::string> driver;
    std::string message;
  };
  const Case cases[] = {
      {{"-v", dir.file("damaged.vcf.gz")},
       {},
       "Malformed record at line " + std::to_string(line) + " of vcf file " + dir.file("damaged.vcf.gz") +
           ": INFO QD: value \"1.x5\" is not a number (an annotation of the model)"},
      {{"--resource", fixture("truth.vcf.gz"), "--resource_param", "nocomma"},
       {},
       "ValCal: Failed to parse training data source nocomma"},
      {{"--resource", fixture("truth.vcf.gz"), "--resource_param", "t,known=maybe"},
       {},
       "resource_param: Invalid known value maybe"},
      {{"--aggregate_data", plain}, {}, plain},
      // Training data the models cannot use: the run fails in its close.
      {{"--annotation", "AC"}, {}, "Training data is constant for annotation AC for var_tpe SNP"},
      {{"--annotation", "Missing"}, {}, "There is no training data for annotation Missing for var_type SNP"},
      {{}, {"--shard", "chr1:1-100000"}, "does not support sharded traversal mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ToolResult r = runVarCal(dir, c.extra, c.driver);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    for (const char* name : {"recal.vcf.gz", "recal.vcf.gz.tbi", "snp.tranches", "plot.txt"})
      EXPECT_FALSE(fs::exists(dir.file(name))) << name;
  }
}
