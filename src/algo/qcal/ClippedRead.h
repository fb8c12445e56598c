// ClippedRead.h: the part of an aligned read that recalibration observes:
// adaptor read-through cut off, soft clips marked, and the reference window
// that its base alignment quality needs; and the read bases that lie in known
// polymorphic sites.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

class Read;

// Operations of the aligned part, in read order.
enum ClipOp : std::uint8_t { kOpMatch, kOpInsertion, kOpDeletion, kOpSoftClip, kOpGap };

// Reused from read to read by its owner (the vectors keep their capacity);
// one thread at a time.
struct ClippedRead {
  std::vector<std::uint8_t> ops;
  // Reference bases for matches, deletions and gaps; read bases for
  // insertions and soft clips.
  std::vector<std::int32_t> lengths;
  std::uint32_t start = 0;  // reference span [start, end) of the aligned part
  std::uint32_t end = 0;
  std::int32_t length = 0;   // read bases left after adaptor clipping, soft clips included
  std::int32_t leftCut = 0;  // read bases cut at the left by the adaptor rule
  bool leftClipped = false;
  bool rightClipped = false;
  bool hasGap = false;     // the blocks are not contiguous on the reference (CIGAR N)
  bool empty = true;       // no aligned block at all: nothing to observe
  std::uint32_t referenceStart = 0;  // the window of the base alignment quality
  std::uint32_t referenceEnd = 0;

  // Length of the first (last) operation when it is an insertion and that end
  // was not clipped; the reference window reaches that much further.
  std::int32_t leadingInsertion() const;
  std::int32_t trailingInsertion() const;
};

// Half the band of the base alignment quality: the reference padding of a read.
inline constexpr std::uint32_t kBaqHalfBand = 3;

// Fills `out` for `read` on a contig of `contigLength` bases.
void clipRead(const Read& read, std::uint32_t contigLength, ClippedRead& out);

// Known sites: reference intervals [first, second) relative to `origin`.
using SiteIntervals = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Marks mask[i] (i = 0 .. bases - 1) for every observed base that lies in a
// known site, where base 0 is the first base after the leading soft clip and
// `ops` starts with the first operation after it (no soft clips, no gaps).
// `readStart` and `readEnd` are the read's whole alignment span.
void maskKnownSites(const std::uint8_t* ops, const std::int32_t* lengths, int opCount,
                    std::uint32_t alignedStart, std::uint32_t alignedEnd, std::uint32_t readStart,
                    std::uint32_t readEnd, int bases, const SiteIntervals& sites, std::int64_t origin,
                    std::uint8_t* mask);
