// CoverageAnnotatorTest.cpp: depths, RMS mapping quality and QD from pileups,
// scored reads and the raw values of joint calling, and the header keys.
#include <gtest/gtest.h>

#include <cmath>

#include "AnnotationSite.h"
#include "algo/annotator/RawData.h"
#include "algo/annotator/standard/CoverageAnnotator.h"
#include "algo/pairhmm/ReadMarks.h"
#include "readdata/vcf/VCFHeader.h"

using namespace annottest;
using standard_annotation::CoverageAnnotator;

namespace {

std::unique_ptr<CoverageAnnotator> coverage(bool gvcf = false) {
  auto a = makeAnnotator<CoverageAnnotator>({"DP", "UDP", "MQ", "QD", "AS_MQ", "AS_QD"}, {}, gvcf);
  VCFHeader h;
  a->addHeaderLines(h);
  return a;
}

}  // namespace

TEST(CoverageAnnotatorTest, HeaderKeysOfGvcfAndOtherOutput) {
  auto gvcf = coverage(true);
  EXPECT_EQ(gvcf->infoKeys, (std::set<std::string>{"AS_QD", "AS_RAW_MQ", "DP", "QD", "RAW_MQ", "UDP"}));
  EXPECT_EQ(gvcf->formatKeys, std::set<std::string>{"MIN_DP"});
  auto vcf = makeAnnotator<CoverageAnnotator>({"RAW_MQ", "AS_RAW_MQ"}, {"MIN_DP"});
  VCFHeader h;
  vcf->addHeaderLines(h);
  EXPECT_EQ(vcf->infoKeys, (std::set<std::string>{"AS_MQ", "MQ", "QD"}));
  EXPECT_TRUE(vcf->formatKeys.empty());
  EXPECT_NE(CoverageAnnotator::newRawData("RAW_MQ"), nullptr);
  EXPECT_EQ(CoverageAnnotator::newRawData("QD"), nullptr);
}

TEST(CoverageAnnotatorTest, PileupDepthsAndMappingQuality) {
  auto a = coverage();
  AnnotationSite site(1);
  site.window.assign(10, 'A');
  site.gls[0].gl = {-5, 0, -5};
  ReadSpec r;
  for (int mapq : {60, 50, 20}) {
    r.mapq = static_cast<std::uint8_t>(mapq);
    site.addRead(r);
  }
  r.mapq = 255;  // in DP, not in MQ
  site.addRead(r);
  r.seq = "AAAAAGAAAA";
  r.mapq = 40;
  site.addRead(r);
  site.addRead(r);
  ReadSpec shortFragment;  // covers the site, but its counted part ends before it
  shortFragment.flag = 0x1 | 0x20;
  shortFragment.matePos = 0;
  shortFragment.insertSize = 4;
  site.addRead(shortFragment);
  ReadSpec before;
  before.cigar = "5M";
  site.addRead(before);
  site.finish(5);
  site.annotate(*a);
  EXPECT_EQ(site.info("UDP"), "7");
  EXPECT_EQ(site.info("DP"), "6");
  EXPECT_EQ(site.info("MQ"), fixed(std::sqrt((60.0 * 60 + 50 * 50 + 20 * 20 + 2 * 40 * 40) / 5), 2));
  // AD 4,2 from the genotype step: QD = 100 / 6.
  EXPECT_EQ(site.format(0, "AD"), "4,2");
  EXPECT_EQ(site.info("QD"), fixed(100.0 / 6, 2));
  EXPECT_EQ(site.info("RAW_MQ"), "-");

  // No read at the site: nothing but AS_QD.
  AnnotationSite empty(1);
  empty.window.assign(10, 'A');
  empty.finish(5);
  empty.c.qual = 30;
  empty.annotate(*a);
  EXPECT_EQ(empty.info("DP"), "-");
  EXPECT_EQ(empty.info("MQ"), "-");
  EXPECT_EQ(empty.info("QD"), "-");
}

TEST(CoverageAnnotatorTest, ScoredReadsAndAlleleSpecificMappingQuality) {
  auto a = coverage();
  AnnotationSite none(1);
  none.usePileup = false;
  none.useReads = true;
  none.finish(5);
  none.annotate(*a);
  EXPECT_EQ(none.info("UDP"), "0");
  EXPECT_EQ(none.info("DP"), "0");
  EXPECT_EQ(none.info("MQ"), "0.00");

  AnnotationSite site(1);
  site.usePileup = false;
  site.useReads = true;
  ReadSpec r;
  r.row = {0, -3};
  r.mapq = 60;
  site.addRead(r);  // REF
  r.row = {-3, 0};
  r.mapq = 30;
  site.addRead(r);  // ALT
  r.row = {-0.2, 0};
  r.mapq = 50;
  site.addRead(r);  // ALT by a margin of exactly 0.2: not in AS_MQ
  r.mapq = 255;
  r.row = {-3, 0};
  site.addRead(r);  // in DP only
  r.mapq = 10;
  site.addRead(r);
  pairhmm::markPoorlyModelledRead(&site.rows.back() - 1);  // out of everything but UDP
  r.cigar = "3M";
  r.mapq = 20;
  site.addRead(r);  // outside the site: not in UDP
  site.gls[0].gl = {-9, 0, -9};
  site.acResult.log10PosteriorAC0 = -4;
  site.finish(5);
  site.annotate(*a);
  EXPECT_EQ(site.info("UDP"), "5");
  EXPECT_EQ(site.info("DP"), "5");
  EXPECT_EQ(site.info("MQ"), fixed(std::sqrt((60.0 * 60 + 30 * 30 + 50 * 50 + 20 * 20) / 4), 2));
  // AD from the genotype step: REF 1, ALT 4 (the 0.2 margin and the marked
  // read are not counted): AS_MQ over AD 4 of the ALT's reads 30 and 20.
  EXPECT_EQ(site.format(0, "AD"), "1,3");
  EXPECT_EQ(site.info("AS_MQ"), fixed(std::sqrt((30.0 * 30 + 20 * 20) / 3), 2));
  EXPECT_EQ(site.info("AS_QD"), fixed(40.0 / 4, 2));
}

