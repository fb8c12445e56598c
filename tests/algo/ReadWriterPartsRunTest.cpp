// ReadWriterPartsRunTest.cpp: the BAM and CRAM parts of --shard runs. Each
// part says what part it is; one run reading every part of a run, in any
// order, joins them into that run's whole output; a run that reads parts
// refuses at start-up, writing nothing, every set that loses or repeats
// reads (a part missing or twice, shards that overlap or leave out the
// unmapped reads, parts of other runs, a samtools cat join, a shard's run
// over its own part alone), takes every whole set, and no whole output
// carries a part's description.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "algo/RunFixtures.h"
#include "testutil/SameText.h"

namespace fs = std::filesystem;

namespace {

const std::string kShort = kData + "/readdata/bam/short.bam";
const std::string kShortRef = kData + "/readdata/bam/ref.fa";
// sim.bam split in three, the unmapped reads with the last.
const std::vector<std::string> kSimShards = {"chr1:1-30000", "chr1:30001-60000", "chr2,NO_COOR"};

// Runs kestrova in `dir`, so that runs in folders of their own name their
// outputs alike (and so record alike command lines in their @PG lines).
ToolResult runIn(const std::string& dir, const Words& args) {
  fs::create_directories(dir);
  std::string command = "cd '" + dir + "' && exec '" KESTROVA_BINARY "'";
  for (const std::string& a : args) command += " '" + a + "'";
  return runTool("/bin/sh", {"-c", command});
}

void mustRun(const std::string& dir, const Words& args) {
  const ToolResult r = runIn(dir, args);
  ASSERT_EQ(r.status, 0) << r.err;
}

// The whole run and its parts over `shards`, each in a folder of its own
// under `dir` ("whole", "p1", ...), writing `out`; `driver` and `algo` are
// the words before and after the shard.
struct Split {
  std::string whole;
  std::vector<std::string> parts;
};
Split split(const std::string& dir, const Words& driver, const Words& algo, const std::string& out,
            const std::vector<std::string>& shards) {
  Split s;
  s.whole = dir + "/whole/" + out;
  mustRun(dir + "/whole", with(with(driver, {"--algo"}), algo));
  for (std::size_t i = 0; i < shards.size(); ++i) {
    const std::string folder = dir + "/p" + std::to_string(i + 1);
    // The shard first: the recorded command line is then the whole run's.
    mustRun(folder, with(with(with({"--shard", shards[i]}, driver), {"--algo"}), algo));
    s.parts.push_back(folder + "/" + out);
  }
  return s;
}

std::string records(const std::string& file, const std::string& ref = "") {
  return commandOutput("samtools view " + (ref.empty() ? "" : "-T '" + ref + "' ") + "'" + file + "'");
}

std::vector<std::string> headerLines(const std::string& file) {
  return splitLines(commandOutput("samtools view -H --no-PG '" + file + "'"));
}

std::size_t partLines(const std::string& file) {
  const std::vector<std::string> lines = headerLines(file);
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("@CO\tKestrovaPart="); }));
}

// A join's header as the whole run's compares with it: without the join's
// own @PG line, the parts' recorded output (KESTROVA_SHARDED_BAM_OUTPUT)
// named as the whole run names it, and the @PG lines in text order, as the
// merge of the inputs' programs orders them its own way.
std::vector<std::string> comparableHeader(const std::string& file, const std::string& out) {
  std::vector<std::string> kept, programs;
  for (std::string line : headerLines(file)) {
    if (!line.starts_with("@PG")) {
      kept.push_back(line);
      continue;
    }
    if (line.find(" joined.") != std::string::npos) continue;
    const std::string sharded = "KESTROVA_SHARDED_BAM_OUTPUT";
    if (const std::size_t at = line.find(sharded); at != std::string::npos) line.replace(at, sharded.size(), out);
    programs.push_back(line);
  }
  std::sort(programs.begin(), programs.end());
  kept.insert(kept.end(), programs.begin(), programs.end());
  return kept;
}

