// AnnotationContextMutect2Test.cpp: the general annotators (here the
// per-allele medians) work on the tumor-normal context's records beside the
// caller's own, which run in list order.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "TumorNormalSite.h"
#include "algo/annotator/standard/MedianMetricsAnnotator.h"
#include "algo/onco/annotators/AlleleDepthAnnotator.h"

using namespace onco_annotation;
using namespace tnsite;

TEST(AnnotationContextMutect2Test, GeneralAnnotatorsReadTheBaseFields) {
  TumorNormalSite site;
  for (int i = 0; i < 3; ++i) site.add(kTumor, {-4, 0}, 0, static_cast<std::uint8_t>(40 + 10 * i));
  site.add(kNormal, {0, -4});
  site.finish();
  std::vector<std::unique_ptr<Annotator>> list;
  list.push_back(makeAnnotator<standard_annotation::MedianMetricsAnnotator>());
  list.push_back(makeAnnotator<AlleleDepthAnnotator>());
  site.c.annotate(list, site.record);
  ASSERT_NE(site.c.genotypeLikelihoods, nullptr);
  EXPECT_EQ(site.c.genotypeLikelihoods->size(), 2u);
  // Reads at 5..14, the site at 10: base quality 30, 4 bases from the end.
  EXPECT_EQ(site.format("T", "MMQ"), "50");
  EXPECT_EQ(site.format("T", "MBQ"), "30");
  EXPECT_EQ(site.format("T", "MPOS"), "4");
  EXPECT_EQ(site.format("N", "MMQ"), "0");
  EXPECT_EQ(site.format("T", "AD"), "0,3");
  EXPECT_EQ(site.format("N", "AD"), "1,0");
}
