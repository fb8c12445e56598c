// HaplotypeCigar.h: the CIGAR of a haplotype against the reference window it
// was assembled in, alone or one of many haplotypes of one window with work
// areas reused between them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "algo/assembler/SmithWaterman.h"

// On success the CIGAR covers exactly refLen reference bases, has no soft clip
// and its indels are left-aligned. False when the haplotype aligns inside the
// padding around the window (its span would not be the window's); the CIGAR is
// then the raw alignment of the padded pair. Throws what the aligners throw.
bool computeHaplotypeCigar(const char* ref, int32_t refLen, const char* hap, int32_t hapLen,
                           std::vector<uint32_t>& cigar);

// The work areas of computeHaplotypeCigarTwoSided, kept by one caller (one
// thread) across the haplotypes of a window; sized by allocateSWBuffers.
struct SWBuffers {
  std::size_t capacity = 0;           // bytes of `block`
  std::unique_ptr<uint64_t[]> block;  // 8-byte aligned
  SMITHWATERMAN::TwoSidedAreas areas{};
  char* paddedRef = nullptr;  // refLen + 20 bytes
  char* paddedHap = nullptr;  // hapLen + 20 bytes
  int32_t refLen = 0;         // lengths the areas were last cut for
  int32_t hapLen = 0;
};

// Bytes the areas need for a window of refLen bases and haplotypes of up to hapLen.
std::size_t swBuffersNeed(int32_t refLen, int32_t hapLen);
// Grows the block to 1.5 times the need when it is too small (contents not kept),
// cuts it into the areas and sets the boundary values the two-sided fills expect.
void allocateSWBuffers(SWBuffers& buffers, int32_t refLen, int32_t hapLen);

// As computeHaplotypeCigar through the two-sided alignment: forward rows
// 0..fwdFrom and backward rows 0..bwdFrom-1 of the previous haplotype of the same
// window are reused, up to fwdTo and bwdTo are made (rows of the padded
// haplotype). The buffers must have been allocated for refLen and hapLen or more.
bool computeHaplotypeCigarTwoSided(const char* ref, int32_t refLen, const char* hap, int32_t hapLen,
                                   std::vector<uint32_t>& cigar, int32_t fwdFrom, int32_t fwdTo, int32_t bwdFrom,
                                   int32_t bwdTo, SWBuffers& buffers);
