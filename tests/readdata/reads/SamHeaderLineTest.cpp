// SamHeaderLineTest.cpp: header lines written back from attribute maps.
#include "readdata/reads/SamHeaderLine.h"

#include <gtest/gtest.h>

TEST(SamHeaderLineTest, IdFirstThenNameOrder) {
  // ID leads and the other keys follow in name order, with tabs in values kept as they are.
  // joinHeaderLine instead keeps the given order, repeated keys and empty values.
  EXPECT_EQ(formatHeaderLine("RG", {{"SM", "s"}, {"LB", "l"}, {"ID", "x"}}), "@RG\tID:x\tLB:l\tSM:s");
  EXPECT_EQ(formatProgramLine({{"PN", "p"}, {"ID", "a"}, {"CL", "c"}}), "@PG\tID:a\tCL:c\tPN:p");
  EXPECT_EQ(formatHeaderLine("CO", {{"b", "2"}, {"a:x", "1\t3"}}), "@CO\ta:x:1\t3\tb:2");
  EXPECT_EQ(formatHeaderLine("HD", {}), "@HD");
  EXPECT_EQ(joinHeaderLine("SQ", {{"SN", "c"}, {"LN", "9"}, {"SN", ""}}), "@SQ\tSN:c\tLN:9\tSN:");
}
