// RecordShapesRunTest.cpp: Realigner runs over the record-shapes sets, with
// and without the known sites: reads spelled otherwise are realigned as the
// plain ones are, reads stored without bases feed no realignment, and every
// read not moved is written as it came but for the mate fields the mate
// fixer fills (PNEXT, TLEN, MC and MQ of each pair it sees whole).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/RunTool.h"
#include "testutil/RecordShapes.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

using Fields = std::vector<std::string>;

bool moved(const Fields& f) {
  for (std::size_t i = 11; i < f.size(); ++i)
    if (f[i].rfind("OC:Z:", 0) == 0) return true;
  return false;
}

// What the mate fixer leaves of a record: every field but PNEXT, TLEN, MC
// and MQ. Long records (the ultra-long reads) shown by their length only.
std::string asWritten(const Fields& f) {
  std::string s;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (i == 7 || i == 8 || f[i].rfind("MC:Z:", 0) == 0 || f[i].rfind("MQ:i:", 0) == 0) continue;
    s += (f[i].size() > 300 ? "<" + std::to_string(f[i].size()) + " characters>" : f[i]) + "\t";
  }
  return s;
}

// The moved reads of an output, one line each: key, POS, CIGAR, MAPQ, SEQ.
std::string movedReads(const std::map<std::string, Fields>& out) {
  std::string text;
  for (const auto& [key, f] : out)
    if (moved(f)) text += key + " " + f[3] + " " + f[5] + " " + f[4] + " " + f[9] + "\n";
  return text;
}

// Every record of `in` once in `out`; those not moved as they came. The
// differing ones, as text.
std::string notMovedAsTheyCame(const std::map<std::string, Fields>& in, const std::map<std::string, Fields>& out) {
  std::string differing;
  for (const auto& [key, f] : in) {
    auto found = out.find(key);
    if (found == out.end()) differing += "lost " + key + "\n";
    else if (!moved(found->second) && asWritten(found->second) != asWritten(f))
      differing += "in  " + asWritten(f) + "\nout " + asWritten(found->second) + "\n";
  }
  if (out.size() != in.size()) differing += "records in " + std::to_string(in.size()) + ", out " +
                                            std::to_string(out.size()) + "\n";
  return differing;
}

struct SetRun {
  ToolResult result;
  std::map<std::string, Fields> in, plain, known;  // the input; outputs without and with known sites
};

// One run per set: the Realigner without and with the known sites; and
// "adjacent": plain.bam's lane of the 4-base deletion with every read that
// carries it spelled with adjacent match elements (1M86M4D13M), and every
// base equal to the reference's stored as "=" (samtools calmd -e).
struct Runs {
  std::map<std::string, SetRun> sets;
  Runs() {
    TempDir dir("realign_shapes");
    const std::string adjacent = dir.file("adjacent_in.bam");
    commandOutput("samtools view -h " + shapes::bam("plain") + " chrA:11001-12000 | awk 'BEGIN { OFS = \"\\t\" } " +
                  R"(!/^@/ && $6 ~ /^[0-9]+M4D[0-9]+M$/ { m = $6 + 0; $6 = "1M" (m - 1) substr($6, length(m) + 1) } )" +
                  "{ print }' | samtools calmd -e -b - " + shapes::ref() + " 2>/dev/null > " + adjacent +
                  " && samtools index " + adjacent);
    std::vector<std::pair<std::string, std::string>> inputs{{"adjacent", adjacent}};
    for (const std::string& set : shapes::validSets()) inputs.emplace_back(set, shapes::bam(set));
    for (const auto& [set, input] : inputs) {
      SetRun& r = sets[set];
      const std::string out = dir.file(set + ".bam"), known = dir.file(set + ".known.bam");
      r.result = runTool(KESTROVA_BINARY, {"--temp_dir", dir.path(), "-t", "2", "-r", shapes::ref(), "-i", input,
                                           "--algo", "Realigner", out, "--algo", "Realigner", "-k",
                                           shapes::file("known.vcf.gz"), known});
      if (r.result.status != 0) continue;
      r.in = shapes::recordsByName(input);
      r.plain = shapes::recordsByName(out);
      r.known = shapes::recordsByName(known);
    }
  }
};

const SetRun& run(const std::string& set) {
  static const Runs runs;
  const SetRun& r = runs.sets.at(set);
  EXPECT_EQ(r.result.status, 0) << set << ": " << r.result.err;
  return r;
}

}  // namespace

