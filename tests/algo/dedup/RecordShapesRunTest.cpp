// RecordShapesRunTest.cpp: LocusCollector and Dedup (marking, --rmdup, and
// every pair judged through the score file) over the record-shapes sets:
// reads spelled otherwise are marked as the plain ones, a deletion at a
// read's end moving none of its 5' ends; reads stored without bases are
// marked and counted as reads whose qualities all lie below 15; the records
// of unusual shapes count as themselves; every record is written as it came.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/RecordShapes.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

using Fields = std::vector<std::string>;

Fields split(const std::string& line, char at = '\t') {
  Fields f;
  std::size_t from = 0;
  for (std::size_t tab; (tab = line.find(at, from)) != std::string::npos; from = tab + 1)
    f.push_back(line.substr(from, tab - from));
  f.push_back(line.substr(from));
  return f;
}

// The records of a BAM or CRAM by name and place in their template (first or
// second, secondary, supplementary): one each in every set.
std::map<std::string, Fields> records(const std::string& path) {
  std::map<std::string, Fields> out;
  for (const std::string& line :
       splitLines(commandOutput("samtools view -T '" + shapes::ref() + "' '" + path + "'"))) {
    Fields f = split(line);
    out[f[0] + "/" + std::to_string(std::stoi(f[1]) & 0x9c0)] = std::move(f);
  }
  return out;
}

bool marked(const Fields& f) { return std::stoi(f[1]) & 0x400; }

// A record but for the duplicate flag; the fields of an ultra-long read by
// their length only.
std::string asWritten(Fields f) {
  f[1] = std::to_string(std::stoi(f[1]) & ~0x400);
  std::string s;
  for (const std::string& field : f) s += (field.size() > 300 ? "<" + std::to_string(field.size()) + ">" : field) + "\t";
  return s;
}

// The keys of the marked records, one a line.
std::string marks(const std::map<std::string, Fields>& out) {
  std::string text;
  for (const auto& [key, f] : out)
    if (marked(f)) text += key + "\n";
  return text;
}

// What differs between the records of `in` and those of `out` but for the
// duplicate flag: every record of `in` is in `out` unless `dropped` holds
// it, and none other.
std::string differences(const std::map<std::string, Fields>& in, const std::map<std::string, Fields>& out,
                        const std::set<std::string>& dropped = {}) {
  std::string text;
  for (const auto& [key, f] : in) {
    auto found = out.find(key);
    if (dropped.count(key)) {
      if (found != out.end()) text += "kept " + key + "\n";
    } else if (found == out.end()) {
      text += "lost " + key + "\n";
    } else if (asWritten(found->second) != asWritten(f)) {
      text += "in  " + asWritten(f) + "\nout " + asWritten(found->second) + "\n";
    }
  }
  for (const auto& [key, f] : out)
    if (!in.count(key)) text += "new " + key + "\n";
  return text;
}

// The score records of a score file (LocusCollector's output), one a line:
// the CHROM and POS they are filed at, and the INFO items. `ends` keeps only
// the described read's name and end bit, 5' position and score, in the
// order of the names (a mate's start, where a record is filed, moves with a
// leading deletion).
std::string scoreRecords(const std::string& path, bool ends = false) {
  std::set<std::string> byName;
  std::string text;
  for (const std::string& line : splitLines(commandOutput("bgzip -dc '" + path + "'"))) {
    if (line.empty() || line[0] == '#') continue;
    const Fields f = split(line);
    const Fields info = split(f[7], ';');
    if (ends) byName.insert(info[5] + "/" + std::to_string(std::stoi(info[3]) & 0xc0) + " " + info[0] + " " + info[2]);
    else text += f[0] + ":" + f[1] + " " + f[7] + "\n";
  }
  for (const std::string& line : byName) text += line + "\n";
  return text;
}

// A metrics file but for its command line.
std::string metrics(const std::string& path) {
  std::string text;
  for (const std::string& line : splitLines(readFile(path)))
    if (line.rfind("#", 0) != 0) text += line + "\n";
  return text;
}

