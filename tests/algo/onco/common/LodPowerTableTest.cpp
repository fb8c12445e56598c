// LodPowerTableTest.cpp: the minimum ALT counts and detection powers of the
// tumor LOD, and the median and MAD of read offsets, at the quoted points and
// against scipy's binomial at every tabulated depth.
#include "algo/onco/common/LodPowerTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "algo/onco/TNsnv/PowerTables.h"
#include "algo/onco/common/MedianAndMad.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

namespace {

const double kError = static_cast<double>(0.001f);

TEST(LodPowerTableTest, MinAltCountAtQuotedDepths) {
  struct Case { unsigned depth; double c; double t; int k; double fraction; };  // fraction < 0: not checked
  const Case cases[] = {
      {0, 0, 2, -1, -1},        // 0/0 gives no LOD at all
      {1, 0, 2, 1, 0.3332},     {5, 0, 2, 2, 0.9677}, {10, 0, 2, 2, 0.8177}, {50, 0, 2, 2, 0.2522},
      // the default contamination raises the count a call needs
      {1, 0.02, 6.3f, -1, -1},  {5, 0.02, 6.3f, 5, -1}, {10, 0.02, 6.3f, 6, 0.5041},
      {20, 0.02, 6.3f, 8, -1},  {50, 0.02, 6.3f, 11, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " c=" + std::to_string(c.c));
    double fraction = -7;
    EXPECT_EQ(onco::findMinAltCount(c.depth, kError, c.c, c.t, fraction), c.k);
    if (c.k < 0) {
      EXPECT_EQ(fraction, -7) << "no fraction is written without a count";
    }
    if (c.fraction >= 0) {
      EXPECT_NEAR(fraction, c.fraction, 1e-4);
    }
  }
}

TEST(LodPowerTableTest, PowerTablesAtQuotedDepths) {
  onco::tnsnv::AlleleFracPowerTable tumor;
  tumor.init(1024, kError, 0.02, 6.3f, 0.3, true);
  EXPECT_NEAR(tumor.power(10), 0.0997, 1e-4);
  EXPECT_NEAR(tumor.power(20), 0.3874, 1e-4);
  EXPECT_NEAR(tumor.power(30), 0.6937, 1e-4);
  EXPECT_NEAR(tumor.power(50), 0.9599, 1e-4);
  EXPECT_NEAR(tumor.power(2000), 1.0, 1e-9) << "depths past the table are computed";
  EXPECT_EQ(onco::tnsnv::normalDetectionPower(7, kError, 2.2f), 0);
  EXPECT_NEAR(onco::tnsnv::normalDetectionPower(8, kError, 2.2f), 0.9926, 1e-4);
  EXPECT_EQ(onco::tnsnv::normalDetectionPower(10, kError, 5.5f), 0);
  EXPECT_NEAR(onco::tnsnv::normalDetectionPower(20, kError, 5.5f), 0.9835, 1e-4);
}

TEST(LodPowerTableTest, MedianAndMad) {
  struct Case { std::vector<std::uint64_t> values; double median, mad; };
  const Case cases[] = {{{5, 1, 3}, 3, 2}, {{1, 2, 3, 10}, 2.5, 1.0}, {{}, -1, -1}, {{7}, 7, 0}};
  for (Case c : cases) {
    double median = 0, mad = 0;
    onco::computeMedianAndMad(c.values, median, mad);
    EXPECT_EQ(median, c.median);
    EXPECT_EQ(mad, c.mad);
  }
}

// Every depth of the strand table, the tumor table and both normal tables,
// recomputed by an independent oracle (scipy.stats.binom).
TEST(LodPowerTableTest, AgreesWithScipyAtEveryDepth) {
  if (std::system("/usr/bin/python3 -c 'import scipy' 2>/dev/null") != 0) FAIL() << "python3-scipy is missing: scripts/setup installs it";
  TempDir dir;
  const std::string path = dir.path() + "/powers.tsv";
  std::FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  onco::LodPowerTable strand;
  strand.init(1024, kError, 0, 2.0f, 1);
  onco::tnsnv::AlleleFracPowerTable tumor;
  tumor.init(1024, kError, 0.02f, 6.3f, 0.3f, true);  // the values TNsnv gives it
  onco::tnsnv::NormalHomRefPowerTable normal, dbsnp;
  normal.init(1024, kError, 2.2f);
  dbsnp.init(1024, kError, 5.5f);
  for (unsigned d = 0; d < 1024; ++d)
    std::fprintf(out, "%u\t%d\t%.17g\t%.17g\t%.17g\t%.17g\t%.17g\n", d, strand.minAltCount(d), strand.fraction(d),
                 strand.power(d, 0.25), tumor.power(d), normal.power(d), dbsnp.power(d));
  std::fclose(out);
  const CommandResult r = runCommand(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                                     "/algo/onco/power_oracle.py " + path + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
