// SnpSegmentationTest.cpp: SNP segmentation: where its iterations stop, sites
// without alternate reads, a run without sites, and the debug dumps beside the
// output prefix.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <stdexcept>

#include "algo/cnv/allelic/AllelicFraction.h"
#include "algo/cnv/cbs/Segment.h"
#include "algo/cnv/cbs/Segments.h"
#include "testutil/TempDir.h"

namespace {

using cnv::AllelicFraction;

// Sites on chr1 of depth 80, `alt` fractions given per block of sites.
void plant(AllelicFraction& af, const std::vector<std::pair<int, double>>& blocks, unsigned seed) {
  std::mt19937 gen(seed);
  std::uint32_t pos = 1000;
  for (auto [count, fraction] : blocks) {
    std::binomial_distribution<int> alt(80, fraction);
    // The position runs on across blocks, 500 bases per site, so blocks adjoin on one contig and
    // the site order is the block order.
    for (int i = 0; i < count; ++i, pos += 500) {
      const int a = alt(gen);
      // The two counts add up to the depth of 80. A fraction of 0.0 gives a = 0 at every site of
      // its block.
      af.rawSites.push_back({"chr1", pos, 80 - a, a});
    }
  }
  af.sortSitesByContig();
  af.prepareSites();
}

std::vector<int> ends(const AllelicFraction& af) {
  std::vector<int> out;
  // Ends are exclusive site indexes counted over the whole signal, so blocks of 50, 50 and 40
  // sites give 50, 100 and 140.
  for (const auto& s : af.snpSegments->segments) out.push_back(s->end);
  return out;
}

TEST(SnpSegmentationTest, IterationsStopWhenBreakpointsRepeat) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> blocks;
    int maxIterations;
    int segmentations, fits;  // -1: at least 2 segmentations and one fit fewer
    std::vector<int> ends;
  };
  const Case cases[] = {
      {"one segment: the empty set repeats at once", {{60, 0.5}}, 25, 3, 1, {60}},
      {"a single segmentation, no fit", {{60, 0.5}}, 1, 1, 0, {60}},
      {"balanced, then loss of heterozygosity", {{50, 0.5}, {50, 0.0}, {40, 0.5}}, 25, -1, -1, {50, 100, 140}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllelicFraction af;
    plant(af, c.blocks, 5);
    af.segmentSNPs(c.maxIterations);
    EXPECT_EQ(ends(af), c.ends);
    if (c.segmentations >= 0) {
      EXPECT_EQ(af.segmentationRuns, c.segmentations);
      EXPECT_EQ(af.fitRuns, c.fits);
    } else {
      EXPECT_GE(af.segmentationRuns, 2);
      // Two more segmentations than fits, the same relation as the 3 and 1 of the first case.
      EXPECT_EQ(af.fitRuns, af.segmentationRuns - 2);
    }
  }
}

TEST(SnpSegmentationTest, SitesWithoutAlternateReadsKeepTheirIndexes) {
  AllelicFraction af;
  plant(af, {{30, 0.5}, {30, 0.0}}, 9);
  // The second block has no alternate read at all, so its 30 values rest on this floor. A site
  // left out would shift the index of each site after it.
  for (double v : af.signalCache) EXPECT_GE(v, AllelicFraction::kMinSiteSignal);
  af.segmentSNPs(1);
  // Every site is in one segment and the segments cover the sites in order.
  EXPECT_EQ(af.snpSegments->numProbes, 60);
  EXPECT_EQ(af.snpSegments->segments.front()->start, 0);
  EXPECT_EQ(af.snpSegments->segments.back()->end, 60);
}

TEST(SnpSegmentationTest, NoSitesIsAnErrorAndDumpsGoBesideThePrefix) {
  AllelicFraction empty;
  empty.prepareSites();
  // Preparing an empty set has to pass; the error is due from the segmentation.
  EXPECT_THROW(empty.segmentSNPs(3), std::runtime_error);

  TempDir dir("snp_dumps");
  AllelicFraction af;
  plant(af, {{20, 0.5}}, 3);
  af.debugPrefix = dir.file("out");
  af.debugLevel = 1;
  // With one segmentation allowed, each kind of dump is expected once. Prefix and level are set
  // before it runs.
  af.segmentSNPs(1);
  int signal = 0, segments = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    // rfind limited to position 0 is a starts-with test, and its result adds 0 or 1 to the count.
    signal += name.rfind("out_segmentation_signal_", 0) == 0;
    segments += name.rfind("out_segments_", 0) == 0;
  }
  EXPECT_EQ(signal, 1);
  EXPECT_EQ(segments, 1);
}

}  // namespace
