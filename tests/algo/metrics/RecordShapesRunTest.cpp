// RecordShapesRunTest.cpp: every metric algorithm over the record-shapes
// fixture, all of them in one run per set: the respelled reads count as the
// plain ones; reads stored without bases count as reads and nowhere else;
// the counted records count as themselves (depth as samtools depth gives it);
// and a pair of the largest TLEN costs what a modest one costs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/RecordShapes.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

// Every output of the run, by its name under the set's folder.
const char* const kOutputs[] = {
    "aln.txt", "mq.txt", "qd.txt", "gc.txt", "gc_sum.txt", "is.txt", "hs.txt", "bd.txt", "qy.txt", "cov",
    "cov.sample_summary", "cov.sample_statistics", "cov.sample_interval_summary", "cov.sample_interval_statistics",
    "cov.sample_cumulative_coverage_counts", "cov.sample_cumulative_coverage_proportions", "wgs.txt",
    "art.pre_adapter_detail_metrics", "art.pre_adapter_summary_metrics", "art.bait_bias_detail_metrics",
    "art.bait_bias_summary_metrics", "art.error_summary_metrics", "art.oxog_metrics", "cont.txt"};
// The outputs that count reads without their bases (the rest count bases).
const std::set<std::string> kReadCounts = {"aln.txt", "is.txt", "hs.txt", "qy.txt"};

std::string shellWord(const std::string& path) { return "'" + path + "'"; }

std::int64_t samCount(const std::string& bam, const std::string& filter) {
  return std::stoll(commandOutput("samtools view -c " + filter + " " + shellWord(bam)));
}

// The words of a table line; the tab that ends many lines ends its last word.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    out.push_back(line.substr(start, tab - start));
  if (start < line.size()) out.push_back(line.substr(start));
  return out;
}

// A table of a metric file: its heading's words and its rows, up to the
// empty line after them.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;

  std::size_t column(const std::string& name) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
  // The row whose first word is `key`; null when there is none.
  const std::vector<std::string>* row(const std::string& key) const {
    for (const auto& r : rows)
      if (!r.empty() && r[0] == key) return &r;
    return nullptr;
  }
  std::string cell(std::size_t row, const std::string& name) const { return rows.at(row).at(column(name)); }
  std::string text() const {
    std::string t;
    for (const auto& r : rows) {
      for (const std::string& w : r) t += w + "\t";
      t += "\n";
    }
    return t;
  }
};

// The table whose heading begins with the word `first`.
Table tableOf(const std::string& text, const std::string& first) {
  std::istringstream in(text);
  std::string line;
  Table t;
  while (std::getline(in, line))
    if (line.compare(0, first.size() + 1, first + "\t") == 0 || line == first) break;
  t.columns = words(line);
  while (std::getline(in, line) && !line.empty()) t.rows.push_back(words(line));
  EXPECT_FALSE(t.columns.empty()) << "no table " << first;
  return t;
}

// A ratio as the tables print it ("%lf"), 0 without a denominator.
std::string ratio(std::int64_t a, std::int64_t b) {
  char text[64];
  std::snprintf(text, sizeof text, "%lf", b ? static_cast<double>(a) / static_cast<double>(b) : 0.0);
  return text;
}

class MetricsRecordShapesRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>("metrics_record_shapes");
    // baseless.bam without its one read on chrL that has bases (plain.bam
    // lacks it): what is left beside plain is stored without bases.
    baseless_ = dir_->file("baseless.bam");
    commandOutput("samtools view -b -e 'qname != \"long_bases\"' -o " + shellWord(baseless_) + " " +
                  shellWord(shapes::bam("baseless")) + " && samtools index " + shellWord(baseless_));
  }
  static void TearDownTestSuite() {
    errors_.clear();
    dir_.reset();
  }

  // Runs each of `sets` that has not run yet, with every metric algorithm:
  // plain, respelled, respelled_cram, baseless or counted.
  static void need(std::initializer_list<std::string> sets) {
    for (const std::string& set : sets) {
      if (errors_.count(set)) continue;
      const std::string input = set == "respelled_cram" ? shapes::cram("respelled")
                                : set == "baseless"      ? baseless_
                                                         : shapes::bam(set);
      run(set, input);
    }
  }

  static void run(const std::string& set, const std::string& input) {
    std::filesystem::create_directories(dir_->file(set));
    auto out = [&set](const char* name) { return dir_->file(set + "/" + name); };
    const std::string targets = shapes::file("targets.interval_list");
    const ToolResult r = runTool(
        KESTROVA_BINARY,
        {"-t", "2", "-r", shapes::ref(), "-i", input, "--algo", "AlignmentStat", out("aln.txt"), "--algo",
         "MeanQualityByCycle", out("mq.txt"), "--algo", "QualDistribution", out("qd.txt"), "--algo", "GCBias",
         "--summary", out("gc_sum.txt"), out("gc.txt"), "--algo", "InsertSizeMetricAlgo", out("is.txt"), "--algo",
         "HsMetricAlgo", "--targets_list", targets, "--baits_list", targets, out("hs.txt"), "--algo",
         "BaseDistributionByCycle", out("bd.txt"), "--algo", "QualityYield", out("qy.txt"), "--algo",
         "CoverageMetrics", out("cov"), "--algo", "WgsMetricsAlgo", "--base_qual_histogram", "true", out("wgs.txt"),
         "--algo", "SequenceArtifactMetricsAlgo", "--dbsnp", shapes::file("known.vcf.gz"), out("art"), "--algo",
         "ContaminationAssessment", "--pop_vcf", shapes::file("population.vcf.gz"), "--genotype_vcf",
         // The NORMAL column of the truth is the sample's own genotypes.
         shapes::file("truth.vcf.gz"),
         out("cont.txt")});
    ASSERT_EQ(r.status, 0) << set << ": " << r.err;
    errors_[set] = r.err;
  }

  // An output without the command line a metric file begins with.
  static std::string output(const std::string& set, const std::string& name) {
    std::string text = readFile(dir_->file(set + "/" + name));
    if (text.rfind("#KestrovaCommandLine", 0) == 0) text.erase(0, text.find('\n') + 1);
    return text;
  }

  static std::unique_ptr<TempDir> dir_;
  static std::string baseless_;
  static std::map<std::string, std::string> errors_;
};

std::unique_ptr<TempDir> MetricsRecordShapesRunTest::dir_;
std::string MetricsRecordShapesRunTest::baseless_;
std::map<std::string, std::string> MetricsRecordShapesRunTest::errors_;

// AlignmentStat's read categories, as samtools -f/-F masks on primary records.
struct Category {
  const char* name;
  int require, exclude;
};
const Category kCategories[] = {{"FIRST_OF_PAIR", 0x41, 0x900},
                                {"SECOND_OF_PAIR", 0x1, 0x940},
                                {"PAIR", 0x1, 0x900},
                                {"UNPAIRED", 0, 0x901}};

// The read counts of a category as samtools gives them, in AlignmentStat's
// columns (with the ratios made of them).
std::map<std::string, std::string> alignmentReadCounts(const std::string& bam, const Category& c) {
  auto count = [&](int require, int exclude, const char* more = "") {
    return samCount(bam, "-f " + std::to_string(c.require | require) + " -F " + std::to_string(c.exclude | exclude) +
                             " " + more);
  };
  const std::int64_t total = count(0, 0), pf = count(0, 0x200), aligned = count(0, 0x204);
  const std::int64_t inPairs = count(0x1, 0x20C), forward = count(0, 0x214);
  return {{"TOTAL_READS", std::to_string(total)},
          {"PF_READS", std::to_string(pf)},
          {"PCT_PF_READS", ratio(pf, total)},
          {"PF_READS_ALIGNED", std::to_string(aligned)},
          {"PCT_PF_READS_ALIGNED", ratio(aligned, pf)},
          {"PF_HQ_ALIGNED_READS", std::to_string(count(0, 0x204, "-q 20"))},
          {"READS_ALIGNED_IN_PAIRS", std::to_string(inPairs)},
          {"PCT_READS_ALIGNED_IN_PAIRS", ratio(inPairs, aligned)},
          {"STRAND_BALANCE", ratio(forward, aligned)}};
}

// The insert-size histogram of the pairs InsertSizeMetricAlgo counts (each
// through its read that is not first of the pair), as its table rows; the
// records pass through the shell command `filter` first when one is given.
std::string insertSizes(const std::string& bam, const std::string& filter = "") {
  return commandOutput("samtools view -f 1 -F 0xD4C -e 'tlen != 0' " + shellWord(bam) + " " + filter +
                       " | awk '{t = $9 < 0 ? -$9 : $9; n[t]++} END {for (t in n) print t \"\\t\" n[t] \"\\t\"}'"
                       " | sort -n");
}

}  // namespace

