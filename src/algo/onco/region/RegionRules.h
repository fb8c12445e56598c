// RegionRules.h: the tumor-normal region library's rules: the constants by
// which TNhaplotyper2 and TNhaplotyper treat an active region alike but for
// their values, and the region steps that read them.
#pragma once
#include <cstdint>
#include <list>

#include "readdata/ref/Interval.h"

class Read;

namespace onco {

// A value: each caller keeps one, fixed at construction.
struct RegionRules {
  std::uint32_t padding = 100;  // reads and reference are fetched this far around a region
  // Reads below this mapping quality or shorter than this are dropped at
  // fetch, before clipping (0: none dropped there).
  std::int32_t fetchMinMapQual = 20;
  std::int32_t fetchMinLength = 30;
  // Clips whose read maps below the caller's min_map_qual are dropped after
  // clipping instead.
  bool dropLowMapQualClips = false;
  // The active-region trimmer's settings: the padding of indels and of SNVs,
  // and its largest extension.
  std::int32_t trimIndelPadding = 150;
  std::int32_t trimSnvPadding = 20;
  std::int32_t trimMaxExtension = 25;
  // A clip is scored against the haplotypes when it holds this many bases; with
  // `checkNonNormalReads`, reads not of the normal sample also need the caller's
  // mapping quality and their mate on their contig.
  std::int32_t minUsableBases = 1;
  bool checkNonNormalReads = false;
  // The CIGAR of a read realigned to its haplotype is left-aligned always, or
  // only when it holds exactly one indel.
  bool leftAlignAlways = false;
  // At a site: a read is informative for contamination downsampling when its
  // best allele beats the second by more than 0.2, alleles within
  // `informativeTolerance` of each other ranking in column order; overlapping
  // mates compare their best alleles with `mateTolerance`.
  double informativeTolerance = 1e-4;
  double mateTolerance = 1e-6;
  // Overlapping normal mates that favour different alleles: both are dropped,
  // or the one favouring an ALT is kept (the earlier when both do). Tumor
  // mates that disagree are always both dropped.
  bool keepAltNormalMate = false;

  static RegionRules forTNhaplotyper2();
  static RegionRules forTNhaplotyper();
  // Somalyx's: TNhaplotyper's (its site tolerances and normal-mate rule) with
  // the trimmer's own SNV padding; in syn modes 1 to 4 a clip is usable on its
  // length alone.
  static RegionRules forSomalyx(std::int32_t synMode = 0);
};

// [max(0, start - padding), min(end + padding, contigLength)) on the region's contig.
Interval padRegion(const Interval& region, std::uint32_t padding, std::uint32_t contigLength);

// Removes the reads the rules drop at fetch; only the list entries go, the
// reads belong to the read cache.
void dropFetchedReads(std::list<Read*>& reads, const RegionRules& rules);

}  // namespace onco