TEST(CoverageAnnotatorTest, JointCallingFinishesTheRawValues) {
  auto a = coverage();
  // Three samples: hom-ref with MIN_DP 1, a carrier with AD 10,1 and one with
  // AD 10,2 (only the latter passes the AD test of QD).
  AnnotationSite site(3);
  site.usePileup = false;
  site.gls = {site.gls[0], site.gls[0], site.gls[0]};
  site.gls[0].gl = {0, -9, -9};
  site.finish(5);
  site.record.info["DP"] = {"5"};
  site.record.info["RAW_MQ"] = {"900.00"};
  site.record.samples["s0"]["MIN_DP"] = {"1"};
  site.record.samples["s1"]["AD"] = {"10", "1"};
  site.record.samples["s2"]["AD"] = {"10,2"};
  site.record.samples["s2"]["MIN_DP"] = {"3"};  // not hom-ref: does not count
  site.annotate(*a);
  EXPECT_EQ(site.info("MQ"), "15.00");
  EXPECT_EQ(site.info("RAW_MQ"), "-");
  EXPECT_EQ(site.format(0, "MIN_DP"), "-");
  EXPECT_EQ(site.format(2, "MIN_DP"), "-");
  EXPECT_EQ(site.info("DP"), "5");  // the summed value stays; DP is not recomputed
  EXPECT_EQ(site.info("QD"), fixed(100.0 / 12, 2));

  // No sample passes the AD test: QD over the decoded depths (AD totals,
  // FORMAT DP of the carriers without AD).
  AnnotationSite dp(2);
  dp.usePileup = false;
  dp.finish(5);
  dp.record.info["MQ"] = {"33.00"};
  dp.record.info["RAW_MQ"] = {"900.00"};
  dp.record.samples["s0"]["AD"] = {"10,1"};
  dp.record.samples["s1"]["DP"] = {"9"};
  dp.annotate(*a);
  EXPECT_EQ(dp.info("MQ"), "33.00");
  EXPECT_EQ(dp.info("RAW_MQ"), "-");
  EXPECT_EQ(dp.info("QD"), fixed(100.0 / 20, 2));
}

TEST(CoverageAnnotatorTest, GvcfWritesRawSumsOfSquares) {
  auto a = makeAnnotator<CoverageAnnotator>({"DP", "MQ", "AS_MQ"}, {}, true);
  VCFHeader h;
  a->addHeaderLines(h);
  AnnotationSite site(1);
  site.usePileup = false;
  site.useReads = true;
  site.altTexts = {"G", "", "T"};
  ReadSpec r;
  r.row = {0, -3, -3, -3};
  r.mapq = 60;
  site.addRead(r);
  r.row = {-3, -3, -3, 0};
  r.mapq = 20;
  site.addRead(r);
  site.addRead(r);
  site.gls[0].gl.assign(10, -9);
  site.gls[0].gl[6] = 0;
  site.finish(5);
  site.annotate(*a);
  EXPECT_EQ(site.info("RAW_MQ"), "4400.00");
  EXPECT_EQ(site.info("AS_RAW_MQ"), "3600.000|0.000|800.000");
  EXPECT_EQ(site.info("MQ"), "-");
  EXPECT_EQ(site.info("DP"), "3");
}

TEST(CoverageAnnotatorTest, LongIndelsScaleQualityByDepth) {
  // Every carrier has one copy of a 6-base deletion, with both a pileup and
  // scored reads: QD is halved.
  auto a = coverage();
  for (bool both : {false, true}) {
    AnnotationSite site(1);
    site.refText = "ACCCCCC";
    site.altTexts = {"A"};
    site.usePileup = true;
    site.useReads = both;
    site.window.assign(20, 'A');
    ReadSpec r;
    r.cigar = "20M";
    r.row = {-3, 0};
    for (int i = 0; i < 4; ++i) site.addRead(r);
    site.finish(5, 2);
    site.annotate(*a);
    EXPECT_EQ(site.info("QD"), fixed(both ? 100.0 / 4 / 2 : 100.0 / 4, 2)) << both;
  }
}

TEST(CoverageAnnotatorTest, AlleleQualityByDepthOfNoReadsIsMissing) {
  // The second ALT has no depth among the carriers: its AS_QD is ".".
  auto a = coverage();
  AnnotationSite site(1);
  site.usePileup = false;
  site.altTexts = {"G", "T"};
  site.gls[0].gl = {-9, 0, -9, -9, -9, -9};
  site.acResult.log10PosteriorAC0PerAllele = {-3, -1};
  site.finish(5);
  site.record.samples["s0"]["AD"] = {"0,5,0"};
  site.annotate(*a);
  EXPECT_EQ(site.info("AS_QD"), "6.00,.");
}
