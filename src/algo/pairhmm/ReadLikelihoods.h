// ReadLikelihoods.h: the read-by-haplotype matrix of log10 P(read | haplotype),
// filled for a range of read clips with the calling thread's pair-HMM engines.
#pragma once
#include <cstdint>
#include <vector>

struct Allele;
struct ReadClip;

namespace pairhmm {

class PairHMM;

// Byte order of two allele texts, a shorter text first on a common prefix
// (negative, 0 or positive): the order computeReadLikelihoods visits
// haplotypes in, so that neighbours share prefixes.
int compareAlleleBytes(const Allele& a, const Allele& b);

// Fills rows [from, to) of `matrix`: row r at r * haps.size(), one column per
// haplotype in the caller's order. A haplotype whose `extra` is non-zero is the
// reference (the last such one when several are). A row whose entry 0 is NaN
// is skipped and left as it is; the model marks a read that no haplotype
// explains the same way. A clip without bases, or too long to be held against
// the longest haplotype (kMaxMatrixBytes), gets a row of NaN. `debug`: below 0
// traces every read and haplotype to standard error, k > 0 read (k-1) / nHaps
// and its haplotype (k-1) % nHaps, 0 nothing.
//
// Runs on any thread, concurrently with calls over other rows of the same
// matrix; the PairHMM, clips and haplotypes are only read, and the haplotype
// and read texts must stay in place during the call. Throws what choosing the
// thread's engines throws (an unknown `phmm`, a vector kind the processor
// lacks).
void computeReadLikelihoods(const PairHMM& hmm, const std::vector<ReadClip>& clips, const std::vector<Allele>& haps,
                            double* matrix, uint32_t from, uint32_t to, int32_t debug);

}  // namespace pairhmm
