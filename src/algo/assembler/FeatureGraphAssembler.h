// FeatureGraphAssembler.h: candidate haplotypes of an active region from the
// alleles its reads show at each position, linked into haplotypes by the reads
// that carry several of them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/FeatureGraphRecords.h"

class AssemblyResultSet;
class Haplotype;
struct ReadClip;

// Made on the stack for one region; keeps nothing between calls. Regions of
// different threads each use their own object (the parameters are shared
// read-only).
class FeatureGraphAssembler {
 public:
  FeatureGraphAssembler(const FeatureGraphParams* params, int32_t debug) : params(params), debug(debug) {}
  virtual ~FeatureGraphAssembler();

  // Adds to `set`, in compareHaplotypes order, the region's reference haplotype
  // and each haplotype built from the reads' alleles (bases not already in the
  // set). `refHap` spans the region and holds its reference bases.
  // std::runtime_error on inconsistent data, with `set` unchanged.
  void assemble(const Haplotype& refHap, const std::vector<ReadClip>& reads, AssemblyResultSet& set) const;

  // The steps of assemble, in order.
  void collectFeatures(uint32_t start, uint32_t stop, const std::vector<ReadClip>& reads, const char* ref,
                       std::vector<Feature>& features, SoftClipTable& clips) const;
  void extendSoftClips(uint32_t start, uint32_t stop, const char* ref, const SoftClipTable& clips,
                       std::vector<Feature>& features, std::vector<ClipPlacementSlot>& placements) const;
  void filterFeatures(const std::vector<Feature>& features, std::vector<Feature>& multi,
                      std::vector<Feature>& single) const;
  void collectScaffolds(uint32_t start, uint32_t stop, const std::vector<ReadClip>& reads,
                        const std::vector<Feature>& multi, const std::vector<ClipPlacementSlot>& placements,
                        ScaffoldCounter& counter) const;
  // The colors of the scaffolds, best supported first, at most fg_max_haplotype,
  // each naming an allele at every multi-allele feature.
  std::vector<Color> colorScaffolds(const ScaffoldCounter& counter, const std::vector<Feature>& multi,
                                    const char* contig) const;
  // The window's reference with the color's alleles and every single feature
  // applied; loc and score are left for the caller.
  std::unique_ptr<Haplotype> buildHaplotype(const std::vector<Feature>& multi, const AlleleVector& color,
                                            const std::vector<Feature>& single, uint32_t start, uint32_t stop,
                                            const char* ref) const;

  // A diagnostic of a region's scaffolds (nothing in the tool calls it):
  // counts of all regions, those without multi-allele features, with a feature
  // of more than two alleles, with conflicting scaffolds, and passing; in
  // regions, bases and depth. Failing regions are appended to `failed`.
  struct Stats {
    uint64_t all = 0, noFeatures = 0, multiAllelic = 0, conflicting = 0, passing = 0;
  };
  struct Region {
    std::string contig;
    uint32_t start = 0, stop = 0;
  };
  void testRegion(const Region& region, const char* ref, const std::vector<ReadClip>& reads, Stats& regions,
                  Stats& bases, Stats& depth, std::vector<Region>& failed) const;

  const FeatureGraphParams* params;  // borrowed
  int32_t debug;                     // 4: verbose dumps; any bit: the color dump
};
