// VariantEvaluatorRunTest.cpp: whole runs of VariantEvaluator through
// kestrova: counts against bcftools and vcftools on generated call sets; the
// ValidationReport against the peer's expected tables; the report's layout as
// an independent reader sees it; several tracks, no comp track; repeated
// lines counted as the records they are; the same report for any thread
// count and shard size; option and output errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoRegistry.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/SharedTestData.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kReference = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/ref.fa";
constexpr int kReferenceLength = 60000 + 40000 + 25000 + 5000;

// eval.vcf.gz, eval2.vcf.gz and comp.vcf.gz of make_eval_sets.py over the
// test reference, made once; spliteval.vcf.gz and splitcomp.vcf.gz are
// eval.vcf.gz and comp.vcf.gz with their multi-allelic records split by
// bcftools; empty.vcf.gz holds no record.
const TempDir& sets() {
  static const TempDir dir("vareval_sets");
  static const bool made = [] {
    commandOutput(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA + "/algo/vareval/make_eval_sets.py " +
                  kReference + " " + dir.path() + " 3000");
    const std::string d = dir.path();
    for (const char* name : {"eval", "comp"})
      commandOutput("bcftools norm -m -any -Oz -o " + d + "/split" + name + ".vcf.gz " + d + "/" + name +
                    ".vcf.gz 2>/dev/null && tabix -p vcf " + d + "/split" + name + ".vcf.gz");
    commandOutput("zcat " + d + "/eval.vcf.gz | grep '^#' | bgzip -c > " + d + "/empty.vcf.gz && tabix -p vcf " + d +
                  "/empty.vcf.gz");
    return true;
  }();
  (void)made;
  return dir;
}
std::string set(const std::string& name) { return sets().file(name + ".vcf.gz"); }

ToolResult runEval(const std::vector<std::string>& driver, const std::vector<std::string>& algo) {
  std::vector<std::string> args = driver;
  args.insert(args.end(), {"--algo", "VariantEvaluator"});
  args.insert(args.end(), algo.begin(), algo.end());
  return runTool(KESTROVA_BINARY, args);
}

// One table of a report: the header row and the data rows, split at tabs.
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;

  // The value of `column` in the row of these strata (comp, eval, novelty);
  // empty when there is no such row.
  std::string cell(const std::string& comp, const std::string& eval, const std::string& novelty,
                   const std::string& column) const {
    std::size_t c = 0;
    while (c < header.size() && header[c] != column) ++c;
    for (const auto& r : rows)
      if (r[1] == comp && r[2] == eval && r[4] == novelty && c < r.size()) return r[c];
    return "";
  }
};

std::vector<std::string> split(const std::string& line, char sep = '\t') {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string cell; std::getline(in, cell, sep);) out.push_back(cell);
  return out;
}

// Our reports, read with the tab layout (checked apart by read_report.py).
std::map<std::string, Table> readReport(const std::string& path) {
  std::map<std::string, Table> tables;
  const std::vector<std::string> lines = splitLines(readFile(path));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].rfind("#:GATKTable:", 0) != 0 || lines[i].back() != ';') continue;
    const int rows = std::stoi(split(lines[i], ':')[3]);
    Table& t = tables[split(lines[i + 1], ':')[2]];
    t.header = split(lines[i + 2]);
    for (int r = 0; r < rows; ++r) t.rows.push_back(split(lines[i + 3 + r]));
  }
  return tables;
}

// read_report.py's verdict: "<table>\t<rows>" lines, or its error.
CommandResult readerVerdict(const std::string& path) {
  return runCommand(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA + "/algo/vareval/read_report.py " + path +
                    " 2>&1");
}

std::map<std::string, long> bcftoolsNumbers(const std::string& vcf) {
  std::map<std::string, long> sn;
  for (const std::string& line : splitLines(commandOutput("bcftools stats " + vcf))) {
    const std::vector<std::string> f = split(line);
    if (f.size() >= 4 && f[0] == "SN") sn[f[2]] = std::stol(f[3]);
    if (f.size() >= 4 && f[0] == "TSTV") sn["ts"] = std::stol(f[2]), sn["tv"] = std::stol(f[3]);
    if (f.size() >= 4 && f[0] == "IDD") sn["IDD " + f[2]] = std::stol(f[3]);
  }
  return sn;
}

}  // namespace

