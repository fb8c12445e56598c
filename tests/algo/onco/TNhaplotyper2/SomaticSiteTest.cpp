// SomaticSiteTest.cpp: which ALTs of a site pass, the padding they keep, the
// population frequencies of a germline resource line and the germline
// posterior.
#include "algo/onco/TNhaplotyper2/SomaticSite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace onco::tnhaplotyper2 {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Allele allele(const char* text, std::int32_t extra = 0) {
  Allele a(text, 0);
  a.extra = extra;
  return a;
}

}  // namespace

TEST(SomaticSiteTest, PassingAlts) {
  struct Case {
    const char* name;
    std::vector<double> tlod, nlod;
    bool hasNormal;
    std::vector<std::size_t> passing;
  };
  const double minN = static_cast<double>(2.2f);
  const Case cases[] = {
      {"below 3.0 writes nothing", {2.99}, {10}, true, {}},
      {"3.0 itself passes", {3.0}, {10}, true, {0}},
      {"NLOD 2.0 fails with a normal", {10}, {2.0}, true, {}},
      {"NLOD is not tested tumor-only", {10}, {0}, false, {0}},
      {"2.2 as single precision", {10}, {2.2}, true, {}},
      {"NaN fails", {kNaN, 5}, {10, 10}, true, {1}},
      {"two pass", {5, 7}, {3, 4}, true, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(passingAlts(c.tlod, c.nlod, c.hasNormal, 3.0, minN), c.passing);
  }
}

// An SNV padded to a 3-base deletion's REF of 4: alone it loses the padding;
// beside the passing deletion it keeps it.
TEST(SomaticSiteTest, SharedPaddingTrimmed) {
  std::vector<Allele> alone = {allele("GCGT", 3), allele("A", 0)};
  alone[1].length = 0;  // the deletion failed
  EXPECT_EQ(trimSharedPadding(alone, 4), 1);
  EXPECT_EQ(alone[0].str(), "G");
  EXPECT_EQ(alone[0].extra, 0);
  std::vector<Allele> both = {allele("GCGT", 3), allele("A", 0)};
  EXPECT_EQ(trimSharedPadding(both, 4), 4);
  EXPECT_EQ(both[0].str(), "GCGT");
  EXPECT_EQ(both[1].str(), "A");
  // An insertion padded by one base beside a 1-base deletion's REF of 2.
  std::vector<Allele> ins = {allele("ACCT", 1)};
  EXPECT_EQ(trimSharedPadding(ins, 2), 1);
  EXPECT_EQ(ins[0].str(), "ACC");
}

TEST(SomaticSiteTest, ResourceFrequencies) {
  struct Case {
    const char* name;
    const char* ref;
    const char* alts;
    const char* af;  // null: no AF key
    std::vector<double> want;  // for the site ALTs G and T
  };
  const Case cases[] = {
      {"values side by side", "A", "T,G", "0.1,0.2", {0.2, 0.1}},
      {"another REF", "AC", "T,G", "0.1,0.2", {0.001, 0.001}},
      {"values run out", "A", "T,G", "0.1", {0.001, 0.1}},
      {"a missing value keeps the default", "A", "G,T", ".,0.3", {0.001, 0.3}},
      {"no AF key", "A", "G", nullptr, {0.001, 0.001}},
      {"a symbolic ALT matches nothing here", "A", "<NON_REF>,G", "0.4,0.5", {0.5, 0.001}},
  };
  const Allele ref = allele("A");
  const std::vector<Allele> alts = {allele("G"), allele("T")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> popAf(2, 0.001);
    resourceFrequencies(c.ref, c.alts, c.af, c.af ? static_cast<int>(std::strlen(c.af)) : 0, ref, alts, popAf);
    EXPECT_EQ(popAf, c.want);
  }
}

TEST(SomaticSiteTest, GermlinePosterior) {
  // A common allele with a normal that tells nothing is most likely germline;
  // a rare one with a clean normal is not.
  EXPECT_GT(germlineLog10Posterior(0.2, 20, 0, -6), -0.1);
  EXPECT_LT(germlineLog10Posterior(0.001, 20, 10, -6), -5);
  for (double f : {0.001, 0.2, 0.5, 0.999}) {
    const double p = germlineLog10Posterior(f, 10, 3, -6);
    EXPECT_TRUE(std::isfinite(p) && p <= 0) << f;
  }
  EXPECT_FALSE(std::isfinite(germlineLog10Posterior(0, 10, 3, -6)));
}

}  // namespace onco::tnhaplotyper2
