// RecordShapesRunTest.cpp: what a script of the Python algorithm sees of
// every record shape of the shared fixture (testutil/RecordShapes.h). One
// script (dump_reads.py) writes every Read attribute of every read of each
// set; compare_reads.py holds them against pysam's view of the same file
// and, for the reads of plain.bam, against what the script saw there.
#include <gtest/gtest.h>

#include <string>

#include "driver/RunTool.h"
#include "testutil/RecordShapes.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const std::string kScripts = std::string(KESTROVA_TEST_DATA) + "/algo/python/";

}  // namespace

// The script sees each record's stored CIGAR, as pysam does, and blocks that
// walk its reading; a base stored as "=" as the reference base there; a read
// stored without bases with None for its bases and qualities, as in pysam,
// and the blocks of its CIGAR. Before, blocks stopped at a zero-length or P
// element and kept every =/X element apart, "=" bases showed as "=", the
// ultra-long read without bases kept its placeholder CIGAR and the 100S50N
// placeholder whose CG does not fit it took the CG's. A read of one segment
// shows its flag as stored, the pair's bits that mean nothing without 0x1
// included (it holds other reads than plain).
TEST(PythonRecordShapesRunTest, ReadsShowWhatPysamShowsAndReadAsInPlain) {
  TempDir dir("py_shapes");
  const std::string plain = dir.file("plain.jsonl");
  // Plain first; two sets also as CRAM, what our reader makes of what
  // samtools wrote.
  for (const std::string& input : {shapes::bam("plain"), shapes::bam("respelled"), shapes::cram("respelled"),
                                   shapes::bam("baseless"), shapes::cram("baseless"), shapes::bam("counted"),
                                   shapes::bam("unpaired_stale")}) {
    SCOPED_TRACE(input);
    const bool againstPlain = input != shapes::bam("plain") && input != shapes::bam("unpaired_stale");
    const std::string out = input == shapes::bam("plain") ? plain : dir.file("reads.jsonl");
    const ToolResult r = runTool(KESTROVA_BINARY, {"--passthru", "-t", "2", "-r", shapes::ref(), "-i", input, "--algo",
                                                   "Python", kScripts + "dump_reads.py", "Dump",
                                                   shapes::ref() + ".fai", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("were never released"), std::string::npos) << r.err;
    std::string compare = std::string(KESTROVA_PYTHON) + " " + kScripts + "compare_reads.py " + input + " " +
                          shapes::ref() + " " + out;
    if (againstPlain) compare += " " + plain;
    const CommandResult check = runCommand(compare);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find(againstPlain ? " read as in plain" : " reads match"), std::string::npos) << check.out;
  }
}
