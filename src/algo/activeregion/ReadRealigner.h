// ReadRealigner.h: the realignment of a region's scored read clips to the
// haplotypes that explain them best, carried back to reference coordinates.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Haplotype;
class RealignedRead;
struct ReadClip;

namespace activeregion {

// How a caller picks a clip's haplotype and shapes its realigned CIGAR; the
// defaults are the germline callers'.
struct RealignRules {
  // A later haplotype is best only when it beats the current best by more
  // than this (ties within it keep the lower index).
  double tieMargin = 0;
  // Left-align only a projected CIGAR with exactly one insertion or deletion
  // element (else always).
  bool leftAlignSingleIndelOnly = false;
};

// For each clip of [first, end) whose likelihood row (nH values per clip, the
// haplotypes' order) is scored: aligns the clip's bases to its best
// haplotype (the first of the highest), projects and left-aligns the
// alignment onto `refHaplotype` and replaces the clip's read by a new
// RealignedRead, appended to `owned`. Clips without a score, a
// finite likelihood or an alignment keep their read. `debug` bit 16 checks
// that every CIGAR keeps the clip's length (std::logic_error otherwise).
// Calls over disjoint ranges may run at once.
void realignReadChunk(const std::vector<const Haplotype*>& haplotypes, const std::vector<double>& likelihoods,
                      const Haplotype* refHaplotype, std::vector<ReadClip>& clips, std::uint32_t first,
                      std::uint32_t end, int debug, std::vector<std::unique_ptr<RealignedRead>>& owned,
                      const RealignRules& rules = RealignRules{});

// Where `read`, every base A, C, G or T, occurs in `hap` when it occurs there
// exactly once, or -1: the soft-clipping Smith-Waterman alignment of such a
// read is one run of matches there, which realignReadChunk takes without the
// fill.
std::int64_t uniqueExactPlace(const char* hap, std::size_t hapLen, const char* read, std::size_t len);

// The mapping quality a realigned read is written with: from a scored row,
// round(10 x (best - second best)) over its nH values, halves away from
// zero, held to 0..254 (one haplotype alone, or a second best of -infinity,
// would make it infinite; 255 means unknown in BAM); 0 for a row the
// pair-HMM rejected (positive NaN first value); `own` for a row never scored
// (negative NaN first value).
std::uint8_t realignedMappingQuality(const double* row, std::size_t nH, std::uint8_t own);

}  // namespace activeregion
