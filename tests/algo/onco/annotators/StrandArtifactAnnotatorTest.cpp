// StrandArtifactAnnotatorTest.cpp: the Gauss-Legendre rules, the model
// against exact rational integrals (strand_artifact_oracle.py), and the
// annotator's choice of ALT, sample and written values.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "TumorNormalSite.h"
#include "algo/annotator/AnnotationContext.h"
#include "algo/onco/annotators/StrandArtifactAnnotator.h"
#include "testutil/ShellCommand.h"
#include "testutil/TempDir.h"

using namespace onco_annotation;
using namespace tnsite;

namespace {

using GL = StrandArtifactAnnotator::Gauss_Legendre;
using Counts = StrandArtifactAnnotator::StrandCounts;

}  // namespace

TEST(StrandArtifactAnnotatorTest, SmallRules) {
  ASSERT_EQ(GL::get_abscissa(1).size(), 1u);
  EXPECT_NEAR(GL::get_abscissa(1)[0], 0, 1e-15);
  EXPECT_DOUBLE_EQ(GL::get_weight(1)[0], 2);
  const std::vector<double>& x = GL::get_abscissa(2);
  const std::vector<double>& w = GL::get_weight(2);
  ASSERT_EQ(x.size(), 2u);
  EXPECT_NEAR(x[0], -0.5773502691896258, 1e-15);
  EXPECT_NEAR(x[1], 0.5773502691896258, 1e-15);
  EXPECT_NEAR(w[0], 1, 1e-15);
  EXPECT_NEAR(w[1], 1, 1e-15);
}

// An n-point rule has ascending abscissas inside (-1, 1), mirrored, and
// integrates x^(2n - 2) exactly (and every odd power to 0).
TEST(StrandArtifactAnnotatorTest, RulesAreExactToTheirDegree) {
  for (int n : {3, 4, 7, 20, 57, 99, 100}) {
    SCOPED_TRACE(n);
    const std::vector<double>& x = GL::get_abscissa(n);
    const std::vector<double>& w = GL::get_weight(n);
    ASSERT_EQ(x.size(), static_cast<std::size_t>(n));
    ASSERT_EQ(w.size(), static_cast<std::size_t>(n));
    double sum = 0, even = 0, odd = 0;
    for (int i = 0; i < n; ++i) {
      EXPECT_GT(x[i], -1);
      EXPECT_LT(x[i], 1);
      if (i > 0) {
        EXPECT_LT(x[i - 1], x[i]);
      }
      EXPECT_NEAR(x[i], -x[n - 1 - i], 1e-14);
      EXPECT_GT(w[i], 0);
      sum += w[i];
      even += w[i] * std::pow(x[i], 2 * n - 2);
      odd += w[i] * std::pow(x[i], 2 * n - 1);
    }
    EXPECT_NEAR(sum, 2, 1e-13);
    EXPECT_NEAR(even, 2.0 / (2 * n - 1), 1e-13);
    EXPECT_NEAR(odd, 0, 1e-13);
  }
}

// Each thread keeps its own rules: computed once there, then only read.
TEST(StrandArtifactAnnotatorTest, RulesArePerThread) {
  const double* here = GL::get_abscissa(30).data();
  EXPECT_EQ(GL::get_abscissa(30).data(), here);
  const double* there = nullptr;
  std::vector<double> values;
  std::thread t([&] {
    there = GL::get_abscissa(30).data();
    values = GL::get_abscissa(30);
  });
  t.join();
  EXPECT_NE(there, here);
  EXPECT_EQ(values, GL::get_abscissa(30));
}

TEST(StrandArtifactAnnotatorTest, RulesStopGrowingAtOneHundredPoints) {
  struct Case {
    int n, artifact, fraction;
  };
  const Case cases[] = {{0, 3, 1},       {1, 4, 1},       {2, 4, 2},        {192, 99, 97}, {193, 100, 97},
                        {197, 100, 99},  {198, 100, 100}, {5000, 100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(StrandArtifactAnnotator::artifactRulePoints(c.n), c.artifact);
    EXPECT_EQ(StrandArtifactAnnotator::fractionRulePoints(c.n), c.fraction);
  }
}

// Below a hundred points the rules integrate the model's polynomials exactly,
// so the posteriors and MAP fractions are those of the exact integrals.
TEST(StrandArtifactAnnotatorTest, MatchesExactIntegrals) {
  const Counts cases[] = {
      {0, 0, 0, 0},    // no informative read: the priors
      {3, 2, 3, 0},    // every forward read ALT, no reverse one
      {10, 10, 5, 0},  // ALT on the forward strand only
      {10, 10, 0, 5},  // the mirror image
      {10, 10, 5, 5},  // ALT on both strands
      {12, 8, 3, 2},   {0, 9, 0, 4}, {30, 1, 0, 1},
  };
  TempDir dir("strand_artifact");
  std::string questions;
  for (const Counts& c : cases)
    questions += std::to_string(c.nFwd) + " " + std::to_string(c.nRev) + " " + std::to_string(c.altFwd) + " " +
                 std::to_string(c.altRev) + "\n";
  const std::string in = dir.write("counts.txt", questions);
  std::istringstream answers(commandOutput(std::string(KESTROVA_PYTHON) + " " + KESTROVA_TEST_DATA +
                                           "/algo/onco/annotators/strand_artifact_oracle.py < " + in));
  for (const Counts& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.nFwd << " " << c.nRev << " " << c.altFwd << " " << c.altRev);
    double post[3];
    int mapFwd = -1, mapRev = -1;
    ASSERT_TRUE(answers >> post[0] >> post[1] >> post[2] >> mapFwd >> mapRev);
    const StrandArtifactAnnotator::Estimate e = StrandArtifactAnnotator::estimate(c);
    ASSERT_TRUE(e.hasPosterior);
    for (int h = 0; h < 3; ++h) EXPECT_NEAR(e.posterior[h], post[h], 1e-10) << h;
    EXPECT_EQ(e.mapFraction[0], mapFwd / 1000.0);
    EXPECT_EQ(e.mapFraction[1], mapRev / 1000.0);
    const int n = c.nFwd + c.nRev;
    if (n == 0) {
      EXPECT_TRUE(std::isnan(e.mapFraction[2]));
    } else {
      EXPECT_DOUBLE_EQ(e.mapFraction[2], static_cast<double>(c.altFwd + c.altRev) / n);
    }
  }
}

