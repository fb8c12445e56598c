// SiteAnnotatorsTest.cpp: the allele-count, GQ, MQ0 and GC annotators, the
// inbreeding coefficients with the excess-heterozygosity test (against an
// exact oracle), and the tandem-repeat annotator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "AnnotationSite.h"
#include "algo/annotator/RawData.h"
#include "algo/annotator/standard/AlleleCountAnnotator.h"
#include "algo/annotator/standard/GCContentAnnotator.h"
#include "algo/annotator/standard/GQStatAnnotator.h"
#include "algo/annotator/standard/InbreedingAnnotator.h"
#include "algo/annotator/standard/MQZeroAnnotator.h"
#include "algo/annotator/standard/TandemRepeatAnnotator.h"
#include "algo/pairhmm/ReadMarks.h"

using namespace annottest;
using namespace standard_annotation;

namespace {

GenotypeLikelihoods likelihoods(std::vector<double> gl, int ploidy = 2) {
  GenotypeLikelihoods g;
  g.ploidy = ploidy;
  g.gl = std::move(gl);
  return g;
}

// A diploid biallelic call of genotype index `best` (0/0, 0/1, 1/1), the
// others so unlikely that their posteriors are exactly 0.
GenotypeLikelihoods certain(int best) {
  std::vector<double> gl(3, -400);
  gl[static_cast<std::size_t>(best)] = 0;
  return likelihoods(gl);
}

}  // namespace

TEST(AlleleCountAnnotatorTest, CountsOfCalledGenotypesAndTheModelsCounts) {
  auto a = makeAnnotator<AlleleCountAnnotator>({"AN", "AC", "AF", "MLEAC", "MLEAF"});
  AnnotationSite site(3);
  site.usePileup = false;
  site.gls = {certain(1), certain(2), likelihoods({})};
  site.acResult.mleCounts = {3};
  site.finish(5);
  site.annotate(*a);
  EXPECT_EQ(site.info("AN"), "4");
  EXPECT_EQ(site.info("AC"), "3");
  EXPECT_EQ(site.info("AF"), "0.750");
  EXPECT_EQ(site.info("MLEAC"), "3");
  EXPECT_EQ(site.info("MLEAF"), "0.750");

  AnnotationSite over(2);
  over.usePileup = false;
  over.gls = {certain(1), certain(1)};
  over.acResult.mleCounts = {7};
  over.finish(5);
  over.annotate(*a);
  EXPECT_EQ(over.info("MLEAF"), "1.000");
  EXPECT_EQ(over.info("AF"), "0.500");

  // A dropped ALT between two: two values per key, MLE counts by position.
  AnnotationSite dropped(2);
  dropped.usePileup = false;
  dropped.altTexts = {"G", "", "T"};
  std::vector<double> gl(10, -10);
  dropped.gls = {likelihoods(gl), likelihoods(gl)};
  dropped.gls[0].gl[6] = 0;  // 0/3
  dropped.gls[1].gl[7] = 0;  // 1/3
  dropped.acResult.mleCounts = {2, 9, 1};
  dropped.finish(5);
  dropped.annotate(*a);
  EXPECT_EQ(dropped.info("AC"), "1,2");
  EXPECT_EQ(dropped.info("AF"), "0.250,0.500");
  EXPECT_EQ(dropped.info("MLEAC"), "2,1");
  EXPECT_EQ(dropped.info("MLEAF"), "0.500,0.250");
  EXPECT_EQ(dropped.info("AN"), "4");

  // No called sample: nothing.
  AnnotationSite none(1);
  none.usePileup = false;
  none.gls = {likelihoods({})};
  none.finish(5);
  none.annotate(*a);
  EXPECT_TRUE(none.record.info.empty());
}

TEST(GQStatAnnotatorTest, NoCallsAlwaysAndGqStatisticsWhenDefined) {
  auto a = makeAnnotator<GQStatAnnotator>({"CCC", "NCC", "GQ_MEAN", "GQ_STDDEV"});
  AnnotationSite site(3);
  site.usePileup = false;
  site.gls = {likelihoods({0, -1, -5}), likelihoods({-3, -0.2, -6}), likelihoods({})};
  site.finish(5);
  site.annotate(*a);
  EXPECT_EQ(site.info("NCC"), "1");
  EXPECT_EQ(site.info("GQ_MEAN"), "19.00");
  EXPECT_EQ(site.info("GQ_STDDEV"), "12.73");
  EXPECT_EQ(site.info("CCC"), "-");
  AnnotationSite one(1);
  one.usePileup = false;
  one.gls = {likelihoods({0, -1, -5})};
  one.finish(5);
  one.annotate(*a);
  EXPECT_EQ(one.info("NCC"), "0");
  EXPECT_EQ(one.info("GQ_MEAN"), "10.00");
  EXPECT_EQ(one.info("GQ_STDDEV"), "-");
}

