// RegionAssemblyTest.cpp: one region assembled from its reads and options
// alone, with no caller around it.
#include "algo/activeregion/RegionAssembly.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/Haplotype.h"
#include "algo/assembler/local/MultiKmerAssembler.h"
#include "base/timing/ProfileTimer.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadClip.h"

namespace {

// Runs region assembly on a small synthetic region and checks what comes out of it. A fixed
// pseudo-random reference and reads cut from it, some with one substituted base, feed every
// assembly. The first test fills in a region, runs it in three setups and looks for the reference
// and the variant haplotype. The second runs the same kind of region under different modes and
// depths, and tells from timer call counts which assemblers ran. The last runs no region: it
// builds the multi-k-mer assembler from options and reads its settings back.
constexpr std::uint32_t kStart = 1000;  // the padded region's first position
constexpr std::uint32_t kLength = 400;
constexpr std::uint32_t kSnp = 1200;
const char kContig[] = "c1";

// Steps a linear congruential generator from a fixed seed, so each call returns the same 400
// bases. Unsigned overflow supplies the modulus of 2^32. Bases come from bits 16 and 17 because
// the lowest two bits would repeat every 4 bases.
std::string reference() {
  std::string s;
  std::uint32_t x = 7;
  for (std::uint32_t i = 0; i < kLength; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back("ACGT"[(x >> 16) % 4]);
  }
  return s;
}

// Reads of 100 bases every 5 positions; every other one carries the SNP.
std::vector<std::unique_ptr<BAMRead>> reads(const std::string& ref) {
  std::vector<std::unique_ptr<BAMRead>> out;
  int k = 0;
  // Starts run from 1000 to 1300, the last read ending exactly at 1400, which gives 61 reads.
  for (std::uint32_t pos = kStart; pos + 100 <= kStart + kLength; pos += 5, ++k) {
    std::string seq = ref.substr(pos - kStart, 100);
    // Only odd-numbered reads that overlap the SNP are changed. Of the 20 reads over position
    // 1200, starting at 1105 to 1200, the 10 whose start ends in 5 carry it, so both alleles have
    // equal support.
    if (k % 2 == 1 && pos <= kSnp && kSnp < pos + 100) {
      char& b = seq[kSnp - pos];
      // The replacement differs from the reference whatever base stands there: A becomes C,
      // anything else becomes A.
      b = b == 'A' ? 'C' : 'A';
    }
    auto record = bamtest::makeRecord("r" + std::to_string(k), static_cast<int>(pos), "100M", seq, 0, {},
                                      std::vector<std::uint8_t>(100, 30));
    out.push_back(std::make_unique<BAMRead>(record.get(), nullptr, false, 0));
  }
  return out;
}

}  // namespace

TEST(RegionAssemblyTest, AssemblesTheVariantHaplotypeOfARegion) {
  const std::string ref = reference();
  std::vector<std::unique_ptr<BAMRead>> owned = reads(ref);
  std::list<Read*> list;
  // The list holds bare pointers, so the owning vector has to outlive every region built from it.
  for (auto& r : owned) list.push_back(r.get());

  // The read-threading assembler, then the multi-k-mer one as the germline
  // callers and as the tumor-normal callers set it up.
  for (const auto& [mode, depthAware] : {std::pair{0, true}, std::pair{8, true}, std::pair{8, false}}) {
    SCOPED_TRACE(std::to_string(mode) + (depthAware ? " depth-aware" : ""));
    // Each setup gets a fresh region, since the run leaves its haplotypes and trimmed region in
    // this object; only the reads are shared.
    activeregion::RegionAssembly region;
    region.activeRegion = {kContig, kSnp - 50, kSnp + 50};
    region.paddedRegion = {kContig, kStart, kStart + kLength};
    region.refBases.assign(ref.begin(), ref.end());
    makeReadClips(kStart, kStart + kLength, 10, list, region.readClips, 0);
    region.activity.assign(kLength, 0.0);
    region.minDepth = 20;
    activeregion::RegionAssemblyOptions options;
    options.assemble_mode = mode;
    options.multiKmerDepthAware = depthAware;
    options.output_assemble_metric = true;
    activeregion::AssemblyMetrics metrics;
    region.run(options, &metrics);

    ASSERT_EQ(region.haplotypes.size(), 2u);
    int withSnp = 0;
    for (const auto& h : region.haplotypes) {
      // A haplotype may start anywhere in the region, so the SNP's offset is taken from its own
      // start: 50 for a start at 1150. A start past the SNP would wrap to a huge unsigned value,
      // which the next assertion stops before the base is read.
      const std::uint32_t at = kSnp - static_cast<std::uint32_t>(h->loc.start);
      ASSERT_LT(at, h->len);
      if (!h->isRef && h->bases[at] != ref[kSnp - kStart]) ++withSnp;
    }
    EXPECT_EQ(withSnp, 1);
    // The trimmed region is half-open, so the SNP may equal its start but must lie below its end.
    EXPECT_LE(region.trimmedRegion.start, kSnp);
    EXPECT_GT(region.trimmedRegion.end, kSnp);
    EXPECT_EQ(metrics.orgHapCount[2], 1);  // the reference and the SNP's haplotype, counted once
  }
}

