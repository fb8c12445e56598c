// ContaminationAssessmentTest.cpp: estimates on planted mixtures (whole
// sample, per read group, per sample), the same report whatever the threads
// and shards, the exit statuses that leave the other algorithms' outputs
// whole, an input without reads, construction errors, and the site-selection parsers, the
// count-before index and the trimmed estimate with its interval.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <csignal>
#include <string>
#include <vector>

#include "algo/metrics/MetricTables.h"
#include "algo/metrics/contamination/ContaminationData.h"
#include "algo/metrics/contamination/ContaminationSim.h"
#include "algo/metrics/contamination/SparseEvents.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/Sanitized.h"
#include "testutil/TempDir.h"

using contaminationsim::Group;
using contaminationsim::Simulation;

namespace {

// The columns are read by position further down, so their order matters as much as their names.
// The string has no line end; tests that expect a report with a header and no rows add "\n"
// themselves.
constexpr char kHeader[] =
    "name\tpopulation\tpopulation_fit\tcontamination\tconfidence_interval_95_width\tconfidence_interval_95_low\t"
    "confidence_interval_95_high\tsites";

// Builds the command line in the order the driver reads it: driver options first, then a companion
// algorithm with its own "--algo" and output, then ContaminationAssessment. Options given after an
// "--algo" go to that algorithm, so `driver` must stay ahead of both, and `companion` has to be
// complete in itself.
ToolResult runContamination(const Simulation& sim, const std::string& bam, const std::string& out,
                            const std::vector<std::string>& options, const std::vector<std::string>& driver = {},
                            const std::vector<std::string>& companion = {}) {
  std::vector<std::string> args = {"-r", sim.ref(), "-i", bam};
  args.insert(args.end(), driver.begin(), driver.end());
  args.insert(args.end(), companion.begin(), companion.end());
  args.insert(args.end(), {"--algo", "ContaminationAssessment", "--pop_vcf", sim.popVcf(), "--genotype_vcf",
                           sim.genotypeVcf()});
  args.insert(args.end(), options.begin(), options.end());
  // The output path is a positional argument and closes the algorithm's own options.
  args.push_back(out);
  return runTool(KESTROVA_BINARY, args);
}

// The fields of a report line that the tests check, in percent except for `sites`. The population
// and the interval width are not kept.
struct Row {
  double contamination, low, high;
  int sites;
};

// Rows by name; each must end with a tab-free "sites" field.
std::map<std::string, Row> reportRows(const std::string& path) {
  const std::vector<std::string> lines = splitLines(readFile(path));
  // A gtest ASSERT_ macro can't be used in a function that returns a value, so the check is an
  // EXPECT_ followed by an explicit return, which keeps lines[0] from being read on an empty
  // report.
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return {};
  EXPECT_EQ(lines[0], kHeader);
  std::map<std::string, Row> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = metrictest::splitTabs(lines[i]);
    EXPECT_EQ(f.size(), 8u) << lines[i];
    // A line with the wrong number of fields has already failed the test; skipping it keeps the
    // indexing below within bounds.
    if (f.size() != 8u) continue;
    EXPECT_EQ(f[2], "n/a");
    // Keyed by name, so a repeated name would replace the earlier row and show up as a smaller
    // rows.size(). The text goes through atof, which turns anything that is not a number into 0.
    rows[f[0]] = {std::atof(f[3].c_str()), std::atof(f[5].c_str()), std::atof(f[6].c_str()), std::atoi(f[7].c_str())};
  }
  return rows;
}

// Within 0.5 percentage points and inside the interval; at 0 %, at most 0.3 %.
void expectPlanted(const Row& row, double percent) {
  // With nothing planted only the upper bound is checked and the interval is left alone. For 5 %
  // the estimate must lie from 4.5 to 5.5 and the interval must contain 5.
  if (percent == 0) {
    EXPECT_LE(row.contamination, 0.3);
    return;
  }
  EXPECT_NEAR(row.contamination, percent, 0.5);
  EXPECT_LE(row.low, percent);
  EXPECT_GE(row.high, percent);
}

// Makes a site by hand for the estimator tests: `p` decides whether the site may be trimmed, and
// `bins` holds one log weight for each contamination level. Fields not set here keep their
// defaults.
ContaminationData record(double p, std::uint64_t matching, std::uint64_t mismatching, std::vector<double> bins) {
  ContaminationData d;
  d.contig = "c";
  d.p = p;
  d.basesMatching = matching;
  d.basesMismatching = mismatching;
  d.bins = std::move(bins);
  return d;
}

}  // namespace