// Every spelling of one alignment is read as that alignment, from BAM and
// from CRAM. Before, zero-length elements, P, =/X runs, "=" bases and edge
// deletions changed nearly every table.
TEST_F(MetricsRecordShapesRunTest, RespelledReadsCountAsThePlainOnes) {
  ASSERT_NO_FATAL_FAILURE(need({"plain", "respelled", "respelled_cram"}));
  for (const char* set : {"respelled", "respelled_cram"}) {
    for (const char* name : kOutputs) {
      SCOPED_TRACE(std::string(set) + " " + name);
      EXPECT_SAME_TEXT(output(set, name), output("plain", name));
    }
  }
}

// Reads stored without bases count where reads count (records, pairs and
// their insert sizes, flags), add nothing to any base count, and each
// algorithm that counts bases says how many it met. Before, they reached
// every algorithm as reads of no bases: depths, artifacts, cycles and
// lengths changed.
TEST_F(MetricsRecordShapesRunTest, ReadsWithoutBasesCountOnlyAsReads) {
  ASSERT_NO_FATAL_FAILURE(need({"plain", "baseless"}));
  for (const char* name : kOutputs) {
    SCOPED_TRACE(name);
    if (!kReadCounts.count(name)) {
      EXPECT_SAME_TEXT(output("baseless", name), output("plain", name));
    }
  }

  // AlignmentStat: the read counts of each category are samtools'; every
  // base column is plain's (0 in UNPAIRED, which only long_nobases fills).
  const Table plainAln = tableOf(output("plain", "aln.txt"), "CATEGORY");
  const Table aln = tableOf(output("baseless", "aln.txt"), "CATEGORY");
  ASSERT_EQ(aln.rows.size(), 4u) << aln.text();
  for (const Category& c : kCategories) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string>* row = aln.row(c.name);
    ASSERT_NE(row, nullptr) << aln.text();
    const std::vector<std::string>* before = plainAln.row(c.name);
    const std::map<std::string, std::string> reads = alignmentReadCounts(baseless_, c);
    for (std::size_t i = 1; i < aln.columns.size(); ++i) {
      const std::string& column = aln.columns[i];
      auto count = reads.find(column);
      if (count != reads.end())
        EXPECT_EQ((*row)[i], count->second) << column;
      else
        EXPECT_EQ((*row)[i], before ? (*before)[i] : (*row)[i].find('.') == std::string::npos ? "0" : "0.000000")
            << column;
    }
  }

  // QualityYield and HsMetricAlgo: their read counts are samtools'
  // (primary records; HsMetricAlgo's unique ones are all not duplicates).
  const std::int64_t primary = samCount(baseless_, "-F 0x900");
  const std::map<std::string, std::map<std::string, std::int64_t>> counts = {
      {"qy.txt", {{"TOTAL_READS", primary}, {"PF_READS", primary}}},
      {"hs.txt",
       {{"TOTAL_READS", primary},
        {"PF_READS", primary},
        {"PF_UNIQUE_READS", primary},
        {"PF_UQ_READS_ALIGNED", primary}}}};
  for (const auto& [name, columns] : counts) {
    SCOPED_TRACE(name);
    const char* heading = name == "qy.txt" ? "TOTAL_READS" : "BAIT_SET";
    const Table plain = tableOf(output("plain", name), heading), baseless = tableOf(output("baseless", name), heading);
    for (const std::string& c : plain.columns) {
      auto count = columns.find(c);
      EXPECT_EQ(baseless.cell(0, c), count != columns.end() ? std::to_string(count->second) : plain.cell(0, c)) << c;
    }
  }

  // InsertSizeMetricAlgo: the pairs and their sizes are samtools'.
  const Table is = tableOf(output("baseless", "is.txt"), "MEDIAN_INSERT_SIZE");
  const std::string sizes = insertSizes(baseless_);
  EXPECT_EQ(is.cell(0, "READ_PAIRS"), std::to_string(samCount(baseless_, "-f 1 -F 0xD4C -e 'tlen != 0'")));
  EXPECT_EQ(is.cell(0, "MIN_INSERT_SIZE") + "\t", words(sizes.substr(0, sizes.find('\n')))[0] + "\t");
  EXPECT_SAME_TEXT(tableOf(output("baseless", "is.txt"), "insert_size").text(), sizes);

  // Each algorithm that counts bases says how many such reads it met; the
  // insert sizes count none; the run says it once for the algorithms that
  // never see them (GCBias, the coverage, artifact and contamination ones).
  const std::string n =
      commandOutput("samtools view " + shellWord(baseless_) + " | awk '$10 == \"*\"' | wc -l | tr -d ' \\n'");
  const std::string& err = errors_["baseless"];
  for (const char* algo :
       {"AlignmentStat", "MeanQualityByCycle", "QualDistribution", "HsMetricAlgo", "BaseDistributionByCycle",
        "QualityYield"})
    EXPECT_NE(err.find(std::string(algo) + ": " + n +
                       " reads stored without bases (SEQ \"*\") are left out of the base counts"),
              std::string::npos)
        << algo << "\n"
        << err;
  EXPECT_EQ(err.find("InsertSizeMetricAlgo: "), std::string::npos) << err;
  EXPECT_NE(err.find(n + " mapped reads stored without bases (SEQ \"*\") gave no base evidence"), std::string::npos)
      << err;
  EXPECT_EQ(errors_["plain"].find("without bases"), std::string::npos) << errors_["plain"];
}

