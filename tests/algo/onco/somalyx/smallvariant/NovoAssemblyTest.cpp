// NovoAssemblyTest.cpp: which assemblers a Somalyx region runs (the mode,
// the region's depth, given alleles, mode 4's fall-back) and the haplotypes
// of given alleles.
#include "algo/onco/somalyx/smallvariant/NovoAssemblyOptions.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/activeregion/GivenAlleles.h"
#include "algo/assembler/Haplotype.h"
#include "algo/onco/somalyx/smallvariant/TNhaplotyperNovoParam.h"
#include "base/log/Logger.h"
#include "base/timing/ProfileTimer.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadClip.h"

namespace onco::somalyx {
namespace {

constexpr std::uint32_t kStart = 1000;  // the padded region
constexpr std::uint32_t kLength = 400;
constexpr std::uint32_t kSnp = 1200;
const char kContig[] = "c1";

std::string reference() {
  std::string s;
  std::uint32_t x = 11;
  for (std::uint32_t i = 0; i < kLength; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back("ACGT"[(x >> 16) % 4]);
  }
  return s;
}

// The region around the SNP over the whole padded reference, with the clips
// of `reads` and minimum depth `depth`.
void setUpRegion(activeregion::RegionAssembly& region, const std::string& ref, const std::list<Read*>& reads,
                 std::int32_t depth) {
  region.activeRegion = {kContig, kSnp - 50, kSnp + 50};
  region.paddedRegion = {kContig, kStart, kStart + kLength};
  region.refBases.assign(ref.begin(), ref.end());
  makeReadClips(kStart, kStart + kLength, 10, reads, region.readClips, 0);
  region.activity.assign(kLength, 0.0);
  region.minDepth = depth;
}

struct Ran {
  bool local = false;
  bool featureGraph = false;
  bool operator==(const Ran&) const = default;
};

// Assembles the region with reads every 5 bases, every other one with the
// SNP when `withSnp`, at minimum depth `depth` against resample_depth 30.
Ran assembleWith(int mode, std::int32_t depth, bool withSnp, bool givenEntry, bool givenAlt) {
  const std::string ref = reference();
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::list<Read*> list;
  int k = 0;
  for (std::uint32_t pos = kStart; pos + 100 <= kStart + kLength; pos += 5, ++k) {
    std::string seq = ref.substr(pos - kStart, 100);
    if (withSnp && k % 2 == 1 && pos <= kSnp && kSnp < pos + 100) seq[kSnp - pos] = seq[kSnp - pos] == 'A' ? 'C' : 'A';
    auto record = bamtest::makeRecord("r" + std::to_string(k), static_cast<int>(pos), "100M", seq);
    owned.push_back(std::make_unique<BAMRead>(record.get(), nullptr, false, 0));
    list.push_back(owned.back().get());
  }
  TNhaplotyperNovoParam param;
  param.assemble_mode = mode;
  param.resample_depth = 30;
  activeregion::RegionAssembly region;
  setUpRegion(region, ref, list, depth);
  const std::string alt = ref[kSnp - kStart] == 'G' ? "T" : "G";
  if (givenEntry)
    region.givenAlleles[kSnp].push_back(
        {-1, Allele(ref.data() + (kSnp - kStart), 1), givenAlt ? Allele(alt.data(), 1) : Allele()});
  const std::uint64_t local = ProfileTimer::get("assemble_region")->calls();
  const std::uint64_t fg = ProfileTimer::get("fg_assemble")->calls();
  region.run(novoAssemblyOptions(param), nullptr);
  return {ProfileTimer::get("assemble_region")->calls() > local, ProfileTimer::get("fg_assemble")->calls() > fg};
}

}  // namespace

TEST(NovoAssemblyTest, AssemblerChoice) {
  struct Case {
    const char* what;
    int mode;
    std::int32_t depth;
    bool withSnp, givenEntry, givenAlt;
    Ran ran;
  };
  const Case cases[] = {
      {"mode 0", 0, 40, true, false, false, {true, false}},
      {"mode 1 below resample_depth", 1, 29, true, false, false, {true, false}},
      {"mode 1 at resample_depth: the feature graph only", 1, 30, true, false, false, {false, true}},
      {"mode 4 at resample_depth", 4, 30, true, false, false, {false, true}},
      {"mode 2", 2, 10, true, false, false, {false, true}},
      {"mode 3", 3, 10, true, false, false, {true, true}},
      {"mode 4 with a variant haplotype", 4, 10, true, false, false, {true, false}},
      {"mode 4, one haplotype: the feature graph follows", 4, 10, false, false, false, {true, true}},
      {"mode 12, one haplotype: the multi-k-mer assembler alone", 12, 10, false, false, false, {true, false}},
      {"mode 7: no assembler", 7, 10, true, false, false, {false, false}},
      {"mode 2 with a given allele: the graph assembler alone", 2, 10, false, true, true, {true, false}},
      {"mode 4 with a given site, one haplotype: the feature graph follows", 4, 10, false, true, false,
       {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(assembleWith(c.mode, c.depth, c.withSnp, c.givenEntry, c.givenAlt), c.ran);
  }
}

TEST(NovoAssemblyTest, OptionsFromTheParameters) {
  TNhaplotyperNovoParam param;
  param.kmer_sizes = {15, 31};
  param.prune_factor = 3;
  param.syn_mode = 2;
  const activeregion::RegionAssemblyOptions o = novoAssemblyOptions(param);
  EXPECT_EQ(o.kmer_sizes, param.kmer_sizes);
  EXPECT_EQ(o.prune_factor, 3);
  EXPECT_EQ(o.min_base_qual_asm, 20);
  EXPECT_EQ(o.assemble_mode, 1);
  EXPECT_EQ(o.resample_depth, 10000);
  EXPECT_EQ(o.trimSnpPadding, 20);
  EXPECT_EQ(o.fg.fg_max_haplotype, param.fg.fg_max_haplotype);
  // The tumor-normal multi-k-mer settings, not the germline callers'.
  EXPECT_EQ(o.multiKmerMaxHaplotypes, 128);
  EXPECT_EQ(o.multiKmerMaxNonPathVertices, 500);
  EXPECT_FALSE(o.multiKmerDepthAware);
  EXPECT_FALSE(o.fallBackWithMultiKmer);
  EXPECT_EQ(o.debugLock, nullptr);  // the region step holds its own for the whole piece
  ASSERT_NE(o.logger, nullptr);
  EXPECT_STREQ(o.logger->tag, "Rari2Vida");
}

// The haplotype of a given allele replaces REF by ALT in the padded region's
// reference; entries past its end or without an ALT give none.
TEST(NovoAssemblyTest, GivenHaplotypes) {
  std::string refText = "ACGTACGTACGTACGTACGA";  // [0, 20)
  Haplotype ref;
  ref.bases = refText.data();
  ref.len = refText.size();
  ref.loc = {0, 20, "c1"};
  ref.isRef = true;
  ref.cigar = {20u << 4};
  std::string alt = "ATT";
  activeregion::VarMap given;
  given[8].push_back({-1, Allele(&refText[8], 1), Allele(alt.data(), 3)});      // A>ATT
  given[17].push_back({-1, Allele(&refText[17], 3), Allele(alt.data(), 1)});    // CGA>A, to the end
  given[18].push_back({-1, Allele(&refText[18], 3), Allele(alt.data(), 1)});    // past the end
  given[4].push_back({-1, Allele(&refText[4], 1), Allele()});                   // no ALT
  activeregion::GivenHaplotypes out;
  activeregion::buildGivenHaplotypes(given, ref, out);
  ASSERT_EQ(out.haplotypes.size(), 2u);
  const Haplotype& ins = *out.haplotypes[0];
  EXPECT_EQ(std::string(ins.bases, ins.len), "ACGTACGTATTCGTACGTACGA");
  EXPECT_EQ(ins.cigar, (std::vector<std::uint32_t>{9u << 4, 2u << 4 | 1, 11u << 4}));  // M(P-S+1) I2 M(E-P-1)
  const Haplotype& del = *out.haplotypes[1];
  EXPECT_EQ(std::string(del.bases, del.len), "ACGTACGTACGTACGTA" "A");
  EXPECT_EQ(del.cigar, (std::vector<std::uint32_t>{18u << 4, 2u << 4 | 2, 0u << 4}));  // the trailing M of 0 stays
  for (const auto& h : out.haplotypes) {
    EXPECT_EQ(h->score, 0);
    EXPECT_FALSE(h->isRef);
    EXPECT_EQ(h->loc.start, 0);
    EXPECT_EQ(h->loc.stop, 20);
  }
}

// A variant seen only by reads that start one base before it leaves a
// dangling head of two k-mers; the detector's assembler reconnects heads of
// any length, where the default shortest length of 4 would drop it (and the
// region would keep no haplotype).
TEST(NovoAssemblyTest, ShortDanglingHeadIsReconnected) {
  const std::string ref = reference();
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::list<Read*> list;
  auto add = [&](const std::string& name, std::uint32_t pos, const std::string& seq) {
    auto record = bamtest::makeRecord(name, static_cast<int>(pos), std::to_string(seq.size()) + "M", seq);
    owned.push_back(std::make_unique<BAMRead>(record.get(), nullptr, false, 0));
    list.push_back(owned.back().get());
  };
  int n = 0;
  for (std::uint32_t pos = kStart; pos + 100 <= kStart + kLength; pos += 5)
    add("r" + std::to_string(n++), pos, ref.substr(pos - kStart, 100));
  std::string head = ref.substr(kSnp - 1 - kStart, 60);
  head[1] = head[1] == 'A' ? 'C' : 'A';
  for (int i = 0; i < 3; ++i) add("h" + std::to_string(i), kSnp - 1, head);
  for (const auto& [minDangling, haplotypes] : {std::pair{-1, 2u}, std::pair{4, 0u}}) {
    SCOPED_TRACE(minDangling);
    activeregion::RegionAssembly region;
    setUpRegion(region, ref, list, 20);
    activeregion::RegionAssemblyOptions options = novoAssemblyOptions(TNhaplotyperNovoParam{});
    if (minDangling >= 0) options.minDanglingLength = minDangling;
    region.run(options, nullptr);
    EXPECT_EQ(region.haplotypes.size(), haplotypes);
  }
}

}  // namespace onco::somalyx
