// Trimmer.h: shrinks an active region and its haplotypes to the span where the
// haplotypes differ from the reference.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "algo/assembler/Haplotype.h"

// The parameters; plain values owned by the caller, read-only during a call.
struct Trimmer {
  int32_t indelPadding = 150;     // around a callable span holding an indel or clip
  int32_t snpPadding = 20;        // around one of substitutions only
  int32_t maxExtension = 25;      // how far the spans may reach beyond the region
  bool markIndelZones = false;    // keep the padded edges out of indel neighbourhoods
  bool extendByDeletions = false; // widen the haplotype window by the largest deletion

  // From the events of `haplotypes` against `ref` and `givenEvents`: the
  // trimmed active region and the padded region around it (left untouched
  // when there is no event at all), and the haplotypes cut to the padded
  // window, distinct, shorter first, appended to `trimmed`. Cutting drops a
  // haplotype whose cut CIGAR would begin or end with an indel; a haplotype
  // that cannot be read (its events or cut fail) is skipped, logged only with a
  // debug file. `fromCallable` cuts the active region from the callable span
  // rather than the padded one.
  void trimActiveRegion(const GenomeLoc& region, int32_t regionPadding, const Haplotype& ref,
                        const std::vector<const Haplotype*>& haplotypes, const std::vector<Event>& givenEvents,
                        GenomeLoc& activeRegion, GenomeLoc& paddedRegion,
                        std::vector<std::unique_ptr<Haplotype>>& trimmed, bool fromCallable, FILE* debug) const;
  void trimActiveRegionNoEvents(const GenomeLoc& region, int32_t regionPadding, const Haplotype& ref,
                                const std::vector<const Haplotype*>& haplotypes, GenomeLoc& activeRegion,
                                GenomeLoc& paddedRegion, std::vector<std::unique_ptr<Haplotype>>& trimmed,
                                bool fromCallable, FILE* debug) const;
};
