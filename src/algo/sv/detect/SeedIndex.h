// SeedIndex.h: the breakpoints a read can reach, bucketed by upper bound per
// side and contig number, and the seeds of each indexed breakpoint.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "algo/sv/detect/PointMtStruct.h"

namespace sv {

// The breakpoints of one side sharing an upper bound. The seed-evidence list
// interleaves both sides, so a reader walks it from `first` and counts only
// breakpoints of the bucket's side until it has seen `count` of them.
struct SeedBucket {
  std::uint32_t first = 0;
  std::uint16_t count = 0;
};

using SeedBucketMap = std::map<std::uint32_t, SeedBucket>;  // upper bound -> bucket

struct SeedIndex {
  // sides[0]: 'L' breakpoints, sides[1]: the others; one map per contig number.
  std::array<std::vector<SeedBucketMap>, 2> sides;
};

// Side 0 for 'L', 1 otherwise, and the last position a read can reach it from.
inline int seedSide(const PointMtStruct& p) { return p.side == 'L' ? 0 : 1; }
inline std::uint32_t upperBound(const PointMtStruct& p) {
  return p.pos + (p.side == 'L' ? 499 : 19);
}

// min(2 x factor, minLength) rounded down to a multiple of 4, at most 32.
int seedLengthFor(unsigned factor, unsigned minLength);

// `count` (0 to 32) bases from base `start` of a record's packed sequence, first
// base lowest. Bases past the record's last one read as 0 (A): only the words
// the record owns are touched.
std::uint64_t seedAt(const PointMtStruct& p, long start, int count);

// Fills the seeds of every breakpoint with at least `minSupport` reads and at
// least `seedLength` bases, in (contig name, list order), and indexes it.
// Contigs missing from `contigNumbers` are skipped. The lists must be sorted
// by position: a falling upper bound is our own invariant broken (assert).
void buildSeedIndex(EvidenceMap& evidence, const std::map<std::string, std::int32_t>& contigNumbers,
                    unsigned minSupport, int seedLength, SeedIndex& index,
                    std::vector<PointMtStruct*>& seedEvidence);

}  // namespace sv
