// ReadCigarWalk.cpp: the CIGAR of a Read seen through a reference window: block
// iteration, window-to-query projection, CIGAR text and clipped-base counts.
#include "readdata/reads/Read.h"

#include "readdata/record/BamRecord.h"

#include <algorithm>
#include <cstdio>

#include "readdata/reads/BAMRead.h"

namespace {

uint32_t blockTypeOf(uint32_t op) {
  switch (op) {
    case kCigarMatch: case kCigarEqual: case kCigarDiff: return Read::SNP;
    case kCigarIns: return Read::INS;
    case kCigarDel: return Read::DEL;
    case kCigarSoftClip: return Read::SOFTCLIP;
    default: return Read::OTHER;
  }
}

}  // namespace

std::string cigarToString(int n, const uint32_t* cigar) {
  std::string s;
  char buf[16];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%u%c", cigarOpAt(cigar, i) >> 4, cigarOpLetter(cigarOpAt(cigar, i) & 15));
    s += buf;
  }
  return s;
}

uint32_t Read::cigarOp(int i) const { return cigarOpAt(cigar, i); }

std::string Read::cigarString() const { return cigarToString(cigarLen, cigar); }

std::string Read::storedCigarString() const { return cigarToString(storedOpCount(), storedOps()); }

bool readingCigar(const uint32_t* stored, int n, std::vector<uint32_t>& out) {
  // The first and last match of any length; a deletion outside them is at an
  // edge. Most records need no other spelling: found in one pass.
  int firstMatch = n, lastMatch = -1, lastDel = -1;
  bool differs = false;
  uint32_t prev = 16;
  for (int i = 0; i < n; ++i) {
    const uint32_t w = cigarOpAt(stored, i), op = w & 15;
    if (w >> 4 == 0 || op == kCigarPad || op == prev || op == kCigarEqual || op == kCigarDiff) differs = true;
    if (cigarAligns(op) && w >> 4 > 0) {
      if (firstMatch == n) firstMatch = i;
      lastMatch = i;
    } else if (op == kCigarDel) {
      if (firstMatch == n) differs = true;  // before the first match
      lastDel = i;
    }
    prev = op;
  }
  if (lastDel > lastMatch) differs = true;  // after the last match
  if (!differs) return false;
  out.clear();
  for (int i = 0; i < n; ++i) {
    const uint32_t w = cigarOpAt(stored, i), length = w >> 4;
    uint32_t op = w & 15;
    if (length == 0 || op == kCigarPad) continue;
    const bool edge = i < firstMatch || i > lastMatch;
    if (cigarAligns(op)) op = kCigarMatch;
    else if (op == kCigarDel && edge) op = kCigarRefSkip;
    if (!out.empty() && (out.back() & 15) == op) out.back() += length << 4;
    else out.push_back(length << 4 | op);
  }
  return true;
}

void Read::beginBlocks(CigarBlockIter& it, Locus start, Locus stop, uint32_t mask) const {
  it.winStart = std::max(start, pos);
  it.winEnd = std::min(stop, end);
  it.refEnd = pos;
  it.queryEnd = 0;
  it.nextIndex = 0;
  it.typeMask = mask;
  it.type = 0;
  it.opChar = 0;
  it.refStart = pos;
  it.queryStart = 0;
  it.prevType = 0;
  it.nextType = 0;
}

bool Read::nextBlock(CigarBlockIter& it) const {
  while (it.nextIndex < cigarLen) {
    if (it.refEnd > it.winEnd) return false;
    it.nextType = 0;
    it.refStart = it.refEnd;
    it.queryStart = it.queryEnd;
    it.prevType = it.type;
    uint32_t word = cigarOpAt(cigar, it.nextIndex++);
    uint32_t op = word & 15, len = word >> 4;
    it.opChar = cigarOpLetter(op);
    if (op == kCigarHardClip) {
      it.type = 0;
      continue;
    }
    if (cigarConsumesQuery(op)) it.queryEnd += static_cast<int32_t>(len);
    if (cigarConsumesRef(op)) it.refEnd += len;
    it.type = blockTypeOf(op);
    if (!(it.type & it.typeMask)) continue;

    Locus w = it.winStart;
    if (w > it.refEnd) continue;                                 // before the window
    if (w == it.refEnd && it.refStart < it.refEnd) continue;     // ends at its start
    if (w < it.refEnd && it.refStart < w) {                      // cut at the start
      if (it.queryStart < it.queryEnd) it.queryStart += static_cast<int32_t>(w - it.refStart);
      it.prevType = it.type;
      it.refStart = w;
    }
    if (it.refEnd > it.winEnd) {                                 // cut at the end
      if (it.queryStart < it.queryEnd) it.queryEnd -= static_cast<int32_t>(it.refEnd - it.winEnd);
      it.refEnd = it.winEnd;
      it.nextType = it.type;
      it.nextIndex = cigarLen;
    } else if (it.nextIndex < cigarLen) {
      it.nextType = blockTypeOf(cigarOpAt(cigar, it.nextIndex) & 15);
    }
    if (it.refStart < it.refEnd || it.queryStart < it.queryEnd) return true;
    // A block of no length is no block: the walk goes on past it (a read
    // keeps none, but an algorithm's own CIGAR may).
  }
  return false;
}

Locus Read::alignedStart() const {
  Locus at = pos;
  for (int i = 0; i < cigarLen; ++i) {
    const uint32_t w = cigarOpAt(cigar, i), op = w & 15;
    if (cigarAligns(op)) return at;
    if (cigarConsumesRef(op)) at += w >> 4;
  }
  return pos;
}

