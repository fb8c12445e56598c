// PartMergeRunTest.cpp: the merges of the tumor-normal callers' split runs
// (TNsnv's VCF and call_stats table, TNhaplotyper's and TNhaplotyper2's VCF)
// take only one run's parts, whole, once and in order. On a stretch of the
// planted somatic set, the parts of one run merge to the whole run's records,
// and every wrong hand-over (a part missing, reversed, twice, of another run,
// overlapping, with a gap, a whole output) is refused naming the part,
// leaving no output.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "algo/onco/CraftedSampleBams.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A stretch of a fixture's reference that every run of a test covers, cut in
// two for the parts: [from, cut] and [cut + 1, to], 1-based.
struct Stretch {
  std::string fixture;
  std::string contig;
  long from, cut, to;

  std::string range(long a, long b) const { return contig + ":" + std::to_string(a) + "-" + std::to_string(b); }
  std::string place(long at) const { return contig + ":" + std::to_string(at); }
  // The tool over the stretch of the fixture's tumor and normal.
  std::string driver() const {
    return "-t 2 -r " + fixture + "/ref.fa -i " + fixture + "/tumor.bam -i " + fixture + "/normal.bam --interval " +
           range(from, to);
  }
};
// Small variants on the planted somatic set; SV evidence around a planted
// deletion of the SV set, at chrA:60000-61000.
const Stretch kSomatic{KESTROVA_SOMATIC_FIXTURE, "h1", 1, 8000, 16000};
const Stretch kSv{KESTROVA_SV_FIXTURE, "chrA", 58001, 60500, 64000};

// The runs a test makes, by the stem their outputs are named after: the whole
// run over the stretch, its two parts, parts of runs that overlap the first
// part or leave a gap after it, and parts of runs with the samples swapped or
// another option.
struct Run {
  const char* stem;
  long shardFrom = 0, shardTo = 0;  // none: the whole run
  bool swapped = false;
  const char* extra = "";
};
std::vector<Run> runsOf(const Stretch& s) {
  return {{"whole"},
          {"p1", s.from, s.cut},
          {"p2", s.cut + 1, s.to},
          {"over", s.cut - 999, s.to},
          {"gap", s.cut + 1001, s.to},
          {"swapped", s.cut + 1, s.to, true},
          {"options", s.cut + 1, s.to, false, " --min_base_qual 12"}};
}

// A caller's words for the run of stem `stem`, its samples and whether it is
// the whole run.
using Words = std::function<std::string(const std::string& stem, const std::string& tumor,
                                        const std::string& normal, bool whole)>;

// Makes every run of the stretch with the caller's words.
void makeRuns(const Stretch& s, const Words& words) {
  for (const Run& r : runsOf(s)) {
    SCOPED_TRACE(r.stem);
    const bool whole = r.shardFrom == 0;
    const ToolOutcome o = runTool(s.driver() + (whole ? std::string() : " --shard " + s.range(r.shardFrom, r.shardTo)) +
                                  " " + words(r.stem, r.swapped ? "NORMAL" : "TUMOR", r.swapped ? "TUMOR" : "NORMAL",
                                              whole) +
                                  r.extra);
    ASSERT_EQ(o.status, 0) << o.err;
  }
}

// One kind of merge: its words before the output, the part of each run it
// takes, and the records of a file that the merged output must share with
// the whole run's.
struct MergeKind {
  std::string name;
  std::string merge;  // "--algo TNsnv --merge --merge_txt"
  std::string outSuffix;
  std::function<std::string(const std::string&)> file;  // a run's part, by stem
  std::function<std::string(const std::string&)> records;
  // How the part of the run with its samples swapped differs from the first:
  // by its samples where the output has sample columns, else by its options.
  std::string swappedReason;
};

std::string vcfRecords(const std::string& path) {
  return commandOutput("gzip -dcf " + path + " | grep -v '^#' || true");
}

// The samples of the run with them swapped, against the first part's.
const std::string kSwappedSamples = "its samples are NORMAL, TUMOR where @p1's are TUMOR, NORMAL";

// A merge's case: the files given (a stem of kRuns stands for the kind's part
// of that run, any other word is a file of the test's folder) and the
// refusal, in which "@name" stands for that file; empty: the merge takes them.
struct Case {
  const char* why;
  std::vector<std::string> given;
  std::string refusal;
};

std::vector<Case> commonCases(const Stretch& s, const MergeKind& kind) {
  return {
      {"the parts of one run", {"p1", "p2"}, ""},
      {"a part missing", {"p1"},
       "no part covers the end of the run's genome: the last part, @p1, ends at " + s.place(s.cut) +
           ", the genome at " + s.place(s.to)},
      {"the parts reversed", {"p2", "p1"}, "@p1 must come before @p2"},
      {"a part given twice", {"p1", "p1", "p2"}, "@p1 is given twice"},
      {"a part of a run of the samples swapped", {"p1", "swapped"},
       "@swapped is a part of another run than @p1: " + kind.swappedReason},
      {"a part of a run of other options", {"p1", "options"},
       "@options is a part of another run than @p1: its options are"},
      {"shards that overlap", {"p1", "over"},
       "@p1 and @over both cover " + s.place(s.cut - 999) + " to " + s.place(s.cut) +
           ": the shards of a run must not overlap"},
      {"shards with a gap", {"p1", "gap"},
       "no part covers the run's genome between " + s.place(s.cut) + ", where @p1 ends, and " +
           s.place(s.cut + 1001) + ", where @gap begins"},
      {"a whole output of the stretch", {"p1", "whole"}, "@whole is no part of a split run"},
  };
}

