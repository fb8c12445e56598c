// EntropyAnnotatorTest.cpp: the per-read haplotype entropy of the reads that
// cover a site, from their realigned haplotypes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "AnnotationSite.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/annotator/standard/EntropyAnnotator.h"
#include "algo/pairhmm/ReadMarks.h"

using namespace annottest;
using standard_annotation::EntropyAnnotator;

namespace {

// Ten 10-base reads over position 5, on the haplotypes given (-1: the read
// keeps its own alignment); returns the Entropy value written.
std::string entropy(const std::vector<int>& haplotypes, bool unusableFirst = false, bool pileup = false) {
  auto a = makeAnnotator<EntropyAnnotator>({"Entropy"});
  AnnotationSite site(1);
  site.usePileup = pileup;
  site.useReads = !pileup;
  for (std::size_t i = 0; i < haplotypes.size(); ++i) site.addRead({.sample = 0, .pos = 0, .row = {0, -2}});
  std::vector<std::unique_ptr<RealignedRead>> realigned;
  for (std::size_t i = 0; i < haplotypes.size(); ++i) {
    ReadClip& clip = site.clips[i];
    if (haplotypes[i] >= 0) {
      realigned.push_back(std::make_unique<RealignedRead>(clip, 0, std::vector<std::uint32_t>{10 << 4}, haplotypes[i],
                                                          true));
    } else {
      clip.sloc = 0;
      clip.eloc = 10;
    }
  }
  if (unusableFirst) pairhmm::markUnusableRead(&site.rows[0]);
  site.finish(5);
  site.annotate(*a);
  return site.info("Entropy");
}

}  // namespace

TEST(EntropyAnnotatorTest, SpreadOfTheReadsOverHaplotypes) {
  EXPECT_EQ(entropy(std::vector<int>(10, 0)), "0.00");                    // log10(10!/10!) / 10
  EXPECT_EQ(entropy({0, 0, 0, 0, 0, 1, 1, 1, 1, 1}), "0.24");             // log10(252) / 10
  EXPECT_EQ(entropy({0, 0, 0, 0, 0, -1, -1, -1, -1, -1}), "0.45");        // log10(10!/5!) / 10
  EXPECT_EQ(entropy({0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, true), "0.24");    // the unusable read is left out
  EXPECT_EQ(entropy({3, 3, 3, 3, 3, 0, 0, 0, 0, 0}), "0.24");             // the histogram grows to index 3
  EXPECT_EQ(entropy(std::vector<int>(10, 0), false, true), "-");          // a pileup site gets none
}
