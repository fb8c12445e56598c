// IterativeCigar.h: CIGARs of assembled candidates placed one at a time: each
// pass aligns the remaining candidates to the haplotype admitted last, and the
// candidate with the best alignment so far to any admitted haplotype is
// admitted next, completed with its target's flanks and carried over to the
// reference.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "algo/assembler/Haplotype.h"
#include "algo/assembler/local/HaplotypeInfo.h"

class AssemblyResultSet;
struct Logger;

// A bounded assembly loop reached its bound: the region keeps only its
// reference haplotype.
class AssemblyBoundExceeded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `set` must hold exactly the reference haplotype (std::runtime_error
// otherwise); it gains the admitted haplotypes. A dangling winner whose
// re-alignment fails is marked done without being admitted. Debug bit 4 writes
// each pass to standard error. Throws what the aligners throw, and
// AssemblyBoundExceeded should the passes outnumber the candidates.
void computeCigarIterative(const std::vector<HaplotypeInfo>& haps, AssemblyResultSet& set, const GenomeLoc& loc,
                           const Haplotype& refHaplotype, const Logger& logger, int32_t debugLevel);

// Rebuilds hap's CIGAR (and span) by comparing its bases with the reference
// inside the frame of its present CIGAR: each run of differences between two
// matching bases becomes M of the shorter extent and one indel; differences at
// either end become soft clips. std::runtime_error for a CIGAR with other
// operations than M, =, X, I, S and D, or one that leaves either sequence.
void normalizeHapCigar(const Haplotype& ref, Haplotype& hap);