// The counted records (shapes.tsv) count as themselves. The numbers below
// come from their records (make_shapes_fixture.py): 19 records, 16 of them
// unpaired, all with the reference's bases and Phred 40 throughout.
TEST_F(MetricsRecordShapesRunTest, CountedRecordsCountAsThemselves) {
  ASSERT_NO_FATAL_FAILURE(need({"plain", "counted"}));
  const std::string counted = shapes::bam("counted");
  // CoverageMetrics' depth is samtools depth's at every position of chrA and
  // chrB (chrL has no read); samtools also lists the positions past chrB's
  // end that past_end0/1 reach, which the contig does not have. Before, the
  // CG tag of cg_mismatch (100S50N) stood for its CIGAR and added depth.
  const std::string depth = commandOutput(
      "samtools depth -a -Q 0 -q 0 " + shellWord(counted) +
      " | awk '$1 == \"chrA\" || ($1 == \"chrB\" && $2 <= 6000) {print $1 \":\" $2 \"\\t\" $3}'");
  std::string ours;
  {
    std::istringstream in(output("counted", "cov"));
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      const std::vector<std::string> w = words(line);
      if (w[0].rfind("chrL:", 0) != 0) ours += w[0] + "\t" + w[1] + "\n";
    }
  }
  EXPECT_SAME_TEXT(ours, depth);

  // AlignmentStat. The pairs: huge_tlen's first read and mate_past_end are
  // first of pair, huge_tlen's second read second, each of 100 aligned bases;
  // both first reads are chimeras (TLEN past 100000, mate on chrB), and so is
  // the second. UNPAIRED holds the other 16: 1204 stored bases; 986 bases
  // aligned by their CIGARs, of which the 10 and 60 that past_end0/1 align
  // past chrB's end are aligned to no reference base (before, they counted
  // as mismatches); indels: ins_del and del_ins two each, edge_ins0-2 one
  // each.
  const Table plainAln = tableOf(output("plain", "aln.txt"), "CATEGORY");
  const Table aln = tableOf(output("counted", "aln.txt"), "CATEGORY");
  struct Added {
    const char* category;
    int alignedBases;
    int chimeras;
  };
  for (const Added& a : {Added{"FIRST_OF_PAIR", 200, 2}, Added{"SECOND_OF_PAIR", 100, 1}}) {
    SCOPED_TRACE(a.category);
    const std::vector<std::string>* row = aln.row(a.category);
    const std::vector<std::string>* before = plainAln.row(a.category);
    ASSERT_TRUE(row && before) << aln.text();
    const Category& c = a.category[0] == 'F' ? kCategories[0] : kCategories[1];
    const std::map<std::string, std::string> reads = alignmentReadCounts(counted, c);
    for (const auto& [column, value] : reads) EXPECT_EQ((*row)[aln.column(column)], value) << column;
    for (const char* column : {"PF_ALIGNED_BASES", "PF_HQ_ALIGNED_BASES", "PF_HQ_ALIGNED_Q20_BASES"})
      EXPECT_EQ(std::stoll((*row)[aln.column(column)]), std::stoll((*before)[aln.column(column)]) + a.alignedBases)
          << column;
    EXPECT_EQ((*row)[aln.column("PCT_CHIMERAS")], ratio(a.chimeras, std::stoll(reads.at("READS_ALIGNED_IN_PAIRS"))));
  }
  const std::vector<std::string>* unpaired = aln.row("UNPAIRED");
  ASSERT_NE(unpaired, nullptr) << aln.text();
  const std::map<std::string, std::string> expected = {
      {"TOTAL_READS", "16"},          {"PF_READS_ALIGNED", "16"},         {"PF_ALIGNED_BASES", "916"},
      {"PF_HQ_ALIGNED_BASES", "916"}, {"PF_HQ_ALIGNED_Q20_BASES", "916"}, {"PF_MISMATCH_RATE", "0.000000"},
      {"PF_HQ_ERROR_RATE", "0.000000"}, {"PF_INDEL_RATE", ratio(7, 916)}, {"MEAN_READ_LENGTH", "75.250000"}};
  for (const auto& [column, value] : expected) EXPECT_EQ((*unpaired)[aln.column(column)], value) << column;

  // QualityYield: every stored base of the 19 records, all of Phred 40.
  const Table plainQy = tableOf(output("plain", "qy.txt"), "TOTAL_READS");
  const Table qy = tableOf(output("counted", "qy.txt"), "TOTAL_READS");
  const std::map<std::string, std::int64_t> added = {
      {"TOTAL_READS", 19},      {"PF_READS", 19},      {"TOTAL_BASES", 1504},          {"PF_BASES", 1504},
      {"Q20_BASES", 1504},      {"PF_Q20_BASES", 1504}, {"Q30_BASES", 1504},           {"PF_Q30_BASES", 1504},
      {"Q20_EQUIVALENT_YIELD", 1504 * 40 / 20},        {"PF_Q20_EQUIVALENT_YIELD", 1504 * 40 / 20}};
  for (const auto& [column, n] : added)
    EXPECT_EQ(std::stoll(qy.cell(0, column)), std::stoll(plainQy.cell(0, column)) + n) << column;
  EXPECT_EQ(qy.cell(0, "READ_LENGTH"), std::to_string((std::stoll(plainQy.cell(0, "TOTAL_BASES")) + 1504) /
                                                       (std::stoll(plainQy.cell(0, "TOTAL_READS")) + 19)));

  // InsertSizeMetricAlgo: huge_tlen is one more pair and the largest size;
  // ten deviations past the median trim it from the mean and the histogram.
  const Table plainIs = tableOf(output("plain", "is.txt"), "MEDIAN_INSERT_SIZE");
  const Table is = tableOf(output("counted", "is.txt"), "MEDIAN_INSERT_SIZE");
  for (const std::string& c : plainIs.columns)
    EXPECT_EQ(is.cell(0, c), c == "READ_PAIRS"        ? std::to_string(std::stoll(plainIs.cell(0, c)) + 1)
                             : c == "MAX_INSERT_SIZE" ? "2147483647"
                                                      : plainIs.cell(0, c))
        << c;
  EXPECT_SAME_TEXT(tableOf(output("counted", "is.txt"), "insert_size").text(),
                   insertSizes(counted, "| grep -v '^huge_tlen'"));
}

