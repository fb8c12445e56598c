// TNcnvRunTest.cpp: TNcnv's inputs through kestrova on a small tumor-normal
// pair made at build time by tests/data/algo/cnv/make_tncnv_pair.py: the het
// pileup files against samtools mpileup and scipy's binomial test, the same bytes for any
// thread count and shard size, reading the tumor file back without reads,
// a debug dump that cannot be made as a file of the run's own, and the option
// and input errors, which leave no output. Also the per-site
// depth and heterozygosity test on hand-made counters.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoRegistry.h"
#include "algo/cnv/TNcnv.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The pair is made once per build (tests/CMakeLists.txt); the tests only
// read it.
std::string inPair(const std::string& name) { return std::string(KESTROVA_TNCNV_FIXTURE) + "/" + name; }

// A TNcnv run over the pair; `reads` false leaves out the read input.
ToolResult runTNcnv(const std::vector<std::string>& driver, const std::vector<std::string>& algo, bool reads = true) {
  std::vector<std::string> args = {"-r", inPair("ref.fa"), "--interval", inPair("targets.bed")};
  if (reads) args.insert(args.end(), {"-i", inPair("pair.bam")});
  args.insert(args.end(), driver.begin(), driver.end());
  args.insert(args.end(), {"--algo", "TNcnv"});
  args.insert(args.end(), algo.begin(), algo.end());
  return runTool(KESTROVA_BINARY, args);
}

std::vector<std::string> standardOptions(const std::string& out) {
  return {"--tumor_sample", "T", "--normal_sample", "N", "--tan_normal", inPair("tn.tsv"),
          "--cnv", inPair("seg.tsv"), out};
}