// The metrics row of a library, split at tabs.
Fields metricsRow(const std::string& text, const std::string& library) {
  for (const std::string& line : splitLines(text))
    if (line.rfind(library + "\t", 0) == 0) return split(line);
  return {};
}

// baseless.bam with bases in every record stored without: N of quality 2, as
// many as the CIGAR's query length. Such reads score 0 too, and are marked
// as any other.
const char* kFillBases = R"(
import pysam, sys
src = pysam.AlignmentFile(sys.argv[1])
out = pysam.AlignmentFile(sys.argv[2], "wb", template=src)
for r in src:
    if r.query_sequence is None and not r.is_unmapped:
        n = r.infer_query_length()
        r.query_sequence = "N" * n
        r.query_qualities = pysam.qualitystring_to_array("#" * n)
    out.write(r)
out.close()
pysam.index(sys.argv[2])
)";

// What the runs of one input give.
struct SetRun {
  ToolResult collect, dedup;
  std::map<std::string, Fields> in, marked, removed, throughScores;
  std::string metrics, metricsThroughScores, scores, fixmateScores;
};

// Per input: LocusCollector with the defaults, with every pair at least one
// base apart filed (pair_start_dist_thr 1) and in fixmate mode; then Dedup
// marking, removing (--rmdup), and marking with every pair judged through
// its score records.
SetRun runSet(const TempDir& dir, const std::string& name, const std::string& input) {
  SetRun r;
  const std::string score = dir.file(name + ".score.gz"), all = dir.file(name + ".all.gz");
  const std::string fixmate = dir.file(name + ".fixmate.gz");
  const std::vector<std::string> common = {"--temp_dir", dir.path(), "-t", "2", "-r", shapes::ref(), "-i", input};
  std::vector<std::string> args = common;
  args.insert(args.end(), {"--algo", "LocusCollector", score, "--algo", "LocusCollector", "--pair_start_dist_thr", "1",
                           all, "--algo", "LocusCollector", "--fun", "fixmate", fixmate});
  r.collect = runTool(KESTROVA_BINARY, args);
  if (r.collect.status != 0) return r;
  const std::string out = dir.file(name + ".dedup.bam"), rm = dir.file(name + ".rmdup.bam");
  const std::string through = dir.file(name + ".all.bam");
  args = common;
  args.insert(args.end(), {"--algo", "Dedup", "--score_info", score, "--metrics", dir.file(name + ".metrics"), out,
                           "--algo", "Dedup", "--rmdup", "--score_info", score, rm, "--algo", "Dedup",
                           "--pair_start_dist_thr", "1", "--score_info", all, "--metrics",
                           dir.file(name + ".all.metrics"), through});
  r.dedup = runTool(KESTROVA_BINARY, args);
  if (r.dedup.status != 0) return r;
  r.in = records(input);
  r.marked = records(out);
  r.removed = records(rm);
  r.throughScores = records(through);
  r.metrics = metrics(dir.file(name + ".metrics"));
  r.metricsThroughScores = metrics(dir.file(name + ".all.metrics"));
  r.scores = scoreRecords(all, true);
  r.fixmateScores = scoreRecords(fixmate);
  return r;
}

struct Runs {
  std::map<std::string, SetRun> sets;
  Runs() {
    TempDir dir("dedup_shapes");
    for (const std::string& set : shapes::validSets()) sets[set] = runSet(dir, set, shapes::bam(set));
    sets["respelled.cram"] = runSet(dir, "respelled_cram", shapes::cram("respelled"));
    const std::string filled = dir.file("filled.bam");
    commandOutput(std::string(KESTROVA_PYTHON) + " -c '" + kFillBases + "' '" + shapes::bam("baseless") + "' '" +
                  filled + "'");
    sets["filled"] = runSet(dir, "filled", filled);
  }
};

