// SiteAlleles.h: the per-site steps of a called tumor-normal region: the
// site's ALT alleles in one REF frame with the read-by-allele table, the
// contamination downsampling of each sample's informative reads, and the
// removal of the second read of overlapping mates.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "algo/activeregion/VarMap.h"
#include "readdata/ref/Interval.h"
#include "readdata/vcf/Allele.h"

struct ReadClip;

namespace onco {

struct RegionRules;

// Per-site bits of a clip's status word (bits 1 and 2 are the region's).
enum SiteStatus : std::uint32_t {
  kClipNearSite = 4,     // lies near the site
  kClipKept = 8,         // survived contamination downsampling
  kClipCounts = 0x40,    // counts at the site
  kClipAnnotated = 0x80  // counted at the site and seen by the annotators
};
constexpr std::uint32_t kClipUsable = 7;  // scored, well explained and near

// The samples of a region's reads: a read is the tumor's when its read
// group's sample index is `tumor`; every other read is on the normal side.
struct SiteSamples {
  std::int32_t tumor = -1;
  std::int32_t normal = -1;  // -1: tumor-only
  std::string tumorName;
  std::string normalName;
};

struct ContaminationOptions {
  double tumorFraction = 0;
  double normalFraction = 0;
  std::int32_t mode = 1;  // 0: first reads removed; otherwise pseudo-random
};

// The contamination settings of a caller's parameter block.
template <class Param>
ContaminationOptions contaminationOptions(const Param& p) {
  return {p.tumor_contamination_frac, p.normal_contamination_frac, p.contamination_downsample_mode};
}

// The engine's per-site state, reused from site to site; one per engine.
struct SiteState {
  std::vector<Allele> alleles;  // ALT j has allele index j + 1; REF is 0
  // Rewritten ALTs of the whole region; sized once per region (beginRegion)
  // so that the alleles may point into it until the next region.
  std::vector<char> alleleBases;
  std::size_t cursor = 0;
  // One row per clip, alleles.size() + 1 columns (REF first); NaN: the read
  // does not count here.
  std::vector<double> likelihoods;
  std::vector<std::vector<std::int32_t>> alleleHaplotypes;  // per allele index
  // The REF text with index 0, then the ALTs' texts sorted byte-wise.
  std::vector<std::pair<std::string, std::int32_t>> alleleNames;
  std::vector<bool> haplotypeBits;
  Allele refSource;
  std::int32_t refLength = 0;

  std::size_t columns() const { return alleles.size() + 1; }
  void beginRegion(const Interval& region, const activeregion::VarMap& map);
};

// The bytes the region's padded and anchored ALTs take.
std::size_t alleleBufferSize(const Interval& region, const activeregion::VarMap& map);

// A run with a given-alleles VCF: its ALTs are the entries of haplotype -1.
struct GivenAlleles {
  const char* refAtSite = nullptr;  // the reference from the site on; the given entries' REF
};

// The site's alleles from the events starting at `pos` (rewritten in place to
// the longest REF), which haplotypes carry each (haplotypes without an event
// carry REF), the near mark in `status` (bits other than 1 and 2 cleared) and
// the read-by-allele table from the read-by-haplotype table `hapTable`
// (clips.size() rows of nH). With `given`, only given entries open an ALT: a
// haplotype's event with another ALT is left out, and its haplotype then
// carries neither REF nor an ALT here; a given ALT no haplotype carries has
// an empty list (its column -infinity). Debug bit 0x100 lists the alleles and
// the usable reads' rows, each row's values on a line of their own with
// `traceDecimals` decimals.
void collectSiteAlleles(std::uint32_t pos, const std::vector<ReadClip>& clips, std::size_t nH,
                        std::vector<activeregion::VarEntry>& entries, const std::vector<double>& hapTable,
                        const SiteSamples& samples, int debug, std::vector<std::uint32_t>& status, SiteState& site,
                        const GivenAlleles* given = nullptr, int traceDecimals = 2);

// Marks the usable reads that survive downsampling with kClipKept; a side
// with fraction 0 keeps every usable read.
void contaminationFilter(const std::vector<ReadClip>& clips, const SiteState& site, const SiteSamples& samples,
                         const ContaminationOptions& options, const RegionRules& rules, int debug,
                         std::vector<std::uint32_t>& status);

// One side (the tumor's reads, or all others): removes the integer part of
// fraction x informative reads from the alleles whose removal leaves the
// counts closest to a clean genotype; the same reads on every run.
void contaminationDownsample(const std::vector<ReadClip>& clips, const SiteState& site, const SiteSamples& samples,
                             std::uint32_t mask, bool tumorSide, double fraction, std::int32_t mode,
                             double tolerance, bool debug, std::vector<std::uint32_t>& status);

// Likelihoods of two alleles within this of each other rank as equal, the
// lower index first.
inline constexpr double kMostLikelyTolerance = 1e-6;

// The best and second-best of the n values of a likelihood row: a later
// value outranks an earlier one only when higher by more than
// kMostLikelyTolerance. second is -1 for n = 1; both are -1 for n = 0.
void mostLikelyAlleles(const double* row, std::size_t n, int& best, int& second);

// How far allele counts are from one or two alleles: min(total - largest,
// total - 2 x second largest). Needs two counts at least.
int removalScore(std::vector<int> counts, int total);

// Sets kClipCounts on every kept read, then lets only one read of a pair
// whose two clips cover `pos` count. `mates` (one index per clip, -1 without
// a mate among the clips) is changed while this runs and restored to pairs
// pointing at each other; a counted read without a mate points at itself.
void removeMateOverlaps(std::uint32_t pos, const std::vector<ReadClip>& clips, const SiteState& site,
                        const SiteSamples& samples, const RegionRules& rules, int debug,
                        std::vector<std::int32_t>& mates, std::vector<std::uint32_t>& status);

}  // namespace onco
