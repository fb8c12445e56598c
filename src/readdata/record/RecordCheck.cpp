// RecordCheck.cpp: what SAM forbids of an aligned record, which every run refuses.
#include "readdata/record/RecordCheck.h"

#include "base/text/ByteRange.h"
#include "readdata/record/BamRecord.h"

#include <cstdint>

namespace {

// The clips of a CIGAR, read in the one walk the record check makes of it.
// SAM 1.4.6: H only as the first or last element, S only at the ends or
// between an end H and the rest. Elements of length 0 and P place nothing:
// they are read as no element, here as everywhere.
enum ElementKind : std::uint8_t { kNoElement, kHard, kSoft, kPlacing };
enum ClipState : std::uint8_t { kLeadingHard, kLeadingSoft, kInner, kTrailingSoft, kTrailingHard, kHardInside };
// Added to the state an element leads to: an S stood between other elements.
// An H between them is the worse fault, told first: kHardInside is final.
constexpr std::uint8_t kSoftInside = 8;

constexpr ElementKind kKindOf[kCigarBack] = {kPlacing, kPlacing, kPlacing, kPlacing, kSoft,
                                             kHard,    kNoElement, kPlacing, kPlacing};  // MIDNSHP=X
constexpr std::uint8_t kNextState[6][4] = {
    // no element, H, S, an element that places
    {kLeadingHard, kLeadingHard, kLeadingSoft, kInner},
    {kLeadingSoft, kTrailingHard, kLeadingSoft, kInner},
    {kInner, kTrailingHard, kTrailingSoft, kInner},
    {kTrailingSoft, kTrailingHard, kTrailingSoft, kInner | kSoftInside},
    {kTrailingHard, kTrailingHard, kHardInside, kHardInside},
    {kHardInside, kHardInside, kHardInside, kHardInside},
};

}  // namespace

const char* checkBamAlignment(const bam1_t* b) {
  const uint32_t* cigar = bamCigar(b);
  const int n = static_cast<int>(b->n_cigar);
  bool places = false;  // an element that aligns, inserts or skips
  unsigned state = kLeadingHard, softInside = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t w = cigarOpAt(cigar, i), op = w & 15;
    // samtools refuses B as it refuses the codes past it: "Unknown CIGAR op".
    if (op >= kCigarBack)
      return op == kCigarBack ? "its CIGAR holds a B (back) operation, which is not supported"
                              : "its CIGAR holds an unknown operation code";
    const ElementKind kind = (w >> 4) != 0 ? kKindOf[op] : kNoElement;
    places |= kind == kPlacing;
    state = kNextState[state][kind];
    softInside |= state & kSoftInside;
    state &= ~unsigned{kSoftInside};
  }
  if (b->name_len <= 1) return "its name is empty (SAM: QNAME is 1 to 254 characters, \"*\" when unknown)";
  const uint8_t* block = b->data;
  const uint8_t* blockEnd = b->data + b->data_len;
  if (!blockBytesWithin(block, static_cast<std::size_t>(b->name_len) - 1, block, blockEnd, 0x20, 0x7e))
    return "its name holds a byte that is no printable character (SAM: QNAME is printable ASCII)";
  if (b->pos < -1) return "its position is negative";
  if (b->tid >= 0 && b->pos < 0) return "it names a contig but no position on it";
  if (!(b->flag & 0x4)) {
    if (b->tid < 0) return "it is mapped (flag 0x4 clear) but placed on no contig";
    if (n == 0) return "it is mapped but has no CIGAR";
    if (!places)
      return "it is mapped but its CIGAR places no base: it holds only clips (an unmapped read has flag 0x4)";
    if (state == kHardInside)
      return "its CIGAR holds a hard clip (H) between other operations; SAM allows H only as the first or last "
             "operation";
    if (softInside)
      return "its CIGAR holds a soft clip (S) between other operations; SAM allows S only at the ends, or between "
             "an end's hard clip and the rest";
  }
  if (b->seq_len > 0 && bamQual(b)[0] != 0xff &&
      !blockBytesWithin(bamQual(b), static_cast<std::size_t>(b->seq_len), block, blockEnd, 0, kMaxBaseQuality))
    return "it holds a base quality above 93, the highest SAM can hold (QUAL is Phred + 33 in \"!\" to \"~\")";
  return nullptr;
}