TEST(MQZeroAnnotatorTest, CountsCoveringReadsOfMappingQualityZero) {
  auto a = makeAnnotator<MQZeroAnnotator>({"MQ0"});
  AnnotationSite site(2);
  site.window.assign(10, 'A');
  ReadSpec r;
  r.mapq = 0;
  site.addRead(r);
  r.sample = 1;
  site.addRead(r);
  r.mapq = 60;
  site.addRead(r);
  ReadSpec before;
  before.cigar = "5M";
  before.mapq = 0;
  site.addRead(before);  // ends at the site
  // A short fragment whose forward read stops before the site.
  ReadSpec shortFragment;
  shortFragment.mapq = 0;
  shortFragment.flag = 0x1 | 0x20;
  shortFragment.matePos = 0;
  shortFragment.insertSize = 4;
  site.addRead(shortFragment);
  site.finish(5);
  site.annotate(*a);
  EXPECT_EQ(site.info("MQ0"), "2");

  // Scored reads: a read no allele models is out, an unusable one is not.
  AnnotationSite scored(1);
  scored.usePileup = false;
  scored.useReads = true;
  r.sample = 0;
  r.mapq = 0;
  r.row = {0, -2};
  scored.addRead(r);
  scored.addRead(r);
  pairhmm::markPoorlyModelledRead(&scored.rows[0]);
  pairhmm::markUnusableRead(&scored.rows[2]);
  scored.finish(5);
  scored.annotate(*a);
  EXPECT_EQ(scored.info("MQ0"), "1");

  // An indel site with a pileup and no scored reads: nothing.
  AnnotationSite indel(1);
  indel.refText = "AC";
  indel.altTexts = {"A"};
  r.row.clear();
  indel.addRead(r);
  indel.finish(5, 2);
  indel.annotate(*a);
  EXPECT_EQ(indel.info("MQ0"), "-");
  EXPECT_NE(MQZeroAnnotator::newRawData("MQ0"), nullptr);
}

TEST(GCContentAnnotatorTest, UpperCaseBasesOfTheWindow) {
  auto a = makeAnnotator<GCContentAnnotator>({"GC"});
  const std::pair<const char*, const char*> cases[] = {
      {"ACGT", "50.00"}, {"AATTN", "0.00"}, {"acgtGG", "100.00"}, {"", "0.00"}, {"GGGA", "75.00"}};
  for (const auto& [window, want] : cases) {
    AnnotationSite site(1);
    site.usePileup = false;
    site.window.assign(window, window + std::strlen(window));
    site.finish(0);
    site.annotate(*a);
    EXPECT_EQ(site.info("GC"), want) << window;
  }
}

TEST(InbreedingAnnotatorTest, ExcessHetPValueMatchesTheExactMidP) {
  std::vector<std::array<std::int32_t, 3>> counts = {
      {0, 10, 0}, {100, 1, 0}, {5, 10, 5}, {50, 30, 20}, {3, 0, 7}, {0, 0, 10},
      {10, 80, 10}, {0, 1, 0}, {0, 2, 0}, {7, 3, 0}, {0, 3, 7}, {1000, 400, 30}};
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> n(0, 60);
  for (int i = 0; i < 20; ++i) counts.push_back({n(rng), n(rng), n(rng)});
  std::vector<std::string> questions;
  for (const auto& c : counts)
    questions.push_back("excesshet " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " +
                        std::to_string(c[2]));
  std::vector<double> want = askOracle(questions);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    std::int32_t r = counts[i][0], c = counts[i][2];
    double p = excessHetPValue(r, counts[i][1], c);
    EXPECT_NEAR(p, want[i], 1e-9 * std::max(1e-300, want[i]) + 1e-300) << questions[i];
    EXPECT_LE(r, c);
  }
}