TEST(TNcnvRunTest, HetFilesEqualSamtoolsAndBinomialOracleForAnyThreadsAndShards) {
  TempDir dir("tncnv_run");
  const std::string wantNormal = readFile(inPair("expected_normal.het"));
  const std::string wantTumor = readFile(inPair("expected_tumor.het"));
  ASSERT_GT(splitLines(wantNormal).size(), 150u);
  ASSERT_GT(splitLines(wantTumor).size(), 150u);
  const std::vector<std::vector<std::string>> drivers = {
      {"-t", "1"},
      {"-t", "8"},
      {"-t", "8", "--traverse_param", "3000/700"},
      {"-t", "4", "--traverse_param", "1000/300", "--intra_traverse_group_steal_policy", "random"},
      // Targets handed out one at a time: the threads start from learnt places.
      {"-t", "8", "--traverse_group_ref_len", "1"},
  };
  int k = 0;
  for (const auto& driver : drivers) {
    SCOPED_TRACE(driver.size() > 2 ? driver[3] : driver[1]);
    const std::string out = dir.file("out" + std::to_string(k++));
    ToolResult r = runTNcnv(driver, standardOptions(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_SAME_TEXT(readFile(out + "_normal.het"), wantNormal);
    EXPECT_SAME_TEXT(readFile(out + "_tumor.het"), wantTumor);
    // The modelling runs on one thread after the traversal: the same bytes.
    for (const char* ext : {".seg", ".af.param", ".cr.param"})
      EXPECT_SAME_TEXT(readFile(out + ext), readFile(dir.file("out0") + ext)) << ext;
  }
  EXPECT_GT(splitLines(readFile(dir.file("out0.seg"))).size(), 2u);
}

// Targets that overlap count each base once: every target cut into two
// halves that overlap by 100 bases gives the same files, also with windows
// that end inside targets.
TEST(TNcnvRunTest, OverlappingTargetsCountEachBaseOnce) {
  TempDir dir("tncnv_overlap");
  const std::string split = dir.file("split.bed");
  {
    std::istringstream in(readFile(inPair("targets.bed")));
    std::ofstream outBed(split);
    std::string contig, name;
    long start, end;
    while (in >> contig >> start >> end >> name) {
      const long mid = (start + end) / 2;
      outBed << contig << '\t' << start << '\t' << mid + 50 << '\t' << name << "a\n"
             << contig << '\t' << mid - 50 << '\t' << end << '\t' << name << "b\n";
    }
  }
  const std::string out = dir.file("out");
  std::vector<std::string> args = {"-r", inPair("ref.fa"), "--interval", split, "-i", inPair("pair.bam"),
                                   "-t", "4", "--traverse_param", "1000/300", "--algo", "TNcnv"};
  for (const std::string& a : standardOptions(out)) args.push_back(a);
  ToolResult r = runTool(KESTROVA_BINARY, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_SAME_TEXT(readFile(out + "_normal.het"), readFile(inPair("expected_normal.het")));
  EXPECT_SAME_TEXT(readFile(out + "_tumor.het"), readFile(inPair("expected_tumor.het")));
}

// Tab-separated fields of each line of `text` after the first `skip` lines.
std::vector<std::vector<std::string>> fieldsOf(const std::string& text, int skip) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : splitLines(text)) {
    if (skip > 0) {
      --skip;
      continue;
    }
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

// Against the planted truth of the pair, at purity 1.0 (T) and 0.7 (T7):
// the kept normal sites are the planted het SNPs (the binomial test itself
// loses about 5 % of them), and in every planted region the tumor's
// alternate fraction is unbiased.
TEST(TNcnvRunTest, KeptSitesAndTumorFractionsFollowThePlantedTruth) {
  TempDir dir("tncnv_truth");
  struct Planted {
    std::string region;
    double fraction[2];
  };
  std::map<std::pair<std::string, long>, Planted> truth;
  for (const auto& f : fieldsOf(readFile(inPair("truth.tsv")), 1))
    truth[{f[0], std::stol(f[1])}] = Planted{f[2], {std::stod(f[3]), std::stod(f[4])}};
  ASSERT_GT(truth.size(), 200u);
  const char* tumors[] = {"T", "T7"};
  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(tumors[t]);
    const std::string out = dir.file(std::string("out_") + tumors[t]);
    ToolResult r = runTNcnv({"-t", "4"}, {"--tumor_sample", tumors[t], "--normal_sample", "N", "--tan_normal",
                                          inPair("tn.tsv"), "--cnv", inPair(t == 0 ? "seg.tsv" : "seg_T7.tsv"), out});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto normal = fieldsOf(readFile(out + "_normal.het"), 1);
    int planted = 0, plantedKept = 0, notPlanted = 0;
    std::map<std::pair<std::string, long>, bool> kept;
    for (const auto& f : normal) {
      const std::pair<std::string, long> key{f[0], std::stol(f[1])};
      kept[key] = true;
      if (!truth.count(key)) ++notPlanted;
    }
    // Every planted site of this pair lies in a target with a normal depth
    // of about 45 after the filters, so every one counts.
    for (const auto& entry : truth) {
      ++planted;
      if (kept.count(entry.first)) ++plantedKept;
    }
    EXPECT_GE(plantedKept, 0.93 * planted) << plantedKept << " of " << planted;
    EXPECT_LE(notPlanted, 0.01 * normal.size()) << notPlanted << " of " << normal.size();
    std::map<std::string, std::pair<double, int>> regionError;
    for (const auto& f : fieldsOf(readFile(out + "_tumor.het"), 0)) {
      auto it = truth.find({f[0], std::stol(f[1])});
      if (it == truth.end()) continue;
      const double refCount = std::stod(f[2]), altCount = std::stod(f[3]);
      auto& [sum, n] = regionError[it->second.region];
      sum += altCount / (refCount + altCount) - it->second.fraction[t];
      ++n;
    }
    ASSERT_EQ(regionError.size(), 4u);
    for (const auto& [region, e] : regionError) {
      SCOPED_TRACE(region);
      EXPECT_GE(e.second, 50);
      EXPECT_NEAR(e.first / e.second, 0.0, 0.02);
    }
    // The modelled segment over the middle of each region: its minor-allele
    // interval (give or take 0.03) holds the planted, purity-mixed fraction.
    struct Region {
      const char* contig;
      long position;
      double minor[2];  // at purity 1.0 and 0.7
    };
    const Region regions[] = {{"chr1", 6000, {0.5, 0.5}},         // balanced
                              {"chr1", 18000, {1.0 / 3, 1 / 2.7}},  // one-haplotype gain
                              {"chr2", 6000, {0.0, 0.3 / 1.3}},      // one-copy loss
                              {"chr2", 18000, {0.0, 0.15}}};         // copy-neutral LOH
    const auto segments = fieldsOf(readFile(out + ".seg"), 1);
    for (const Region& g : regions) {
      SCOPED_TRACE(std::string(g.contig) + ":" + std::to_string(g.position));
      int holding = 0;
      for (const auto& f : segments) {
        if (f[1] != g.contig || std::stol(f[2]) > g.position || std::stol(f[3]) <= g.position) continue;
        ++holding;
        EXPECT_LE(std::stod(f[19]) - 0.03, g.minor[t]) << f[19];
        EXPECT_GE(std::stod(f[20]) + 0.03, g.minor[t]) << f[20];
      }
      EXPECT_EQ(holding, 1);
    }
  }
}

TEST(TNcnvRunTest, RunWithoutReadsReadsTheTumorFileBack) {
  TempDir dir("tncnv_noreads");
  const std::string first = dir.file("first");
  ASSERT_EQ(runTNcnv({}, standardOptions(first)).status, 0);
  std::vector<std::string> options = standardOptions(dir.file("again"));
  options.insert(options.begin(), {"--tumor_het", first + "_tumor.het"});
  ToolResult r = runTNcnv({}, options, false);
  ASSERT_EQ(r.status, 0) << r.err;
  // Without reads no het file is written; the models are those of the reads.
  EXPECT_FALSE(fs::exists(dir.file("again_tumor.het")));
  EXPECT_FALSE(fs::exists(dir.file("again_normal.het")));
  for (const char* ext : {".seg", ".af.param", ".cr.param"})
    EXPECT_SAME_TEXT(readFile(dir.file("again") + ext), readFile(first + ext)) << ext;

  // The same file through a plain `sort` (position 1000 before 200): no site
  // is lost, the models stay the same.
  const std::string sorted = dir.file("sorted_tumor.het");
  commandOutput("LC_ALL=C sort " + first + "_tumor.het > " + sorted);
  ASSERT_NE(readFile(sorted), readFile(first + "_tumor.het"));
  options = standardOptions(dir.file("sorted"));
  options.insert(options.begin(), {"--tumor_het", sorted});
  r = runTNcnv({}, options, false);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* ext : {".seg", ".af.param", ".cr.param"})
    EXPECT_SAME_TEXT(readFile(dir.file("sorted") + ext), readFile(first + ext)) << ext;
}

// Both stop the run before anything is modelled or left behind.
TEST(TNcnvRunTest, NoHetSiteOrNoOutputDirectoryStopsBeforeModelling) {
  TempDir dir("tncnv_nosites");
  const std::string het = dir.file("empty_tumor.het");
  writeFile(het, "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n");
  std::vector<std::string> options = standardOptions(dir.file("out"));
  options.insert(options.begin(), {"--tumor_het", het});
  ToolResult r = runTNcnv({}, options, false);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no heterozygous site found for tumor sample T"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.file("out.seg")));

  const std::string missing = dir.file("missing/out");
  r = runTNcnv({}, standardOptions(missing));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find(missing + "_normal.het"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.file("missing")));
}