// Past the rules' cap the values stay finite and the posteriors a
// distribution.
TEST(StrandArtifactAnnotatorTest, DeepSites) {
  for (const Counts& c : {Counts{150, 150, 60, 0}, Counts{400, 380, 90, 85}}) {
    const StrandArtifactAnnotator::Estimate e = StrandArtifactAnnotator::estimate(c);
    ASSERT_TRUE(e.hasPosterior);
    EXPECT_NEAR(e.posterior[0] + e.posterior[1] + e.posterior[2], 1, 1e-12);
    for (double v : e.mapFraction) EXPECT_TRUE(std::isfinite(v));
  }
  EXPECT_GT(StrandArtifactAnnotator::estimate({150, 150, 60, 0}).posterior[0], 0.99);
  EXPECT_GT(StrandArtifactAnnotator::estimate({400, 380, 90, 85}).posterior[2], 0.95);
}

TEST(StrandArtifactAnnotatorTest, NoInformativeReadWritesPriors) {
  TumorNormalSite site;
  site.add(kTumor, {-3, 0}, 0, 0);  // not informative
  site.add(kNormal, {-3, 0});
  site.finish();
  auto a = makeAnnotator<StrandArtifactAnnotator>();
  a->annotate(site.record, site.c);
  EXPECT_EQ(site.format("T", "SA_POST_PROB"), "0.025,0.025,0.950");
  EXPECT_EQ(site.format("T", "SA_MAP_AF"), "0.000,0.000,.");
  EXPECT_EQ(site.format("N", "SA_POST_PROB"), "-");
  EXPECT_EQ(site.format("N", "SA_MAP_AF"), "-");
}

// The ALT is the one of the largest TLOD among the ALTs with bases (the first
// on ties, the first ALT without TLOD); only its reads are ALT reads.
TEST(StrandArtifactAnnotatorTest, ChoosesTheAltOfLargestTlod) {
  struct Case {
    std::vector<const char*> tlod;
    const char* fraction;  // the no-artifact fraction: ALT reads / informative reads
  };
  // Informative tumor reads: 2 C on the forward strand, 3 T on the reverse
  // strand, 1 REF; the failed G ALT has none.
  const Case cases[] = {
      {{}, "0.333"},               // C, the first ALT with bases
      {{"5.0", "12.5"}, "0.500"},  // T
      {{"7", "7"}, "0.333"},       // a tie keeps C
      {{"-2", "-3"}, "0.333"},     // nothing above -1: the first
      {{"nan", "4"}, "0.500"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fraction);
    TumorNormalSite site;
    site.altTexts = {"", "C", "T"};
    for (int i = 0; i < 2; ++i) site.add(kTumor, {-5, -5, 0, -5});
    for (int i = 0; i < 3; ++i) site.add(kTumor, {-5, -5, -5, 0}, 0x10);
    site.add(kTumor, {0, -5, -5, -5});
    site.add(kNormal, {-5, -5, -5, 0});
    site.finish();
    for (const char* v : k.tlod) site.record.addInfo("TLOD", "%s", v);
    makeAnnotator<StrandArtifactAnnotator>()->annotate(site.record, site.c);
    const std::string values = site.format("T", "SA_MAP_AF");
    ASSERT_EQ(values.rfind(',') + 6, values.size()) << values;
    EXPECT_EQ(values.substr(values.rfind(',') + 1), k.fraction);
  }
}

TEST(StrandArtifactAnnotatorTest, NeedsItsOwnContext) {
  TumorNormalSite site;
  site.finish();
  AnnotationContext plain;
  plain.reads = site.c.reads;
  auto a = makeAnnotator<StrandArtifactAnnotator>();
  EXPECT_THROW(a->annotate(site.record, plain), std::bad_cast);
  site.useReads = false;
  site.finish();
  a->annotate(site.record, site.c);
  EXPECT_TRUE(site.record.samples.empty());
}