Words inputsOf(const std::vector<std::string>& files) {
  Words words;
  for (const std::string& f : files) words.insert(words.end(), {"-i", f});
  return words;
}

}  // namespace

// ReadWriter's and Dedup's BAM parts of sim.bam and ReadWriter's CRAM parts
// of short.bam, each read by one ReadWriter run in another order than the
// genome's: the joined file holds the whole run's records and header, its
// own @PG line aside, and no part's description.
TEST(ReadWriterPartsRunTest, PartsReadTogetherJoinIntoTheWholeRunsOutput) {
  TempDir dir("bam_parts");
  const std::string score = make({"-t", "2", "-i", kDedupReads, "--algo", "LocusCollector", dir.file("score.gz")},
                                 dir.file("score.gz"));
  const struct {
    const char* what;
    Words driver;
    Words algo;
    std::string out;
    std::vector<std::string> shards;
    std::string ref;
  } cases[] = {
      {"ReadWriter", {"-t", "2", "-i", kDedupReads}, {"ReadWriter", "out.bam"}, "out.bam", kSimShards, ""},
      {"Dedup", {"-t", "2", "-i", kDedupReads}, {"Dedup", "--score_info", score, "--metrics", "metrics.txt", "out.bam"},
       "out.bam", kSimShards, ""},
      {"ReadWriter to CRAM",
       {"-t", "2", "-r", kShortRef, "-i", kShort},
       {"ReadWriter", "out.cram"},
       "out.cram",
       {"chr1", "chr2:1-20000", "chr2:20001-40000,chr3,chr4,NO_COOR"},
       kShortRef},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir.file(c.what);
    const Split s = split(folder, c.driver, c.algo, c.out, c.shards);
    for (const std::string& part : s.parts) EXPECT_EQ(partLines(part), 1u) << part;
    EXPECT_EQ(partLines(s.whole), 0u);
    const std::string joined = "joined." + c.out.substr(c.out.find('.') + 1);
    Words words = c.ref.empty() ? Words{"-t", "2"} : Words{"-t", "2", "-r", c.ref};
    mustRun(folder, with(with(words, inputsOf({s.parts[2], s.parts[0], s.parts[1]})), {"--algo", "ReadWriter", joined}));
    const std::string file = folder + "/" + joined;
    EXPECT_SAME_TEXT(records(file, c.ref), records(s.whole, c.ref));
    EXPECT_EQ(comparableHeader(file, c.out), comparableHeader(s.whole, c.out));
    EXPECT_EQ(partLines(file), 0u);
  }
}

