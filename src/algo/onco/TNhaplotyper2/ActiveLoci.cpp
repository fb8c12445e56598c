// ActiveLoci.cpp: counting the evidence of a window's reads and the active
// test of each position.
#include "algo/onco/TNhaplotyper2/ActiveLoci.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/math/Log10Math.h"
#include "readdata/header/ReadGroup.h"
#include "readdata/reads/Read.h"

namespace onco::tnhaplotyper2 {
namespace {

constexpr std::int32_t kLowQual = 6;       // a base at or below is no evidence
constexpr std::int32_t kClipQualSum = 30;  // credit of a high-quality soft-clip edge

}  // namespace

// Starts the walk over a read's match, insertion and deletion blocks and, for a short pair,
// narrows the iterator's window so that adapter bases are not counted.
void beginCountedBlocks(Read& read, CigarBlockIter& it) {
  read.beginBlocks(it, read.pos, read.end, Read::SNP | Read::INS | Read::DEL);
  // A short fragment reads into the adapter past its mate's start: only the
  // part both mates cover is taken (SAM 1.4: TLEN is signed, negative for the
  // rightmost mate); a mate placed past its contig's end (Read::malFormed)
  // is at no place.
  const std::int32_t isize = read.insertSize;
  const bool reverse = read.flag & 0x10;
  // Mask 0xD keeps the paired bit and the two unmapped bits; a result of 1 means paired with both
  // mates mapped. The mates must also lie on opposite strands.
  if (isize != 0 && isize <= 100 && (read.flag & 0xD) == 1 && reverse != static_cast<bool>(read.flag & 0x20) &&
      !(read.status & Read::malFormed)) {
    const std::int64_t mate = read.matePos;
    if (reverse) {
      // The reverse read is cut at its mate's start: a read over 480 to 560 with its mate at 500
      // is counted from 500. A negative mate position is raised to 0 before it can reach the
      // window start.
      if (static_cast<std::int64_t>(read.end) > mate + 1)
        it.winStart = std::max<std::int64_t>(it.winStart, std::max<std::int64_t>(mate, 0));
    } else if (static_cast<std::int64_t>(read.pos) <= mate + isize) {
      // The forward read is cut at the fragment's end: position 480 and size 80 stop it at 560,
      // even if it aligns to 580.
      const std::int64_t stop = static_cast<std::int64_t>(read.pos) + std::abs(isize);
      it.winEnd = static_cast<std::uint32_t>(std::min<std::int64_t>(it.winEnd, stop));
    }
  }
}

namespace {

// Weight of an indel of L bases.
std::int32_t indelWeight(std::int64_t length) { return static_cast<std::int32_t>(10 * length + 20); }

// Leaves depth alone; the caller raises it once for each read at a position. tumorLod needs
// altCount to stay within depth, so a read may add evidence only once there.
void add(LocusCounts& c, std::int32_t qual) {
  ++c.altCount;
  c.qualSum += qual;
}

void countRead(std::uint32_t start, std::uint32_t end, const char* ref, Read& read, LocusCounts* counts) {
  const char* bases = read.getBases();
  const std::uint8_t* quals = read.getQuals();
  CigarBlockIter it;
  beginCountedBlocks(read, it);
  while (read.nextBlock(it)) {
    const std::uint32_t bs = it.refStart, be = it.refEnd;
    // A block starting exactly at end is still handled, since an indel there is credited to the
    // base before it, the window's last.
    if (bs > end) break;
    if (be <= start) continue;
    const std::int64_t t = static_cast<std::int64_t>(bs) - start;
    switch (it.type) {
      case Read::DEL: {
        const std::int32_t w = indelWeight(be - bs);
        // The base before the deletion gets the indel's weight as well as the deleted bases: 3
        // deleted bases weigh 10 * 3 + 20 = 50. With t at 0 that base lies outside the window.
        if (t > 0 && it.prevType == Read::SNP) add(counts[t - 1], w);
        for (std::uint32_t p = std::max(bs, start); p < std::min(be, end); ++p) {
          ++counts[p - start].depth;
          add(counts[p - start], w);
        }
        break;
      }
      case Read::INS:
        if (t > 0 && it.prevType == Read::SNP) add(counts[t - 1], indelWeight(it.queryEnd - it.queryStart));
        break;
      case Read::SNP:
        for (std::uint32_t p = std::max(bs, start); p < std::min(be, end); ++p) {
          LocusCounts& c = counts[p - start];
          const std::int32_t q = it.queryStart + static_cast<std::int32_t>(p - bs);
          if (q < 0 || q >= read.len) continue;
          const std::int32_t qual = quals[q];
          const bool differs = bases[q] != ref[p - start];
          ++c.depth;
          const bool last = p + 1 == be, first = p == bs;
          const std::uint32_t after = last ? read.typeAfter(it) : 0;
          // The indel block that follows credits this base, so evidence from the base itself would
          // count the read twice.
          if (last && (after == Read::INS || after == Read::DEL)) continue;
          // Next to a soft clip the credit is 30 even for a matching base, provided both the base
          // and its clipped neighbour are above 6. With qualities 35 and 5 the edge is judged as
          // an ordinary base: 35 if it differs, otherwise nothing.
          if (last && after == Read::SOFTCLIP && qual > kLowQual && q + 1 < read.len && quals[q + 1] > kLowQual) {
            add(c, kClipQualSum);
          } else if (first && read.typeBefore(it) == Read::SOFTCLIP) {
            if (qual <= kLowQual) continue;
            if (q > 0 && quals[q - 1] > kLowQual) add(c, kClipQualSum);
            else if (differs) add(c, qual);
          } else if (differs && qual > kLowQual) {
            add(c, qual);
          }
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

// Adds to the arrays without clearing them, so they must come in zeroed with end - start entries.
// A read without a read group, or of any other sample, counts as normal, so normal has to be a
// real array even in a tumor-only run.
void countLoci(std::uint32_t start, std::uint32_t end, const char* ref, const std::list<Read*>& reads,
               std::int32_t tumorSample, LocusCounts* tumor, LocusCounts* normal) {
  for (Read* read : reads) {
    const bool isTumor = read->readGroup != nullptr && read->readGroup->sampleIndex == tumorSample;
    countRead(start, end, ref, *read, isTumor ? tumor : normal);
  }
}

// Log10 odds of a variant at an unknown fraction, taken as uniform, against pure error. With depth
// 10, 2 alternate reads and a quality sum of 60: 6 + log10(2! * 8! / 11!) = 6 - 2.69 = 3.31.
double tumorLod(const LocusCounts& c) {
  return c.qualSum / 10.0 + log10Factorial(c.altCount) + log10Factorial(c.depth - c.altCount) -
         log10Factorial(c.depth + 1);
}

// The first test that fails adds its bit and ends the locus, so at most one reason is set. Bits
// are added to what the caller put in; an active traced locus therefore still carries kTrace and
// is not 0.
void markActiveLoci(std::uint32_t start, std::uint32_t n, const LocusCounts* tumor, const LocusCounts* normal,
                    const ActiveTest& test, std::uint32_t* status) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t p = start + i;
    const int locus = static_cast<int>(p + 1);
    const bool trace = status[i] & kTrace;
    const LocusCounts& t = tumor[i];
    if (t.depth == 0) {
      status[i] |= kNoTumorRead;
      continue;
    }
    const double lod = tumorLod(t);
    if (trace)
      std::fprintf(stderr, "At locus %d tumorAltCount=%d tumorRefCount=%d tumorQualSum=%d tumorLOD=%.6f\n", locus,
                   t.altCount, t.depth - t.altCount, t.qualSum, lod);
    if (lod < test.minInitTumorLod) {
      status[i] |= kLowTumorLod;
      if (trace)
        std::fprintf(stderr, "Locus %d is not active due to tumorLod(%.6f) < %.6f\n", locus, lod,
                     static_cast<double>(test.minInitTumorLod));
      continue;
    }
    if (test.hasNormal) {
      const LocusCounts& m = normal[i];
      if (trace) std::fprintf(stderr, "At locus %d normalAltCount=%d normalQualSum=%d\n", locus, m.altCount, m.qualSum);
      // Both limits must be passed. At depth 20, 7 alternate reads exceed 6, but with a quality of
      // 14 each they sum to 98 and the locus stays in.
      if (m.altCount > 0.3 * m.depth && m.qualSum > 100) {
        status[i] |= kNormalEvidence;
        if (trace)
          std::fprintf(stderr, "Locus %d is not active due to normalAltCount(%d) > %.6f && normalQualSum %d > %d\n",
                       locus, m.altCount, 0.3 * m.depth, m.qualSum, 100);
        continue;
      }
    } else if (test.germlineAbove) {
      double af = 0;
      // Asked only when there is no normal sample to judge by; the panel test below applies in
      // both cases.
      if (test.germlineAbove(p, &af)) {
        status[i] |= kGermlineAf;
        if (trace) std::fprintf(stderr, "Locus %d is not active due to germline af %.6f > %.6f \n", locus, af,
                                test.maxGermlineAf);
        continue;
      }
    }
    if (test.inPon && test.inPon(p)) {
      status[i] |= kInPon;
      if (trace) std::fprintf(stderr, "Locus %d is not active due to pon\n", locus);
      continue;
    }
    if (trace) std::fprintf(stderr, "Locus %d is active\n", locus);
  }
}

}  // namespace onco::tnhaplotyper2
