// GraphCigars.h: candidate paths of an assembly graph become haplotypes of the
// region with a CIGAR over the whole reference window; only those whose CIGAR
// covers the window are admitted to the result set. Paths that reach only one
// reference end (dangling) are first placed on the reference and completed.
#pragma once
#include <cstdint>
#include <vector>

#include "algo/assembler/Haplotype.h"
#include "algo/assembler/local/HaplotypeInfo.h"

class AssemblyResultSet;
struct Logger;
struct SWBuffers;

// The candidate order of the two-sided alignment: the first min(len) bases as
// unsigned bytes, then the shorter first.
bool compareBases(const Haplotype* a, const Haplotype* b);

// The CIGAR step of the multi-k-mer assembler. Complete records become
// candidates (borrowing their bases, so `haps` must outlive the call);
// dangling records are aligned locally to the reference and either re-aligned
// (`realign`, added directly) or completed with reference bases (their `seq`
// shortened in place). More candidates than `twoSidedThreshold` are aligned
// two-sided in sorted order, reusing `buffers`. Debug bit 4 writes the
// dangling placements to standard error. Throws what the aligners throw.
void computeCigar(std::vector<HaplotypeInfo>& haps, AssemblyResultSet& set, const GenomeLoc& loc, const char* ref,
                  int32_t refLen, int32_t twoSidedThreshold, SWBuffers& buffers, int32_t kmerSize,
                  const Logger& logger, bool realign, int32_t debugLevel);
// The same without the dangling step, for one sequence graph; `log` logs each
// admitted haplotype at level 2.
void computeGraphCigars(std::vector<HaplotypeInfo>& haps, AssemblyResultSet& set, const GenomeLoc& loc,
                        const char* ref, int32_t refLen, int32_t twoSidedThreshold, SWBuffers& buffers,
                        int32_t kmerSize, const Logger& logger, bool log);