TEST(ContaminationAssessmentTest, EstimatesPlantedMixtures) {
  TempDir dir("contamination_mix");
  Simulation sim(dir.path(), 8000, 20, 5);
  sim.writeVcfs();
  // The simulation takes a fraction while the report gives percent: 2.0 is planted as 0.02 and
  // expected back as 2. The VCFs are written once, before the loop, and serve the five mixtures.
  for (double percent : {0.0, 1.0, 2.0, 5.0, 10.0}) {
    SCOPED_TRACE(percent);
    const std::string bam = sim.writeBam("mix", {{"rg1", "s1", percent / 100}}, 30);
    const std::string out = dir.path() + "/report.txt";
    const ToolResult r = runContamination(sim, bam, out, {}, {"-t", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = reportRows(out);
    // Without a "--type" option the whole input is reported as one row named META. The ASSERT
    // stops the test here if that row is missing, before at() would throw.
    ASSERT_EQ(rows.count("META"), 1u);
    expectPlanted(rows.at("META"), percent);
  }
}

// A genotype VCF of phased calls (as read-backed phasing writes them) gives
// the estimate its unphased form gives.
TEST(ContaminationAssessmentTest, PhasedGenotypesCountAsUnphasedOnes) {
  TempDir dir("contamination_phased");
  Simulation sim(dir.path(), 2000, 20, 7);
  sim.writeVcfs();
  const std::string bam = sim.writeBam("mix", {{"rg1", "s1", 0.05}}, 30);
  std::string reports[2];
  // The reads are written once, before the loop, and only the VCFs change between the two runs, so
  // a difference in the reports can come only from the phasing. The flag doubles as the index:
  // reports[0] is unphased, reports[1] phased.
  for (bool phased : {false, true}) {
    sim.writeVcfs("CEU", phased);
    const std::string out = dir.path() + (phased ? "/phased.txt" : "/unphased.txt");
    const ToolResult r = runContamination(sim, bam, out, {});
    ASSERT_EQ(r.status, 0) << r.err;
    reports[phased] = readFile(out);
  }
  // Two reports with a header and no rows would also be equal, so the comparison below means
  // something only if an estimate was made.
  EXPECT_EQ(reportRows(dir.path() + "/phased.txt").count("META"), 1u);
  EXPECT_EQ(reports[1], reports[0]);
}

// One BAM holds two read groups, each with a sample of its own, so the read-group and sample
// reports must give the same two mixtures under different names. The single-threaded run is the
// reference for the other thread and shard settings.
TEST(ContaminationAssessmentTest, ReadGroupsAndSamplesReportApart) {
  TempDir dir("contamination_groups");
  Simulation sim(dir.path(), 8000, 20, 9);
  sim.writeVcfs();
  const std::string bam = sim.writeBam("groups", {{"clean", "s1", 0.0}, {"mixed", "s2", 0.05}}, 30);
  const std::string base = dir.path() + "/bases.txt";
  const std::string one = dir.path() + "/rg1.txt";
  ASSERT_EQ(runContamination(sim, bam, one, {"--type", "READGROUP", "--base_report", base}, {"-t", "1"}).status, 0);
  auto rows = reportRows(one);
  ASSERT_EQ(rows.size(), 2u);
  expectPlanted(rows.at("clean"), 0);
  expectPlanted(rows.at("mixed"), 5);
  // Both texts are read now because the runs below write their base report to the same path and
  // replace this one.
  const std::string report = readFile(one), bases = readFile(base);
  // Makes sure the base report has real content, so that the later equality checks do not compare
  // near-empty files.
  EXPECT_GT(splitLines(bases).size(), 100u);

  // Threads and shards change neither the report nor the base report.
  for (const std::vector<std::string>& driver :
       {std::vector<std::string>{"-t", "8"}, std::vector<std::string>{"-t", "3", "--traverse_param", "7000/900"}}) {
    const std::string other = dir.path() + "/other.txt";
    const ToolResult r = runContamination(sim, bam, other, {"--type", "READGROUP", "--base_report", base}, driver);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_SAME_TEXT(readFile(other), report) << driver.back();
    EXPECT_SAME_TEXT(readFile(base), bases) << driver.back();
  }

  const std::string samples = dir.path() + "/samples.txt";
  // The planted levels stay with their reads: "clean" belongs to s1 and "mixed" to s2, hence 0 and
  // 5 again.
  ASSERT_EQ(runContamination(sim, bam, samples, {"--type", "SAMPLE"}).status, 0);
  rows = reportRows(samples);
  ASSERT_EQ(rows.size(), 2u);
  expectPlanted(rows.at("s1"), 0);
  expectPlanted(rows.at("s2"), 5);
}

// Each reason for having no estimate has an exit status of its own, 1 to 4. The run still has to
// leave a header-only report, and the ReadWriter beside it must finish its BAM and index despite
// the non-zero status.
TEST(ContaminationAssessmentTest, NothingToEstimateEndsWithItsStatusAfterTheOtherOutputs) {
  TempDir dir("contamination_status");
  Simulation sim(dir.path(), 400, 40, 3);
  sim.writeVcfs();
  const std::string bam = sim.writeBam("small", {{"rg1", "s1", 0.02}}, 10);
  struct Case {
    std::vector<std::string> options;
    int status;
    const char* warning;
  };
  // Each option starves a different check: the population has no usable variant, no site reaches
  // the depth, or the bases counted stay below the minimum.
  const Case cases[] = {
      {{"--population", "YRI"}, 1, "no valid site having variant for population YRI"},
      {{"--min_depth", "1000"}, 3, "no valid site with enough read coverage"},
      {{"--min_basecount", "100000000"}, 4, "is smaller than 100000000 for category META"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    const std::string out = dir.path() + "/report.txt", copy = dir.path() + "/copy.bam";
    const ToolResult r = runContamination(sim, bam, out, c.options, {"-t", "4"}, {"--algo", "ReadWriter", copy});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    // The report exists but has no rows, so a reader of the file can tell a run without an
    // estimate from one that never wrote its output.
    EXPECT_EQ(readFile(out), std::string(kHeader) + "\n");
    // The companion finished its output and index.
    EXPECT_EQ(runCommand("samtools quickcheck " + copy).status, 0);
    EXPECT_TRUE(std::filesystem::exists(copy + ".bai"));
  }

  // A genotype file without a homozygous variant call.
  commandOutput("zcat " + sim.genotypeVcf() + " | sed 's|1/1$|0/1|' | bgzip > " + dir.path() +
                "/het.vcf.gz && tabix -p vcf " + dir.path() + "/het.vcf.gz");
  // The arguments are spelled out here because runContamination passes the simulation's own
  // genotype VCF, while this case needs the edited one, where each 1/1 ending a line has become
  // 0/1.
  std::vector<std::string> args = {"-r", sim.ref(), "-i", bam, "--algo", "ContaminationAssessment", "--pop_vcf",
                                   sim.popVcf(), "--genotype_vcf", dir.path() + "/het.vcf.gz",
                                   dir.path() + "/het.txt"};
  const ToolResult r = runTool(KESTROVA_BINARY, args);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("no valid hom variant site from genotype vcf"), std::string::npos) << r.err;
}

// A stop that comes while the outputs are put in place (renames slowed)
// waits for them, and the run then ends with the status it would have had.
// Before, a SIGTERM during the commit turned the status 3 into 0.
TEST(ContaminationAssessmentTest, AStopDuringTheCommitKeepsTheStatus) {
  if (kSanitizedBuild) GTEST_SKIP() << "a preloaded library does not go before the sanitizer's runtime";
  TempDir dir("contamination_stop");
  Simulation sim(dir.path(), 400, 40, 3);
  sim.writeVcfs();
  const std::string bam = sim.writeBam("small", {{"rg1", "s1", 0.02}}, 10);
  const std::string mark = dir.path() + "/renaming", err = dir.path() + "/err", out = dir.path() + "/report.txt";
  // env sets the two variables for the program it starts, so the library is preloaded there and
  // not into the test process. "--min_depth 1000" makes the run end with status 3, as in the test
  // above; a run that would end with 0 could not show whether its status was kept.
  const std::vector<std::string> words = {"/usr/bin/env", std::string("LD_PRELOAD=") + SLOW_RENAME,
                                          "SLOW_RENAME_MARK=" + mark, KESTROVA_BINARY, "-r", sim.ref(), "-i", bam,
                                          "--algo", "ContaminationAssessment", "--pop_vcf", sim.popVcf(),
                                          "--genotype_vcf", sim.genotypeVcf(), "--min_depth", "1000", out};
  // The signal is sent once the mark file exists, not after a fixed wait, so that it arrives while
  // the renames are going on, whatever the speed of the machine.
  const int status =
      interruptOnceUnderway(words, err, [&] { return std::filesystem::exists(mark); }, SIGTERM);
  EXPECT_EQ(status, 3) << readFile(err);
  EXPECT_NE(readFile(err).find("kestrova: signal 15 (Terminated) came while the outputs were put in place; every "
                               "output is complete\n"),
            std::string::npos)
      << readFile(err);
  // The report that was being put in place must be whole: the same header-only text as in a run
  // without a signal.
  EXPECT_EQ(readFile(out), std::string(kHeader) + "\n");
}

// An input without reads gives nothing to assess: an error naming it, and
// neither a report nor a base report left.
TEST(ContaminationAssessmentTest, InputWithoutReadsIsAnErrorWithoutAReport) {
  TempDir dir("contamination_empty");
  Simulation sim(dir.path(), 20, 40, 1);
  sim.writeVcfs();
  const std::string bam = sim.writeBam("tiny", {{"rg1", "s1", 0}}, 2);
  const std::string empty = dir.path() + "/empty.bam";
  // "view -H" keeps the header alone, so the contigs and read groups are still declared and the
  // file can be indexed; only the reads are gone.
  commandOutput("samtools view -b -H -o " + empty + " " + bam + " && samtools index " + empty);
  const std::string out = dir.path() + "/report.txt", base = dir.path() + "/base.txt";
  const ToolResult r = runContamination(sim, empty, out, {"--base_report", base});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("ContaminationAssessment: no reads to assess in " + empty +
                       " (none, or none passing the read mask): nothing to estimate contamination from"),
            std::string::npos)
      << r.err;
  // This differs from the runs with too few sites or bases, which do leave a report with its
  // header.
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(base));
}

