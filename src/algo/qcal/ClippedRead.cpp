// ClippedRead.cpp: the adaptor rule, the walk over a read's aligned blocks and
// the known-site mask.
#include "algo/qcal/ClippedRead.h"

#include <algorithm>
#include <cstdlib>

#include "readdata/reads/Read.h"

// Reduces an aligned read to the operations and reference span used for recalibration, and maps
// known sites onto its bases. clipRead first narrows the reference range where a pair runs past
// its fragment, then walks the aligned blocks in that range, building operations and telling cut
// bases from soft clips. Only when those are final does it derive the reference window, which the
// end insertions widen. maskKnownSites goes the other way, walking an operation list to turn
// reference intervals into read offsets.
std::int32_t ClippedRead::leadingInsertion() const {
  return !ops.empty() && ops.front() == kOpInsertion && !leftClipped ? lengths.front() : 0;
}

// The clip flag matters when bases were cut: the last operation can then be an insertion that is
// not at the read's real end, and it gives 0.
std::int32_t ClippedRead::trailingInsertion() const {
  return !ops.empty() && ops.back() == kOpInsertion && !rightClipped ? lengths.back() : 0;
}

// Every field of `out` is set again, so one object can serve many reads. Soft-clipped bases stay
// in length and ops, while cut bases leave both; leftCut tells how many were dropped in front.
void clipRead(const Read& read, std::uint32_t contigLength, ClippedRead& out) {
  out.ops.clear();
  out.lengths.clear();
  out.length = read.len;
  out.leftCut = 0;
  out.leftClipped = out.rightClipped = out.hasGap = false;
  out.empty = true;

  // A pair read through into the adaptor: the bases past the other end of the
  // fragment are not genomic.
  std::int64_t spanStart = read.pos, spanEnd = read.end;
  const std::uint16_t flag = read.flag;
  const bool reverse = flag & 0x10;
  // The fragment's ends can be worked out only when both mates are mapped, lie on opposite strands
  // and have a nonzero insert size.
  if ((flag & 0x1) && !(flag & 0x4) && !(flag & 0x8) && read.insertSize != 0 &&
      reverse != static_cast<bool>(flag & 0x20)) {
    const std::int64_t matePos = read.matePos;
    // A forward read at 100 with end 200 and insert size 80 is limited to 180. A reverse read is
    // limited on the left instead, at its mate's position.
    if (!reverse) {
      if (spanStart <= matePos + read.insertSize)
        spanEnd = std::min<std::int64_t>(spanEnd, spanStart + std::llabs(read.insertSize));
    } else if (spanEnd > matePos + 1) {
      spanStart = std::max<std::int64_t>(spanStart, matePos);
    }
  }

  CigarBlockIter it;
  read.beginBlocks(it, static_cast<Locus>(spanStart), static_cast<Locus>(std::max(spanStart, spanEnd)),
                   Read::SNP | Read::INS | Read::DEL);
  Locus lastRefEnd = 0;
  std::int32_t consumed = 0;
  while (read.nextBlock(it)) {
    if (out.empty) {
      if (it.queryStart > 0) {
        // A first block beyond read.pos means the range removed aligned bases, so all bases before
        // it are cut. Otherwise they are the read's own soft clip and remain as an operation.
        if (it.refStart > read.pos) {
          out.leftCut = it.queryStart;
          out.length -= out.leftCut;
        } else {
          out.ops.push_back(kOpSoftClip);
          out.lengths.push_back(it.queryStart);
        }
        out.leftClipped = true;
      }
      out.start = it.refStart;
      // A jump between blocks is skipped reference: a block ending at 150 and the next starting at
      // 650 give a gap of 500.
      out.empty = false;
    } else if (it.refStart > lastRefEnd) {
      out.hasGap = true;
      out.ops.push_back(kOpGap);
      out.lengths.push_back(static_cast<std::int32_t>(it.refStart - lastRefEnd));
    }
    if (it.type == Read::INS) {
      out.ops.push_back(kOpInsertion);
      out.lengths.push_back(it.queryEnd - it.queryStart);
    } else {
      out.ops.push_back(it.type == Read::DEL ? kOpDeletion : kOpMatch);
      out.lengths.push_back(static_cast<std::int32_t>(it.refEnd - it.refStart));
    }
    lastRefEnd = it.refEnd;
    consumed = it.queryEnd;
  }
  if (out.empty) {
    out.start = out.end = out.referenceStart = out.referenceEnd = read.pos;
    out.length = 0;
    return;
  }
  out.end = lastRefEnd;
  if (consumed < read.len) {
    const std::int32_t rest = read.len - consumed;
    // If the alignment continues past the last block, the remaining bases were cut by the range;
    // if not, they are a soft clip. After a cut, a deletion left at the end has no base following
    // it, so it is dropped and the end moves back.
    if (lastRefEnd < read.end) {
      out.length -= rest;
      if (out.ops.back() == kOpDeletion || out.ops.back() == kOpGap) {
        out.end -= static_cast<std::uint32_t>(out.lengths.back());
        out.ops.pop_back();
        out.lengths.pop_back();
      }
    } else {
      out.ops.push_back(kOpSoftClip);
      out.lengths.push_back(rest);
    }
    out.rightClipped = true;
  }
  // A deletion at the front has no base before it, so the start moves past it. The list can be
  // empty here, when the step above removed its only operation.
  if (!out.ops.empty() && out.ops.front() == kOpDeletion) {
    out.start += static_cast<std::uint32_t>(out.lengths.front());
    out.ops.erase(out.ops.begin());
    out.lengths.erase(out.lengths.begin());
  }
  // Signed 64-bit arithmetic lets a start near the contig's beginning go below zero and be
  // clamped, where unsigned arithmetic would wrap.
  std::int64_t refStart = static_cast<std::int64_t>(out.start) - kBaqHalfBand - out.leadingInsertion();
  out.referenceStart = static_cast<std::uint32_t>(std::max<std::int64_t>(refStart, 0));
  std::int64_t refEnd = static_cast<std::int64_t>(out.end) + kBaqHalfBand + out.trailingInsertion();
  out.referenceEnd = static_cast<std::uint32_t>(std::min<std::int64_t>(refEnd, contigLength));
}

