// CountingAnnotatorsTest.cpp: DP, AD, F1R2 and F2R1 of the tumor-normal
// callers from the informative reads: which reads count, for which allele,
// in which orientation and sample column.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "TumorNormalSite.h"
#include "algo/annotator/Annotator.h"
#include "algo/onco/annotators/AlleleDepthAnnotator.h"
#include "algo/onco/annotators/InformativeReads.h"
#include "algo/onco/annotators/PairOrientationCountsAnnotator.h"
#include "algo/onco/annotators/ScoredReadDepthAnnotator.h"

using namespace onco_annotation;
using namespace tnsite;

namespace {

std::vector<std::unique_ptr<Annotator>> counters() {
  std::vector<std::unique_ptr<Annotator>> list;
  list.push_back(makeAnnotator<ScoredReadDepthAnnotator>());
  list.push_back(makeAnnotator<AlleleDepthAnnotator>());
  list.push_back(makeAnnotator<PairOrientationCountsAnnotator>());
  return list;
}

const double kNaN = std::nan("");

}  // namespace

TEST(CountingAnnotatorsTest, OneTumorReadCountsWhereItShould) {
  struct Case {
    const char* what;
    std::vector<double> row;  // REF, G
    std::uint16_t flag;
    std::uint8_t mapq;
    const char* dp;
    const char* ad;  // of the tumor
    const char* f1r2;
    const char* f2r1;
  };
  const Case cases[] = {
      {"unpaired forward REF read", {0, -3}, 0, 60, "1", "1,0", "0,0", "1,0"},
      {"unpaired reverse ALT read", {-3, 0}, 0x10, 60, "1", "0,1", "0,1", "0,0"},
      {"first of pair, forward", {-3, 0}, 0x41, 60, "1", "0,1", "0,1", "0,0"},
      {"first of pair, reverse", {-3, 0}, 0x51, 60, "1", "0,1", "0,0", "0,1"},
      {"second of pair, forward", {-3, 0}, 0x81, 60, "1", "0,1", "0,0", "0,1"},
      {"second of pair, reverse", {-3, 0}, 0x91, 60, "1", "0,1", "0,1", "0,0"},
      {"mapping quality 0 counts in DP only", {-3, 0}, 0, 0, "1", "0,0", "0,0", "0,0"},
      {"mapping quality 255 counts in DP only", {-3, 0}, 0, 255, "1", "0,0", "0,0", "0,0"},
      {"mapping quality 1 counts", {-3, 0}, 0, 1, "1", "0,1", "0,0", "0,1"},
      {"margin exactly 0.2 counts in DP only", {0, -0.2}, 0, 60, "1", "0,0", "0,0", "0,0"},
      {"margin 0.25 counts", {0, -0.25}, 0, 60, "1", "1,0", "0,0", "1,0"},
      {"ALT within the tolerance of REF: REF first, no margin", {0, 5e-5}, 0, 60, "1", "0,0", "0,0", "0,0"},
      {"a marked read counts nowhere", {kNaN, 0}, 0, 60, "0", "0,0", "0,0", "0,0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TumorNormalSite site;
    site.add(kTumor, k.row, k.flag, k.mapq);
    site.finish();
    site.c.annotate(counters(), site.record);
    EXPECT_EQ(site.info("DP"), k.dp);
    EXPECT_EQ(site.format("T", "AD"), k.ad);
    EXPECT_EQ(site.format("T", "F1R2"), k.f1r2);
    EXPECT_EQ(site.format("T", "F2R1"), k.f2r1);
    EXPECT_EQ(site.format("N", "AD"), "0,0");
  }
}

// A read counts for the best allele only when the second best (not REF
// alone) is more than 0.2 behind; two ALTs in a near tie tell nothing.
TEST(CountingAnnotatorsTest, SecondBestIsAnyAllele) {
  struct Case {
    std::vector<double> row;  // REF, G, T
    int allele;
  };
  const Case cases[] = {
      {{-3, 0, 5e-5}, -1},  // G and T tie: earlier G is best, T is second
      {{-3, 5e-5, 0}, -1},
      {{-3, 0, -0.1}, -1},  // T only 0.1 behind G
      {{-3, 0, -0.3}, 1},
      {{-3, -0.3, 0}, 2},
      {{-0.3, -3, 0}, 2},   // REF is the second best
      {{0, -3, -0.1}, -1},  // REF best, T within 0.2
      {{0, kNaN, -1}, -1},  // an unscored ALT leaves a NaN margin
  };
  std::vector<Allele> alts(2);
  alts[0] = Allele("G", 1);
  alts[1] = Allele("T", 1);
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.row));
    EXPECT_EQ(informativeAllele(alts, k.row.data()), k.allele);
  }
  // Without an ALT that has bases there is nothing to weigh REF against.
  alts[0].length = alts[1].length = 0;
  const double refOnly[] = {0, -9, -9};
  EXPECT_EQ(informativeAllele(alts, refOnly), -1);
}

// A failed ALT (length 0) keeps its column in the rows but gets no value; the
// reads are counted per sample column by their own sample.
TEST(CountingAnnotatorsTest, FailedAltAndTwoSamples) {
  TumorNormalSite site;
  site.altTexts = {"", "T"};
  // The failed ALT's high likelihood is ignored: these are T reads.
  site.add(kTumor, {-5, 0, -1}, 0x41);
  site.add(kTumor, {-5, 0, -1}, 0x91);
  site.add(kTumor, {-1, 0, -5});  // REF, forward unpaired
  site.add(kNormal, {0, -5, -5}, 0x51);
  site.add(kNormal, {0, -5, -5}, 0x51, 0);  // DP only
  site.finish();
  site.c.annotate(counters(), site.record);
  EXPECT_EQ(site.info("DP"), "5");
  EXPECT_EQ(site.format("T", "AD"), "1,2");
  EXPECT_EQ(site.format("T", "F1R2"), "0,2");
  EXPECT_EQ(site.format("T", "F2R1"), "1,0");
  EXPECT_EQ(site.format("N", "AD"), "1,0");
  EXPECT_EQ(site.format("N", "F1R2"), "0,0");
  EXPECT_EQ(site.format("N", "F2R1"), "1,0");
}

TEST(CountingAnnotatorsTest, EmptyAndAbsentReadLists) {
  {
    TumorNormalSite site;
    site.finish(true);
    site.c.annotate(counters(), site.record);
    EXPECT_EQ(site.info("DP"), "0");
    EXPECT_EQ(site.format("T", "AD"), "0,0");
    EXPECT_EQ(site.format("T", "F1R2"), "0,0");
    EXPECT_EQ(site.format("T", "F2R1"), "0,0");
  }
  TumorNormalSite site;
  site.useReads = false;
  site.finish();
  site.c.annotate(counters(), site.record);
  EXPECT_TRUE(site.record.info.empty());
  EXPECT_TRUE(site.record.samples.empty());
}

// Keys not enabled are not written.
TEST(CountingAnnotatorsTest, OnlyEnabledKeys) {
  TumorNormalSite site;
  site.add(kTumor, {-3, 0});
  site.finish();
  std::vector<std::unique_ptr<Annotator>> list;
  list.push_back(std::make_unique<PairOrientationCountsAnnotator>(PairOrientationCountsAnnotator::kKeys, false));
  list.back()->formatKeys.insert("F2R1");
  site.c.annotate(list, site.record);
  EXPECT_EQ(site.format("T", "F2R1"), "0,1");
  EXPECT_EQ(site.format("T", "F1R2"), "-");
}