TEST(ContaminationAssessmentTest, ConstructionErrorsEndTheRunBeforeAnyOutput) {
  TempDir dir("contamination_errors");
  Simulation sim(dir.path(), 20, 40, 1);
  sim.writeVcfs();
  const std::string bam = sim.writeBam("tiny", {{"rg1", "s1", 0}}, 2);
  const std::string out = dir.path() + "/out.txt";
  // `args` holds everything after the algorithm's name, the output included, because some cases
  // work by leaving out a required argument. That is why runContamination, which adds them itself,
  // is not used.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::string algo = "ContaminationAssessment";
  // The type is matched with its case, so "sample" is refused where "SAMPLE" is taken.
  const Case cases[] = {
      {{"--pop_vcf", sim.popVcf(), "--genotype_vcf", sim.genotypeVcf(), "--type", "sample", out},
       "ContaminationAssessment: invalid type (must be SAMPLE, READGROUP or META) sample"},
      {{"--genotype_vcf", sim.genotypeVcf(), out}, "ContaminationAssessment: must provide population vcf name"},
      {{"--pop_vcf", sim.popVcf(), out}, "ContaminationAssessment: must provide genotype vcf name"},
      {{"--pop_vcf", sim.popVcf(), "--genotype_vcf", sim.genotypeVcf(), "--precision", "0", out},
       "ContaminationAssessment: precision val 0 is out of range [0.01, 100]"},
      {{"--pop_vcf", sim.popVcf(), "--genotype_vcf", sim.genotypeVcf()}, "ContaminationAssessment: missing output file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-r", sim.ref(), "-i", bam, "--algo", algo};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult r = runTool(KESTROVA_BINARY, args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  const ToolResult sharded = runTool(
      KESTROVA_BINARY, {"-r", sim.ref(), "-i", bam, "--shard", "chrS:1-500", "--algo", algo, "--pop_vcf", sim.popVcf(),
                        "--genotype_vcf", sim.genotypeVcf(), out});
  EXPECT_NE(sharded.status, 0);
  EXPECT_NE(sharded.err.find("does not support"), std::string::npos) << sharded.err;
}

// An entry gives the first allele with its frequency and the second without one. The first is the
// minor allele up to and including one half; above that the two swap and the frequency becomes its
// complement, so A=0.70 with G gives major A and minor G at 0.30.
TEST(ContaminationAssessmentTest, PopulationEntriesAndGenotypes) {
  struct Case {
    const char* info;
    bool found;
    char major, minor;
    double frequency;
  };
  const Case cases[] = {
      {"CEU={A=0.30,G}", true, 'G', 'A', 0.30},
      {"AF=0.2;CEU={A=0.70,G};YRI={A=0.1,G}", true, 'A', 'G', 0.30},  // first allele above one half
      {"CEU={A=0.5,G}", true, 'G', 'A', 0.5},                          // one half keeps the first as minor
      {"YRI={A=0.1,G}", false, 0, 0, 0},
      {"CEU={A=0.1;G}", false, 0, 0, 0},  // no ","
      {"CEU={A0.1,G}", false, 0, 0, 0},   // no "="
      // The name without its "{" first: the entry after it is still found.
      {"CEU_note=x;T={C=1};CEU={C=0.25,T}", true, 'T', 'C', 0.25},
      {"XCEU=1;CEU={C=0.2,T}", true, 'T', 'C', 0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    PopulationFrequency f;
    ASSERT_EQ(parsePopulationFrequency(c.info, "CEU", f), c.found);
    // When no entry is found the output is not looked at; the zeros in those cases are only
    // fillers.
    if (!c.found) continue;
    EXPECT_EQ(f.major, c.major);
    EXPECT_EQ(f.minor, c.minor);
    // A swapped frequency comes from a subtraction, and 1 - 0.70 is not exactly 0.30 in binary, so
    // a small tolerance is needed.
    EXPECT_NEAR(f.minorFrequency, c.frequency, 1e-12);
  }
  // A frequency that is no number from 0 to 1 is refused, never read as 0.
  for (const char* info : {"CEU={A=abc,G}", "CEU={A=0.3x,G}", "CEU={A=,G}", "CEU={A=1.5,G}", "CEU={A=nan,G}"}) {
    PopulationFrequency f;
    EXPECT_THROW(parsePopulationFrequency(info, "CEU", f), std::runtime_error) << info;
  }

  // The place of GT is looked up in the FORMAT text and the call is then taken from the sample
  // column with the given index, counted from 0. Phased and unphased calls count alike. A FORMAT
  // without GT, a sample with too few fields and an index past the last column give false, not an
  // error.
  EXPECT_TRUE(isHomVariant("GT:DP", "1/1:30", 0));
  EXPECT_TRUE(isHomVariant("DP:GT", "30:1/1\t0/0:4", -1));
  EXPECT_TRUE(isHomVariant("GT", "1|1", 0));
  EXPECT_TRUE(isHomVariant("GT:DP", "0|0:3\t1|1:30", 1));
  EXPECT_FALSE(isHomVariant("GT", "0/1", 0));
  EXPECT_FALSE(isHomVariant("DP", "1/1", 0));
  EXPECT_FALSE(isHomVariant("DP:GT", "30", 0));
  EXPECT_FALSE(isHomVariant("GT", "1/1", 1));
  EXPECT_TRUE(isHomVariant("GT", "0/0\t1/1", 1));
}

// The count is of events strictly before the position: with events at 102 and 107, asking at 102
// gives 0 and at 103 gives 1. The window's end, 110, may be asked for and gives the total of 2,
// though an event at 110 itself lies outside. Events must come in ascending order.
TEST(ContaminationAssessmentTest, CountBeforeIndex) {
  const SparseEvents events(100, 110, {102, 107});
  const std::pair<std::uint32_t, std::uint64_t> expected[] = {{100, 0}, {102, 0}, {103, 1}, {107, 1}, {108, 2}, {110, 2}};
  for (const auto& [p, n] : expected) EXPECT_EQ(events.getEventCntBefore(p), n) << p;
  EXPECT_THROW(events.getEventCntBefore(111), std::out_of_range);
  EXPECT_THROW(events.getEventCntBefore(99), std::out_of_range);
  EXPECT_THROW(SparseEvents(100, 110, {105, 103}), std::runtime_error);
  // Positions outside the window are dropped.
  EXPECT_EQ(SparseEvents(100, 110, {99, 104, 110}).positions(), std::vector<std::uint32_t>{104});
}

TEST(ContaminationAssessmentTest, TrimmingAndInterval) {
  // Three bins: 100 %, 66.7 % and 33.3 %.
  ASSERT_EQ(contaminationBins(50), 3);
  // The precision is a step in percent and gives 100 / step + 1 bins: 50 gives 3 and 0.1 gives
  // 1001. Bin i of n stands for 100 * (n - i) / n percent, so contamination falls as the index
  // rises and no bin stands for 0.
  ASSERT_EQ(contaminationBins(0.1), 1001);

  // Sites with p 0.99, 0.99, 0.94, ...: at most three may go, the threshold stops at two.
  std::vector<ContaminationData> data;
  for (double p : {0.99, 0.94, 0.99, 0.1})
    data.push_back(record(p, 5, 5, {0, 0, 0}));
  // These bring the total to 300 sites, of which the 0.01 limit lets three go. Summed over them
  // the log weights are -1480, -296 and 0, so practically all the weight falls in the last bin.
  for (int i = 0; i < 296; ++i) data.push_back(record(0.0, 10, 0, {-5.0, -1.0, 0.0}));
  std::vector<ContaminationData*> sites;
  // Pointers are taken only after the vector is full, since a later push_back could move its
  // elements and leave them dangling.
  for (ContaminationData& d : data) sites.push_back(&d);
  ContaminationEstimate e = estimateContamination(sites, 3, 0.01, 0.95, nullptr);
  // Only the two sites at 0.99 exceed the 0.95 threshold, so 298 of the 300 remain.
  EXPECT_EQ(e.sites, 298);
  EXPECT_EQ(sites[0]->p, 0.99);
  // The estimate reorders the caller's pointers by falling p: 0.94 was second and now stands
  // third, behind the two at 0.99. The records themselves stay where they are in `data`.
  EXPECT_EQ(sites[2]->p, 0.94);
  // All weight in the last bin: low = contamination, high = low + 100/3.
  EXPECT_NEAR(e.contamination, 100.0 / 3, 1e-9);
  EXPECT_NEAR(e.low, 100.0 / 3, 1e-9);
  EXPECT_NEAR(e.high, 200.0 / 3, 1e-9);

  // The maximum in bin 0 reports 100 with an interval down to bin 1.
  ContaminationData top = record(0.1, 1, 1, {0.0, -30.0, -30.0});
  std::vector<ContaminationData*> one = {&top};
  e = estimateContamination(one, 3, 0.01, 0.95, nullptr);
  EXPECT_NEAR(e.contamination, 100.0, 1e-9);
  // Bin 0 alone holds nearly all the weight, as exp(-30) is about 1e-13, and yet the interval
  // still reaches to its neighbour.
  EXPECT_NEAR(e.low, 200.0 / 3, 1e-9);
  EXPECT_NEAR(e.high, 100.0, 1e-9);
  EXPECT_EQ(e.sites, 1);

  // Flat weights: from bin 0 the interval can only grow upwards, and 20 of
  // 21 equal bins hold 95 %.
  ContaminationData flat = record(0.1, 1, 1, std::vector<double>(21, 0.0));
  one = {&flat};
  e = estimateContamination(one, 21, 0.01, 0.95, nullptr);
  // Among equal bins the first one is taken as the maximum, hence 100.
  EXPECT_NEAR(e.contamination, 100.0, 1e-9);
  EXPECT_NEAR(e.high, 100.0, 1e-9);
  // 19 of 21 equal bins hold 90.5 % and 20 hold 95.2 %, so the interval ends at bin 19, which
  // stands for 100 * (21 - 19) / 21 percent.
  EXPECT_NEAR(e.low, 200.0 / 21, 1e-9);

  // A base of quality 0 (error 1) and the empty site's p.
  EXPECT_DOUBLE_EQ(majorHalfProbability(0, 0), 0.5);
  // The probability rises with the first count and falls with the second, and is even when there
  // are no bases. Values near 1 are the ones the trimming above takes out first.
  EXPECT_GT(majorHalfProbability(20, 0), 0.99);
  EXPECT_LT(majorHalfProbability(0, 20), 0.01);
  // The bins start at 0, so after the call they hold the contribution of this single base, and
  // comparing bin 0 (100 %) with bin 2 (33.3 %) shows which way it pulls.
  ContaminationData site = record(0, 0, 0, std::vector<double>(3, 0.0));
  addBaseEvidence(site, true, 0.001, 0.2);
  EXPECT_LT(site.bins[0], site.bins[2]);  // a minor base favours little contamination
}
