// StagedOutputsRunTest.cpp: for each kind of output, with the files that go
// with it (its index, the rest of its prefix family), what existed survives
// byte for byte a run that fails at start-up, one that fails midway on a
// damaged input and one stopped by SIGINT, and leaves nothing new; a run that
// succeeds replaces it whole. A linked output replaces the link's target; a
// closed standard-error pipe loses nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/RunFolders.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

const std::string kReads = std::string(KESTROVA_TEST_DATA) + "/readdata/bam/";
const std::string kCnv = std::string(KESTROVA_TNCNV_FIXTURE) + "/";

// One kind of output: the reads it is made from, the algorithm's words with
// "@" for the output folder, and the files of the folder that go together.
struct Kind {
  const char* name;
  std::string ref, bam;
  Words algo;
  std::vector<std::string> files;
  Words badOption;  // words after the algorithm's that fail it at start-up
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"BAM", kReads + "ref.fa", kReads + "short.bam", {"ReadWriter", "@/out.bam"}, {"out.bam", "out.bam.bai"}, {}},
      {"CRAM",
       kReads + "ref.fa",
       kReads + "short.bam",
       {"ReadWriter", "@/out.cram"},
       {"out.cram", "out.cram.crai"},
       {"--cram_write_options", "compressor=zip"}},
      {"VCF.gz", kReads + "ref.fa", kReads + "short.bam", {"_PileupCaller", "@/out.vcf.gz"},
       {"out.vcf.gz", "out.vcf.gz.tbi"}, {}},
      {"VCF", kReads + "ref.fa", kReads + "short.bam", {"_PileupCaller", "@/out.vcf"}, {"out.vcf", "out.vcf.idx"}, {}},
      {"text", kReads + "ref.fa", kReads + "short.bam", {"QualDistribution", "@/out.txt"}, {"out.txt"}, {}},
      {"prefix family",
       kReads + "ref.fa",
       kReads + "short.bam",
       {"CoverageMetrics", "@/cov"},
       {"cov", "cov.sample_summary", "cov.sample_statistics", "cov.sample_cumulative_coverage_counts",
        "cov.sample_cumulative_coverage_proportions"},
       {}},
      {"HDF5 panel",
       kCnv + "ref.fa",
       kCnv + "pair.bam",
       {"CNV", "--target", kCnv + "targets.bed", "--create_pon", "@/pon.h5"},
       {"pon.h5", "pon.h5.targetWeights"},
       {}},
  };
  return all;
}

Words inFolder(const Words& words, const std::string& folder) {
  Words out;
  for (const std::string& w : words) out.push_back(w.starts_with("@") ? folder + w.substr(1) : w);
  return out;
}

// The words of a run of `kind` into `folder` over `bam`, after `driver`.
Words runWords(const Kind& kind, const std::string& folder, const std::string& bam, const Words& driver,
               const Words& more = {}) {
  Words words{KESTROVA_TEST_DRIVER};
  words.insert(words.end(), driver.begin(), driver.end());
  for (const std::string& w : {std::string("-r"), kind.ref, std::string("-i"), bam, std::string("--algo")})
    words.push_back(w);
  for (const std::string& w : inFolder(kind.algo, folder)) words.push_back(w);
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

ToolResult runWordsNow(const Words& words) { return runTool(words[0], Words(words.begin() + 1, words.end())); }

// Every file of `dir` with its bytes.
std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> bytes;
  for (const auto& e : fs::directory_iterator(dir)) bytes[e.path().filename().string()] = readFile(e.path().string());
  return bytes;
}

// Stops the run of `words` with SIGINT once its output is being written (its
// temporary file exists and the pass has begun); the exit status as the
// shell sees it.
int interrupted(const Words& words, const std::string& folder, const std::string& output, const std::string& errPath) {
  return interruptOnceUnderway(words, errPath, [&] {
    return stagingOf(folder, output) != "" && readFile(errPath).find("\nalgo: ") != std::string::npos;
  });
}

}  // namespace