// Before, the Realigner moved 54 reads of respelled.bam spelled with =/X runs
// or adjacent match elements onto their own alignment, as plain.bam's are
// spelled, and a read it moved kept its "=" bases, now relative to nothing.
// The 4-base deletion near chrA:11400 moves the same reads onto the same
// alignments whatever the spelling of the reads that carry it.
TEST(RealignerShapesRunTest, ReadsSpelledOtherwiseAreRealignedAsPlainOnes) {
  const SetRun& plain = run("plain");
  const SetRun& respelled = run("respelled");
  for (bool withKnown : {false, true}) {
    SCOPED_TRACE(withKnown ? "known sites" : "no known sites");
    const auto& expected = withKnown ? plain.known : plain.plain;
    const auto& got = withKnown ? respelled.known : respelled.plain;
    const std::string moves = movedReads(expected);
    EXPECT_SAME_TEXT(movedReads(got), moves);
    int inLane = 0;
    for (const auto& [key, f] : expected) inLane += moved(f) && f[2] == "chrA" && std::stoi(f[3]) > 11000 &&
                                                    std::stoi(f[3]) <= 12000;
    EXPECT_GE(inLane, 7);
    // A moved read's OC is its CIGAR as stored.
    for (const auto& [key, f] : got) {
      if (!moved(f)) continue;
      SCOPED_TRACE(key);
      bool found = false;
      for (std::size_t i = 11; i < f.size(); ++i) found |= f[i] == "OC:Z:" + respelled.in.at(key)[5];
      EXPECT_TRUE(found) << asWritten(f);
    }
    EXPECT_SAME_TEXT(notMovedAsTheyCame(respelled.in, got), "");
  }
}

// Before, no read was moved across the deletion when every read that carries
// it spelled its match with two adjacent M elements: they were not taken
// as reads of one indel between two matches. The reads moved get the bases
// their "=" stood for; the others keep their "=".
TEST(RealignerShapesRunTest, ADeletionCarriedByAdjacentMatchElementsMovesTheReadsThatMissIt) {
  const SetRun& plain = run("plain");
  const SetRun& adjacent = run("adjacent");
  int respelled = 0;
  for (const auto& [key, f] : adjacent.in)
    respelled += f[5].rfind("1M", 0) == 0 && f[5].find("M4D") != std::string::npos && f[9].find('=') == 0;
  ASSERT_GT(respelled, 20);
  for (bool withKnown : {false, true}) {
    SCOPED_TRACE(withKnown ? "known sites" : "no known sites");
    const std::string moves = movedReads(withKnown ? plain.known : plain.plain);
    ASSERT_FALSE(moves.empty());
    EXPECT_SAME_TEXT(movedReads(withKnown ? adjacent.known : adjacent.plain), moves);
    EXPECT_SAME_TEXT(notMovedAsTheyCame(adjacent.in, withKnown ? adjacent.known : adjacent.plain), "");
  }
}

// Reads stored without bases feed no target, consensus or realignment and are
// written as they came (their secondary and supplementary records with CIGARs
// that are not their reads', the ultra-long ones of chrL too); the run says
// how many reads it left out of its evidence. Before, it said nothing.
TEST(RealignerShapesRunTest, ReadsWithoutBasesAreWrittenAsTheyCame) {
  const SetRun& plain = run("plain");
  const SetRun& baseless = run("baseless");
  int withoutBases = 0;
  for (const auto& [key, f] : baseless.in) withoutBases += f[9] == "*" && !(std::stoi(f[1]) & 4);
  ASSERT_GT(withoutBases, 1000);
  EXPECT_NE(baseless.result.err.find(":" + std::to_string(withoutBases) + shapes::kLeftOut), std::string::npos)
      << baseless.result.err;
  EXPECT_SAME_TEXT(movedReads(baseless.plain), movedReads(plain.plain));
  EXPECT_SAME_TEXT(movedReads(baseless.known), movedReads(plain.known));
  EXPECT_SAME_TEXT(notMovedAsTheyCame(baseless.in, baseless.plain), "");
  EXPECT_SAME_TEXT(notMovedAsTheyCame(baseless.in, baseless.known), "");
}

// The valid records of unusual shapes are realigned as the rules say, none
// of them moved here, and written as they came: the placeholder CIGAR whose
// CG tag does not fit it (100S50N) too, which before was written as 100M.
TEST(RealignerShapesRunTest, RecordsOfUnusualShapesAreWrittenAsTheyCame) {
  const SetRun& plain = run("plain");
  const SetRun& counted = run("counted");
  EXPECT_SAME_TEXT(movedReads(counted.plain), movedReads(plain.plain));
  EXPECT_SAME_TEXT(movedReads(counted.known), movedReads(plain.known));
  EXPECT_SAME_TEXT(notMovedAsTheyCame(counted.in, counted.plain), "");
  EXPECT_SAME_TEXT(notMovedAsTheyCame(counted.in, counted.known), "");
  const Fields& cg = counted.plain.at("cg_mismatch/0");
  EXPECT_EQ(cg[5], "100S50N");
}
