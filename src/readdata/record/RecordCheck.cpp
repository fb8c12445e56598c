// RecordCheck.cpp: what SAM forbids of an aligned record, which every run refuses.
#include "readdata/record/RecordCheck.h"

#include "base/text/ByteRange.h"
#include "readdata/record/BamRecord.h"

#include <cstdint>

namespace {

// SAM 1.4.6: H only as the first or last element, S only at the ends or
// between an end H and the rest. Elements of length 0 and P place nothing:
// they are read as no element, here as everywhere.
const char* clipPlacement(const uint32_t* cigar, int n) {
  int first = 0, last = n - 1;
  auto counts = [&](int i) {
    const uint32_t w = cigarOpAt(cigar, i);
    return (w >> 4) != 0 && (w & 15) != kCigarPad;
  };
  auto opAt = [&](int i) { return cigarOpAt(cigar, i) & 15; };
  auto skipTo = [&](int& i, int step, int end) {
    while (i != end && (!counts(i) || opAt(i) == kCigarHardClip)) i += step;
  };
  skipTo(first, 1, n);
  if (first == n) return nullptr;
  skipTo(last, -1, -1);
  for (int i = first; i <= last; ++i)
    if (counts(i) && opAt(i) == kCigarHardClip)
      return "its CIGAR holds a hard clip (H) between other operations; SAM allows H only as the first or last "
             "operation";
  // Past the soft clips at either end, no S may follow.
  while (first <= last && (!counts(first) || opAt(first) == kCigarSoftClip)) ++first;
  while (last >= first && (!counts(last) || opAt(last) == kCigarSoftClip)) --last;
  for (int i = first; i <= last; ++i)
    if (counts(i) && opAt(i) == kCigarSoftClip)
      return "its CIGAR holds a soft clip (S) between other operations; SAM allows S only at the ends, or between "
             "an end's hard clip and the rest";
  return nullptr;
}

}  // namespace

const char* checkBamAlignment(const bam1_t* b) {
  const uint32_t* cigar = bamCigar(b);
  const int n = static_cast<int>(b->n_cigar);
  bool places = false;  // an element that aligns, inserts or skips
  for (int i = 0; i < n; ++i) {
    const uint32_t w = cigarOpAt(cigar, i), op = w & 15;
    // samtools refuses B as it refuses the codes past it: "Unknown CIGAR op".
    if (op == kCigarBack) return "its CIGAR holds a B (back) operation, which is not supported";
    if (op > kCigarBack) return "its CIGAR holds an unknown operation code";
    if ((w >> 4) != 0 && op != kCigarSoftClip && op != kCigarHardClip && op != kCigarPad) places = true;
  }
  if (b->name_len <= 1) return "its name is empty (SAM: QNAME is 1 to 254 characters, \"*\" when unknown)";
  if (!bytesWithin(b->data, static_cast<std::size_t>(b->name_len) - 1, 0x20, 0x7e))
    return "its name holds a byte that is no printable character (SAM: QNAME is printable ASCII)";
  if (b->pos < -1) return "its position is negative";
  if (b->tid >= 0 && b->pos < 0) return "it names a contig but no position on it";
  if (!(b->flag & 0x4)) {
    if (b->tid < 0) return "it is mapped (flag 0x4 clear) but placed on no contig";
    if (n == 0) return "it is mapped but has no CIGAR";
    if (!places)
      return "it is mapped but its CIGAR places no base: it holds only clips (an unmapped read has flag 0x4)";
    if (const char* why = clipPlacement(cigar, n)) return why;
  }
  if (b->seq_len > 0 && bamQual(b)[0] != 0xff &&
      !bytesWithin(bamQual(b), static_cast<std::size_t>(b->seq_len), 0, kMaxBaseQuality))
    return "it holds a base quality above 93, the highest SAM can hold (QUAL is Phred + 33 in \"!\" to \"~\")";
  return nullptr;
}