// The insert-size widths walk from size to size, not through every value
// between them: 33 pairs of a few hundred bases and one of TLEN 2^31 - 1,
// whose 99% width must reach it, take no more CPU than a tiny run. (Before,
// the walk stepped through 2^31 values: tens of CPU seconds.)
TEST(MetricsHugeTemplateLengthRunTest, CostsWhatAModestOneCosts) {
  TempDir dir("metrics_huge_tlen");
  const std::string bam = dir.file("huge_tlen.bam");
  commandOutput("samtools view -b -o " + shellWord(bam) + " " + shellWord(shapes::bam("counted")) +
                " chrA:9340-9402 && samtools index " + shellWord(bam));
  const std::int64_t pairs = samCount(bam, "-f 1 -F 0xD4C -e 'tlen != 0'");
  ASSERT_LT(pairs, 100);  // so that 99% of them holds the huge one
  const std::string out = dir.file("huge_tlen.is");
  const ToolResult r = runTool("/bin/bash", {"-c", "ulimit -t 20 && exec " + shellWord(KESTROVA_BINARY) + " -t 2 -r " +
                                                       shellWord(shapes::ref()) + " -i " + shellWord(bam) +
                                                       " --algo InsertSizeMetricAlgo " + shellWord(out)});
  ASSERT_EQ(r.status, 0) << r.err;
  const Table is = tableOf(readFile(out), "MEDIAN_INSERT_SIZE");
  EXPECT_EQ(is.cell(0, "READ_PAIRS"), std::to_string(pairs));
  EXPECT_EQ(is.cell(0, "MAX_INSERT_SIZE"), "2147483647");
  const std::int64_t centre = std::atoll(is.cell(0, "MEDIAN_INSERT_SIZE").c_str());
  EXPECT_EQ(is.cell(0, "WIDTH_OF_99_PERCENT"), std::to_string(2 * (2147483647 - centre) + 1));
}
