// DedupPartsRunTest.cpp: whole runs of the tool that split duplicate marking
// over shards (--shard) on the simulated reads, whose mates lie on the other
// contig or far away: LocusCollector's score parts and Dedup's partial
// metrics describe themselves; every right split gives the whole run's
// metrics and reads; Dedup --merge takes only one run's partial metrics,
// whole, once and in genome order; and Dedup reads score parts only as the
// whole set of one LocusCollector run over its own inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "algo/RunPart.h"
#include "algo/dedup/DedupMetrics.h"
#include "driver/RunTool.h"
#include "readdata/vcf/VcfPartLine.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kSim = std::string(KESTROVA_TEST_DATA) + "/algo/dedup/sim.bam";

using Words = std::vector<std::string>;

Words joined(Words a, const Words& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Runs {
  TempDir dir{"dedup_parts"};
  std::string path(const std::string& name) const { return dir.file(name); }

  ToolResult kestrova(const Words& args) const {
    return runTool(KESTROVA_BINARY, joined({"--temp_dir", dir.path()}, args));
  }
  // LocusCollector's score file `name` of a run with the driver words `driver`.
  std::string score(const std::string& name, const Words& driver, const Words& options = {},
                    const std::string& bam = kSim) const {
    const ToolResult r = kestrova(joined(joined(joined({"-t", "4", "-i", bam}, driver), {"--algo", "LocusCollector"}),
                                         joined(options, {path(name)})));
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    return path(name);
  }
  // Dedup's run writing `name`.bam and its metrics `name`.metrics.
  ToolResult dedup(const std::string& name, const Words& driver, const Words& scores, const Words& options = {},
                   const std::string& bam = kSim) const {
    Words algo = {"--algo", "Dedup"};
    for (const std::string& s : scores) algo = joined(algo, {"--score_info", s});
    algo = joined(algo, options);
    algo = joined(algo, {"--metrics", path(name + ".metrics"), path(name + ".bam")});
    return kestrova(joined(joined({"-t", "4", "-i", bam}, driver), algo));
  }
  // A Dedup run that must succeed; returns its metrics' path.
  std::string metrics(const std::string& name, const Words& driver, const Words& scores, const Words& options = {},
                      const std::string& bam = kSim) const {
    const ToolResult r = dedup(name, driver, scores, options, bam);
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    return path(name + ".metrics");
  }
  ToolResult merge(const std::string& out, const Words& parts) const {
    return kestrova(joined({"--algo", "Dedup", "--merge", out}, parts));
  }
  // The reads as a copy of sim.bam whose header has `from` replaced by `to`.
  std::string reheadered(const std::string& name, const std::string& from, const std::string& to) const {
    const std::string out = path(name);
    commandOutput("samtools view -H '" + kSim + "' | sed 's/" + from + "/" + to + "/' > '" + out + ".sam'");
    commandOutput("samtools reheader '" + out + ".sam' '" + kSim + "' > '" + out + "' && samtools index '" + out + "'");
    return out;
  }
};

std::string records(const std::string& bam) { return commandOutput("samtools view '" + bam + "'"); }
std::string withoutCommandLine(const std::string& text) { return text.substr(text.find('\n') + 1); }

RunPart parsed(const std::optional<std::string>& text, const std::string& path) {
  EXPECT_TRUE(text.has_value()) << path << " carries no description";
  std::string fault;
  std::optional<RunPart> part = RunPart::parse(text.value_or(""), fault);
  EXPECT_TRUE(part.has_value()) << path << ": " << fault;
  return part.value_or(RunPart());
}

const Words kGroups = {"rg1 sim lib1 ILLUMINA", "rg2 sim lib1 ILLUMINA"};

}  // namespace

