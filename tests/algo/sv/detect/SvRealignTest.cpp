// SvRealignTest.cpp: read-back of the aligner's SAM text into the pending candidates, the shell
// command around the user's aligner, and the stage's failures, which it
// reports and goes on without.
#include "algo/sv/detect/SvRealign.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files/RunFiles.h"
#include "testutil/TempDir.h"

namespace sv {
namespace {

std::string samLine(const std::string& name, int flag, const std::string& rname, long pos,
                    int mapq = 60) {
  return name + "\t" + std::to_string(flag) + "\t" + rname + "\t" + std::to_string(pos) + "\t" +
         std::to_string(mapq) + "\t50M\t*\t0\t0\tACGT\tIIII\n";
}

struct ReadBack : ::testing::Test {
  TempDir dir{"sv_realign"};
  PackedSeqArena arena;
  PointMtStruct record;
  RealignLists lists;
  RealignSetup setup;
  void SetUp() override {
    record.pos = 5000;
    lists.records["chrUn_gl000220"] = {&record};
    lists.hits["chrUn_gl000220"].resize(1);
  }
  void read(const std::string& sam) { ReadRealignedSAM(dir.write("in.sam", sam), lists, setup); }
  const ReadHit& hit() { return lists.hits["chrUn_gl000220"][0]; }
};

TEST_F(ReadBack, RecordHitsPreferOwnContigThenNearest) {
  const std::string own = "chrUn_gl000220";
  struct Case {
    const char* why;
    std::string sam;
    const char* contig;
    long pos;
  };
  const Case cases[] = {
      {"a later own-contig hit replaces an earlier foreign one",
       samLine("RS_" + own + "_0", 0, "chr2", 100) + samLine("RS_" + own + "_0", 256, own, 9000),
       "chrUn_gl000220", 9000},
      {"two own-contig hits at equal distance keep the first",
       samLine("RS_" + own + "_0", 0, own, 4000) + samLine("RS_" + own + "_0", 2048, own, 6000),
       "chrUn_gl000220", 4000},
      {"a nearer own-contig hit wins",
       samLine("RS_" + own + "_0", 0, own, 4000) + samLine("RS_" + own + "_0", 2048, own, 5100),
       "chrUn_gl000220", 5100},
      {"among foreign hits the first stays",
       samLine("RS_" + own + "_0", 0, "chr2", 100) + samLine("RS_" + own + "_0", 0, "chr3", 5000),
       "chr2", 100},
      {"unmapped lines and unknown prefixes are skipped",
       samLine("RS_" + own + "_0", 4, own, 7000) + samLine("XX_" + own + "_0", 0, own, 7000),
       "", 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    lists.hits[own].assign(1, ReadHit{});
    testing::internal::CaptureStderr();
    read("@HD\tVN:1.6\n" + c.sam);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(hit().contig, c.contig);
    EXPECT_EQ(hit().pos, c.pos);
    if (c.sam.find("XX_") != std::string::npos) {
      EXPECT_EQ(err, "Unrecognized SV prefix: XX\n");
    }
  }
}

TEST_F(ReadBack, SingleCandidatesMoveTowardsTheirAnchor) {
  SVCandidate ds;
  ds.contig = "chr1";
  ds.posA = 1000;  // the kept breakpoint
  ds.posB = 3000;
  lists.DS = {ds};
  SVCandidate is;
  is.contig = "chr1";
  is.posA = 2500;  // the breakpoint the aligner places
  is.posB = 2000;  // anchor
  is.shift = 10;
  is.orientation = 1;
  lists.IS = {is};
  read(samLine("DS_chr1_0", 0, "chr1", 2500) + samLine("DS_chr1_0", 0, "chr1", 2700) +
       samLine("DS_chr1_0", 16, "chr1", 1001) +  // reversed: skipped
       samLine("DS_chr1_0", 0, "chr2", 1001) +   // another contig: skipped
       samLine("IS_chr1_0", 0, "chr1", 2300) +   // h = 2310: nearer the anchor
       samLine("IS_chr1_0", 0, "chr1", 1900));   // behind the anchor: g < 0
  EXPECT_EQ(lists.DS[0].posB, 2500u);
  EXPECT_EQ(lists.IS[0].posA, 2310u);
}

TEST_F(ReadBack, FlankPairsTakeTheNearestConsistentHit) {
  SVCandidate dd;
  dd.contig = "chr1";
  dd.seq = std::string(30, 'A');
  dd.seq2 = std::string(40, 'C');
  dd.posA = 1000;
  dd.posB = 9000;
  lists.DD = {dd};
  // "L" forward at 1970 implies 2000; "R" forward at 2600 implies 2600.
  read(samLine("DD_L_0", 0, "chr1", 1970) + samLine("DD_L_0", 0, "chr1", 500) +
       samLine("DD_R_0", 0, "chr1", 2600));
  EXPECT_EQ(lists.DD[0].posA, 2000u);
  EXPECT_EQ(lists.DD[0].posB, 2600u);
}

TEST_F(ReadBack, MalformedLinesFailNamingFileAndLine) {
  for (const std::string& bad : {std::string("RS_chr1_0\t0\tchr1\n"), samLine("nounderscore", 0, "chr1", 5)}) {
    SCOPED_TRACE(bad);
    try {
      read("@HD\tVN:1.6\n" + bad);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(dir.file("in.sam") + " line 2"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(ReadRealignedSAM(dir.file("missing.sam"), lists, setup), std::runtime_error);
}

// Every number whole and in its SAM range, a mapped read on a reference contig
// and within it, no control byte: the line ends the read-back naming the
// file, the line and the value (the stage then drops its candidates). Each was
// read as a smaller number, a hit elsewhere or past the contig, at exit 0.
TEST_F(ReadBack, DamagedLinesAreRefusedNamingTheValue) {
  const ContigLengths contigs = {{"chrUn_gl000220", 10000}, {"chr2", 10000}};
  setup.contigs = &contigs;
  const std::string name = "RS_chrUn_gl000220_0";
  const std::string rest = "\t50M\t*\t0\t0\tACGT\tIIII\n";
  struct Case { std::string line, message; };
  const Case cases[] = {
      {name + "\t0x\tchr2\t100\t60" + rest, "FLAG \"0x\" is not a whole number"},
      {name + "\t65536\tchr2\t100\t60" + rest, "FLAG 65536 is out of range (from 0 to 65535)"},
      {name + "\t0\tchr2\t1e2\t60" + rest, "POS \"1e2\" is not a whole number"},
      {name + "\t0\tchr2\t-5\t60" + rest, "POS -5 is out of range"},
      {name + "\t0\tchr2\t100\t256" + rest, "MAPQ 256 is out of range (from 0 to 255)"},
      {name + "\t0\tchr2\t100\t+60" + rest, "MAPQ \"+60\" is not a whole number"},
      {name + "\t0\tchrQ\t100\t60" + rest, "RNAME \"chrQ\" of a mapped read is not in the reference"},
      {name + "\t0\tchr2\t10001\t60" + rest, "POS 10001 is out of range (from 1 to 10000, the length of chr2)"},
      {name + "\t0\tchr2\t0\t60" + rest, "POS 0 is out of range (from 1 to 10000"},
      {name + "\t0\tchr2\t100\t60\t50M\t*\t0\t0\tAC" + std::string(1, '\0') + "GT\tIIII\n",
       "a NUL byte at column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      read("@HD\tVN:1.6\n" + samLine(name, 0, "chr2", 200) + c.line);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Error in realigning: " + dir.file("in.sam") + " line 3: ", 0), 0u)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // An unmapped line is not placed, and a read index past any list's size
  // names no candidate: both are passed over.
  read(samLine(name, 4, "*", 0) + samLine("RS_chrUn_gl000220_99999999999999999999", 0, "chr2", 300) +
       samLine(name, 0, "chrUn_gl000220", 5100));
  EXPECT_EQ(hit().contig, "chrUn_gl000220");
  EXPECT_EQ(hit().pos, 5100);
}

// The whole stage with a stand-in aligner: `command` gets the quoted paths.
struct Stage : ::testing::Test {
  TempDir dir{"sv_realign_stage"};
  EvidenceMap evidence;
  RealignLists lists;
  GroupList groups;
  std::vector<UsedSequence> used;
  std::string out;
  SvWriterState writer;
  std::uint64_t counter = 0;
  // The caller's own file, beside which the FASTQ and SAM are made.
  const std::string stem = runFiles().makeFile({}, dir.file("map_tmp"), 0);
  bool run(const std::string& command, const std::string& reference) {
    RealignSetup setup;
    setup.command = command;
    setup.reference = reference;
    setup.stem = stem;
    RealignWrite w{out, writer, counter, groups, evidence, used, false, 0, 0, {}, nullptr};
    return realignCandidates(setup, lists, evidence, w);
  }
  bool leftovers() const {
    return std::filesystem::exists(stem + ".fq") || std::filesystem::exists(stem + ".sam");
  }
};

TEST_F(Stage, PathsAreQuotedAndLongCommandsRunWhole) {
  // Unquoted, the reference path would run a second command.
  run("true", dir.file("ref a;touch ") + dir.file("pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
  EXPECT_FALSE(leftovers());
  // A cut command would fail its own length test.
  const std::string x(2000, 'x');
  run("X=" + x + " sh -c 'test ${#X} -eq 2000 && cat >/dev/null' ", dir.file("ref.fa"));
  EXPECT_FALSE(leftovers());
}

// A failed realignment is reported and the stage goes on without it: nothing
// is written, and the caller keeps every other call.
TEST_F(Stage, AlignerFailuresAreReportedAndLeaveNoFiles) {
  struct Case { const char* command; const char* message; };
  const Case cases[] = {
      {"sh -c 'exit 3'", "Error in realigning: command exited with status 3; "},
      {"sh -c 'kill -9 $$'", "Error in realigning: command exited with status 137; "},
      {"kill -9 $$;", "Error in realigning: command killed by signal 9; "},  // the shell itself
      {"sh -c 'echo bad line'", "Error in realigning: "},  // a malformed SAM line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    testing::internal::CaptureStderr();
    const bool realigned = run(c.command, dir.file("ref.fa"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(realigned);
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    EXPECT_NE(err.find("the candidates it was to confirm are dropped\n"), std::string::npos) << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(counter, 0u);
    EXPECT_FALSE(leftovers());
  }
  EXPECT_TRUE(run("true", dir.file("ref.fa")));
}

}  // namespace
}  // namespace sv