namespace {

// The read offset of reference position `ref` by a walk from the aligned
// start: the base aligned to it, inside a deletion the base before it (-1 when
// that is before the first base), past the aligned part `bases`.
std::int64_t offsetAt(const std::uint8_t* ops, const std::int32_t* lengths, int opCount,
                      std::int64_t alignedStart, int bases, std::int64_t ref) {
  if (ref < alignedStart) return 0;
  std::int64_t at = alignedStart, p = 0;
  for (int o = 0; o < opCount; ++o) {
    const std::int64_t n = lengths[o];
    // With 10 matches, a deletion of 5 and 10 matches from 100, reference 105 gives 5, 112 gives 9
    // (the base before the deletion) and 115 gives 10. Soft clips advance neither counter.
    switch (ops[o]) {
      case kOpMatch:
        if (ref < at + n) return p + (ref - at);
        at += n;
        p += n;
        break;
      case kOpInsertion:
        p += n;
        break;
      case kOpDeletion:
      case kOpGap:
        if (ref < at + n) return p - 1;
        at += n;
        break;
      default:
        break;
    }
  }
  return bases;
}

}  // namespace

// Only sets flags, so the caller prepares `mask` with at least `bases` entries. Sites may overlap
// or come in any order.
void maskKnownSites(const std::uint8_t* ops, const std::int32_t* lengths, int opCount,
                    std::uint32_t alignedStart, std::uint32_t alignedEnd, std::uint32_t readStart,
                    std::uint32_t readEnd, int bases, const SiteIntervals& sites, std::int64_t origin,
                    std::uint8_t* mask) {
  for (const auto& [first, second] : sites) {
    const std::int64_t s = origin + first, e = origin + second;
    if (s >= readEnd || e <= readStart || e <= alignedStart || s >= alignedEnd) continue;
    std::int64_t from = offsetAt(ops, lengths, opCount, alignedStart, bases, s);
    // Sites are half-open, so the last covered position is e - 1. With 10 matches, 2 inserted
    // bases and 10 matches from 100, site 108 to 112 masks offsets 8 to 13, the insertion
    // included.
    std::int64_t to = e > alignedEnd ? bases : offsetAt(ops, lengths, opCount, alignedStart, bases, e - 1) + 1;
    from = std::clamp<std::int64_t>(from, 0, bases);
    to = std::clamp<std::int64_t>(to, 0, bases);
    for (std::int64_t i = from; i < to; ++i) mask[i] = 1;
  }
}