// Runs every case of `kind` in `dir`: the merge of right parts holds the
// whole run's records and no part's description; every other is refused,
// naming the part, with no output left.
void checkMerges(const TempDir& dir, const MergeKind& kind, std::vector<Case> cases) {
  const auto path = [&](const std::string& word) {
    return word.find('.') == std::string::npos ? kind.file(word) : dir.file(word);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kind.name + ": " + c.why);
    const std::string out = dir.file("merged_" + std::to_string(&c - cases.data()) + "_" + kind.name + kind.outSuffix);
    std::string words;
    for (const std::string& g : c.given) words += " " + path(g);
    const ToolOutcome o = runTool(kind.merge + " " + out + words);
    if (c.refusal.empty()) {
      ASSERT_EQ(o.status, 0) << o.err;
      EXPECT_SAME_TEXT(kind.records(out), kind.records(kind.file("whole")));
      EXPECT_NE(kind.records(out), "");
      EXPECT_EQ(commandOutput("gzip -dcf " + out + " | grep -c KestrovaPart || true"), "0\n");
      continue;
    }
    std::string refusal = c.refusal;
    for (std::size_t at; (at = refusal.find('@')) != std::string::npos;) {
      std::size_t end = at + 1;
      while (end < refusal.size() && (std::isalnum(static_cast<unsigned char>(refusal[end])) || refusal[end] == '.'))
        ++end;
      refusal.replace(at, end - at, path(refusal.substr(at + 1, end - at - 1)));
    }
    EXPECT_NE(o.status, 0) << o.err;
    EXPECT_NE(o.err.find(refusal), std::string::npos) << refusal << "\n" << o.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace

// TNsnv's VCF (--merge, --merge_vcf) and call_stats table (--merge_txt): the
// table merged from right parts is the whole run's, byte for byte.
TEST(PartMergeRunTest, TNsnvVcfAndCallStats) {
  TempDir dir("part_merge_tnsnv");
  makeRuns(kSomatic, [&](const std::string& stem, const std::string& tumor, const std::string& normal, bool) {
    return "--algo TNsnv --tumor_sample " + tumor + " --normal_sample " + normal + " --call_stats_out " +
           dir.file(stem + ".txt") + " " + dir.file(stem + ".vcf.gz");
  });
  const auto vcf = [&](const std::string& stem) { return dir.file(stem + ".vcf.gz"); };
  const auto text = [&](const std::string& stem) { return dir.file(stem + ".txt"); };
  const MergeKind kinds[] = {
      {"vcf", "--algo TNsnv --merge", ".vcf.gz", vcf, vcfRecords, kSwappedSamples},
      {"vcf_kind", "--algo TNsnv --merge --merge_vcf", ".vcf.gz", vcf, vcfRecords, kSwappedSamples},
      {"txt", "--algo TNsnv --merge --merge_txt", ".txt", text, readFile, kSwappedSamples},
  };
  for (const MergeKind& k : kinds) checkMerges(dir, k, commonCases(kSomatic, k));
}

TEST(PartMergeRunTest, TNhaplotyper) {
  TempDir dir("part_merge_tnh");
  makeRuns(kSomatic, [&](const std::string& stem, const std::string& tumor, const std::string& normal, bool) {
    return "--algo TNhaplotyper --tumor_sample " + tumor + " --normal_sample " + normal + " " +
           dir.file(stem + ".vcf.gz");
  });
  const MergeKind kind{"vcf", "--algo TNhaplotyper --merge", ".vcf.gz",
                       [&](const std::string& stem) { return dir.file(stem + ".vcf.gz"); }, vcfRecords,
                       kSwappedSamples};
  checkMerges(dir, kind, commonCases(kSomatic, kind));
}

TEST(PartMergeRunTest, TNhaplotyper2) {
  TempDir dir("part_merge_tnh2");
  makeRuns(kSomatic, [&](const std::string& stem, const std::string& tumor, const std::string& normal, bool) {
    return "--algo TNhaplotyper2 --tumor_sample " + tumor + " --normal_sample " + normal + " " +
           dir.file(stem + ".vcf.gz");
  });
  // Its sample columns keep the inputs' order: the runs differ in the options.
  const MergeKind kind{"vcf", "--algo TNhaplotyper2 --merge", ".vcf.gz",
                       [&](const std::string& stem) { return dir.file(stem + ".vcf.gz"); }, vcfRecords,
                       "its options are \"--tumor_sample NORMAL --normal_sample TUMOR OUT\""};
  checkMerges(dir, kind, commonCases(kSomatic, kind));
}
