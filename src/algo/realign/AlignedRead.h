// AlignedRead.h: a read under realignment: its proposed start and CIGAR, its
// scores, the check that a move is acceptable, its new NM and the output
// record with the tags that record the change.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "readdata/record/BamRecord.h"

class BAMRead;
class Read;

namespace realign {

// The reference span of a read's bases: [pos, end) of its reading without the
// N runs next to its clips. A deletion at a read's end reads as N: it places
// no base, so a read spelled 5D95M is placed as 95M five bases on.
std::uint32_t alignedStart(const Read& read);
std::uint32_t alignedEnd(const Read& read);

// Lives for one realignment target; used by one thread at a time (scoring jobs
// only read it). The read belongs to the read cache and must outlive this.
class AlignedRead {
 public:
  AlignedRead(BAMRead* read, std::int32_t leadingSoftClipped, std::int32_t trailingSoftClipped);
  virtual ~AlignedRead();
  AlignedRead(const AlignedRead&) = delete;
  AlignedRead& operator=(const AlignedRead&) = delete;

  // realignedCigar = the read's CIGAR without its clipping (S, H, P) runs
  // and the N runs next to them (see alignedStart).
  void setUnclippedCigar();
  // realignedCigar = `cigar` with the read's leading and trailing clipping
  // runs put back (none when the read has no soft-clipped bases).
  void setClippedCigar(const std::vector<std::uint32_t>& cigar);
  // Whether the new alignment is accepted: a CIGAR is set and differs from
  // the read's (its reading, without the N runs next to its clips), and the
  // start moved by at most `maxMove` from alignedStart (an unset start takes
  // that one). Forgets any record built before.
  bool acceptRealignment(std::int32_t maxMove);
  // NM of the new alignment against `ref`, which holds the reference from
  // position `refStart` on and must begin at or before the alignment start.
  void computeMismatches(std::string_view ref, std::int32_t refStart);
  // The output record: the read's own one when unchanged, else with the new
  // position, CIGAR, bin, mapping quality and OC/OP/NM tags (MD dropped; OC
  // is the CIGAR as stored), and bases stored as "=" written as the bases
  // they stand for, since "=" is relative to the old alignment.
  // With `release` the caller owns the result; otherwise it stays cached.
  bam1_t* toBam(bool release);

  // Query bases consumed by realignedCigar (for the length check on writes).
  std::int64_t realignedQueryLength() const;

  BAMRead* read;
  std::int32_t leadingSoftClipped;
  std::int32_t trailingSoftClipped;
  std::int32_t mismatchCount = 0;
  std::int32_t realignedStart = -1;  // -1: unchanged
  std::vector<std::uint32_t> realignedCigar;  // empty: unchanged
  std::int32_t realignedMappingQual;  // -1: leave the record's
  std::int32_t mismatchScore = 0;
  std::int32_t alignedScore = 0;

 private:
  BamRecordPtr cachedRecord_;
};

// Packed CIGAR helpers shared by the realignment code.
inline std::uint32_t cigarElement(std::uint32_t length, int op) { return length << 4 | static_cast<std::uint32_t>(op); }
inline int cigarCode(std::uint32_t element) { return static_cast<int>(element & 15); }
inline std::int32_t cigarLength(std::uint32_t element) { return static_cast<std::int32_t>(element >> 4); }
inline bool isClipOp(int op) { return op == kCigarSoftClip || op == kCigarHardClip || op == kCigarPad; }
inline bool isMatchOp(int op) { return op == kCigarMatch || op == kCigarEqual || op == kCigarDiff; }

}  // namespace realign