// LocusCollector's parts hold the whole run's records between them, and a
// header that is the whole file's with the part's line after the contig
// lines. Dedup reads them, in any order, as it reads the whole file; Dedup's
// own shards, each reading every score part, merge into the whole run's
// metrics and their reads join into the whole run's reads. Each part says
// what it is; the merged metrics do not.
TEST(DedupPartsRunTest, EveryRightSplitGivesTheWholeRunsMetricsAndReads) {
  Runs runs;
  const std::string whole = runs.score("whole.gz", {});
  const std::string l1 = runs.score("l1.gz", {"--shard", "chr1:1-30000"});
  const std::string l2 = runs.score("l2.gz", {"--shard", "chr1:30001-60000,chr2"});
  const auto lines = [](const std::string& gz) { return splitLines(commandOutput("zcat '" + gz + "'")); };
  std::vector<std::string> wholeLines = lines(whole), partLines;
  for (const std::string& part : {l1, l2}) {
    SCOPED_TRACE(part);
    const RunPart described = parsed(readVcfPartLine(part), part);
    EXPECT_EQ(described.algo, "LocusCollector");
    EXPECT_EQ(described.readGroups, kGroups);
    EXPECT_EQ(described.genomeTo, "chr2:40000");  // it does not read the unmapped reads
    std::vector<std::string> header, body;
    for (const std::string& line : lines(part)) (line[0] == '#' ? header : body).push_back(line);
    ASSERT_EQ(header.size(), 5u);
    EXPECT_EQ(header[3], kPartVcfLinePrefix + *readVcfPartLine(part));
    header.erase(header.begin() + 3);
    EXPECT_EQ(header, std::vector<std::string>(wholeLines.begin(), wholeLines.begin() + 4));
    partLines.insert(partLines.end(), body.begin(), body.end());
  }
  // The first part holds records filed on chr2 too: mates lie anywhere.
  EXPECT_NE(commandOutput("zcat '" + l1 + "' | grep -c '^chr2'"), "0\n");
  wholeLines.erase(wholeLines.begin(), wholeLines.begin() + 4);
  std::sort(wholeLines.begin(), wholeLines.end());
  std::sort(partLines.begin(), partLines.end());
  EXPECT_EQ(partLines, wholeLines);

  const std::string expected = withoutCommandLine(readFile(runs.metrics("whole", {}, {whole})));
  const std::string reads = records(runs.path("whole.bam"));
  for (const Words& scores : {Words{l1, l2}, Words{l2, l1}}) {
    runs.metrics("from_parts", {}, scores);
    EXPECT_SAME_TEXT(withoutCommandLine(readFile(runs.path("from_parts.metrics"))), expected);
    EXPECT_SAME_TEXT(records(runs.path("from_parts.bam")), reads);
  }

  struct Split {
    const char* what;
    std::vector<Words> shards;
    Words scores;
  };
  const Split splits[] = {
      {"two, at a place inside chr1, with the whole score file",
       {{"--shard", "chr1:1-30000"}, {"--shard", "chr1:30001-60000,chr2,NO_COOR"}},
       {whole}},
      {"three, on 1 and 8 threads, with the score parts",
       {{"--shard", "chr1", "-t", "1"}, {"--shard", "chr2", "-t", "8"}, {"--shard", "NO_COOR"}},
       {l2, l1}},
      {"one shard over everything", {{"--shard", "chr1,chr2,NO_COOR"}}, {l1, l2}},
  };
  int n = 0;
  for (const Split& split : splits) {
    SCOPED_TRACE(split.what);
    Words parts;
    std::string joinedReads;
    for (const Words& shard : split.shards) {
      const std::string name = "p" + std::to_string(n++);
      parts.push_back(runs.metrics(name, shard, split.scores));
      const RunPart described = parsed(DedupMetrics::partDescription(parts.back()), parts.back());
      EXPECT_EQ(described.algo, "Dedup");
      EXPECT_EQ(described.readGroups, kGroups);
      EXPECT_TRUE(described.samples.empty());
      EXPECT_EQ(described.genomeTo, "NO_COOR");  // it counts the unmapped reads
      joinedReads += records(runs.path(name + ".bam"));
    }
    const std::string merged = runs.path("merged" + std::to_string(n));
    const ToolResult r = runs.merge(merged, parts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_SAME_TEXT(withoutCommandLine(readFile(merged)), expected);
    EXPECT_SAME_TEXT(joinedReads, reads);
  }
}

// Each set of partial metrics below was added up at exit 0 (or refused only
// as an unreadable file); now the merge refuses it, naming the file and what
// is wrong, and writes nothing.
TEST(DedupPartsRunTest, TheMergeTakesOnlyOneRunsPartsWholeOnceAndInOrder) {
  Runs runs;
  const std::string score = runs.score("score.gz", {});
  const auto part = [&](const std::string& name, const std::string& shards, const Words& options = {},
                        const Words& driver = {}, const std::string& bam = kSim) {
    return runs.metrics(name, joined(driver, {"--shard", shards}), {score}, options, bam);
  };
  const std::string a = part("a", "chr1:1-30000");
  const std::string b = part("b", "chr1:30001-60000,chr2");
  const std::string c = part("c", "NO_COOR");
  const std::string copyOfA = runs.path("copy_of_a");
  std::filesystem::copy_file(a, copyOfA);
  std::string text = readFile(a);
  const std::size_t line = text.find("\n#KestrovaPart=") + 1;
  text.erase(line, text.find('\n', line) + 1 - line);
  const std::string plain = runs.dir.write("plain", text);
  // A split whose shards name every contig but not the unmapped reads.
  const std::string chr1 = part("chr1", "chr1"), chr2 = part("chr2", "chr2");
  // Parts of other runs.
  const std::string rmdup = part("rmdup", "chr1:30001-60000,chr2", {"--rmdup"});
  const std::string otherGroups =
      part("other_groups", "chr1:30001-60000,chr2", {}, {},
           runs.reheadered("renamed_samples.bam", "SM:sim", "SM:other"));
  const std::string underInterval =
      part("under_interval", "chr1:30001-60000,chr2", {}, {"--interval", "chr1:1-60000,chr2:1-40000"});
  // Shards that overlap, or leave a gap, with b.
  const std::string over = part("over", "chr1:1-40000"), short_ = part("short", "chr1:1-20000");
  // Whole metrics, of every contig and of an --interval run.
  const std::string whole = runs.metrics("whole", {}, {score});
  const std::string intervalRun = runs.metrics("interval", {"--interval", "chr1:1-30000"}, {score});

  struct Case {
    const char* what;
    Words files;
    std::string message;
  };
  const Case cases[] = {
      {"the first missing", {b, c},
       "Dedup: no part covers the start of the run's genome: it begins at chr1:1, the first part, " + b +
       ", at chr1:30001"},
      {"a middle one missing", {a, c},
       "Dedup: no part covers the run's genome between chr1:30000, where " + a + " ends, and NO_COOR, where " + c +
       " begins"},
      {"the unmapped reads missing", {a, b},
       "Dedup: no part covers NO_COOR, the unmapped reads, which Dedup reads: give NO_COOR to one of the shards "
       "(--shard ...,NO_COOR)"},
      {"every contig but not NO_COOR", {chr1, chr2}, "Dedup: no part covers NO_COOR, the unmapped reads"},
      {"two in reverse order", {b, a, c}, "Dedup: " + a + " must come before " + b},
      {"a part given twice", {a, b, b, c}, "Dedup: " + b + " is given twice"},
      {"a copy of a part", {a, copyOfA, b, c}, "Dedup: " + copyOfA + " covers the same stretch as " + a},
      {"other options", {a, rmdup, c}, "Dedup: " + rmdup + " is a part of another run than " + a + ": its options are"},
      {"other read groups", {a, otherGroups, c},
       "Dedup: " + otherGroups + " is a part of another run than " + a +
       ": its read groups are rg1 other lib1 ILLUMINA"},
      {"an --interval set", {a, underInterval, c},
       "Dedup: " + underInterval + " is a part of another run than " + a + ": it was made over another genome"},
      {"an overlap", {over, b, c},
       "Dedup: " + over + " and " + b + " both cover chr1:30001 to chr1:40000: the shards of a run must not overlap"},
      {"a gap", {short_, b, c},
       "Dedup: no part covers the run's genome between chr1:20000, where " + short_ +
       " ends, and chr1:30001, where " + b + " begins"},
      {"metrics without a description", {plain, b, c}, "Dedup: " + plain + " is no part of a split run"},
      {"whole metrics", {whole}, "Dedup: " + whole + " is no part of a split run"},
      {"whole metrics of an --interval run", {intervalRun, b, c},
       "Dedup: " + intervalRun + " is no part of a split run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = runs.path("merged");
    const ToolResult r = runs.merge(out, c.files);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    std::filesystem::remove(out);
  }
  const ToolResult r = runs.merge(runs.path("right"), {a, b, c});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_SAME_TEXT(withoutCommandLine(readFile(runs.path("right"))), withoutCommandLine(readFile(whole)));
}

// Score files that are parts of a split LocusCollector run are read only as
// all of one such run's parts over Dedup's own read groups and contigs,
// whatever Dedup's own shard: each set below was read at exit 0, and a Dedup
// shard given only its own score part missed the duplicates whose mates lie
// in the other shard. Now the run stops at start-up, naming --score_info and
// the file, and writes nothing.
TEST(DedupPartsRunTest, ScorePartsAreReadOnlyAsOneWholeRunOverTheseInputs) {
  Runs runs;
  const std::string whole = runs.score("whole.gz", {});
  const std::string l1 = runs.score("l1.gz", {"--shard", "chr1"});
  const std::string l2 = runs.score("l2.gz", {"--shard", "chr2"});
  const std::string over = runs.score("over.gz", {"--shard", "chr1,chr2:1-100"});
  const std::string short_ = runs.score("short.gz", {"--shard", "chr1:1-50000"});
  const std::string otherOptions =
      runs.score("other_options.gz", {"--shard", "chr2"}, {"--pair_start_dist_thr", "100"});
  const std::string otherGroups =
      runs.score("other_groups.gz", {"--shard", "chr2"}, {},
                 runs.reheadered("renamed_samples.bam", "SM:sim", "SM:other"));
  const std::string g1 =
      runs.score("g1.gz", {"--shard", "chr1"}, {}, runs.path("renamed_samples.bam"));
  const std::string otherContigs = runs.reheadered("contigs.bam", "LN:40000", "LN:40001");
  const std::string c1 = runs.score("c1.gz", {"--shard", "chr1"}, {}, otherContigs);
  const std::string c2 = runs.score("c2.gz", {"--shard", "chr2"}, {}, otherContigs);
  const std::string who = "Dedup: --score_info: ";

  struct Case {
    const char* what;
    Words driver;
    Words scores;
    std::string message;
  };
  const Case cases[] = {
      {"a shard given only its own part", {"--shard", "chr2,NO_COOR"}, {l2},
       who + "no part covers the start of the run's genome: it begins at chr1:1, the first part, " + l2 +
       ", at chr2:1"},
      {"the other shard given only its own", {"--shard", "chr1"}, {l1},
       who + "no part covers the end of the run's genome: the last part, " + l1 +
       ", ends at chr1:60000, the genome at chr2:40000"},
      {"a whole run given one part", {}, {l1}, who + "no part covers the end of the run's genome"},
      {"a part given twice", {}, {l1, l2, l1}, who + l1 + " is given twice"},
      {"parts that overlap", {}, {over, l2}, who + over + " and " + l2 + " both cover chr2:1 to chr2:100"},
      {"parts that leave a gap", {}, {short_, l2},
       who + "no part covers the run's genome between chr1:50000, where " + short_ + " ends, and chr2:1, where " +
       l2 + " begins"},
      {"a whole file with a part", {}, {l1, whole}, who + whole + " is no part of a split run"},
      {"parts of two runs", {}, {l1, otherOptions},
       who + otherOptions + " is a part of another run than " + l1 + ": its options are"},
      {"parts over other read groups", {}, {g1, otherGroups},
       who + g1 + " is a part of a LocusCollector run over other inputs than this run's: its read groups are rg1 "
       "other lib1 ILLUMINA, rg2 other lib1 ILLUMINA where this run's are rg1 sim lib1 ILLUMINA, rg2 sim lib1 "
       "ILLUMINA"},
      {"parts over other contigs", {}, {c1, c2},
       who + c1 + " is a part of a LocusCollector run over other inputs than this run's: it was made on another "
       "reference: its 2 contigs (names and lengths) are not this run's 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolResult r = runs.dedup("out", c.driver, c.scores);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(runs.path("out.bam")));
    EXPECT_FALSE(std::filesystem::exists(runs.path("out.metrics")));
  }
  // The parts refused above over other read groups are taken by a run over
  // the reads they were made of.
  runs.metrics("groups", {}, {g1, otherGroups}, {}, runs.path("renamed_samples.bam"));
}
