// NovoTablesTest.cpp: the detector's base codes and quality table, and the
// debug loci it reads from dbgloc.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "algo/activeregion/DebugLoci.h"
#include "algo/onco/somalyx/smallvariant/NovoTables.h"

namespace onco::somalyx {

TEST(NovoTablesTest, BaseCodes) {
  const auto& codes = novoBaseCodes();
  EXPECT_EQ(codes['A'], 0);
  EXPECT_EQ(codes['C'], 1);
  EXPECT_EQ(codes['G'], 2);
  EXPECT_EQ(codes['T'], 3);
  // The loop variable is unsigned char, so '\xff' indexes entry 255; as a signed char it could
  // become a negative index. Lower-case bases get code 4, the same as N.
  for (unsigned char c : {'a', 'c', 'N', 'n', '\0', '\xff'}) EXPECT_EQ(codes[c], 4) << int(c);
}

TEST(NovoTablesTest, QualityThirtyIsTheScanConstants) {
  const double e = 1e-3;
  const NovoQualityEntry& q = novoQualityTable()[30];
  EXPECT_NEAR(q[0], std::log10(1 - e), 1e-12);
  EXPECT_NEAR(q[1], std::log10(0.5 * (1 - e) + 0.5 * e / 3), 1e-6);  // through the log10-add table
  EXPECT_NEAR(q[2], std::log10(e / 3), 1e-12);
  EXPECT_NEAR(q[3], 1 - e, 1e-15);
  EXPECT_NEAR(q[4], (1 - e) / 3, 1e-15);
  EXPECT_NEAR(q[5], e / 3, 1e-15);
  EXPECT_NEAR(q[6], std::log10(2 * (1 - e) / 3), 1e-12);
}

// At quality 0 the error probability is 1, so 1 - e is 0 and its log10 is minus infinity. The
// mixed entry q[1] stays finite because half of e / 3 remains in its sum.
TEST(NovoTablesTest, QualityZeroStartsAtMinusInfinity) {
  const NovoQualityEntry& q = novoQualityTable()[0];
  EXPECT_TRUE(std::isinf(q[0]) && q[0] < 0);
  EXPECT_TRUE(std::isfinite(q[1]));
  EXPECT_EQ(q[3], 0);
  EXPECT_EQ(novoQualityTable().size(), 257u);
}

TEST(NovoTablesTest, DebugLociFromTheEnvironmentLeaveItUnchanged) {
  const char* text = "chr1:1-100,chr2:5-9#16";
  setenv("dbgloc", text, 1);
  const activeregion::DebugLoci loci = activeregion::DebugLoci::fromEnvironment();
  EXPECT_STREQ(std::getenv("dbgloc"), text);
  // A match returns the number after '#', and that number holds for both loci in the list.
  EXPECT_EQ(loci.match("chr1", 50, 60), 16);
  EXPECT_EQ(loci.match("chr2", 8, 20), 16);
  // The end of a locus is exclusive: chr2:5-9 meets a span starting at 8 but not one starting at
  // 9.
  EXPECT_EQ(loci.match("chr2", 9, 20), 0);
  EXPECT_EQ(loci.match("chr3", 0, 100), 0);
  // Without a '#' part the match value is 1, and "*" matches whatever contig and span are asked
  // for.
  setenv("dbgloc", "*", 1);
  EXPECT_EQ(activeregion::DebugLoci::fromEnvironment().match("anything", 7, 8), 1);
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  unsetenv("dbgloc");
}

}  // namespace onco::somalyx