const SetRun& run(const std::string& set) {
  static const Runs runs;
  const SetRun& r = runs.sets.at(set);
  EXPECT_EQ(r.collect.status, 0) << set << ": " << r.collect.err;
  EXPECT_EQ(r.dedup.status, 0) << set << ": " << r.dedup.err;
  return r;
}

// The keys of the marked records.
std::set<std::string> markedKeys(const SetRun& r) {
  std::set<std::string> keys;
  for (const auto& [key, f] : r.marked)
    if (marked(f)) keys.insert(key);
  return keys;
}

// Every record written as it came, flagged or removed as marked.
void expectWrittenAsTheyCame(const SetRun& r) {
  EXPECT_SAME_TEXT(differences(r.in, r.marked), "");
  EXPECT_SAME_TEXT(differences(r.in, r.removed, markedKeys(r)), "");
  EXPECT_SAME_TEXT(differences(r.in, r.throughScores), "");
}

}  // namespace

// The same reads are marked, through the reads of a window and through the
// score records, and counted alike, from BAM and from CRAM; the score
// records give each read the 5' end it has in plain.bam. A deletion at a
// read's end places no base, so it moves none of its 5' ends: 5D100M at 995
// ends where 100M at 1000 does. Before, the pairs N667d and N815d were kept
// (a leading 5D or a trailing 4D moved an end of theirs), and the score
// records of reads so spelled gave other 5' ends.
TEST(DedupShapesRunTest, ReadsSpelledOtherwiseAreMarkedAsPlainOnes) {
  const SetRun& plain = run("plain");
  ASSERT_GT(markedKeys(plain).size(), 100u);
  EXPECT_SAME_TEXT(marks(plain.throughScores), marks(plain.marked));
  EXPECT_SAME_TEXT(plain.metricsThroughScores, plain.metrics);
  for (const char* set : {"respelled", "respelled.cram"}) {
    SCOPED_TRACE(set);
    const SetRun& respelled = run(set);
    EXPECT_SAME_TEXT(marks(respelled.marked), marks(plain.marked));
    EXPECT_SAME_TEXT(marks(respelled.throughScores), marks(plain.throughScores));
    EXPECT_SAME_TEXT(respelled.metrics, plain.metrics);
    EXPECT_SAME_TEXT(respelled.metricsThroughScores, plain.metricsThroughScores);
    EXPECT_SAME_TEXT(respelled.scores, plain.scores);
  }
  const SetRun& respelled = run("respelled");
  expectWrittenAsTheyCame(respelled);
  // Marked records spelled with a deletion at an end are among them.
  int edgeDeletions = 0;
  for (const auto& [key, f] : respelled.marked) {
    const std::string& cigar = f[5];
    edgeDeletions += marked(f) && (cigar.find_first_not_of("0123456789") == cigar.find('D') || cigar.back() == 'D');
  }
  EXPECT_GE(edgeDeletions, 2);
}

