// ReadEvidence.h: small routines shared by the read-based annotators and the
// genotype fields: the allele a read supports, the part of a short-fragment
// read that counts, and the rank-sum test of two samples.
#pragma once
#include <cstdint>
#include <vector>

#include "readdata/vcf/Allele.h"

class Read;

// The allele (0 = REF, i = ALT i) with the highest log10 likelihood in the
// read's row (one value per allele, REF first), or -1 when the row's REF
// entry is NaN (a read left out; `margin` is then untouched). Ties keep the
// earlier allele. `margin` = best - second best. bestAlleleOfRead returns -1
// when the winner is an ALT of length 0; bestCalledAlleleOfRead leaves such
// ALTs out of the choice. Callers count a read when the index is not -1 and
// readCounts(margin) holds.
int bestAlleleOfRead(const std::vector<Allele>& alts, const double* row, double& margin);
int bestCalledAlleleOfRead(const std::vector<Allele>& alts, const double* row, double& margin);
// A margin above 0.2; a NaN margin passes too.
inline bool readCounts(double margin) { return !(margin <= 0.2); }

// Whether `position` lies in a match or a deletion of the read's alignment:
// inside its evidence span (Read::alignedStart, alignedEnd) and not in a skip
// (N), where it has no base.
bool alignedAt(const Read& read, std::uint32_t position);

// Narrows [start, end) to the read's evidence span (Read::alignedStart, alignedEnd)
// and, for a read of a short fragment (insert size at most 100, both mates
// mapped, opposite strands), to the part before its mate's end (forward read)
// or after its mate's start (reverse read), where it has not read into the
// adaptor.
void overlapWindow(const Read& read, std::uint32_t& start, std::uint32_t& end);

// The rank-sum z-score (rankSumZScore) of `first` against `second`;
// `correction` is handed on unchanged.
double rankSumOfCounts(const int* correction, const std::vector<std::int32_t>& first,
                       const std::vector<std::int32_t>& second);
// The same for real values: equal doubles tie, any other two do not. NaN when
// a list is empty or holds a NaN (which has no rank).
double rankSumZScoreFromLists(const int* correction, const std::vector<double>& first,
                              const std::vector<double>& second);
