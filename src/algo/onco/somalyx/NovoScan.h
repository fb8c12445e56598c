// NovoScan.h: the parts of the detector's active-locus scan and region cutting
// that need no engine: the two filter stages over a window's locus records,
// the activity of each locus, the given-allele sites that are always active,
// and which region pieces a shard processes.
#pragma once
#include <cstdint>
#include <vector>

#include "readdata/vcf/VCFCache.h"

namespace onco {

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

// Whether the shard processes the piece [start, end): never one ending at or
// before the shard start; one starting at or past the shard end only when the
// previous piece processed (prevStart, prevEnd) began inside the shard, is
// not empty and reaches the piece.
bool novoProcessesPiece(std::uint32_t start, std::uint32_t end, std::uint32_t shardStart, std::uint32_t shardEnd,
                        std::uint32_t prevStart, std::uint32_t prevEnd);

}  // namespace onco