TEST(VariantEvaluatorRunTest, RegisteredButNotListed) {
  AlgoBuilder* builder = AlgoRegistry::instance().find("VariantEvaluator");
  ASSERT_NE(builder, nullptr);
  EXPECT_FALSE(builder->isListed());
  // Left out of the list of algorithms, its help is still there by name.
  ToolResult list = runTool(KESTROVA_BINARY, {"--help", "algo"});
  EXPECT_NE(list.err.find("CollectVCMetrics"), std::string::npos) << list.err;
  EXPECT_EQ(list.err.find("VariantEvaluator"), std::string::npos) << list.err;
  ToolResult help = runTool(KESTROVA_BINARY, {"--help", "algo", "VariantEvaluator"});
  EXPECT_NE(help.err.find("Usage for VariantEvaluator:\n  driver -r reference.fasta [driver_options] \\\n"
                          "         --algo VariantEvaluator [algo_options] --eval eval.vcf report.txt\n"),
            std::string::npos)
      << help.err;
  EXPECT_NE(help.err.find("      --name            Track name for the next comp or eval file"), std::string::npos);
}

// On biallelic records (multi-allelic ones split by bcftools norm, in the
// truth too, where a split allele would otherwise be found among the truth's
// alleles by us but not by the peer's exact comparison) our counts
// are the peers'. Compared: nSNPs, nMNPs, the indels and the variant loci
// with bcftools' SN lines (filtered records count in both); nTi/nTv with its
// TSTV line and vcftools; the indel lengths -10 to 10 with its IDD lines (the
// fixture's indels all keep one leading base, which the histogram requires);
// records at comp positions (the fixture's records at one position are of
// one kind, as only records of one kind are matched) and with the comp's
// alleles with bcftools isec.
// Not compared: per-sample rates and novelty, which the peers do not have,
// and multi-allelic records, which the peers count per allele. With small
// windows too: records reaching past their window (the fixture's 300-base
// deletions) still count once.
TEST(VariantEvaluatorRunTest, CountsAgreeWithBcftoolsAndVcftools) {
  TempDir dir("vareval_oracle");
  const std::string report = dir.file("report.txt");
  for (const std::vector<std::string>& driver :
       std::vector<std::vector<std::string>>{{"-t", "2"}, {"-t", "4", "--traverse_param", "1000/70"}}) {
    SCOPED_TRACE(driver.back());
    std::vector<std::string> args = {"-r", kReference};
    args.insert(args.end(), driver.begin(), driver.end());
    ToolResult r = runEval(args, {"--eval", set("spliteval"), "--comp", set("splitcomp"), report});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto t = readReport(report);
    const auto sn = bcftoolsNumbers(set("spliteval"));
    auto value = [&](const char* table, const char* column) {
      return std::stol(t.at(table).cell("comp", "eval", "all", column));
    };
    EXPECT_EQ(value("CountVariants", "nProcessedLoci"), kReferenceLength);
    EXPECT_EQ(value("CountVariants", "nSNPs"), sn.at("number of SNPs:"));
    EXPECT_EQ(value("CountVariants", "nMNPs"), sn.at("number of MNPs:"));
    EXPECT_EQ(value("CountVariants", "nInsertions") + value("CountVariants", "nDeletions") +
                  value("CountVariants", "nComplex"),
              sn.at("number of indels:"));
    EXPECT_EQ(value("CountVariants", "nVariantLoci"), sn.at("number of records:") - sn.at("number of no-ALTs:"));
    EXPECT_EQ(value("TiTvVariantEvaluator", "nTi"), sn.at("ts"));
    EXPECT_EQ(value("TiTvVariantEvaluator", "nTv"), sn.at("tv"));
    const std::string vcftools =
        commandOutput("vcftools --gzvcf " + set("spliteval") + " --TsTv-summary --stdout 2>/dev/null");
    EXPECT_NE(vcftools.find("\nTs\t" + std::to_string(sn.at("ts")) + "\n"), std::string::npos) << vcftools;
    EXPECT_NE(vcftools.find("\nTv\t" + std::to_string(sn.at("tv")) + "\n"), std::string::npos) << vcftools;

    long indels = 0;
    for (int length = -10; length <= 10; ++length)
      if (sn.count("IDD " + std::to_string(length))) indels += sn.at("IDD " + std::to_string(length));
    const Table& histogram = t.at("IndelLengthHistogram");
    for (const auto& row : histogram.rows) {
      if (row[1] != "comp" || row[4] != "all") continue;
      const std::string key = "IDD " + row[5];
      char expected[32];
      std::snprintf(expected, sizeof expected, "%.2f",
                    static_cast<double>(sn.count(key) ? sn.at(key) : 0) / static_cast<double>(indels));
      EXPECT_EQ(row[6], expected) << "length " << row[5];
    }

    // Each eval record at a position bcftools finds in both files (where the
    // fixture's records are of one kind).
    std::set<std::string> shared;
    for (const std::string& p : splitLines(commandOutput("bcftools isec -n=2 -w1 -c all " + set("spliteval") + " " +
                                                         set("splitcomp") + " | bcftools query -f '%CHROM:%POS\\n'")))
      shared.insert(p);
    long atComp = 0;
    for (const std::string& p : splitLines(commandOutput("bcftools query -f '%CHROM:%POS\\n' " + set("spliteval"))))
      atComp += static_cast<long>(shared.count(p));
    EXPECT_EQ(value("CompOverlap", "nVariantsAtComp"), atComp);
    const long concordant =
        static_cast<long>(splitLines(commandOutput("bcftools isec -n=2 -w1 -c none " + set("spliteval") + " " +
                                                   set("splitcomp") + " | grep -v '^#'"))
                              .size());
    EXPECT_EQ(value("CompOverlap", "nConcordant"), concordant);
  }
}