TEST(InbreedingAnnotatorTest, CoefficientsFromTenDiploidSamples) {
  auto a = makeAnnotator<InbreedingAnnotator>({"InbreedingCoeff", "AS_InbreedingCoeff", "ExcessHet"});
  auto run = [&](const std::vector<GenotypeLikelihoods>& gls, int varType = 1) {
    auto site = std::make_unique<AnnotationSite>(static_cast<int>(gls.size()));
    site->usePileup = false;
    site->gls = gls;
    site->finish(5, varType);
    site->annotate(*a);
    return site;
  };
  // 2 hom-ref, 6 het, 2 hom-var, all certain: p = 0.5, F = 1 - 6 / 5.
  std::vector<GenotypeLikelihoods> ten;
  for (int g : {0, 0, 1, 1, 1, 1, 1, 1, 2, 2}) ten.push_back(certain(g));
  auto site = run(ten);
  EXPECT_EQ(site->info("InbreedingCoeff"), "-0.2000");
  EXPECT_EQ(site->info("AS_InbreedingCoeff"), "-0.2000");
  double p = askOracle({"excesshet 2 6 2"})[0];
  EXPECT_EQ(site->info("ExcessHet"), fixed(-10 * std::log10(p), 4));

  // Nine samples: ExcessHet only. A haploid sample is not one of ten.
  std::vector<GenotypeLikelihoods> nine(ten.begin(), ten.begin() + 9);
  nine.push_back(likelihoods({0, -10}, 1));
  site = run(nine);
  EXPECT_EQ(site->info("InbreedingCoeff"), "-");
  EXPECT_EQ(site->info("AS_InbreedingCoeff"), "-");
  EXPECT_NE(site->info("ExcessHet"), "-");

  // All hom-ref: p = 1 makes the coefficient 0 / 0, which is left out (a
  // per-allele value becomes "."); one copy of the rare allele gives p 0.5.
  std::vector<GenotypeLikelihoods> ref(10, certain(0));
  site = run(ref);
  EXPECT_EQ(site->info("InbreedingCoeff"), "-");
  EXPECT_EQ(site->info("AS_InbreedingCoeff"), ".");
  EXPECT_EQ(site->info("ExcessHet"), "3.0103");
  EXPECT_EQ(run(ref, 0)->info("ExcessHet"), "-");

  // An ALT/ALT heterozygote counts as hom-var: ten 1/2 calls over G and T.
  std::vector<double> gl(6, -400);
  gl[4] = 0;
  AnnotationSite multi(10);
  multi.usePileup = false;
  multi.altTexts = {"G", "T"};
  multi.gls.assign(10, likelihoods(gl));
  multi.finish(5);
  multi.annotate(*a);
  EXPECT_EQ(multi.info("ExcessHet"), "3.0103");  // (0, 0, 10): no rare copies
  EXPECT_EQ(multi.info("AS_InbreedingCoeff"), "-1.0000,-1.0000");
}

TEST(TandemRepeatAnnotatorTest, RepeatUnitsAndCounts) {
  struct Case {
    const char* window;  // reference from windowStart
    std::uint32_t windowStart, position;
    const char* ref;
    std::vector<std::string> alts;
    const char* ru;  // "-": nothing written
    const char* rpa;
  };
  const Case cases[] = {
      {"ACACACAG", 0, 0, "ACA", {"A"}, "CA", "3,2"},
      {"ACACAG", 0, 0, "A", {"ACA"}, "CA", "2,3"},
      {"GTACACACAGT", 98, 100, "ACA", {"A"}, "CA", "3,2"},
      {"ACACACAG", 0, 0, "ACACA", {"ACA", "A"}, "CA", "3,2,1"},  // the unit of the last ALT
      {"AGGGGT", 0, 0, "A", {"AG"}, "G", "4,5"},
      {"ATTTTTC", 0, 0, "ATTT", {"AT", ""}, "T", "5,3"},  // a dropped ALT takes no count
      {"acacacag", 0, 0, "aca", {"a"}, "ca", "3,2"},    // soft-masked reference
      {"ACACACAG", 0, 0, "ACA", {"GCA"}, "-", "-"},      // same length: no repeat change
      {"ACACACAG", 0, 0, "ACA", {"A", "GCA"}, "-", "-"}, // one such ALT stops the site
      {"ACGT", 0, 0, "ACG", {"A"}, "-", "-"},            // ALT count 0
      {"ACACAG", 0, 0, "ACACA", {"AG"}, "-", "-"},       // the ALT breaks the repeat: no negative count
      {"ACACACA", 0, 0, "ACA", {"A"}, "-", "-"},         // the repeat runs past the window
      {"ACACACAG", 0, 0, "ACA", {""}, "-", "-"},         // no ALT with bases
      {"ATCGCG", 0, 0, "AT", {"ACGCG"}, "-", "-"},       // REF not made of the unit
  };
  auto a = makeAnnotator<TandemRepeatAnnotator>({"RU", "STR", "RPA"});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.ref);
    AnnotationSite site(1);
    site.usePileup = false;
    site.refText = c.ref;
    site.altTexts = c.alts;
    site.window.assign(c.window, c.window + std::strlen(c.window));
    site.gls[0].gl.assign(c.alts.size() == 2 ? 6 : 3, -5);
    site.gls[0].gl[1] = 0;
    site.finish(c.position, 2, c.windowStart);
    site.annotate(*a);
    EXPECT_EQ(site.info("RU"), c.ru);
    EXPECT_EQ(site.info("RPA"), c.rpa);
    EXPECT_EQ(site.record.info.count("STR"), std::string(c.ru) == "-" ? 0u : 1u);
    if (site.record.info.count("STR")) {
      EXPECT_TRUE(site.record.info.at("STR").empty());
    }
  }
  // A symbolic ALT carries no bases and takes no count.
  AnnotationSite gvcf(1);
  gvcf.usePileup = false;
  gvcf.refText = "ACA";
  gvcf.altTexts = {"A"};
  gvcf.window.assign({'A', 'C', 'A', 'C', 'A', 'C', 'A', 'G'});
  gvcf.gls[0].gl.assign(6, -5);
  gvcf.gls[0].gl[1] = 0;
  gvcf.finish(0, 2);
  gvcf.alts.push_back(Allele("<NON_REF>", 9));
  gvcf.annotate(*a);
  EXPECT_EQ(gvcf.info("RPA"), "3,2");
}
