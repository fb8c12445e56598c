// SoftClipScan.h: the soft-clip half of the evidence scan: tumor reads clipped
// at one reference position with agreeing clipped bases become breakpoint
// candidates, which the unclipped reads (and every read of the normal) then
// confirm or reject.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/TNsv/TNsv.h"

class Read;
class thread_coop;

namespace sv {

// One clipped read, and later one candidate. The sequences point into a
// read's bases, which must outlive the record.
struct SoftClipStruct {
  std::uint32_t pos = 0;  // the breakpoint, 0-based
  const char* clipSeq = nullptr;
  std::uint32_t clipLen = 0;
  const char* alignedSeq = nullptr;  // next to the clip, across the breakpoint
  std::uint32_t alignedLen = 0;
  std::uint32_t side = 0;  // 0: clip at the read's start (left of pos); 1: at its end
  std::uint32_t readCount = 1;
  std::uint32_t mapqSum = 0;
  std::uint32_t maxPartialMatch = 0;
  std::uint32_t supportedClipLen = 0;
  std::uint32_t state = 0;  // 0 unresolved, 1 clustered or tested, 2 excluded
};

// One data line of the evidence file.
struct SoftClipCall {
  std::uint32_t pos = 0;
  std::uint32_t endPos = 0;  // pos + 1
  char type = 'L';           // 'L': clipped bases left of pos; 'R': right of it
  std::string ref;           // reference-side bases next to pos, in reference order
  std::string alt;           // the clipped bases
  std::uint32_t rct = 0;     // supporting tumor reads
  std::uint32_t tmapq = 0;   // their mapping qualities, summed
  std::uint32_t rd = 0;      // tumor depth at pos
};

// What one scan window hands the soft-clip passes. `coverage` counts tumor
// reads per position of [fetchStart, fetchEnd) and is not empty.
struct SoftClipWindow {
  std::uint32_t scanStart = 0;
  std::uint32_t scanEnd = 0;
  std::uint32_t fetchStart = 0;
  std::uint32_t fetchEnd = 0;
  int tumorIndex = -1;
  thread_coop* pool = nullptr;  // support checks as tasks above 100 candidates
};

// The calls of one window, by position (equal positions in locus and side
// order). Reads of the tumor are those whose read group's sample index is
// `window.tumorIndex`. Safe to run in several threads on different reads.
std::vector<SoftClipCall> findSoftClipCalls(const std::vector<Read*>& reads, const TNsv::OncoSVAlgoParam& param,
                                            const SoftClipWindow& window,
                                            const std::vector<std::uint64_t>& coverage);

// Checks candidate `c` against `unclipped`; `lohi` holds lo and hi of side 0,
// then of side 1, of the candidate's locus.
void checkSoftClipSupport(const std::vector<const Read*>& unclipped, SoftClipStruct& c,
                          const std::array<std::uint32_t, 4>& lohi, std::uint32_t minMutLen, int tumorIndex);

// Narrows [start, end) to the read and, for a properly oriented pair with an
// insert size, to its fragment: a forward read that reads past its mate's end
// ends at start + |tlen|, a reverse read starts no earlier than its mate.
// `maxInsert` -1 applies every insert size. A mate placed past its contig's
// end (Read::malFormed) narrows nothing.
void clipToFragment(const Read& read, std::uint32_t& start, std::uint32_t& end, int maxInsert);

// The read offset of reference position `pos` in the first triple
// {refStart, refEnd, readOffset} that holds it; -1 when none does.
std::int64_t mapRefToRead(std::uint32_t pos, const std::vector<std::array<std::uint32_t, 3>>& triples);

}  // namespace sv
