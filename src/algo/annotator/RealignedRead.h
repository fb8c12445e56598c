// RealignedRead.h: a read clip given a new alignment to the reference through
// the haplotype that explains it best; annotators tell it by its type and
// read the haplotype's index.
#pragma once
#include <cstdint>
#include <vector>

#include "readdata/reads/ReadClip.h"

// Points into the clipped read's bases, qualities, name and read group, which
// must outlive it; owns only its CIGAR. Used by one thread at a time.
class RealignedRead : public Read {
 public:
  // The read of `clip`, cut to the clip, aligned at `position` with `cigar`
  // to haplotype `haplotype`. Deletions before the first other operation
  // move the position instead; with `edgeInsertionsAsClips` an insertion at
  // either end becomes a soft clip. `clip` is updated to the new read (offsets
  // 0 to its length, reference span of the new alignment).
  RealignedRead(ReadClip& clip, Locus position, const std::vector<std::uint32_t>& cigar, std::int32_t haplotype,
                bool edgeInsertionsAsClips);
  // The read of `clip` keeping its own alignment, cut to the clip (soft
  // clips the clip takes in count as aligned bases where it gives them
  // positions); `clip` is not changed.
  RealignedRead(const ReadClip& clip, bool edgeInsertionsAsClips);
  ~RealignedRead() override;

  // The base record, then RG with the read group's ID when there is one.
  void toBam(bam1_t* dst) override;

  std::int32_t haplotypeIndex = -1;  // -1: the read keeps its own alignment
  // The whole read this one was cut from, and the query offset of this read's
  // first base in it: a base's place in the read as sequenced.
  const Read* whole = nullptr;
  std::int32_t wholeOffset = 0;

 private:
  void copyFields(const Read& from);
  void cutFrom(const ReadClip& clip);
  void turnEdgeInsertionsIntoClips();
  // Adds `length` of `op` to the CIGAR (nothing when not positive), merged
  // into the last element when that is of the same kind.
  void append(std::uint32_t op, std::int64_t length);

  std::vector<std::uint32_t> cigar_;
};

// The read as sequenced that `read` was cut from, with in `offset` the query
// offset of `read`'s first base in it: `read` itself and 0 when it is not a
// realigned piece. Read-level values (length, ends, clipped bases) belong to it.
Read& wholeReadOf(Read& read, std::int32_t& offset);