TEST(StagedOutputsRunTest, WhatExistedSurvivesAFailedRunAndASuccessReplacesItWhole) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    TempDir scratch;
    const std::string cut = scratch.file("cut.bam");
    commandOutput("head -c $(($(stat -c %s '" + kind.bam + "') / 2)) '" + kind.bam + "' > '" + cut + "' && cp '" +
                  kind.bam + ".bai' '" + cut + ".bai'");
    struct Failure {
      const char* what;
      std::function<int(const std::string& folder)> run;
    };
    const std::vector<Failure> failures = {
        {"at start-up",
         [&](const std::string& folder) {
           return runWordsNow(runWords(kind, folder, kind.bam, {"--temp_dir", folder + "/missing/tmp"})).status;
         }},
        {"on a damaged input",
         [&](const std::string& folder) { return runWordsNow(runWords(kind, folder, cut, {"-t", "2"})).status; }},
        {"by SIGINT",
         [&](const std::string& folder) {
           // A second algorithm slows the merge, so the run is stopped while the
           // output is being written.
           return interrupted(runWords(kind, folder, kind.bam, {"-t", "2", "--traverse_param", "2000"},
                                       {"--algo", "_Record", "--merge_delay_us", "100000"}),
                              folder, kind.files[0], scratch.file("stderr"));
         }},
        {"on a bad option",
         [&](const std::string& folder) {
           return runWordsNow(runWords(kind, folder, kind.bam, {}, kind.badOption)).status;
         }},
    };
    for (const Failure& failure : failures) {
      if (std::string(failure.what) == "on a bad option" && kind.badOption.empty()) continue;
      SCOPED_TRACE(failure.what);
      TempDir folder;
      for (const std::string& name : kind.files) folder.write(name, "old " + name + "\n");
      const auto before = contents(folder.path());
      const int status = failure.run(folder.path());
      EXPECT_NE(status, 0);
      // Stopped, not failed by itself before the signal came.
      if (std::string(failure.what) == "by SIGINT") {
        EXPECT_EQ(status, 128 + SIGINT) << readFile(scratch.file("stderr"));
      }
      EXPECT_EQ(contents(folder.path()), before);
    }

    TempDir folder;
    for (const std::string& name : kind.files) folder.write(name, "old " + name + "\n");
    const ToolResult r = runWordsNow(runWords(kind, folder.path(), kind.bam, {}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto after = contents(folder.path());
    for (const std::string& name : kind.files) {
      ASSERT_TRUE(after.count(name)) << name;
      EXPECT_NE(after.at(name), "old " + name + "\n") << name;
    }
    for (const auto& [name, bytes] : after) EXPECT_FALSE(name.starts_with(".")) << name;
  }
}

// Through a link the target's content is replaced, the link stays; a failing
// run leaves the target as it was.
TEST(StagedOutputsRunTest, ALinkedOutputReplacesItsTarget) {
  TempDir dir, elsewhere;
  const std::string target = elsewhere.write("real.bam", "old bam\n"), link = dir.file("out.bam");
  fs::create_symlink(target, link);
  const Words words = {KESTROVA_TEST_DRIVER, "-r", kReads + "ref.fa", "-i", kReads + "short.bam", "--algo",
                       "ReadWriter", link};
  Words failing = words;
  failing.insert(failing.begin() + 1, {"--temp_dir", dir.file("missing/tmp")});
  EXPECT_NE(runWordsNow(failing).status, 0);
  EXPECT_EQ(readFile(target), "old bam\n");
  const ToolResult r = runWordsNow(words);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(runCommand("samtools quickcheck '" + target + "'").status, 0);
  EXPECT_EQ(stagingOf(elsewhere.path(), "real.bam"), "");
}

// A reader of standard error that goes away early (`2>&1 | head`) neither
// kills the run nor leaves its parts: the messages are lost, the output is
// whole.
TEST(StagedOutputsRunTest, AClosedStandardErrorPipeLosesNothing) {
  TempDir dir;
  const std::string out = dir.file("out.bam");
  const ToolResult r =
      runTool("/bin/bash", {"-c", "'" KESTROVA_BINARY "' -t 4 -r '" + kReads + "ref.fa' -i '" + kReads +
                                      "short.bam' --algo ReadWriter '" + out +
                                      "' 2>&1 | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(runCommand("samtools quickcheck '" + out + "'").status, 0);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"out.bam", "out.bam.bai"}));
}
