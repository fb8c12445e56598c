// ReadEdges.cpp: a read's aligned span and the block types beside a walked
// block, past the skips at its edges.
#include "algo/onco/common/ReadEdges.h"

#include "readdata/bam/BamRecord.h"

namespace onco {
namespace {

// The block type of element `op` as Read::nextBlock gives it: a hard clip is
// type 0 behind a block and OTHER ahead of it.
std::uint32_t blockType(std::uint32_t op, bool behind) {
  switch (op) {
    case kCigarMatch: case kCigarEqual: case kCigarDiff: return Read::SNP;
    case kCigarIns: return Read::INS;
    case kCigarDel: return Read::DEL;
    case kCigarSoftClip: return Read::SOFTCLIP;
    case kCigarHardClip: return behind ? 0u : static_cast<std::uint32_t>(Read::OTHER);
    default: return Read::OTHER;
  }
}

std::uint32_t opOf(const Read& read, int i) { return read.cigarOp(i) & 15; }

}  // namespace

Locus alignedStart(const Read& read) {
  Locus at = read.pos;
  for (int i = 0; i < read.cigarLen; ++i) {
    const std::uint32_t op = opOf(read, i);
    if (op == kCigarMatch) return at;
    if (cigarConsumesRef(op)) at += read.cigarOp(i) >> 4;
  }
  return read.pos;
}

Locus alignedEnd(const Read& read) {
  Locus at = read.end;
  for (int i = read.cigarLen - 1; i >= 0; --i) {
    const std::uint32_t op = opOf(read, i);
    if (op == kCigarMatch) return at;
    if (cigarConsumesRef(op)) at -= read.cigarOp(i) >> 4;
  }
  return read.end;
}

std::uint32_t typeBefore(const Read& read, const CigarBlockIter& it) {
  if (it.prevType != Read::OTHER) return it.prevType;
  // Only the elements before the first match can hold an edge skip; the
  // block after one starts where the skip ends.
  Locus ref = read.pos;
  for (int i = 0; i + 1 < read.cigarLen && opOf(read, i) != kCigarMatch; ++i) {
    const std::uint32_t op = opOf(read, i), len = read.cigarOp(i) >> 4;
    if (cigarConsumesRef(op)) ref += len;
    if (op == kCigarRefSkip && ref == it.refStart && blockType(opOf(read, i + 1), false) == it.type)
      return i > 0 ? blockType(opOf(read, i - 1), true) : 0;
  }
  return it.prevType;
}

std::uint32_t typeAfter(const Read& read, const CigarBlockIter& it) {
  // Ahead of a block cut at the window's end stands the block itself.
  if (it.nextType != Read::OTHER || it.nextIndex >= read.cigarLen) return it.nextType;
  const int skip = it.nextIndex;
  if (opOf(read, skip) != kCigarRefSkip) return it.nextType;
  for (int i = skip + 1; i < read.cigarLen; ++i)
    if (opOf(read, i) == kCigarMatch) return it.nextType;  // a skip inside the alignment
  return skip + 1 < read.cigarLen ? blockType(opOf(read, skip + 1), false) : 0;
}

}  // namespace onco
