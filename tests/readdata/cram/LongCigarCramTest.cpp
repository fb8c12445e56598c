// LongCigarCramTest.cpp: a read of more CIGAR operations than a BAM record
// counts through CRAM, which has no such limit, both ways: samtools' CRAM read
// here, and ours read by samtools with the MD and NM it makes from the real
// alignment.
#include "readdata/cram/CRAMImpl.h"

#include "CramTestUtil.h"
#include "CramWriterTestUtil.h"
#include "readdata/reads/Read.h"
#include "testutil/LongCigarReads.h"
#include "testutil/SameText.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The line of read `name` among SAM lines.
std::string lineOf(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& l : lines)
    if (l.rfind(name + "\t", 0) == 0) return l;
  return "";
}

// SAM lines as one text, a line each.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

}  // namespace

// samtools' CRAM of the reads decodes here to the records samtools decodes,
// the long reads with all their operations.
TEST(LongCigarCramTest, SamtoolsCramReadsWhole) {
  TempDir dir("longcigar_cram");
  const longcigar::Files f = longcigar::makeLongCigarReads(dir);
  {
    CRAMImpl in(f.cram);
    FAHandle fa(f.ref);
    in.openFile("r");
    in.setReference(&fa);
    in.readHeader();
    bam1_t* b = nullptr;
    int longReads = 0;
    while (in.readRecord(b) > 0) {
      if (b->n_cigar <= 0xffff) continue;
      ++longReads;
      EXPECT_EQ(cigarToString(static_cast<int>(b->n_cigar), bamCigar(b)), f.cigar) << bamName(b);
    }
    freeBamRecord(b);
    in.close();
    BAMHandle::releaseReference(&fa);
    EXPECT_EQ(longReads, 2);
  }
  const std::vector<std::string> ours = cramtest::decodeCram(f.cram, f.ref, false);
  EXPECT_EQ(ours.size(), 122u);
  EXPECT_SAME_TEXT(joined(ours), joined(cramwtest::normalized(cramwtest::samtoolsView(f.cram, f.ref, false), false)))
      << "our decoding differs from samtools'";
}

// Our CRAM of the reads holds the real CIGAR, not the placeholder and CG tag:
// samtools reads it without a complaint, to the records (with the MD and NM
// made from the reference) that it reads from its own CRAM.
TEST(LongCigarCramTest, OurCramHoldsTheRealCigar) {
  TempDir dir("longcigar_cram");
  const longcigar::Files f = longcigar::makeLongCigarReads(dir);
  const std::string cram = dir.file("ours.cram");
  cramwtest::writeCram(f.bam, f.ref, cram);
  const CommandResult r =
      runCommand("REF_PATH=: samtools view --no-PG -T " + cramwtest::q(f.ref) + " " + cramwtest::q(cram) + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 400);
  EXPECT_EQ(r.out.find("[E::"), std::string::npos) << r.out.substr(0, 400);
  const std::vector<std::string> theirs = cramwtest::normalized(cramwtest::samtoolsView(f.cram, f.ref, true), false);
  EXPECT_SAME_TEXT(joined(cramwtest::normalized(r.out, false)), joined(theirs))
      << "samtools reads our CRAM otherwise than its own";
  // 35,000 insertions and every seventh of 35,000 aligned bases a mismatch.
  const std::string line = lineOf(theirs, "long");
  EXPECT_NE(line.find("\tNM:i:40000"), std::string::npos) << line.substr(0, 200);
  EXPECT_NE(line.find("\t" + f.cigar + "\t"), std::string::npos);
}