// Every set of inputs that would lose or repeat reads is refused before
// anything is written, saying which inputs and what is wrong (each was read
// at exit 0 before).
TEST(ReadWriterPartsRunTest, JoinsThatLoseOrRepeatReadsAreRefusedAtStartUp) {
  TempDir dir("bam_parts");
  const Split s = split(dir.path(), {"-t", "2", "-i", kDedupReads}, {"ReadWriter", "out.bam"}, "out.bam", kSimShards);
  const std::string &p1 = s.parts[0], &p2 = s.parts[1], &p3 = s.parts[2];
  const auto part = [&](const std::string& name, const Words& words) {
    mustRun(dir.file(name), words);
    return dir.file(name) + "/out.bam";
  };
  const std::string overlapping = part("overlap", {"--shard", "chr1:1-35000", "-i", kDedupReads, "--algo", "ReadWriter", "out.bam"});
  const std::string chr1 = part("chr1", {"--shard", "chr1", "-i", kDedupReads, "--algo", "ReadWriter", "out.bam"});
  const std::string chr2 = part("chr2", {"--shard", "chr2", "-i", kDedupReads, "--algo", "ReadWriter", "out.bam"});
  const std::string other = part("other", {"--shard", "chr1:30001-60000", "-t", "2", "-i", kDedupReads, "--algo",
                                           "ReadWriter", "--read_flag_mask", "drop=SECONDARY", "out.bam"});
  // samtools cat keeps the first file's header alone.
  const std::string cat = dir.file("cat.bam");
  commandOutput("samtools cat -o '" + cat + "' '" + p1 + "' '" + p2 + "' '" + p3 + "' && samtools index '" + cat + "'");
  const Words join = {"--algo", "ReadWriter", "joined.bam"};
  const struct {
    const char* what;
    Words words;
    std::string refusal;
  } cases[] = {
      {"a part missing", with(inputsOf({p1, p3}), join),
       "driver: the inputs " + p1 + ", " + p3 + " hold parts of a split run, but not all of that run's: a run over "
       "parts needs every part, since reads reach across a shard's border, and no part covers that run's genome "
       "between chr1:30000, where " + p1 + " ends, and chr2:1, where " + p3 + " begins."},
      {"a part twice", with(inputsOf({p1, p2, p3, p2}), join), "driver: " + p2 + " is given twice"},
      {"shards that overlap", with(inputsOf({overlapping, p2, p3}), join),
       "driver: " + overlapping + " and " + p2 + " both cover chr1:30001 to chr1:35000: the shards of a run must not "
       "overlap"},
      {"every contig but not the unmapped reads", with(inputsOf({chr1, chr2}), join),
       "no part covers NO_COOR, the unmapped reads, which ReadWriter reads: give NO_COOR to one of the shards "
       "(--shard ...,NO_COOR)"},
      {"the unmapped reads' part missing", with(inputsOf({p1, p2, chr2}), join),
       "no part covers NO_COOR, the unmapped reads"},
      {"a part of another run", with(inputsOf({p1, other, p3}), join),
       "driver: " + other + " is a part of another run than " + p1 + ": its options are \"--read_flag_mask "
       "drop=SECONDARY OUT\" where " + p1 + "'s are \"OUT\""},
      {"a samtools cat join read by a whole run", with(inputsOf({cat}), join),
       "driver: the input " + cat + " holds a part of a split run, but not all of that run's: a run over parts "
       "needs every part, since reads reach across a shard's border, and no part covers the end of that run's "
       "genome: the last part, " + cat + ", ends at chr1:30000, the genome at NO_COOR. A file joined from parts by samtools cat holds the first part's description alone: join a "
       "run's parts by reading them all together, each once, as in kestrova -i part1.bam -i part2.bam ... --algo "
       "ReadWriter joined.bam"},
      // Reads that start in the part before reach into a shard: a run of the
      // shard over its own part alone would lose them.
      {"a --shard run over its own part alone", with({"--shard", "chr1:30001-60000", "-i", p2}, join),
       "driver: the input " + p2 + " holds a part of a split run, but not all of that run's"},
      {"the same by another algorithm", with(inputsOf({cat}), {"--algo", "LocusCollector", "joined.gz"}),
       "holds a part of a split run, but not all of that run's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir.file("join");
    const ToolResult r = runIn(folder, c.words);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\ndriver: "), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(folder)) << "something was written";
  }
}

// Every part of a run is what a run over them takes, however they come: read
// by a --shard run, joined by samtools merge (one file holding every part's
// description), the parts of an --interval run read by a run over every
// contig (their run read nothing else), and the parts of two runs over other
// read groups read together (a tumor's and a normal's).
TEST(ReadWriterPartsRunTest, RunsTakeEveryPartOfARun) {
  TempDir dir("bam_parts");
  const Split s = split(dir.path(), {"-t", "2", "-i", kDedupReads}, {"ReadWriter", "out.bam"}, "out.bam", kSimShards);
  const std::string merged = dir.file("merged.bam");
  commandOutput("samtools merge -c -p -o '" + merged + "' '" + s.parts[0] + "' '" + s.parts[1] + "' '" + s.parts[2] +
                "' && samtools index '" + merged + "'");
  const Words intervals = {"--interval", "chr1:1-19800,chr1:19881-40000,chr2:5001-9000"};
  const Split iv = split(dir.file("iv"), with({"-t", "2", "-i", kDedupReads}, intervals), {"ReadWriter", "out.bam"},
                         "out.bam", {"chr1:1-30000", "chr1:30001-60000,chr2"});
  // sim.bam's read groups each alone, as two samples' inputs.
  std::vector<std::string> byGroup;
  for (const char* rg : {"rg1", "rg2"}) {
    const std::string bam = dir.file(std::string(rg) + ".bam");
    commandOutput(std::string("samtools view -h -r ") + rg + " '" + kDedupReads + "' | grep -v -P '^@RG\\tID:(?!" + rg +
                  "\\t)' | samtools view -b -o '" + bam + "' - && samtools index '" + bam + "'");
    for (const char* shard : {"chr1", "chr2,NO_COOR"}) {
      const std::string folder = dir.file(std::string(rg) + "_" + shard);
      mustRun(folder, {"--shard", shard, "-i", bam, "--algo", "ReadWriter", "out.bam"});
      byGroup.push_back(folder + "/out.bam");
    }
  }
  const struct {
    const char* what;
    Words words;
    std::string expected;  // the records written
    bool sorted = false;   // compared in text order: reads at one place come from either input
  } cases[] = {
      {"a --shard run over every part",
       with(with({"--shard", "chr1:30001-60000"}, inputsOf(s.parts)), {"--algo", "ReadWriter", "out.bam"}),
       records(s.parts[1])},
      {"the parts joined by samtools merge", {"-i", merged, "--algo", "ReadWriter", "out.bam"}, records(s.whole)},
      {"an --interval run's parts", with(inputsOf(iv.parts), {"--algo", "ReadWriter", "out.bam"}), records(iv.whole)},
      {"two runs' parts over other read groups",
       with(with({"--shard", "chr1:1-30000"}, inputsOf(byGroup)), {"--algo", "ReadWriter", "out.bam"}),
       commandOutput("samtools view '" + kDedupReads + "' chr1:1-30000 | awk '$4 <= 30000' | sort"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir.file("run");
    fs::remove_all(folder);
    mustRun(folder, c.words);
    const std::string got = c.sorted ? commandOutput("samtools view '" + folder + "/out.bam' | sort")
                                     : records(folder + "/out.bam");
    EXPECT_SAME_TEXT(got, c.expected);
    // A scatter run's output is a part of its own run, with one description.
    EXPECT_EQ(partLines(folder + "/out.bam"), c.words[0] == "--shard" ? 1u : 0u);
  }
}

// The haplotype BAM of a --shard run is a part with its description; the one
// a whole run writes over parts carries none of theirs.
TEST(ReadWriterPartsRunTest, TheHaplotypeBamIsAPartOnlyOfASplitRun) {
  TempDir dir("bam_parts");
  const Split s = split(dir.path(), {"-t", "2", "-r", genotyper("ref.fa"), "-i", genotyper("S1.bam")},
                        {"ReadWriter", "out.bam"}, "out.bam", {"g1", "g2,NO_COOR"});
  const Words haplotyper = {"--algo", "Haplotyper", "--bam_output", "hap.bam", "out.vcf.gz"};
  mustRun(dir.file("whole_hap"), with(with({"-t", "2", "-r", genotyper("ref.fa")}, inputsOf(s.parts)), haplotyper));
  EXPECT_GT(records(dir.file("whole_hap/hap.bam")).size(), 0u);
  EXPECT_EQ(partLines(dir.file("whole_hap/hap.bam")), 0u);
  mustRun(dir.file("part_hap"), with({"--shard", "g1", "-t", "2", "-r", genotyper("ref.fa"), "-i", genotyper("S1.bam")},
                                     haplotyper));
  const std::vector<std::string> lines = headerLines(dir.file("part_hap/hap.bam"));
  ASSERT_EQ(partLines(dir.file("part_hap/hap.bam")), 1u);
  const auto line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("@CO\tKestrovaPart="); });
  EXPECT_NE(line->find(";algo=Haplotyper;"), std::string::npos) << *line;
  EXPECT_NE(line->find("@g1:1~g1:6000"), std::string::npos) << *line;
}