// A debug dump is a file the run makes beside the output prefix, under a
// random name, and keeps there once written whole: never the bare name, which
// may be a user's file, even where the prefix is so long that the bare name
// fits a file name's limit of 255 bytes and the random one must be cut.
TEST(TNcnvRunTest, ADebugDumpNeverTakesItsBareName) {
  TempDir dir("tncnv_dump");
  const std::string prefix(232, 'p');
  const std::string user = dir.write(prefix + "_segmentation_signal", "a user's file\n");
  std::vector<std::string> options = standardOptions(dir.file(prefix));
  options.insert(options.begin(), {"--debug", "1"});
  ToolResult r = runTNcnv({}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(user), "a user's file\n");
  int dumps = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name.starts_with(".")) << name;  // nothing of the run's is left
    if (e.path() == fs::path(user) || !name.starts_with(prefix + "_seg")) continue;
    EXPECT_LE(name.size(), 255u);
    ++dumps;
  }
  EXPECT_GE(dumps, 2);  // the signal and the segments at least
}

TEST(TNcnvRunTest, OptionAndInputErrorsEndTheRunWithTheirTextAndNoOutput) {
  TempDir dir("tncnv_errors");
  const std::string out = dir.file("out");
  // The tangent normals with the tumor columns renamed U and V.
  std::string tnText = readFile(inPair("tn.tsv"));
  tnText.replace(0, tnText.find('\n'), "contig\tstart\tstop\tname\tU\tV");
  const std::string badTn = dir.write("tn_other.tsv", tnText);
  std::string segText = readFile(inPair("seg.tsv"));
  for (std::size_t at; (at = segText.find("\nT\t")) != std::string::npos;) segText.replace(at, 3, "\nU\t");
  const std::string segU = dir.write("seg_u.tsv", segText);
  const std::string illFormed = dir.write("ill.het", "chr1\t100\t5\n");
  // Damage to each input that reads as another good value today.
  auto edited = [&](const std::string& name, std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    return dir.write(name, text);
  };
  const std::string tnText0 = readFile(inPair("tn.tsv"));
  const std::string tnAbc = edited("tn_abc.tsv", tnText0, "\t1.010000\t", "\tabc\t");
  const std::string tnPast = edited("tn_past.tsv", tnText0, "chr1\t2454\t3259", "chr1\t2454\t93259");
  const std::string segMean = edited("seg_mean.tsv", readFile(inPair("seg.tsv")), "\nT\tchr1\t", "\nT\tchr1x\t");
  const std::string hetPast = dir.write("past.het", "chr1\t30000\t5\t7\n");
  const std::string hetText = dir.write("text.het", "chr1\t1000\t5\tseven\n");
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool reads;
    const char* text;
  };
  const std::string tn = inPair("tn.tsv"), seg = inPair("seg.tsv");
  const Case cases[] = {
      {"pThresh above 1", {"--pThresh", "1.5"}, true, "TNcnv: pThresh val 1.5 is out of range [0, 1]"},
      {"pThresh below 0", {"--pThresh", "-0.1"}, true, "TNcnv: pThresh val -0.1 is out of range [0, 1]"},
      {"max_snp_iter 0", {"--max_snp_iter", "0"}, true, "TNcnv: max_snp_iter val 0 is not an integer >= 1"},
      {"min_snp_width 6", {"--min_snp_width", "6"}, true, "TNcnv: min_snp_width val 6 is out of range [2, 5]"},
      {"min_snp_width 1", {"--min_snp_width", "1"}, true, "TNcnv: min_snp_width val 1 is out of range [2, 5]"},
      {"unknown option", {"--no_such_option", "1"}, true, "TNcnv: invalid option"},
      // A burn-in that keeps no draws is refused before the pileup.
      {"burn-in not below samples", {"--num_copyratio_samples", "50"}, true,
       "num_copyratio_samples (50) must be at least 2 and above num_copyratio_burnin (50)"},
      {"negative burn-in", {"--num_allelefraction_burnin", "-1"}, true,
       "TNcnv: num_allelefraction_burnin val -1 is not an integer >= 0"},
      {"tumor not in the tangent normals", {"--tan_normal", badTn}, true,
       "TNcnv: Tumor sample is not found in the tangent norm input file."},
      {"no reads, no tumor het file", {}, false,
       "Failed to specify input tumor HET pileup file, with no tumor/normal BAM input files."},
      {"missing tumor het file", {"--tumor_het", dir.file("none.het")}, false, "Failed to open tumor pileup file."},
      {"ill-formed tumor het file", {"--tumor_het", illFormed}, false, "Ill-formed tumor pileup file."},
      {"tangent value that is text", {"--tan_normal", tnAbc}, true,
       "tn_abc.tsv line 3: the tangent-normal value of sample T \"abc\" is not a number"},
      {"tangent target past its contig", {"--tan_normal", tnPast}, true,
       "target t1 on chr1 ends at 93259, past the end of chr1 (length 24000)"},
      {"segment off the targets", {"--cnv", segMean}, true,
       "Interval list contig/start/end locus does not match those in the CNV result file. "},
      {"tumor het site past its contig", {"--tumor_het", hetPast}, false,
       "site chr1:30000 lies past the end of chr1 (length 24000)"},
      {"tumor het count that is text", {"--tumor_het", hetText}, false,
       "text.het line 1: the alternate count \"seven\" is not a whole number"},
      {"normal not in the reads", {"--normal_sample", "Q"}, true, "Normal sample not found in the input BAM file."},
      {"tumor not in the reads", {"--tumor_sample", "U", "--tan_normal", badTn, "--cnv", segU}, true,
       "Tumor sample not found in the input BAM file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> options = c.options;
    const std::vector<std::string> standard = standardOptions(out);
    // Options given later win, so the case's own come after the standard ones.
    std::vector<std::string> all(standard.begin(), standard.end() - 1);
    all.insert(all.end(), options.begin(), options.end());
    all.push_back(out);
    ToolResult r = runTNcnv({}, all, c.reads);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out + "_normal.het"));
    EXPECT_FALSE(fs::exists(out + "_tumor.het"));
  }
}

