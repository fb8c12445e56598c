// PartMergeRunTest.cpp: the merges of the tumor-normal callers' split runs
// (TNsnv's VCF and call_stats table, TNhaplotyper's and TNhaplotyper2's VCF,
// Somalyx's small-variant VCF and its two SV evidence files) and Somalyx's SV
// solver run take only one run's parts, whole, once and in order. On a stretch
// of a fixture, the parts of one run merge to the whole run's records, and
// every wrong hand-over (a part missing, reversed, twice, of another run,
// overlapping, with a gap, a whole output, a part of another output or
// algorithm) is refused naming the part, leaving no output.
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

// A merge's case: the files given (a stem of runsOf stands for the kind's part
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

std::vector<Case> with(std::vector<Case> cases, const std::vector<Case>& more) {
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

// The files of the runs, by stem, with `suffix`.
std::function<std::string(const std::string&)> named(const TempDir& dir, const char* suffix) {
  return [&dir, suffix](const std::string& stem) { return dir.file(stem + suffix); };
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
  const auto vcf = named(dir, ".vcf.gz");
  const auto text = named(dir, ".txt");
  const MergeKind kinds[] = {
      {"vcf", "--algo TNsnv --merge", ".vcf.gz", vcf, vcfRecords, kSwappedSamples},
      {"vcf_kind", "--algo TNsnv --merge --merge_vcf", ".vcf.gz", vcf, vcfRecords, kSwappedSamples},
      {"txt", "--algo TNsnv --merge --merge_txt", ".txt", text, readFile, kSwappedSamples},
  };
  for (const MergeKind& k : kinds)
    checkMerges(dir, k,
                with(commonCases(kSomatic, k), {{"a part that is not there", {"p1", "missing.txt"},
                                                 "TNsnv: Failed to open file @missing.txt"}}));
}

// The haplotype-based callers' merge of their VCF parts, made by `algo`;
// `swappedReason` as MergeKind's.
void checkCallerMerge(const std::string& algo, const std::string& swappedReason) {
  TempDir dir("part_merge_" + algo);
  makeRuns(kSomatic, [&](const std::string& stem, const std::string& tumor, const std::string& normal, bool) {
    return "--algo " + algo + " --tumor_sample " + tumor + " --normal_sample " + normal + " " +
           dir.file(stem + ".vcf.gz");
  });
  const MergeKind kind{"vcf", "--algo " + algo + " --merge", ".vcf.gz", named(dir, ".vcf.gz"), vcfRecords,
                       swappedReason};
  checkMerges(dir, kind, commonCases(kSomatic, kind));
}

TEST(PartMergeRunTest, TNhaplotyper) { checkCallerMerge("TNhaplotyper", kSwappedSamples); }

// Its sample columns keep the inputs' order: the runs differ in the options.
TEST(PartMergeRunTest, TNhaplotyper2) {
  checkCallerMerge("TNhaplotyper2", "its options are \"--tumor_sample NORMAL --normal_sample TUMOR OUT\"");
}

// A sharded Somalyx run's words: the small-variant VCF is the positional
// output; the whole run keeps it beside its final output.
std::string somalyxWords(const TempDir& dir, const std::string& stem, const std::string& tumor,
                         const std::string& normal, bool whole) {
  return "--algo Somalyx --tumor_sample " + tumor + " --normal_sample " + normal + " --sv_data_tmp_output " +
         dir.file(stem + ".data.vcf.gz") + " --sv_mate_tmp_output " + dir.file(stem + ".mate.vcf.gz") +
         (whole ? " --pre_output " + dir.file(stem + ".vcf.gz") + " " + dir.file(stem + ".final.vcf.gz")
                : " " + dir.file(stem + ".vcf.gz"));
}


// Somalyx's merge of the small-variant VCFs, which refuses the evidence parts
// of the same runs: the three outputs are VCFs alike.
TEST(PartMergeRunTest, SomalyxSmallVariants) {
  TempDir dir("part_merge_somalyx");
  makeRuns(kSomatic, [&](const std::string& stem, const std::string& tumor, const std::string& normal, bool whole) {
    return somalyxWords(dir, stem, tumor, normal, whole);
  });
  const MergeKind vcf{"vcf", "--algo Somalyx --merge", ".vcf.gz", named(dir, ".vcf.gz"), vcfRecords, kSwappedSamples};
  checkMerges(dir, vcf,
              with(commonCases(kSomatic, vcf), {{"the evidence parts", {"p1.data.vcf.gz", "p2.data.vcf.gz"},
                                                 "@p1.data.vcf.gz is a part of Somalyx's sv_data_tmp_output; this "
                                                 "merge takes the parts of its output file"}}));
}

// Somalyx's merges of the two evidence files around a planted deletion, each
// refusing the parts of the runs' other outputs and TNsv's own; then the SV
// solver run, which takes the merged files and calls what the whole run
// calls, and refuses a part in place of any of them.
TEST(PartMergeRunTest, SomalyxEvidenceAndSvSolver) {
  TempDir dir("part_merge_somalyx_sv");
  makeRuns(kSv, [&](const std::string& stem, const std::string& tumor, const std::string& normal, bool whole) {
    return somalyxWords(dir, stem, tumor, normal, whole);
  });
  // TNsv run alone over the second part's shard.
  const ToolOutcome alone = runTool(kSv.driver() + " --shard " + kSv.range(kSv.cut + 1, kSv.to) +
                                    " --algo TNsv --tumor_sample TUMOR --normal_sample NORMAL " + dir.file("tnsv"));
  ASSERT_EQ(alone.status, 0) << alone.err;

  // The evidence files have no sample columns: runs of other samples differ
  // in the options that name them.
  const MergeKind data{"data", "--algo Somalyx --merge_sv_data", ".vcf.gz", named(dir, ".data.vcf.gz"), vcfRecords,
                       "its options are"};
  const MergeKind mate{"mate", "--algo Somalyx --merge_sv_mate", ".vcf.gz", named(dir, ".mate.vcf.gz"), vcfRecords,
                       "its options are"};
  checkMerges(dir, data,
              with(commonCases(kSv, data),
                   {{"the small-variant parts", {"p1.vcf.gz", "p2.vcf.gz"},
                     "@p1.vcf.gz is a part of Somalyx's output file; this merge takes the parts of its "
                     "sv_data_tmp_output"},
                    {"the mate evidence parts", {"p1.mate.vcf.gz", "p2.mate.vcf.gz"},
                     "@p1.mate.vcf.gz is a part of Somalyx's sv_mate_tmp_output; this merge takes the parts of its "
                     "sv_data_tmp_output"},
                    {"TNsv's evidence", {"p1.data.vcf.gz", "tnsv.data.vcf.gz"},
                     "@tnsv.data.vcf.gz is a part of a TNsv run; this merge takes Somalyx's parts"}}));
  checkMerges(dir, mate,
              with(commonCases(kSv, mate), {{"the data evidence parts", {"p1.data.vcf.gz", "p2.data.vcf.gz"},
                                             "@p1.data.vcf.gz is a part of Somalyx's sv_data_tmp_output; this merge "
                                             "takes the parts of its sv_mate_tmp_output"},
                                            {"TNsv's evidence", {"p1.mate.vcf.gz", "tnsv.mat.vcf.gz"},
                                             "@tnsv.mat.vcf.gz is a part of a TNsv run; this merge takes Somalyx's "
                                             "parts"}}));

  // The small-variant parts, merged; the first case of each evidence merge
  // merged the right parts.
  const std::string merged[] = {dir.file("merged.vcf.gz"), dir.file("merged_0_data.vcf.gz"),
                                dir.file("merged_0_mate.vcf.gz")};
  ASSERT_EQ(runTool("--algo Somalyx --merge " + merged[0] + " " + dir.file("p1.vcf.gz") + " " + dir.file("p2.vcf.gz"))
                .status,
            0);
  const std::string parts[] = {dir.file("p1.vcf.gz"), data.file("p1"), mate.file("p1")};
  const char* const options[] = {"--pre_output", "--sv_data_tmp_output", "--sv_mate_tmp_output"};
  const char* const merges[] = {"--merge", "--merge_sv_data", "--merge_sv_mate"};
  const auto solve = [&](const std::string (&inputs)[3], const std::string& out) {
    std::string given;
    for (int i = 0; i < 3; ++i) given += std::string(" ") + options[i] + " " + inputs[i];
    return runTool(kSv.driver() + " --algo Somalyx --sv_solver --tumor_sample TUMOR --normal_sample NORMAL" + given +
                   " " + out);
  };
  const ToolOutcome solved = solve(merged, dir.file("solved.vcf.gz"));
  ASSERT_EQ(solved.status, 0) << solved.err;
  EXPECT_SAME_TEXT(vcfRecords(dir.file("solved.vcf.gz")), vcfRecords(dir.file("whole.final.vcf.gz")));
  EXPECT_NE(vcfRecords(dir.file("solved.vcf.gz")), "");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(options[i]);
    std::string inputs[3] = {merged[0], merged[1], merged[2]};
    inputs[i] = parts[i];
    const std::string out = dir.file("unsolved.vcf.gz");
    const ToolOutcome o = solve(inputs, out);
    EXPECT_NE(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("Somalyx: " + parts[i] + ", given to " + options[i] +
                         ", is a part of a split run, not the merged whole: merge the parts with " + merges[i] +
                         " first"),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(fs::exists(out));
  }
}
