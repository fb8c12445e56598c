// ReadClipMates.cpp: linking the clips of overlapping mates, and the qualities of
// a linked clip, where the bases both mates read count once.
#include "readdata/reads/ReadClip.h"

#include "readdata/record/BamRecord.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Query offset of reference position `at` inside the aligned part of `c`.
int64_t queryOffsetOf(const ReadClip& c, Locus at) {
  const Read& r = *c.read;
  int64_t d = static_cast<int64_t>(at) - c.alnStart, q = 0;
  bool matched = false;
  for (int i = 0; i < r.cigarLen; ++i) {
    uint32_t op = r.cigarOp(i) & 15, l = r.cigarOp(i) >> 4;
    if (op == kCigarMatch || op == kCigarEqual || op == kCigarDiff) {
      matched = true;
      if (d < l) return q + d;
      q += l;
      d -= l;
    } else if (op == kCigarIns || op == kCigarSoftClip) {
      q += l;
    } else if (op == kCigarRefSkip && !matched) {
      // A skip before the first match lies before the clip's aligned part
      // (ReadClip.cpp), which starts where the skip ends.
    } else if (op == kCigarDel || op == kCigarRefSkip) {
      if (d < l) return q;
      d -= l;
    }
  }
  return q + d;
}

// A hash of a NUL-terminated name, eight bytes at a time.
std::uint64_t nameHash(const char* name) {
  const std::size_t length = std::strlen(name);
  std::uint64_t h = length * 0x9e3779b97f4a7c15ull;
  std::size_t k = 0;
  for (; k + 8 <= length; k += 8) {
    std::uint64_t word;
    std::memcpy(&word, name + k, 8);
    h = (h ^ word) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  std::uint64_t last = 0;
  std::memcpy(&last, name + k, length - k);
  h = (h ^ last) * 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 29);
}

}  // namespace

void fixMateOverlaps(std::vector<ReadClip>& clips) {
  // The names waiting for their mate, in an open-addressing table whose slots
  // each thread keeps: this runs once per window piece, on a few hundred
  // clips, where a node-based map spent more on allocation and hashing than
  // on the linking. At most one entry per clip goes in and the table has
  // twice as many slots, so every probe ends at an empty slot.
  struct Slot {
    const char* name;
    std::uint64_t hash;
    std::int64_t index;  // kEmpty, kErased or the waiting clip
  };
  constexpr std::int64_t kEmpty = -1, kErased = -2;
  thread_local std::vector<Slot> slots;
  std::size_t size = 16;
  while (size < 2 * clips.size()) size *= 2;
  slots.assign(size, Slot{nullptr, 0, kEmpty});
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const Read& r = *clips[i].read;
    // Only a clip whose mate starts before it ends can overlap that mate.
    if (r.matePos == -1 || static_cast<Locus>(r.matePos) >= clips[i].eloc) continue;
    const std::uint64_t hash = nameHash(r.name);
    std::size_t at = hash & mask, reuse = size;
    for (; slots[at].index != kEmpty; at = (at + 1) & mask) {
      const Slot& slot = slots[at];
      if (slot.index == kErased) {
        if (reuse == size) reuse = at;
      } else if (slot.hash == hash && std::strcmp(slot.name, r.name) == 0) {
        break;
      }
    }
    if (slots[at].index == kEmpty) {
      slots[reuse != size ? reuse : at] = Slot{r.name, hash, static_cast<std::int64_t>(i)};
      continue;
    }
    const auto k = static_cast<std::size_t>(slots[at].index);
    slots[at].index = kErased;  // the name is free again: a third clip waits for a fourth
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