TEST(TNcnvRunTest, HiddenFromTheListingButSelectableWithHelp) {
  const AlgoBuilder* builder = AlgoRegistry::instance().find("TNcnv");
  ASSERT_NE(builder, nullptr);
  EXPECT_FALSE(builder->isListed());
  ToolResult r = runTool(KESTROVA_BINARY, {"--help", "algo"});
  EXPECT_EQ((r.out + r.err).find("TNcnv"), std::string::npos);
  r = runTool(KESTROVA_BINARY, {"--help", "algo", "TNcnv"});
  const std::string text = r.out + r.err;
  EXPECT_NE(text.find("Usage for TNcnv: \n      driver -r reference.fasta -i input.bam [driver_options] \\\n"
                      "         --algo TNcnv [algo_options] output.tsv\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Mininum SNP segment width."), std::string::npos);
  EXPECT_EQ(text.find("--read_flag_mask"), std::string::npos);
  EXPECT_EQ(text.find("--debug"), std::string::npos);
}

TEST(TNcnvSiteCountsTest, DepthAndHeterozygosityTest) {
  cnv::HetPileupSettings settings;  // 15 reads, p 0.05
  struct Case {
    const char* what;
    std::int32_t counts[5];  // A C G T N
    char ref;
    bool test;
    std::int32_t wantRef, wantAlt;
  };
  const Case cases[] = {
      {"balanced 10/10", {10, 10, 0, 0, 0}, 'A', true, 10, 10},
      {"lower-case reference", {10, 10, 0, 0, 0}, 'a', true, 10, 10},
      {"20/1 rejected", {20, 1, 0, 0, 0}, 'A', true, 0, 0},
      {"one allele only", {15, 0, 0, 0, 0}, 'A', true, 0, 0},
      {"depth 14 with N", {7, 6, 0, 0, 1}, 'A', true, 0, 0},
      {"depth 15 counts N", {7, 7, 0, 0, 1}, 'A', true, 7, 7},
      // N never stands for an allele: the largest of A, C, G, T is taken.
      {"N the largest counter", {6, 5, 0, 0, 30}, 'A', true, 6, 5},
      {"reference N skipped", {10, 10, 0, 0, 0}, 'N', true, 0, 0},
      {"IUPAC reference skipped", {10, 10, 0, 0, 0}, 'R', true, 0, 0},
      {"alternate is every other base", {9, 6, 3, 0, 2}, 'C', true, 6, 12},
      {"tumor without test", {30, 0, 0, 0, 0}, 'A', false, 30, 0},
      {"tumor too shallow", {7, 7, 0, 0, 0}, 'A', false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t ref = -1, alt = -1;
    cnv::hetSiteCounts(c.counts, c.ref, settings, c.test, ref, alt);
    EXPECT_EQ(ref, c.wantRef);
    EXPECT_EQ(alt, c.wantAlt);
  }
  // The threshold is strict: 2 P(X <= 5) for 20 trials is 43400 / 2^20.
  const std::int32_t counts[5] = {15, 5, 0, 0, 0};
  std::int32_t ref, alt;
  settings.pThresh = 43400.0 / 1048576;
  cnv::hetSiteCounts(counts, 'A', settings, true, ref, alt);
  EXPECT_EQ(ref, 0);
  settings.pThresh = 0.04138;
  cnv::hetSiteCounts(counts, 'A', settings, true, ref, alt);
  EXPECT_EQ(ref, 15);
}

// One memo shared over every depth, balance, N count and reference base keeps
// each verdict of the direct test, asked twice (the second from the memo).
TEST(TNcnvSiteCountsTest, MemoKeepsEveryVerdict) {
  cnv::HetPileupSettings settings;
  cnv::HetTestMemo memo;
  int kept = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (std::int32_t depth = 10; depth <= 70; ++depth)
      for (std::int32_t minor = 0; minor <= depth; ++minor)
        for (std::int32_t n : {0, 3})
          for (char refBase : {'A', 'G'}) {
            const std::int32_t counts[5] = {depth - minor, minor - minor / 3, 0, minor / 3, n};
            std::int32_t ref, alt, memoRef, memoAlt;
            cnv::hetSiteCounts(counts, refBase, settings, true, ref, alt);
            cnv::hetSiteCounts(counts, refBase, settings, true, memoRef, memoAlt, &memo);
            ASSERT_EQ(memoRef, ref) << depth << " " << minor << " " << n << " " << refBase;
            ASSERT_EQ(memoAlt, alt) << depth << " " << minor << " " << n << " " << refBase;
            kept += ref != 0 || alt != 0;
          }
  EXPECT_GT(kept, 0);
  // The memo returns the direct p-value, not only its verdict.
  EXPECT_NEAR(static_cast<double>(memo.pValue(20, 5)), 43400.0 / 1048576, 1e-15);
}

// Memos of several threads in front of one shared table, asking for the
// pairs in opposite orders so that they meet, give every thread the very
// p-values of a memo of its own.
TEST(TNcnvSiteCountsTest, SharedTableGivesEveryThreadTheSameValues) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  for (std::int64_t depth = 15; depth <= 120; ++depth)
    for (std::int64_t minor = 0; minor <= depth / 2; ++minor) pairs.emplace_back(depth, minor);
  cnv::HetTestMemo own;
  std::vector<long double> want;
  for (const auto& [depth, minor] : pairs) want.push_back(own.pValue(depth, minor));
  cnv::HetTestTable shared;
  constexpr int kThreads = 4;
  std::vector<std::vector<long double>> got(kThreads, std::vector<long double>(pairs.size()));
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      cnv::HetTestMemo memo(&shared);
      for (std::size_t n = 0; n < pairs.size(); ++n) {
        const std::size_t i = k % 2 == 0 ? n : pairs.size() - 1 - n;
        got[k][i] = memo.pValue(pairs[i].first, pairs[i].second);
      }
    });
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < kThreads; ++k) EXPECT_TRUE(got[k] == want) << "thread " << k;
}

}  // namespace
