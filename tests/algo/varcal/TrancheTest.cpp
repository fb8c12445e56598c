// TrancheTest.cpp: tranche selection by truth sensitivity (levels, counts,
// Ti/Tv, levels without a tranche) and the version-5 tranche file: the peer's
// files read back and written out byte for byte, and the files refused.
#include "algo/varcal/Tranche.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/varcal/VariantDatum.h"
#include "testutil/FileText.h"
#include "testutil/SameText.h"
#include "testutil/SharedTestData.h"
#include "testutil/TempDir.h"

using namespace varcal;

namespace {

struct Calls {
  std::deque<VariantDatum> owned;
  std::vector<VariantDatum*> list;
  VariantDatum& add(double lod, bool truth, bool known = false, bool snp = true, bool ti = false) {
    VariantDatum& d = owned.emplace_back();
    d.lod = lod;
    d.atTruthSite = truth;
    d.isKnown = known;
    d.isSNP = snp;
    d.isTransition = snp && ti;
    list.push_back(&d);
    return d;
  }
};

}  // namespace

TEST(TrancheTest, SelectsTheThresholdOfEachLevel) {
  Calls c;
  // Ten truth sites scoring 1..10, two novel non-truth calls and a known indel.
  for (int i = 1; i <= 10; ++i) c.add(i, true, i % 2 == 0, true, i % 3 == 0);
  c.add(0.5, false);
  c.add(5.5, false, false, false);  // a novel indel: a transversion
  c.add(9.5, false, true, false);   // a known indel: neither Ti nor Tv
  TrancheList t = computeTranches(c.list, {100, 90, 50, 0, -5}, 1);
  // Level 0 needs a score above the top truth site, which is none; -5 never.
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0]->targetTruthSensitivity, 50);
  // The first score with at most half the truth sites at or above it: the
  // non-truth call just below the sixth truth site.
  EXPECT_EQ(t[0]->minVQSLod, 5.5);
  EXPECT_EQ(t[0]->callsAtTruthSites, 5);
  EXPECT_EQ(t[0]->accessibleTruthSites, 10);
  EXPECT_EQ(t[0]->numKnown, 4);  // 6, 8, 10 and the known indel
  EXPECT_EQ(t[0]->numNovel, 3);  // the novel indel, 7 and 9
  EXPECT_DOUBLE_EQ(t[0]->knownTiTv, 1.0 / 2);  // 6 Ti; 8, 10 Tv
  EXPECT_DOUBLE_EQ(t[0]->novelTiTv, 1.0 / 2);  // 9 Ti; 7 and the indel Tv
  EXPECT_EQ(t[1]->minVQSLod, 2);
  // Level 100: the lowest score, every call counted.
  EXPECT_EQ(t[2]->minVQSLod, 0.5);
  EXPECT_EQ(t[2]->numKnown + t[2]->numNovel, 13);
  EXPECT_EQ(t[2]->name, "anonymous");
  EXPECT_EQ(t[2]->model, 1);

  EXPECT_THROW(computeTranches(c.list, {150}, 1), std::invalid_argument);
  Calls none;
  none.add(3, false);
  EXPECT_TRUE(computeTranches(none.list, {100, 90}, 1).empty());
  EXPECT_TRUE(computeTranches({}, {100}, 1).empty());
}

