// RecordShapesRunTest.cpp: QualCal over the record-shapes sets with their
// known sites, and plain.bam's table applied on input (-q, and keep_oq) as
// ReadWriter writes the reads: reads spelled otherwise are counted and
// recalibrated as the plain ones; reads stored without bases give nothing
// and are written as they came; the records of unusual shapes count as the
// rules say.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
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

std::string tag(const Fields& f, const std::string& name) {
  for (std::size_t i = 11; i < f.size(); ++i)
    if (f[i].rfind(name + ":", 0) == 0) return f[i];
  return "";
}

// A record's fields from QNAME to SEQ, and its tags but BI, BD and OQ.
std::string kept(const Fields& f) {
  std::string s;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (i == 10) continue;
    if (i > 10 && (f[i].rfind("BI:", 0) == 0 || f[i].rfind("BD:", 0) == 0 || f[i].rfind("OQ:", 0) == 0)) continue;
    s += f[i] + "\t";
  }
  return s;
}

// What a table applied on input changed wrongly: every record keeps its
// fields from QNAME to SEQ and its other tags ("=" bases stay "="); one
// without bases or qualities is written whole as it came; with `oq`, the old
// qualities are in OQ.
std::string wrongChanges(const std::map<std::string, Fields>& in, const std::map<std::string, Fields>& out,
                         bool oq) {
  std::string text;
  for (const auto& [key, f] : in) {
    auto found = out.find(key);
    if (found == out.end()) {
      text += "lost " + key + "\n";
      continue;
    }
    const Fields& o = found->second;
    const bool asStored = f[9] == "*" || f[10] == "*";
    if (asStored ? o != f : kept(o) != kept(f)) text += "in  " + kept(f) + "\nout " + kept(o) + "\n";
    else if (oq && !asStored && tag(o, "OQ") != "OQ:Z:" + f[10]) text += "OQ of " + key + ": " + tag(o, "OQ") + "\n";
  }
  if (in.size() != out.size()) text += "records " + std::to_string(in.size()) + ", " + std::to_string(out.size()) + "\n";
  return text;
}

// The new qualities of the records that `plain` holds: key, QUAL, BI, BD.
std::string newQualities(const std::map<std::string, Fields>& out, const std::map<std::string, Fields>& plain) {
  std::string text;
  for (const auto& [key, f] : out)
    if (plain.count(key)) text += key + " " + f[10] + " " + tag(f, "BI") + " " + tag(f, "BD") + "\n";
  return text;
}

// A recalibration table's RecalTable0 row of a read group and event:
// observations and errors.
std::pair<long, double> overall(const std::string& table, const std::string& group, const std::string& event) {
  bool in = false;
  for (const std::string& line : splitLines(table)) {
    if (line.find(":RecalTable0:") != std::string::npos) in = true;
    else if (line.empty()) in = false;
    else if (in && line.rfind(group + "\t" + event + "\t", 0) == 0) {
      const Fields f = tabFields(line);
      return {std::stol(f[4]), std::stod(f[5])};
    }
  }
  return {-1, 0};
}

struct SetRun {
  ToolResult calibrate, applied, keptOq;
  std::string table, after, keptOqAfter, fixmateScores;
  std::map<std::string, Fields> in, out, keptOqOut;
};