// Reads stored without bases are marked and counted as the same reads with
// bases all of quality 2 (score 0) are, through the score file too, and are
// written as they came, SEQ and QUAL "*". The records of unusual shapes
// count as themselves: a single read at the 5' end and strand of a kept pair
// of its library is a duplicate, and one_base0 (N69's), one_base2 (N587's)
// and cg_mismatch (100S50N at chrA:9351, its unclipped start 9250 that of
// huge_tlen) are such reads; the pair of TLEN 2^31-1 and the read whose mate
// is placed past chrB's end change no other read's mark, and no score record
// is filed at that mate's place. Before, cg_mismatch was read and written
// as 100M and kept, and fixmate mode filed mate_past_end's record at
// chrB:6501, past the contig's end.
TEST(DedupShapesRunTest, RecordsWithoutBasesOrOfUnusualShapesCountAsTheRulesSay) {
  const SetRun& plain = run("plain");
  const SetRun& baseless = run("baseless");
  const SetRun& filled = run("filled");
  EXPECT_SAME_TEXT(marks(baseless.marked), marks(filled.marked));
  EXPECT_SAME_TEXT(marks(baseless.throughScores), marks(filled.throughScores));
  EXPECT_SAME_TEXT(baseless.metrics, filled.metrics);
  EXPECT_SAME_TEXT(baseless.metricsThroughScores, filled.metricsThroughScores);
  EXPECT_SAME_TEXT(baseless.scores, filled.scores);
  int withoutBases = 0;
  for (const auto& [key, f] : baseless.marked) withoutBases += marked(f) && f[9] == "*";
  EXPECT_GT(withoutBases, 20);
  EXPECT_EQ(baseless.dedup.err.find("without bases"), std::string::npos) << baseless.dedup.err;
  expectWrittenAsTheyCame(baseless);

  const SetRun& counted = run("counted");
  std::set<std::string> expected = markedKeys(plain);
  expected.insert({"cg_mismatch/0", "one_base0/0", "one_base2/0"});
  std::string want;
  for (const std::string& key : expected) want += key + "\n";
  EXPECT_SAME_TEXT(marks(counted.marked), want);
  EXPECT_SAME_TEXT(marks(counted.throughScores), want);
  // libN gains 16 unpaired reads (4 one_base, ins_del, del_ins, dna_skip, 3
  // edge_ins, cg_mismatch, 3 clip_start, 2 past_end), 3 of them duplicates,
  // and 3 paired reads: half of them a pair examined.
  const Fields n = metricsRow(counted.metrics, "libN"), was = metricsRow(plain.metrics, "libN");
  ASSERT_GE(n.size(), 7u) << counted.metrics;
  ASSERT_GE(was.size(), 7u) << plain.metrics;
  EXPECT_EQ(std::stoi(n[1]), std::stoi(was[1]) + 16);
  EXPECT_EQ(std::stoi(n[2]), (2 * std::stoi(was[2]) + 3) / 2);
  for (int column : {3, 4, 6}) EXPECT_EQ(n[column], was[column]) << column;
  EXPECT_EQ(std::stoi(n[5]), std::stoi(was[5]) + 3);
  EXPECT_EQ(metricsRow(counted.metrics, "libT"), metricsRow(plain.metrics, "libT"));
  EXPECT_SAME_TEXT(counted.fixmateScores, plain.fixmateScores);
  expectWrittenAsTheyCame(counted);
}

// A read of one segment (0x1 clear) is a single read whatever pair bits or
// mate fields it keeps: the reads marked in unpaired_stale.bam are those
// Picard's MarkDuplicates marks, which reads a mate bit only of a paired
// read; through the score records too, and every record is written as it
// came. Before, 22 of Picard's 438 marks differed there, and 40 in
// unpaired.bam: an unpaired read that names a mate contig counted as a read
// with a mapped mate, never marked, and one that kept 0x8 did not.
TEST(DedupShapesRunTest, ReadsOfOneSegmentAreMarkedAsPicardMarksThem) {
  TempDir dir("dedup_unpaired");
  const std::string input = shapes::bam("unpaired_stale");
  const SetRun r = runSet(dir, "unpaired_stale", input);
  ASSERT_EQ(r.collect.status, 0) << r.collect.err;
  ASSERT_EQ(r.dedup.status, 0) << r.dedup.err;
  const std::string picard = dir.file("picard.bam");
  const CommandResult p = runCommand("PicardCommandLine MarkDuplicates I='" + input + "' O='" + picard + "' M='" +
                                     dir.file("picard.txt") + "' VALIDATION_STRINGENCY=SILENT QUIET=true 2>&1");
  ASSERT_EQ(p.status, 0) << p.out;
  EXPECT_SAME_TEXT(marks(r.marked), marks(records(picard)));
  EXPECT_GT(markedKeys(r).size(), 400u);
  EXPECT_SAME_TEXT(marks(r.throughScores), marks(r.marked));
  expectWrittenAsTheyCame(r);
}