TEST(TrancheTest, WritesAndReadsTheFile) {
  Calls c;
  for (int i = 1; i <= 10; ++i) c.add(i, true, false, true, i % 2 == 0);
  TempDir dir;
  const std::string path = dir.file("t.tranches");
  writeTranchesFile(computeTranches(c.list, {100, 99.9, 99, 90}, 2), path);
  const std::vector<std::string> lines = splitLines(readFile(path));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3], "90.00,0,9,0.0000,1.2500,2.0000,VQSRTrancheINDEL0.00to90.00,INDEL,10,9,0.9000");
  EXPECT_EQ(lines[4].substr(0, 6), "99.00,");
  EXPECT_NE(lines[4].find("VQSRTrancheINDEL90.00to99.00"), std::string::npos);
  EXPECT_NE(lines[6].find("VQSRTrancheINDEL99.90to100.00"), std::string::npos);

  TrancheList back = readTranchesFile(path);
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[0]->targetTruthSensitivity, 100);
  EXPECT_EQ(back[3]->name, "VQSRTrancheINDEL0.00to90.00");
  EXPECT_EQ(back[3]->model, 2);
  EXPECT_EQ(back[3]->numNovel, 9);
  EXPECT_DOUBLE_EQ(back[3]->minVQSLod, 2);

  writeTranchesFile({}, path);
  EXPECT_EQ(splitLines(readFile(path)).size(), 3u);
  EXPECT_THROW(writeTranchesFile({}, dir.file("no/such/dir")), std::invalid_argument);
  // A failed write is reported, not only a failed close.
  try {
    writeTranchesFile(computeTranches(c.list, {100}, 1), "/dev/full");
    ADD_FAILURE() << "write to /dev/full accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("VarCal: Failed to close file /dev/full: "), std::string::npos) << e.what();
  }
}

TEST(TrancheTest, PeerFilesRoundTripByteForByte) {
  NEED_SHARED_TESTDATA();
  const std::string folder = sharedTestData("gatk/src/test/resources/org/broadinstitute/hellbender/tools/walkers/VQSR/");
  TempDir dir;
  for (const char* name : {"expected.AS.tranches", "expected.AS.alternate.tranches"}) {
    SCOPED_TRACE(name);
    TrancheList t = readTranchesFile(folder + name);
    EXPECT_EQ(t.front()->targetTruthSensitivity, 100);
    EXPECT_EQ(t.back()->name, "VQSRTrancheSNP0.00to90.00");
    writeTranchesFile(t, dir.file(name));
    EXPECT_SAME_TEXT(readFile(dir.file(name)), readFile(folder + name));
  }
}