Locus Read::alignedEnd() const {
  Locus at = end;
  for (int i = cigarLen - 1; i >= 0; --i) {
    const uint32_t w = cigarOpAt(cigar, i), op = w & 15;
    if (cigarAligns(op)) return at;
    if (cigarConsumesRef(op)) at -= w >> 4;
  }
  return end;
}

Read::MatchElements Read::matchElements() const {
  MatchElements m{cigarLen, -1};
  for (int i = 0; i < cigarLen; ++i)
    if (cigarAligns(cigarOpAt(cigar, i))) {
      if (m.first == cigarLen) m.first = i;
      m.last = i;
    }
  return m;
}

namespace {

// The type a walk gives a neighbouring element: a hard clip is 0 behind a
// block (it resets the type) and OTHER ahead of it.
uint32_t besideTypeOf(uint32_t op, bool behind) {
  return op == kCigarHardClip && behind ? 0u : blockTypeOf(op);
}

}  // namespace

uint32_t Read::typeBefore(const CigarBlockIter& it) const {
  if (it.prevType != OTHER) return it.prevType;
  // Only the elements before the first match may hold an edge skip; the
  // first block after one starts where it ends.
  Locus at = pos;
  for (int i = 0; i + 1 < cigarLen; ++i) {
    const uint32_t w = cigarOpAt(cigar, i), op = w & 15;
    if (cigarAligns(op)) break;
    if (cigarConsumesRef(op)) at += w >> 4;
    if (op == kCigarRefSkip && at == it.refStart && blockTypeOf(cigarOpAt(cigar, i + 1) & 15) == it.type)
      return i > 0 ? besideTypeOf(cigarOpAt(cigar, i - 1) & 15, true) : 0;
  }
  return it.prevType;
}

uint32_t Read::typeAfter(const CigarBlockIter& it) const {
  // A block cut at the window's end has itself ahead (nextIndex is past the end).
  if (it.nextType != OTHER || it.nextIndex >= cigarLen) return it.nextType;
  const int skip = it.nextIndex;
  if ((cigarOpAt(cigar, skip) & 15) != kCigarRefSkip) return it.nextType;
  for (int i = skip + 1; i < cigarLen; ++i)
    if (cigarAligns(cigarOpAt(cigar, i) & 15)) return it.nextType;  // a skip inside the alignment
  return skip + 1 < cigarLen ? besideTypeOf(cigarOpAt(cigar, skip + 1) & 15, false) : 0;
}

bool Read::getAlignment(Locus start, Locus stop, int& first, int& last) const {
  if (pos >= stop || end <= start) return false;
  Locus w = std::max(start, pos), v = std::min(stop, end);
  int64_t r = pos, q = 0, d = w - pos, f = -1;
  // First offset: stop at the operation holding the window start; the end walk
  // starts again at that operation.
  int i = 0;
  for (; i < cigarLen; ++i) {
    uint32_t op = cigarOpAt(cigar, i) & 15, l = cigarOpAt(cigar, i) >> 4;
    if (op == kCigarMatch || op == kCigarEqual || op == kCigarDiff) {
      if (l > d) { f = q + d; break; }
      d -= l; r += l; q += l;
    } else if (op == kCigarIns || op == kCigarSoftClip) {
      q += l;
    } else if (op == kCigarDel || op == kCigarRefSkip) {
      if (l > d) { f = q; break; }  // inside a deletion: the base after it
      d -= l; r += l;
    }
  }
  if (f < 0) f = q + d;
  int64_t e = static_cast<int64_t>(v) - r;
  bool stopped = false;
  for (; i < cigarLen && !stopped; ++i) {
    uint32_t op = cigarOpAt(cigar, i) & 15, l = cigarOpAt(cigar, i) >> 4;
    switch (op) {
      case kCigarMatch: case kCigarEqual: case kCigarDiff:
        if (l > e) { q += e; stopped = true; break; }
        e -= l; q += l;
        break;
      case kCigarIns: case kCigarSoftClip: q += l; break;
      case kCigarDel: case kCigarRefSkip:
        if (l > e) { stopped = true; break; }
        e -= l;
        break;
      default: break;
    }
  }
  if (!stopped) q += e;
  // A read without bases (SEQ "*") or a malformed CIGAR must not send callers
  // past the bases and qualities.
  int64_t n = len > 0 ? len : 0;
  first = static_cast<int>(std::clamp<int64_t>(f, 0, n));
  last = static_cast<int>(std::clamp<int64_t>(q, first, n));
  return true;
}

void Read::countClippedHighQualBases(int& leading, int& trailing, uint8_t minQual) const {
  leading = trailing = 0;
  int64_t lead = 0, trail = 0;
  for (int i = 0; i < cigarLen; ++i) {
    uint32_t op = cigarOpAt(cigar, i) & 15;
    if (op == kCigarHardClip) continue;
    if (op != kCigarSoftClip) break;
    lead += cigarOpAt(cigar, i) >> 4;
  }
  for (int i = cigarLen - 1; i >= 0; --i) {
    uint32_t op = cigarOpAt(cigar, i) & 15;
    if (op == kCigarHardClip) continue;
    if (op != kCigarSoftClip) break;
    trail += cigarOpAt(cigar, i) >> 4;
  }
  int64_t n = len > 0 ? len : 0;
  lead = std::min(lead, n);
  trail = std::min(trail, n);
  for (int64_t i = 0; i < lead; ++i) leading += quals[i] >= minQual;
  for (int64_t i = n - trail; i < n; ++i) trailing += quals[i] >= minQual;
}
