// NovoRegionJobsTest.cpp: Somalyx's pair-HMM jobs and read realignment, run
// through the shared region steps with Somalyx's rules: the chunks of a
// region's reads, a likelihood table that does not depend on the chunking or
// the pool, and realigned CIGARs that keep every base of their clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "algo/activeregion/RegionJobs.h"
#include "algo/annotator/RealignedRead.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoParam.h"
#include "algo/onco/region/RegionSteps.h"
#include "algo/pairhmm/PairHMM.h"
#include "algo/pairhmm/PairHMMTestUtil.h"
#include "algo/pairhmm/ReadMarks.h"
#include "readdata/vcf/Allele.h"
#include "testutil/RunningPool.h"

using namespace phmmtest;

namespace onco::somalyx {
namespace {

using Range = std::pair<std::uint32_t, std::uint32_t>;

std::vector<Range> chunksOf(std::size_t nR, std::size_t nH, std::int64_t chunk, thread_coop* pool) {
  std::mutex lock;
  std::vector<Range> ranges;
  activeregion::forEachReadChunk(nR, nH, chunk, pool, [&](std::uint32_t first, std::uint32_t end) {
    std::lock_guard<std::mutex> hold(lock);
    ranges.emplace_back(first, end);
  });
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

// A region of 160 reference bases at 1000 with a SNP, an insertion and a
// deletion haplotype, and reads drawn from all four with clips of every
// length around the 30-base limit.
struct Region {
  std::string refText, snpText, insText, delText;
  Haplotype ref, snp, ins, del;
  std::vector<std::unique_ptr<TestRead>> reads;
  std::vector<ReadClip> clips;
  std::vector<Allele> alleles;

  Region() {
    std::mt19937 gen(5);
    refText = randomBases(gen, 160);
    snpText = refText;
    snpText[80] = snpText[80] == 'A' ? 'C' : 'A';
    insText = refText.substr(0, 80) + "GGT" + refText.substr(80);
    delText = refText.substr(0, 60) + refText.substr(63);
    set(ref, refText, {160u << 4}, true);
    set(snp, snpText, {160u << 4}, false);
    set(ins, insText, {80u << 4, 3u << 4 | 1u, 80u << 4}, false);
    set(del, delText, {60u << 4, 3u << 4 | 2u, 97u << 4}, false);
    const std::string* texts[] = {&refText, &snpText, &insText, &delText};
    for (int r = 0; r < 120; ++r) {
      const std::string& from = *texts[r % 4];
      const std::size_t at = static_cast<std::size_t>(r * 7) % (from.size() - 90);
      reads.push_back(std::make_unique<TestRead>(from.substr(at, 90), std::vector<std::uint8_t>(90, 30), "", "", 60,
                                                 "r" + std::to_string(r)));
      const int soff = r % 5 == 0 ? 3 : 0;
      const int eoff = soff + 25 + r % 60;  // 25 to 84 bases
      clips.push_back(clipOf(*reads.back(), soff, eoff));
    }
    for (const Haplotype* h : haplotypes()) {
      Allele a;
      a.bases = h->bases;
      a.length = static_cast<std::int32_t>(h->len);
      alleles.push_back(a);
    }
  }
  std::vector<const Haplotype*> haplotypes() const { return {&ref, &snp, &ins, &del}; }
  // Where haplotype k differs from the reference, in its own coordinates.
  static std::pair<int, int> variantSpan(int k) {
    return k == 1 ? std::make_pair(80, 81) : k == 2 ? std::make_pair(80, 83) : std::make_pair(59, 61);
  }

  static void set(Haplotype& h, std::string& text, std::vector<std::uint32_t> cigar, bool isRef) {
    h.bases = text.data();
    h.len = text.size();
    h.loc = {1000, 1160, "c1"};
    h.isRef = isRef;
    h.cigar = std::move(cigar);
  }
};

}  // namespace

TEST(NovoRegionJobsTest, ChunksOfAnActiveRegion) {
  RunningPool pool(3);
  const std::int64_t t = TNhaplotyperNovoParam{}.phmm_chunk_size;
  ASSERT_EQ(t, 1000);
  struct Case {
    const char* what;
    std::size_t nR, nH;
    std::int64_t chunk;
    bool withPool;
    std::vector<Range> ranges;
  };
  const Case cases[] = {
      {"450 reads x 5 haplotypes: 200 reads a chunk", 450, 5, t, true, {{0, 200}, {200, 400}, {400, 450}}},
      {"chunking off: one call", 450, 5, 0, true, {{0, 450}}},
      {"the table fits one chunk", 200, 5, t, true, {{0, 200}}},
      {"no pool: one call", 450, 5, t, false, {{0, 450}}},
      {"no reads: nothing to score", 0, 5, t, true, {{0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chunksOf(c.nR, c.nH, c.chunk, c.withPool ? pool.get() : nullptr), c.ranges);
  }
}

// The read marks of Somalyx, then the scoring: the same bytes whatever the
// chunk size and with or without workers; unusable rows stay unscored.
TEST(NovoRegionJobsTest, LikelihoodsDoNotDependOnChunksOrThreads) {
  Region region;
  const onco::RegionRules rules = onco::RegionRules::forSomalyx(0);
  pairhmm::PairHMM hmm(3, 1);
  RunningPool pool(3);
  std::vector<double> first;
  for (const bool withPool : {false, true})
    for (const std::int64_t chunk : {0, 1, 1000}) {
      SCOPED_TRACE(std::to_string(chunk) + (withPool ? " with a pool" : " inline"));
      std::vector<std::uint32_t> status;
      std::vector<double> m;
      onco::markUsableReads(region.clips, region.alleles.size(), rules, 1, 20, status, m);
      activeregion::scoreReadsInJobs(hmm, region.clips, region.alleles, m.data(), chunk,
                                     withPool ? pool.get() : nullptr, 0);
      for (std::size_t r = 0; r < region.clips.size(); ++r) {
        const bool usable = region.clips[r].eoff - region.clips[r].soff >= 30;
        EXPECT_EQ(pairhmm::isUnusableRead(&m[r * 4]), !usable) << r;
        if (usable) {
          EXPECT_TRUE(std::isfinite(m[r * 4 + 3])) << r;
        }
      }
      if (first.empty())
        first = m;
      else
        EXPECT_EQ(std::memcmp(first.data(), m.data(), m.size() * sizeof(double)), 0);
    }
}

// Every realigned clip's CIGAR takes exactly the clip's bases (bit 16 of the
// debug level checks each step and throws otherwise), reads go to the
// haplotype they came from, and the pool changes nothing.
TEST(NovoRegionJobsTest, RealignedCigarsKeepTheClipsBases) {
  Region region;
  const onco::RegionRules rules = onco::RegionRules::forSomalyx(0);
  pairhmm::PairHMM hmm(3, 1);
  std::vector<std::uint32_t> status;
  std::vector<double> m;
  onco::markUsableReads(region.clips, region.alleles.size(), rules, 1, 20, status, m);
  activeregion::scoreReadsInJobs(hmm, region.clips, region.alleles, m.data(), 0, nullptr, 0);
  RunningPool pool(3);
  std::vector<std::string> first;
  for (thread_coop* p : {static_cast<thread_coop*>(nullptr), pool.get()}) {
    std::vector<ReadClip> realigned = region.clips;
    std::vector<std::vector<std::unique_ptr<RealignedRead>>> owned;
    ASSERT_NO_THROW(activeregion::realignReadsInJobs(region.haplotypes(), m, &region.ref, realigned, 16, p, owned,
                                                     onco::realignRules(rules)));
    std::vector<std::string> shapes;
    std::size_t moved = 0;
    for (std::size_t r = 0; r < realigned.size(); ++r) {
      SCOPED_TRACE(r);
      const ReadClip& was = region.clips[r];
      const ReadClip& now = realigned[r];
      if (now.read == was.read) {
        EXPECT_TRUE(pairhmm::isUnusableRead(&m[r * 4]));
        shapes.push_back("-");
        continue;
      }
      ++moved;
      const auto* rr = static_cast<const RealignedRead*>(now.read);
      std::vector<std::uint32_t> cigar;
      for (int i = 0; i < rr->cigarLen; ++i) cigar.push_back(rr->cigarOp(i));
      EXPECT_EQ(cigarQueryLength(cigar), was.eoff - was.soff) << rr->cigarString();
      EXPECT_EQ(rr->len, was.eoff - was.soff);
      EXPECT_EQ(now.eoff - now.soff, was.eoff - was.soff);
      EXPECT_NE(rr->cigarOp(0) & 15, 2u) << rr->cigarString();  // never a leading deletion
      // Clearly across its haplotype's variant: that haplotype. (Away from it
      // the shortest haplotype the read fits wins: the pair-HMM's start
      // prior is 1 / haplotype length.)
      const int from = static_cast<int>(r % 4);
      const auto [v0, v1] = region.variantSpan(from);
      const int at = static_cast<int>(r * 7) % ((from == 2 ? 163 : from == 3 ? 157 : 160) - 90);
      const int start = at + was.soff, end = at + was.eoff;
      if (from > 0 && start + 5 <= v0 && v1 + 5 <= end) {
        EXPECT_EQ(rr->haplotypeIndex, from);
      }
      shapes.push_back(std::to_string(rr->pos) + rr->cigarString() + "H" + std::to_string(rr->haplotypeIndex));
    }
    EXPECT_GT(moved, 80u);
    if (first.empty())
      first = shapes;
    else
      EXPECT_EQ(shapes, first);
  }
}

}  // namespace onco::somalyx