TEST(VariantEvaluatorRunTest, ProcessedLociAreTheIntervals) {
  TempDir dir("vareval_intervals");
  ToolResult r = runEval({"-r", kReference, "-t", "3", "--interval", "chr1:1001-2000,chr2,chr4:1-10"},
                         {"--eval", set("eval"), "--comp", set("comp"), dir.file("report.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readReport(dir.file("report.txt")).at("CountVariants").cell("comp", "eval", "all", "nProcessedLoci"),
            std::to_string(1000 + 40000 + 10));
}

// The three-valued validation of the peer's test files, eval and comp with
// and without genotypes, against its expected tables.
TEST(VariantEvaluatorRunTest, ValidationReportAgreesWithPeerTables) {
  NEED_SHARED_TESTDATA();
  const std::string data =
      sharedTestData("gatk/src/test/resources/org/broadinstitute/hellbender/tools/walkers/varianteval/VariantEval/");
  TempDir dir("vareval_validation");
  // Their files name contig 20 and carry no contig lines: any reference
  // with a long enough contig 20 will do.
  const std::string fasta = dir.file("ref20.fa");
  {
    std::string text = ">20\n";
    const std::string line =
        std::string(15, 'A') + std::string(15, 'C') + std::string(15, 'G') + std::string(15, 'T') + "\n";
    for (int i = 0; i < 10000100 / 60; ++i) text += line;
    writeFile(fasta, text);
    writeFile(fasta + ".fai", "20\t10000080\t4\t60\t61\n");
  }
  const char* columns[] = {"nComp",
                           "TP",
                           "FP",
                           "FN",
                           "TN",
                           "sensitivity",
                           "specificity",
                           "PPV",
                           "FDR",
                           "CompMonoEvalNoCall",
                           "CompMonoEvalFiltered",
                           "CompMonoEvalMono",
                           "CompMonoEvalPoly",
                           "CompPolyEvalNoCall",
                           "CompPolyEvalFiltered",
                           "CompPolyEvalMono",
                           "CompPolyEvalPoly"};
  struct Case {
    const char *eval, *comp, *expected;
  };
  const Case cases[] = {
      {"validationReportEval.noGenotypes.vcf", "validationReportComp.noGenotypes.vcf", "sites-sites"},
      {"validationReportEval.vcf", "validationReportComp.noGenotypes.vcf", "genotypes-sites"},
      {"validationReportEval.noGenotypes.vcf", "validationReportComp.vcf", "sites-genotypes"},
  };
  auto ours = [&](const std::string& eval, const std::string& comp) {
    const std::string report = dir.file("report.txt");
    ToolResult r = runEval({"-r", fasta, "--interval", "20:9999990-10000020"},
                           {"--eval", data + eval, "--comp", data + comp, report});
    EXPECT_EQ(r.status, 0) << r.err;
    return readReport(report).at("ValidationReport");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const Table table = ours(c.eval, c.comp);
    // Their table is padded with blanks and names the tracks otherwise.
    std::vector<std::string> header, row;
    for (const std::string& line :
         splitLines(readFile(data + "expected/testValidationReportData-" + c.expected + ".expected.txt"))) {
      std::istringstream in(line);
      std::vector<std::string> words;
      for (std::string w; in >> w;) words.push_back(w);
      if (words.size() > 2 && words[0] == "ValidationReport") (header.empty() ? header : row) = words;
    }
    ASSERT_EQ(header.size(), row.size());
    for (const char* column : columns) {
      std::size_t i = 0;
      while (i < header.size() && header[i] != column) ++i;
      ASSERT_LT(i, header.size()) << column;
      EXPECT_EQ(table.cell("comp", "eval", "all", column), row[i]) << column;
    }
  }
  // With genotypes on both sides the peer judges the comp only by the
  // eval's sample (NA12878), where we judge it by all its samples: at
  // 10000002 (comp 0/0 and 1/1) and 10000007 (0/0 and 0/1) the comp is
  // polymorphic here and monomorphic there. So the peer's TP 3, FP 1, TN 2
  // and CompMonoEvalMono 2 are here TP 4, FP 0, TN 1, FN 2 (one of them
  // CompPolyEvalMono) and CompMonoEvalMono 1.
  const Table both = ours("validationReportEval.vcf", "validationReportComp.vcf");
  const std::vector<std::string> expected = {"7", "4", "0", "2", "1", "66.67", "100.00", "100.00", "0.00",
                                             "0", "0", "1", "0", "1", "0",     "1",      "4"};
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(both.cell("comp", "eval", "all", columns[i]), expected[i]) << columns[i];
}

// Two eval tracks, an eval track without records, two comp tracks (one
// known): the reader accepts the layout and the rows come in cell order;
// cells reached only by comp records have rows only in the ValidationReport
// and TiTvVariantEvaluator tables.
TEST(VariantEvaluatorRunTest, SeveralTracksAndTheReportLayout) {
  TempDir dir("vareval_tracks");
  const std::string report = dir.file("report.txt");
  ToolResult r = runEval({"-r", kReference, "-t", "4"},
                         {"--dbsnp",   set("comp"), "--known", "dbsnp",  "--name",     "truth",      "--comp",
                          set("comp"), "--name",    "b",       "--eval", set("eval2"), "--name",     "a",
                          "--eval",    set("eval"), "--name",  "c",      "--eval",     set("empty"), report});
  ASSERT_EQ(r.status, 0) << r.err;
  const CommandResult verdict = readerVerdict(report);
  ASSERT_EQ(verdict.status, 0) << verdict.out;
  EXPECT_EQ(splitLines(verdict.out).size(), 8u) << verdict.out;
  const auto tables = readReport(report);
  ASSERT_EQ(tables.size(), 8u);
  for (const auto& [name, table] : tables) {
    SCOPED_TRACE(name);
    bool emptyTrack = false, knownTruth = false, knownDbsnp = false;
    for (const auto& row : table.rows) {
      emptyTrack |= row[2] == "c";
      knownTruth |= row[1] == "truth" && row[4] == "known";
      knownDbsnp |= row[1] == "dbsnp" && row[4] == "known";
    }
    EXPECT_EQ(emptyTrack, name == "ValidationReport" || name == "TiTvVariantEvaluator");
    EXPECT_FALSE(knownTruth);  // "truth" is no known name
    if (name == "CompOverlap") {
      EXPECT_TRUE(knownDbsnp);
    }
  }
  // Every eval record counts once per comp track and novelty "all".
  const std::string records =
      std::to_string(splitLines(commandOutput("zcat " + set("eval") + " | grep -v '^#'")).size());
  const Table& counts = tables.at("CountVariants");
  EXPECT_EQ(counts.cell("dbsnp", "a", "all", "nCalledLoci"), records);
  EXPECT_EQ(counts.cell("truth", "a", "all", "nCalledLoci"), records);
}

// Without comp tracks, eval records count under the comp track "none".
TEST(VariantEvaluatorRunTest, NoCompTrackCountsUnderNone) {
  TempDir dir("vareval_nocomp");
  const std::string report = dir.file("report.txt");
  ToolResult r = runEval({"-r", kReference, "-t", "2"}, {"--eval", set("eval"), report});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(readerVerdict(report).status, 0) << readerVerdict(report).out;
  const auto tables = readReport(report);
  const std::string records =
      std::to_string(splitLines(commandOutput("zcat " + set("eval") + " | grep -v '^#'")).size());
  EXPECT_EQ(tables.at("CountVariants").cell("none", "eval", "all", "nCalledLoci"), records);
  EXPECT_EQ(tables.at("CountVariants").cell("none", "eval", "novel", "nCalledLoci"), records);
  EXPECT_EQ(tables.at("CountVariants").cell("none", "eval", "known", "nCalledLoci"), "");
  EXPECT_TRUE(tables.at("ValidationReport").rows.empty());
}

// Every data line is a site record, a line given twice too, as bcftools stats
// counts it: one SNP line given twice is two eval variants, both at the comp
// site and both concordant; with every fifth line of the call set repeated
// next to itself, the counts are those bcftools gives the repeated file.
TEST(VariantEvaluatorRunTest, RepeatedLinesCountAsRecords) {
  TempDir dir("vareval_repeats");
  const std::string head = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=60000>\n"
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  const char base = commandOutput("samtools faidx " + kReference + " chr1:1000-1000 | tail -1")[0];
  const std::string snp = std::string("chr1\t1000\t.\t") + base + "\t" + (base == 'A' ? "C" : "A") + "\t50\tPASS\t.\n";
  auto bgzipped = [&](const std::string& name, const std::string& text) {
    const std::string path = dir.write(name, text);
    commandOutput("bgzip -f " + path + " && tabix -p vcf " + path + ".gz");
    return path + ".gz";
  };
  const std::string twice = bgzipped("twice.vcf", head + snp + snp), once = bgzipped("once.vcf", head + snp);
  ToolResult r = runEval({"-r", kReference}, {"--eval", twice, "--comp", once, dir.file("one.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  auto one = readReport(dir.file("one.txt"));
  EXPECT_EQ(one.at("CompOverlap").cell("comp", "eval", "all", "nEvalVariants"), "2");
  EXPECT_EQ(one.at("CompOverlap").cell("comp", "eval", "all", "nVariantsAtComp"), "2");
  EXPECT_EQ(one.at("CompOverlap").cell("comp", "eval", "all", "nConcordant"), "2");
  EXPECT_EQ(one.at("CountVariants").cell("comp", "eval", "all", "nSNPs"), "2");
  EXPECT_EQ(bcftoolsNumbers(twice).at("number of SNPs:"), 2);

  const std::string repeated = dir.file("spliteval.vcf.gz");
  commandOutput("zcat " + set("spliteval") + " | awk '/^#/ {print; next} {print} NR % 5 == 0 {print}' | bgzip > " +
                repeated + " && tabix -p vcf " + repeated);
  const auto sn = bcftoolsNumbers(repeated);
  const long plain = bcftoolsNumbers(set("spliteval")).at("number of records:");
  EXPECT_GT(sn.at("number of records:"), plain + plain / 10);
  r = runEval({"-r", kReference, "-t", "4", "--traverse_param", "1000/70"},
              {"--eval", repeated, "--comp", set("splitcomp"), dir.file("r.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto t = readReport(dir.file("r.txt"));
  auto value = [&](const char* table, const char* column) {
    return std::stol(t.at(table).cell("comp", "eval", "all", column));
  };
  EXPECT_EQ(value("CountVariants", "nSNPs"), sn.at("number of SNPs:"));
  EXPECT_EQ(value("CountVariants", "nMNPs"), sn.at("number of MNPs:"));
  EXPECT_EQ(value("CountVariants", "nInsertions") + value("CountVariants", "nDeletions") +
                value("CountVariants", "nComplex"),
            sn.at("number of indels:"));
  EXPECT_EQ(value("TiTvVariantEvaluator", "nTi"), sn.at("ts"));
  EXPECT_EQ(value("TiTvVariantEvaluator", "nTv"), sn.at("tv"));
}

TEST(VariantEvaluatorRunTest, SameReportForAnyThreadCountAndShardSize) {
  const std::vector<std::vector<std::string>> runs = {
      {"-t", "1"},
      {"-t", "8"},
      {"-t", "3", "--traverse_param", "3000/250"},
      {"-t", "8", "--traverse_param", "700/90"},
  };
  std::string first;
  for (const auto& options : runs) {
    SCOPED_TRACE(options.back());
    TempDir dir("vareval_runs");
    std::vector<std::string> driver = {"-r", kReference};
    driver.insert(driver.end(), options.begin(), options.end());
    ToolResult r = runEval(driver, {"--dbsnp", set("comp"), "--known", "dbsnp", "--name", "a", "--eval", set("eval"),
                                    "--name", "b", "--eval", set("eval2"), "--comp", set("comp"), dir.file("r.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string report = readFile(dir.file("r.txt"));
    if (first.empty())
      first = report;
    else
      EXPECT_SAME_TEXT(report, first);
  }
}

TEST(VariantEvaluatorRunTest, OptionAndOutputErrors) {
  TempDir dir("vareval_errors");
  const std::string out = dir.file("report.txt");
  // A VCF naming a contig the reference lacks: refused for eval and comp,
  // allowed for dbsnp.
  const std::string zfile = dir.file("chrz.vcf.gz");
  commandOutput(
      "(echo '##fileformat=VCFv4.2'; echo '##contig=<ID=chrZ,length=100>'; printf "
      "'#CHROM\\tPOS\\tID\\tREF\\tALT\\tQUAL\\tFILTER\\tINFO\\n') | bgzip -c > " +
      zfile + " && tabix -p vcf " + zfile);
  const std::string ev = set("eval");
  struct Case {
    const char* what;
    std::vector<std::string> driver, algo;
    std::string message;  // "" for a run that succeeds
  };
  const std::vector<std::string> ref = {"-r", kReference};
  const std::vector<Case> cases = {
      {"unknown option", ref, {"--bogus", "x", "--eval", ev, out}, "VariantEvaluator: unknown option"},
      {"missing output", ref, {"--eval", ev}, "VariantEvaluator: missing output file"},
      {"extra argument", ref, {"--eval", ev, out, "more"}, "VariantEvaluator: extra argument after output"},
      {"missing reference", {}, {"--eval", ev, out}, "VariantEvaluator: Missing reference"},
      {"no eval track", ref, {"--comp", set("comp"), out}, "VariantEvaluator: no evaluation track"},
      {"eval contigs",
       ref,
       {"--eval", zfile, out},
       "VariantEvaluator: Contigs in vcf " + zfile + " are not compatible with reference"},
      {"comp contigs",
       ref,
       {"--comp", zfile, "--eval", ev, out},
       "VariantEvaluator: Contigs in vcf " + zfile + " are not compatible with reference"},
      {"dbsnp contigs are lenient", ref, {"--dbsnp", zfile, "--eval", ev, out}, ""},
      {"eval named twice", ref, {"--eval", ev, "--eval", set("eval2"), out}, "eval track eval is given twice"},
      {"comp named twice",
       ref,
       {"--name", "t", "--comp", ev, "--comp", set("eval2"), "--eval", ev, out},
       "comp track t is given twice"},
      {"same file twice", ref, {"--eval", ev, "--eval", ev, out}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolResult r = runEval(c.driver, c.algo);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // A report that cannot be made (a directory) fails the run at start-up.
  std::filesystem::create_directory(dir.file("adir"));
  ToolResult r = runEval(ref, {"--eval", ev, dir.file("adir")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("VariantEvaluator: cannot write output file " + dir.file("adir") + ": Is a directory"),
            std::string::npos)
      << r.err;
  // Writes that fail (a full disk) fail the run at the close.
  r = runEval(ref, {"--eval", ev, "/dev/full"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("VariantEvaluator: Failed to close file /dev/full: No space left on device"), std::string::npos)
      << r.err;
}
