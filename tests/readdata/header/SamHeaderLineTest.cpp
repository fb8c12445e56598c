// SamHeaderLineTest.cpp: header lines written back from attribute maps.
#include "readdata/header/SamHeaderLine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/header/HeaderTestUtil.h"

TEST(SamHeaderLineTest, IdFirstThenNameOrder) {
  EXPECT_EQ(formatHeaderLine("RG", {{"SM", "s"}, {"LB", "l"}, {"ID", "x"}}), "@RG\tID:x\tLB:l\tSM:s");
  EXPECT_EQ(formatProgramLine({{"PN", "p"}, {"ID", "a"}, {"CL", "c"}}), "@PG\tID:a\tCL:c\tPN:p");
  EXPECT_EQ(formatHeaderLine("CO", {{"b", "2"}, {"a:x", "1\t3"}}), "@CO\ta:x:1\t3\tb:2");
  EXPECT_EQ(formatHeaderLine("HD", {}), "@HD");
  EXPECT_EQ(joinHeaderLine("SQ", {{"SN", "c"}, {"LN", "9"}, {"SN", ""}}), "@SQ\tSN:c\tLN:9\tSN:");
}

// A header text as a reader takes it: every number field whole and in its
// range, every field TAG:VALUE, no byte that no line may hold; each fault
// named with the file and the line. Before, every one of them was read:
// LN:abc and the NUL by skipping what followed, the rest as it stood.
TEST(SamHeaderLineTest, HeaderTextIsCheckedAsItIsRead) {
  const std::string hd = "@HD\tVN:1.6\tSO:coordinate\n", rg = "@RG\tID:g\tSM:s\n";
  struct Case {
    std::string text;
    const char* fault;  // a part of the message, or null
  };
  const Case cases[] = {
      {hd + "@SQ\tSN:c\tLN:1000\n" + rg, nullptr},
      {hd + "@SQ\tSN:HLA-A*01:01:01:01\tLN:1000\n" + rg, nullptr},
      {hd + "@SQ\tSN:c\tLN:1000\tM5:0123456789abcdef0123456789abcdef\tUR:file:/x.fa\n" + rg, nullptr},
      {hd + "@SQ\tSN:c\tLN:1000\r\n" + rg, nullptr},  // CR LF line ends
      {hd + "@SQ\tSN:c\tLN:1000\n" + rg + std::string(5, '\0'), nullptr},  // NULs padding the end
      {hd + "@SQ\tSN:c\tLN:1000\n" + rg + "@CO\tfree text: anything, even a:b\n", nullptr},
      {hd + "@SQ\tSN:c\tLN:1000\n@xy\tkey:value\n" + rg, nullptr},  // a type of the user's own
      {hd + "@SQ\tSN:c\tLN:1000\n" + "@RG\tID:g\tSM:s\tPI:350\n", nullptr},
      {"not a header line\n" + hd + "@SQ\tSN:c\tLN:1000\n" + rg, nullptr},
      {hd + "@SQ\tSN:c\tLN:abc\n" + rg, "line 2: the @SQ length (LN) \"abc\" is not a whole number"},
      {hd + "@SQ\tSN:c\tLN:-5\n" + rg, "line 2: the @SQ length (LN) -5 is out of range"},
      {hd + "@SQ\tSN:c\tLN:0\n" + rg, "line 2: the @SQ length (LN) 0 is out of range"},
      {hd + "@SQ\tSN:c\tLN:2147483648\n" + rg, "line 2: the @SQ length (LN) 2147483648 is out of range"},
      {hd + "@SQ\tSN:c\tLN:1000x\n" + rg, "\"1000x\" is not a whole number"},
      {hd + "@SQ\tSN:c\tLN:1001\n" + rg, "gives contig c 1001 bases, but the file's list of contigs gives it 1000"},
      {hd + "@SQ\tSN:c\tLN:1000\n" + "@RG\tID:g\tSM:s\tPI:3x\n", "line 3: the @RG insert size (PI) \"3x\""},
      {hd + "@SQ\tSN:c\tLN1000\n" + rg, "line 2: the field \"LN1000\" is not TAG:VALUE"},
      {hd + "@SQ\tSN:c\tLNX:1000\n" + rg, "the field \"LNX:1000\""},
      {hd + "@SQ\tSN:c\tLN:1000\t\n" + rg, "the field \"\""},
      {hd + "@SQ\tSN:*c\tLN:1000\n" + rg, "line 2: the contig name (SN) \"*c\" is no reference name"},
      {hd + "@SQ\tSN:c,1\tLN:1000\n" + rg, "the contig name (SN) \"c,1\""},
      {hd + "@SQ\tSN:c\tLN:1000\n@H\tVN:1\n" + rg, "line 3: the record type \"H\" is not two letters"},
      {hd + "@SQ\tSN:c\tLN:1000\n@PG\tID:bwa\tPN\n" + rg, "line 3: the field \"PN\""},
      {hd + "@SQ\tSN:c\tLN:1000\n" + std::string("\0", 1) + rg, "line 3: a NUL byte at column 1"},
      {hd + "@SQ\tSN:c\tLN:1000\n@RG\tID:g\tSM:s\x01\n", "line 3: a control byte 0x01"},
  };
  const std::vector<std::pair<std::string, uint32_t>> contigs{{"c", 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BamHeader* binary = headertest::headerFromText("", contigs);
    std::string error;
    try {
      checkSamHeaderText(c.text, "BAM file in.bam", binary);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    freeBamHeader(binary);
    std::free(binary);
    if (!c.fault) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error.rfind("BAM file in.bam header line ", 0), 0u) << error;
      EXPECT_NE(error.find(c.fault), std::string::npos) << error;
    }
  }
}
