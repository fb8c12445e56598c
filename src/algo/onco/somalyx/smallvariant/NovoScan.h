// NovoScan.h: the parts of the detector's active-locus scan and region cutting
// that need no engine: the two filter stages over a window's locus records,
// the activity of each locus and the given-allele sites that are always
// active.
#pragma once
#include <cstdint>
#include <vector>

#include "readdata/vcf/VCFCache.h"

namespace onco::somalyx {

struct LocusStat;

// Stage 1 over the window [ws, we) (`ref` its bases): a reference base other
// than A, C, G, T (either case) sets kLocusNotAcgt, no tumor base
// kLocusNoTumorBase, an allele fraction below `minFraction` (compared as
// float widened to double) kLocusLowFraction; altFraction is written. Then the
// candidates and prefix counts of the loci left.
void filterLociStage1(std::uint32_t ws, std::uint32_t we, const char* ref, LocusStat* stats, std::int32_t* flags,
                      float minFraction, std::vector<std::uint32_t>& candidates, std::vector<std::int32_t>& prefix);

// Stage 2 over `stage1` (the stage-1 candidates with their sentinel):
// tumorLod = alt - null log likelihood; a locus at or below
// `minInitTumorLod` gets the flags word kLocusLowTumorLod exactly. Then the
// candidates and prefix counts of the loci left.
void filterLociStage2(std::uint32_t ws, std::uint32_t we, LocusStat* stats, std::int32_t* flags,
                      float minInitTumorLod, const std::vector<std::uint32_t>& stage1,
                      std::vector<std::uint32_t>& candidates, std::vector<std::int32_t>& prefix);

// Whether a given-alleles record takes part: FILTER exactly "." or "PASS".
bool givenSitePasses(const VCFCache::Event& event);

// Probability 1 and extent 0 at the position of every passing event of
// `events` inside [ws, we).
void forceGivenSites(const std::vector<const VCFCache::Event*>& events, std::uint32_t ws, std::uint32_t we,
                     double* probabilities, std::int32_t* extents);

}  // namespace onco::somalyx