TEST(TrancheTest, RefusesBadFiles) {
  const std::string head =
      "# Variant quality score tranches file\n# Version number 5\n"
      "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
      "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n";
  const std::string good = "90.00,0,9,1.2500,1.2500,2.0000,VQSRTrancheSNP0.00to90.00,snp,10,9,0.9000\n";
  struct Case {
    const char* what;
    std::string body;
    const char* message;
  };
  const Case cases[] = {
      {"short line", "90.00,0,9,1.2500,1.2500,2.0000,VQSRTrancheSNP0.00to90.00,SNP,10,9\n", "Unsupported tranche file"},
      {"blank line", good + "\n", "Unsupported tranche file"},
      {"number is text", "90.00,x,9,1.2500,1.2500,2.0000,N,SNP,10,9,0.9000\n", "Unsupported tranche file"},
      {"MNP model", "90.00,0,9,1.2500,1.2500,2.0000,N,MNP,10,9,0.9000\n", "Unsupported model=MNP in tranche file"},
      {"no variant", "90.00,0,9,1.2500,1.2500,2.0000,N,NON_VARIANT,10,9,0.9\n", "Unsupported model=NON_VARIANT"},
      {"level", "150.00,0,9,1.2500,1.2500,2.0000,N,SNP,10,9,0.9000\n", "Target false discovery rate(FDS) is unreasonable"},
      // Every field whole and in its range, naming the line.
      {"trailing text", "90.00,0,9,1.2500,1.2500,2.0000,N,SNP,10x,9,0.9000\n",
       "Unsupported tranche file @: line 4: accessibleTruthSites \"10x\" is not a whole number"},
      {"no sensitivity", "90.00,0,9,1.2500,1.2500,2.0000,N,SNP,10,9,x0.9\n",
       "Unsupported tranche file @: line 4: truthSensitivity \"x0.9\" is not a number"},
      {"count past 32 bits", "90.00,0,4294967305,1.2500,1.2500,2.0000,N,SNP,10,9,0.9000\n",
       "line 4: numNovel 4294967305 is out of range (from 0 to 2147483647)"},
      {"negative count", "90.00,-1,9,1.2500,1.2500,2.0000,N,SNP,10,9,0.9000\n", "line 4: numKnown -1 is out of range"},
      {"threshold is text", "90.00,0,9,1.2500,1.2500,abc,N,SNP,10,9,0.9000\n", "line 4: minVQSLod \"abc\" is not a number"},
      {"threshold is NaN", "90.00,0,9,1.2500,1.2500,nan,N,SNP,10,9,0.9000\n", "line 4: minVQSLod \"nan\" is not a number"},
      {"hexadecimal", "0x5Ap0,0,9,1.2500,1.2500,2.0000,N,SNP,10,9,0.9000\n", "targetTruthSensitivity \"0x5Ap0\" is not a number"},
      {"negative ratio", "90.00,0,9,-1.2500,1.2500,2.0000,N,SNP,10,9,0.9000\n", "line 4: knownTiTv -1.2500 is out of range"},
      {"more calls than sites", "90.00,0,9,1.2500,1.2500,2.0000,N,SNP,10,11,1.1000\n",
       "line 4: callsAtTruthSites 11 is out of range (from 0 to 10)"},
      // The filter name goes into FILTER and a ##FILTER line of the output.
      {"tab in the name", "90.00,0,9,1.2500,1.2500,2.0000,VQSRTrancheSNP0.00\tto90.00,SNP,10,9,0.9000\n",
       "line 4: the filterName \"VQSRTrancheSNP0.00\\x09to90.00\" holds white space or a control byte"},
      {"blank in the name", "90.00,0,9,1.2500,1.2500,2.0000,VQSR Tranche,SNP,10,9,0.9000\n", "holds white space"},
      {"semicolon in the name", "90.00,0,9,1.2500,1.2500,2.0000,VQSR;Tranche,SNP,10,9,0.9000\n", "holds ';'"},
      {"quote in the name", "90.00,0,9,1.2500,1.2500,2.0000,VQSR\"Tranche,SNP,10,9,0.9000\n", "holds '\"'"},
      {"the reserved 0", "90.00,0,9,1.2500,1.2500,2.0000,0,SNP,10,9,0.9000\n", "the filterName \"0\" is \"0\", which VCF reserves"},
      {"empty name", "90.00,0,9,1.2500,1.2500,2.0000,,SNP,10,9,0.9000\n", "the filterName \"\" is empty"},
      {"long name", "90.00,0,9,1.2500,1.2500,2.0000," + std::string(256, 'N') + ",SNP,10,9,0.9000\n",
       "the filterName is 256 characters long, more than 255"},
      {"NUL in a line", std::string("90.00,0,9,1.2500,1.2500,2.0000,N,SNP,10,9\0,0.9000\n", 50), "line 4: a NUL byte at column 42"},
      {"model named at its line", "90.00,0,9,1.2500,1.2500,2.0000,N,MNP,10,9,0.9000\n", "Unsupported model=MNP in tranche file @: line 4"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.write("bad.tranches", head + c.body);
    // "@" in a message stands for the file's path.
    std::string message = c.message;
    if (const std::size_t at = message.find('@'); at != std::string::npos) message.replace(at, 1, path);
    try {
      readTranchesFile(path);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  // A lower-case model is read, and written back in upper case.
  TrancheList t = readTranchesFile(dir.write("ok.tranches", head + good));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0]->model, 1);
  // As the file's reader takes a line: blanks before a number, anything after
  // the last one, and a sensitivity that is not kept (its counts give it).
  for (const char* body : {"90.00, 0,9, 1.2500,1.2500,2.0000,N,SNP,10,9,0.9000\n",
                           "90.00,0,9,1.2500,1.2500,2.0000,N,SNP,10,9,0.9000x\n",
                           "90.00,0,9,1.2500,1.2500,2.0000,N,SNP,10,9,0.9000,7\n",
                           "90.00,0,9,1.2500,1.2500,2.0000,N,SNP,10,9,0.8000\n"}) {
    SCOPED_TRACE(body);
    TrancheList same = readTranchesFile(dir.write("same.tranches", head + body));
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0]->numKnown, 0);
    EXPECT_EQ(same[0]->accessibleTruthSites, 10);
    EXPECT_EQ(same[0]->callsAtTruthSites, 9);
    EXPECT_EQ(same[0]->name, "N");
  }
  EXPECT_THROW(readTranchesFile(dir.file("missing")), std::invalid_argument);
}