// Per set: QualCal; then plain.bam's table applied on input (-q) while
// ReadWriter writes the reads and QualCal tables them again. On chrL lie only
// the ultra-long reads of baseless.bam, one with bases, longer than the cycle
// covariate reaches: its runs leave chrL out. Respelled and counted are also
// read with keep_oq: their ReadWriter and QualCal, and the counted one's
// LocusCollector in fixmate mode (no record filed at a mate placed past its
// contig's end).
struct Runs {
  std::map<std::string, SetRun> sets;
  Runs() {
    TempDir dir("qcal_shapes");
    const std::string known = shapes::file("known.vcf.gz");
    auto common = [&](const std::string& set) {
      std::vector<std::string> args{"--temp_dir", dir.path(), "-t", "2", "-r", shapes::ref(), "-i", shapes::bam(set)};
      if (set == "baseless") args.insert(args.end(), {"--interval", "chrA,chrB"});
      return args;
    };
    for (const std::string& set : shapes::validSets()) {
      SetRun& r = sets[set];
      std::vector<std::string> args = common(set);
      args.insert(args.end(), {"--algo", "QualCal", "-k", known, dir.file(set + ".table")});
      r.calibrate = runTool(KESTROVA_BINARY, args);
      r.table = readFile(dir.file(set + ".table"));
    }
    const std::string plainTable = dir.file("plain.table");
    for (const std::string& set : shapes::validSets()) {
      SetRun& r = sets[set];
      r.in = shapes::recordsByName(shapes::bam(set));
      std::vector<std::string> args = common(set);
      args.insert(args.end(), {"-q", plainTable, "--algo", "ReadWriter", dir.file(set + ".q.bam"), "--algo", "QualCal",
                               "-k", known, dir.file(set + ".after")});
      r.applied = runTool(KESTROVA_BINARY, args);
      if (r.applied.status == 0) r.out = shapes::recordsByName(dir.file(set + ".q.bam"));
      r.after = readFile(dir.file(set + ".after"));
      if (set != "respelled" && set != "counted") continue;
      args = common(set);
      args.insert(args.end(), {"--read_filter", "QualCalFilter,keep_oq=true,table=" + plainTable, "--algo",
                               "ReadWriter", dir.file(set + ".oq.bam"), "--algo", "QualCal", "-k", known,
                               dir.file(set + ".oq.after"), "--algo", "LocusCollector", "--fun", "fixmate",
                               dir.file(set + ".fixmate.gz")});
      r.keptOq = runTool(KESTROVA_BINARY, args);
      if (r.keptOq.status != 0) continue;
      r.keptOqOut = shapes::recordsByName(dir.file(set + ".oq.bam"));
      r.keptOqAfter = readFile(dir.file(set + ".oq.after"));
      r.fixmateScores = commandOutput("bgzip -dc '" + dir.file(set + ".fixmate.gz") + "' | grep -v '^#' || true");
    }
  }
};

const SetRun& run(const std::string& set) {
  static const Runs runs;
  const SetRun& r = runs.sets.at(set);
  EXPECT_EQ(r.calibrate.status, 0) << set << ": " << r.calibrate.err;
  EXPECT_EQ(r.applied.status, 0) << set << ": " << r.applied.err;
  return r;
}

}  // namespace

// The same table from reads of every spelling, and the same new qualities:
// "=" bases are read as the reference's, =/X runs and adjacent elements as
// one match, a deletion at a read's end as no deletion after its last base.
// keep_oq makes each read over its record again: its "=" bases are still
// read as the reference's. Before, the tables differed, and so did the new
// qualities of 371 reads.
TEST(QualCalShapesRunTest, ReadsSpelledOtherwiseAreCountedAndRecalibratedAsPlainOnes) {
  const SetRun& plain = run("plain");
  const SetRun& respelled = run("respelled");
  ASSERT_GT(overall(plain.table, "N", "M").first, 300000);
  EXPECT_SAME_TEXT(respelled.table, plain.table);
  EXPECT_SAME_TEXT(respelled.after, plain.after);
  EXPECT_SAME_TEXT(newQualities(respelled.out, plain.out), newQualities(plain.out, plain.out));
  EXPECT_SAME_TEXT(wrongChanges(respelled.in, respelled.out, false), "");
  int equalBases = 0;
  for (const auto& [key, f] : respelled.out) equalBases += f[9].find('=') != std::string::npos;
  EXPECT_GT(equalBases, 50);

  ASSERT_EQ(respelled.keptOq.status, 0) << respelled.keptOq.err;
  EXPECT_SAME_TEXT(respelled.keptOqAfter, plain.after);
  EXPECT_SAME_TEXT(newQualities(respelled.keptOqOut, plain.out), newQualities(plain.out, plain.out));
  EXPECT_SAME_TEXT(wrongChanges(respelled.in, respelled.keptOqOut, true), "");
}

