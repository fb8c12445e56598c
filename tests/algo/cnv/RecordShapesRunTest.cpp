// RecordShapesRunTest.cpp: CNV's read counts and TNcnv's het sites over the
// record-shapes fixture (testutil/RecordShapes.h). Every spelling of the
// reads counts and piles up as the plain reads do; reads stored without bases
// are counted nowhere (a read count per target skips a read without bases)
// and the run says how many it left out; the counted set's records count as
// samtools bedcov counts them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "CountTableRows.h"
#include "driver/RunTool.h"
#include "testutil/FileText.h"
#include "testutil/RecordShapes.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

// Mapped records stored without bases in `input` on the contigs of `region`
// ("" for all), as samtools counts them.
int storedWithoutBases(const std::string& input, const std::string& region = "") {
  return std::stoi(commandOutput("samtools view -T " + shapes::ref() + " -F 4 " + input + " " + region +
                                 " | awk '$10 == \"*\"' | wc -l"));
}

// Read counts of one input: with the default padding (targets padded, merged
// and cut in pieces) and of the targets as they are, in one run.
struct Counts {
  ToolResult run;
  std::string padded, exact;
};

Counts countReads(const TempDir& dir, const std::string& input, const std::string& stem) {
  const std::string padded = dir.file(stem + ".tsv"), exact = dir.file(stem + ".exact.tsv");
  const std::string targets = shapes::file("targets.bed");
  Counts c;
  c.run = runTool(KESTROVA_BINARY, {"-t", "2", "-r", shapes::ref(), "-i", input, "--algo", "CNV", "--target", targets,
                                    "--create_coverage", padded, "--algo", "CNV", "--target", targets,
                                    "--target_padding", "0", "--create_coverage", exact});
  if (c.run.status == 0) {
    c.padded = readFile(padded);
    c.exact = readFile(exact);
  }
  return c;
}

}  // namespace

// Before, a leading or trailing deletion counted the read where it aligns no
// base (respelled: one read more at chrA 5533-6036 and 6539-7042), and a run
// over reads without bases said nothing of leaving them out.
TEST(CNVRecordShapesRunTest, EveryShapeCountsAsThePlainReadsOrAsSamtoolsCountsIt) {
  TempDir dir("cnv_shapes");
  const Counts plain = countReads(dir, shapes::bam("plain"), "plain");
  ASSERT_EQ(plain.run.status, 0) << plain.run.err;
  ASSERT_GE(countTableRows(plain.padded).size(), 40u);

  for (const std::string& input : {shapes::bam("respelled"), shapes::cram("respelled"), shapes::bam("baseless"),
                                   shapes::cram("baseless")}) {
    SCOPED_TRACE(input);
    const Counts c = countReads(dir, input, "set");
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    EXPECT_SAME_TEXT(c.padded, plain.padded);
    EXPECT_SAME_TEXT(c.exact, plain.exact);
    if (input.find("baseless") != std::string::npos)
      EXPECT_NE(c.run.err.find(":" + std::to_string(storedWithoutBases(input)) + shapes::kLeftOut), std::string::npos)
          << c.run.err;
    else
      EXPECT_EQ(c.run.err.find(shapes::kLeftOut), std::string::npos) << c.run.err;
  }

  // Each counted record is a NORMAL read that counts for every target its
  // span overlaps (the 100S50N placeholder kept as it stands too), as
  // samtools bedcov -c counts reads: all 19 of them on the padded targets.
  const Counts counted = countReads(dir, shapes::bam("counted"), "counted");
  ASSERT_EQ(counted.run.status, 0) << counted.run.err;
  for (const bool padded : {true, false}) {
    SCOPED_TRACE(padded ? "padded" : "exact");
    const auto before = countTableRows(padded ? plain.padded : plain.exact);
    const auto after = countTableRows(padded ? counted.padded : counted.exact);
    ASSERT_EQ(before.size(), after.size());
    const std::string bed = dir.file("rows.bed");
    {
      std::ofstream out(bed);
      for (const auto& row : before) out << row[0] << '\t' << row[1] << '\t' << row[2] << '\n';
    }
    const auto bedcov = [&](const std::string& set) {
      std::vector<long> n;
      for (const auto& f : countTableRows(commandOutput("samtools bedcov -c " + bed + " " + shapes::bam(set))))
        n.push_back(std::stol(f[4]));
      return n;
    };
    const std::vector<long> samtoolsBefore = bedcov("plain"), samtoolsAfter = bedcov("counted");
    ASSERT_EQ(samtoolsBefore.size(), before.size());
    long added = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
      SCOPED_TRACE(before[i][0] + ":" + before[i][1]);
      ASSERT_EQ(before[i][3], after[i][3]);
      EXPECT_EQ(std::stol(after[i][4]) - std::stol(before[i][4]), samtoolsAfter[i] - samtoolsBefore[i]);
      EXPECT_EQ(after[i][5], before[i][5]);  // TUMOR
      added += std::stol(after[i][4]) - std::stol(before[i][4]);
    }
    if (padded) EXPECT_EQ(added, 19);
  }
}

// Before, a zero-length element or P ended a read's bases (chrA 1201, 1596
// and 10146 lost) and "=" bases counted as N (chrA 5561 and 5682 lost, and
// sites made up at 5087 and past 6000). The fixture's tiles cover both
// contigs, so that every lane's het SNPs are piled up; the tumor's copy
// ratios and segments are made up there for them.
TEST(CNVRecordShapesRunTest, TNcnvPilesUpEverySpellingAsThePlainReads) {
  TempDir dir("tncnv_shapes");
  const auto run = [&](const std::string& input, const std::string& out) {
    return runTool(KESTROVA_BINARY, {"-t", "2", "-r", shapes::ref(), "--interval", shapes::file("tiles.bed"), "-i",
                                     input, "--algo", "TNcnv", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL",
                                     "--tan_normal", shapes::file("tiles.tn.tsv"), "--cnv",
                                     shapes::file("tiles.seg.tsv"), out});
  };
  const std::string plain = dir.file("plain");
  const ToolResult p = run(shapes::bam("plain"), plain);
  ASSERT_EQ(p.status, 0) << p.err;
  ASSERT_GE(splitLines(readFile(plain + "_normal.het")).size(), 20u);
  for (const std::string& set : {"respelled", "baseless", "counted"}) {
    SCOPED_TRACE(set);
    const std::string out = dir.file(set);
    const ToolResult r = run(shapes::bam(set), out);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* ext : {"_normal.het", "_tumor.het", ".seg", ".af.param", ".cr.param"})
      EXPECT_SAME_TEXT(readFile(out + ext), readFile(plain + ext)) << ext;
    if (set == std::string("baseless")) {
      // chrL, outside the targets, is not read.
      const int told = storedWithoutBases(shapes::bam(set), "chrA chrB");
      EXPECT_NE(r.err.find(":" + std::to_string(told) + shapes::kLeftOut), std::string::npos) << r.err;
    }
  }
}
