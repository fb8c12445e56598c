// NovoAnnotationTest.cpp: one record of the detector through its annotators:
// which reads and ALTs they see, and what comes back for the filters.
#include "algo/onco/somalyx/smallvariant/NovoAnnotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "algo/onco/annotators/BaseQualSumPerAlleleAnnotator.h"
#include "algo/onco/annotators/DepthPerAlleleAnnotator.h"
#include "algo/onco/annotators/SomaticTandemRepeatAnnotator.h"
#include "algo/onco/annotators/ZIdedaSite.h"

namespace onco::somalyx {
namespace {

using namespace zsite;

// Deletion of CA after T at 50 (site REF TCACA from its longest event, the
// record's own REF TCA) beside a SNV ALT; three reads: two tumor reads of
// the deletion (one outside the record) and one normal read of it.
struct Fixture {
  ZIdedaSite s;
  std::string siteRef = "TCACA";
  std::vector<std::string> altTexts{"GCACA", "TCA"};  // SNV padded; deletion normalised
  std::vector<Allele> alts;
  std::vector<std::unique_ptr<Annotator>> annotators;
  NovoAnnotationSite site;

  Fixture() {
    s.window = std::string(51, 'G') + "CACACACAG" + std::string(140, 'G');
    s.window[50] = 'T';
    for (int k = 0; k < 3; ++k) {
      ReadSpec r;
      r.sample = k == 2 ? kNormal : kTumor;
      r.row = {-3, -5, 0};  // REF, SNV, deletion
      r.status = k == 1 ? 0x47 : 0xc7;
      s.add(r);
    }
    s.refText = "TCACA";
    s.altTexts = altTexts;
    s.calledAlt = 1;
    s.finish();
    for (const std::string& t : altTexts) alts.push_back(Allele(t.c_str(), static_cast<std::int32_t>(t.size())));
    annotators.push_back(makeAnnotator<onco_annotation::DepthPerAlleleAnnotator>());
    annotators.push_back(makeAnnotator<onco_annotation::BaseQualSumPerAlleleAnnotator>());
    annotators.push_back(makeAnnotator<onco_annotation::SomaticTandemRepeatAnnotator>());
    site.position = 50;
    site.ref = &s.ref;
    site.reads = &s.clips;
    site.likelihoods = &s.rows;
    site.alts = &alts;
    site.clipStatus = &s.status;
    site.altIndex = 1;
    site.repeatRef = &s.longestRef;
    site.altEvents = &s.events;
    site.refStart = 0;
    site.refEnd = static_cast<std::uint32_t>(s.refBases.size());
    site.refBases = &s.refBases;
    site.samples = &s.samples;
    site.inputIndexOfSample = &s.inputOfColumn;
    site.sampleOfInputIndex = &s.columnOfInput;
    site.context = &s.run;
    site.tumorSample = kTumor;
    site.normalSample = kNormal;
  }
};

TEST(NovoAnnotationTest, AnnotatedReadsAndAltOnly) {
  Fixture f;
  NovoAnnotationResult out = annotateCall(f.site, f.annotators, f.s.record);
  // The read outside the record lost its REF likelihood; the others kept it.
  EXPECT_EQ(f.s.rows[0], -3);
  EXPECT_TRUE(std::isnan(f.s.rows[3]));
  EXPECT_EQ(f.s.rows[6], -3);
  // Only the annotated ALT keeps its length.
  EXPECT_EQ(f.alts[0].length, 0);
  EXPECT_EQ(f.alts[1].length, 3);
  EXPECT_EQ(f.s.format("T", "AD"), "0,1");
  EXPECT_EQ(f.s.format("N", "AD"), "0,1");
  EXPECT_EQ(f.s.format("N", "QSS"), "0,30");
  EXPECT_EQ(out.normalAltDepth, 1);
  EXPECT_EQ(out.normalAltQualSum, 30);
  // CA deleted after T in CACACACAG, against the site REF TCACA: unit CA,
  // 4 copies to 3.
  EXPECT_EQ(f.s.info("RU"), "CA");
  EXPECT_EQ(f.s.info("RPA"), "4,3");
  EXPECT_EQ(out.repeatUnit, "CA");
  EXPECT_EQ(out.repeatUnitLength, 2);
  EXPECT_EQ(out.refRepeatCount, 4);
  EXPECT_EQ(out.altRepeatCount, 3);
  EXPECT_EQ(out.medianLeftOffset, -1);  // no offset annotator in the list
}

TEST(NovoAnnotationTest, TumorOnlyLeavesNormalResultsAtZero) {
  Fixture f;
  f.site.normalSample = -1;
  f.s.samples = {"T"};
  f.s.inputOfColumn = {kTumor};
  f.s.columnOfInput = {0, -1};
  NovoAnnotationResult out = annotateCall(f.site, f.annotators, f.s.record);
  EXPECT_EQ(out.normalAltDepth, 0);
  EXPECT_EQ(out.normalAltQualSum, 0);
  EXPECT_EQ(f.s.format("N", "AD"), "-");
}

}  // namespace
}  // namespace onco::somalyx