// Reads stored without bases give no evidence: the tables are plain.bam's,
// and the run says how many it left out. Under a table applied on input they
// keep SEQ and QUAL "*" and get no BI or BD field. Before, the run said
// nothing, and every one of them was written with "BI:Z:" and "BD:Z:".
TEST(QualCalShapesRunTest, ReadsWithoutBasesGiveNothingAndAreWrittenAsTheyCame) {
  const SetRun& plain = run("plain");
  const SetRun& baseless = run("baseless");
  EXPECT_SAME_TEXT(baseless.table, plain.table);
  EXPECT_SAME_TEXT(baseless.after, plain.after);
  int withoutBases = 0;
  for (const auto& [key, f] : baseless.in) withoutBases += f[9] == "*" && !(std::stoi(f[1]) & 4) && f[2] != "chrL";
  ASSERT_GT(withoutBases, 1000);
  for (const ToolResult* r : {&baseless.calibrate, &baseless.applied})
    EXPECT_NE(r->err.find(":" + std::to_string(withoutBases) + shapes::kLeftOut), std::string::npos) << r->err;
  std::map<std::string, Fields> in = baseless.in;
  for (auto it = in.begin(); it != in.end();) it = it->second[2] == "chrL" ? in.erase(it) : std::next(it);
  EXPECT_SAME_TEXT(wrongChanges(in, baseless.out, false), "");
  EXPECT_SAME_TEXT(newQualities(baseless.out, plain.out), newQualities(plain.out, plain.out));
}

// Of the 19 records counted.bam adds to normal's reads, those QualCal counts
// as the rules say add 999 observed bases: 4 one_base of 1, ins_del, del_ins,
// 3I97M, 96M4I and mate_past_end of 100, 5S2I93M of 95, the huge_tlen pair of
// 200, clip_start of 80, 70 and 50; not dna_skip (an N element), nor
// cg_mismatch (100S50N: no aligned base), nor the two running past chrB's end
// (no reference there to compare their bases with). ins_del and
// del_ins add one insertion and one deletion error each. Every record keeps
// its fields under the table applied on input, and with keep_oq the read
// whose mate lies past chrB's end keeps its mark: no score record is filed
// there. Before, cg_mismatch was read and written as 100M and counted (1,099
// bases), and the record was filed at chrB:6501.
TEST(QualCalShapesRunTest, RecordsOfUnusualShapesCountAsTheRulesSay) {
  const SetRun& plain = run("plain");
  const SetRun& counted = run("counted");
  const auto m = overall(counted.table, "N", "M"), i = overall(counted.table, "N", "I"),
             d = overall(counted.table, "N", "D");
  const auto pm = overall(plain.table, "N", "M"), pi = overall(plain.table, "N", "I"),
             pd = overall(plain.table, "N", "D");
  EXPECT_EQ(m.first, pm.first + 999);
  EXPECT_EQ(i.first, pi.first + 999);
  EXPECT_EQ(d.first, pd.first + 999);
  EXPECT_NEAR(m.second, pm.second, 0.005);
  EXPECT_NEAR(i.second, pi.second + 2, 0.005);
  EXPECT_NEAR(d.second, pd.second + 2, 0.005);
  for (const char* event : {"M", "I", "D"}) EXPECT_EQ(overall(counted.table, "T", event), overall(plain.table, "T", event));
  EXPECT_SAME_TEXT(wrongChanges(counted.in, counted.out, false), "");
  EXPECT_SAME_TEXT(newQualities(counted.out, plain.out), newQualities(plain.out, plain.out));
  ASSERT_EQ(counted.keptOq.status, 0) << counted.keptOq.err;
  EXPECT_SAME_TEXT(wrongChanges(counted.in, counted.keptOqOut, true), "");
  EXPECT_SAME_TEXT(counted.fixmateScores, "");
}
