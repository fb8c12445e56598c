// ActiveLoci.h: TNhaplotyper2's per-position test for somatic-looking
// evidence: tumor and normal counts from the reads of a window, and the status
// word of each position (active when its low eight bits are zero).
#pragma once
#include <cstdint>
#include <functional>
#include <list>

class Read;
struct CigarBlockIter;

namespace onco::tnhaplotyper2 {

// Reads covering a position, their non-reference observations and the sum of
// the qualities credited to those.
struct LocusCounts {
  std::int32_t depth = 0;
  std::int32_t altCount = 0;
  std::int32_t qualSum = 0;
};

// Bits of a position's status word.
enum LocusStatus : std::uint32_t {
  kLowTumorLod = 0x4,      // tumor LOD below min_init_tumor_lod
  kNoTumorRead = 0x8,      // no tumor read covers the position
  kNormalEvidence = 0x10,  // the normal shows the variant too
  kGermlineAf = 0x20,      // tumor-only: the population AF is too high
  kInPon = 0x40,           // a panel of normals lists the position
  kTrace = 0x100,          // trace lines for this position
  kDump = 0x200,           // dump the pileup of this position
};

// Adds the counts of the positions [start, end) of every read: tumor reads
// (read group's sample index `tumorSample`) into `tumor`, all others,
// including reads without a read group, into `normal`. `ref` holds the
// upper-case bases of [start, end); the arrays hold end - start entries.
void countLoci(std::uint32_t start, std::uint32_t end, const char* ref, const std::list<Read*>& reads,
               std::int32_t tumorSample, LocusCounts* tumor, LocusCounts* normal);

// Starts the walk over a read's M, I and D blocks that the counts take: the
// read's aligned span, narrowed at the adapter of a short fragment.
void beginCountedBlocks(Read& read, CigarBlockIter& it);

// What the active test reads besides the counts.
struct ActiveTest {
  float minInitTumorLod = 2.0f;
  bool hasNormal = false;
  // Tumor-only: whether a germline record covering the position gives an AF
  // above max_germline_af (null: no germline resource).
  std::function<bool(std::uint32_t position, double* af)> germlineAbove;
  // Whether a panel of normals has a record at the position (null: none, or
  // call_pon_sites).
  std::function<bool(std::uint32_t position)> inPon;
  double maxGermlineAf = 0.01;
};

// Writes the status word of each of the n positions from `start`, keeping the
// trace bits already set; trace lines go to standard error.
void markActiveLoci(std::uint32_t start, std::uint32_t n, const LocusCounts* tumor, const LocusCounts* normal,
                    const ActiveTest& test, std::uint32_t* status);

// log10 likelihood ratio of somatic evidence from a position's tumor counts.
double tumorLod(const LocusCounts& c);

}  // namespace onco::tnhaplotyper2