namespace {

// Which assemblers one region runs, counted by their timers.
struct Ran {
  bool local = false;
  bool featureGraph = false;
};

// Builds the region as the first test does, runs it once and reports which assemblers were
// entered. Without the SNP only the even-numbered reads go in, and these match the reference
// throughout, so there is no variant to find.
Ran assembleWith(int mode, std::int32_t depth, bool fallBackWithMultiKmer, bool withSnp) {
  const std::string ref = reference();
  std::vector<std::unique_ptr<BAMRead>> owned = reads(ref);
  std::list<Read*> list;
  for (std::size_t i = 0; i < owned.size(); ++i)
    if (withSnp || i % 2 == 0) list.push_back(owned[i].get());
  activeregion::RegionAssembly region;
  region.activeRegion = {kContig, kSnp - 50, kSnp + 50};
  region.paddedRegion = {kContig, kStart, kStart + kLength};
  region.refBases.assign(ref.begin(), ref.end());
  makeReadClips(kStart, kStart + kLength, 10, list, region.readClips, 0);
  region.activity.assign(kLength, 0.0);
  // This depth is set by hand and not counted from the reads, so a case can sit on either side of
  // resample_depth with identical reads.
  region.minDepth = depth;
  activeregion::RegionAssemblyOptions options;
  options.assemble_mode = mode;
  options.resample_depth = 30;
  options.fallBackWithMultiKmer = fallBackWithMultiKmer;
  // The timers keep counting across the cases of one process, so a run is judged by the rise from
  // these earlier values, not by the totals.
  const std::uint64_t local = ProfileTimer::get("assemble_region")->calls();
  const std::uint64_t fg = ProfileTimer::get("fg_assemble")->calls();
  region.run(options, nullptr);
  return {ProfileTimer::get("assemble_region")->calls() > local, ProfileTimer::get("fg_assemble")->calls() > fg};
}

}  // namespace

TEST(RegionAssemblyTest, AssemblerChoiceByModeAndDepth) {
  struct Case {
    const char* what;
    int mode;
    std::int32_t depth;
    bool fallBackWithMultiKmer, withSnp;
    bool local, featureGraph;
  };
  // Mode 1 switches assembler at the depth limit: 29 runs the local one, 30 the feature graph.
  // Mode 12 is 4 plus 8, the multi-k-mer bit; its two rows differ only in the flag that permits
  // the fall-back.
  const Case cases[] = {
      {"mode 1 below resample_depth", 1, 29, true, true, true, false},
      {"mode 1 at resample_depth: the feature graph only", 1, 30, true, true, false, true},
      {"mode 2", 2, 10, true, true, false, true},
      {"mode 3", 3, 10, true, true, true, true},
      {"mode 4 with a variant", 4, 10, true, true, true, false},
      {"mode 4, reference alone: falls back", 4, 10, true, false, true, true},
      {"mode 12, reference alone, no fall-back with the multi-k-mer bit", 12, 10, false, false, true, false},
      {"mode 12, reference alone, fall-back with the multi-k-mer bit", 12, 10, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ran ran = assembleWith(c.mode, c.depth, c.fallBackWithMultiKmer, c.withSnp);
    EXPECT_EQ(ran.local, c.local);
    EXPECT_EQ(ran.featureGraph, c.featureGraph);
  }
}

// The multi-k-mer assembler's settings: the germline way takes the region's
// depth (capped at expect_dcov_MK) and the caller's coverage; the
// tumor-normal way keeps the assembler's own depth and coverage defaults with
// its larger haplotype cap and smaller graph limit.
TEST(RegionAssemblyTest, MultiKmerAssemblerSettings) {
  // These values differ from the 0.2 and 200 expected in the tumor-normal row, so a mix-up between
  // the caller's coverage and the defaults would show.
  KmerCoverageParam estimated;
  estimated.af = 0.1;
  estimated.depth = 55;
  struct Case {
    const char* what;
    bool depthAware;
    std::int32_t maxHaplotypes, maxNonPathVertices, regionDepth;
    std::int32_t minDp;
    double af;
    std::int32_t coverageDepth;
  };
  // In the depth-aware rows minDp is the smaller of the region's depth and 1000: 40 stays 40, 5000
  // becomes 1000. The last row also passes 40 but expects 10, so the region's depth must not reach
  // it.
  const Case cases[] = {
      {"germline, shallow region", true, 16, 100000, 40, 40, 0.1, 55},
      {"germline, depth capped at expect_dcov_MK", true, 16, 100000, 5000, 1000, 0.1, 55},
      {"tumor-normal", false, 128, 500, 40, 10, 0.2, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    activeregion::RegionAssemblyOptions options;
    // The list reaches 40, yet both k-mer limits are expected to be 10, the size passed to the
    // call below.
    options.kmer_sizes = {25, 10, 40};
    options.min_base_qual_asm = 12;
    options.coverage = estimated;
    options.multiKmerDepthAware = c.depthAware;
    options.multiKmerMaxHaplotypes = c.maxHaplotypes;
    options.multiKmerMaxNonPathVertices = c.maxNonPathVertices;
    const std::unique_ptr<MultiKmerAssembler> mk = activeregion::makeMultiKmerAssembler(options, 10, c.regionDepth);
    EXPECT_EQ(mk->minKmerSize, 10);
    EXPECT_EQ(mk->maxKmerSize, 10);
    EXPECT_EQ(mk->minBaseQuality, 12);
    EXPECT_EQ(mk->maxIndelLength, 100);
    EXPECT_EQ(mk->maxHaplotypes, c.maxHaplotypes);
    EXPECT_EQ(mk->maxNonPathVertices, c.maxNonPathVertices);
    EXPECT_EQ(mk->minDp, c.minDp);
    EXPECT_DOUBLE_EQ(mk->coverageParam.af, c.af);
    EXPECT_EQ(mk->coverageParam.depth, c.coverageDepth);
    // These last four settings are expected to be the same in every row, whichever way the depth
    // is handled.
    EXPECT_DOUBLE_EQ(mk->mismatchMaskThreshold, 0.0);
    EXPECT_FALSE(mk->maskMismatches);
    EXPECT_FALSE(mk->alignClippedHaplotypes);
    EXPECT_TRUE(mk->iterativeCigar);
  }
}
