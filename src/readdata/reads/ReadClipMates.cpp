// ReadClipMates.cpp: linking the clips of overlapping mates, and the qualities of
// a linked clip, where the bases both mates read count once.
#include "readdata/reads/ReadClip.h"

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/ReadNameHash.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Query offset of reference position `at` inside the aligned part of `c`.
int64_t queryOffsetOf(const ReadClip& c, Locus at) {
  const Read& r = *c.read;
  int64_t d = static_cast<int64_t>(at) - c.alnStart, q = 0;
  for (int i = 0; i < r.cigarLen; ++i) {
    uint32_t op = r.cigarOp(i) & 15, l = r.cigarOp(i) >> 4;
    if (op == kCigarMatch || op == kCigarEqual || op == kCigarDiff) {
      if (d < l) return q + d;
      q += l;
      d -= l;
    } else if (op == kCigarIns || op == kCigarSoftClip) {
      q += l;
    } else if (op == kCigarDel || op == kCigarRefSkip) {
      if (d < l) return q;
      d -= l;
    }
  }
  return q + d;
}

}  // namespace

void fixMateOverlaps(std::vector<ReadClip>& clips) {
  ReadNameTable<std::size_t> waiting;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const Read& r = *clips[i].read;
    // Only a clip whose mate starts before it ends can overlap that mate.
    if (r.matePos == -1 || static_cast<Locus>(r.matePos) >= clips[i].eloc) continue;
    auto [it, added] = waiting.emplace(r.name, i);
    if (added) continue;
    std::size_t k = it->second;
    waiting.erase(it);  // the name is free again: a third clip waits for a fourth
    linkMateClips(clips[k], clips[i]);
  }
}

bool linkMateClips(ReadClip& first, ReadClip& second) {
  ReadClip* a = &first;
  ReadClip* b = &second;
  if (b->sloc < a->sloc) std::swap(a, b);
  if (a->eloc <= b->sloc || b->eloc <= a->sloc) return false;
  int64_t aLen = a->eoff - a->soff, bLen = b->eoff - b->soff;
  int64_t offset;
  if (b->sloc == a->sloc)
    offset = 0;
  else if (b->sloc <= a->alnStart)  // in a's leading soft clip
    offset = b->sloc - a->sloc;
  else if (b->sloc < a->alnEnd)
    offset = queryOffsetOf(*a, b->sloc) - a->soff;
  else  // in a's trailing soft clip
    offset = aLen - (static_cast<int64_t>(a->eloc) - b->sloc);
  // Clips of odd CIGARs could place the overlap outside a's bases; keep it inside
  // so that getQuals never writes or reads past either clip.
  offset = std::clamp<int64_t>(offset, 0, aLen);
  int64_t overlap = std::min(aLen - offset, bLen);
  a->mate = b;
  a->mateOffset = static_cast<int32_t>(offset);
  a->mateLen = static_cast<int32_t>(overlap);
  b->mate = a;
  b->mateOffset = 0;
  b->mateLen = static_cast<int32_t>(overlap);
  return true;
}

const uint8_t* ReadClip::getQuals(uint8_t* buffer) const {
  const uint8_t* q = read->getQuals() + soff;
  if (!mate) return q;
  std::memcpy(buffer, q, static_cast<std::size_t>(eoff - soff));
  // Positional: the overlap is taken to hold no insertion or deletion in either read.
  const char* mine = read->getBases() + soff + mateOffset;
  const char* theirs = mate->read->getBases() + mate->soff + mate->mateOffset;
  uint8_t* out = buffer + mateOffset;
  for (int32_t k = 0; k < mateLen; ++k)
    out[k] = mine[k] == theirs[k] ? std::min<uint8_t>(out[k], 20) : 0;
  return buffer;
}
