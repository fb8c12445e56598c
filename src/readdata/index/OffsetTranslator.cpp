// OffsetTranslator.cpp: offset translation through a block map.
#include "readdata/index/OffsetTranslator.h"

#include <stdexcept>
#include <string>

#include "readdata/stream/BlockMap.h"

// An appended range that began at 100 and lands at 500 gives a delta of 400, used only while the
// map is empty.
OffsetTranslator::OffsetTranslator(const BlockMap& map, std::int64_t destEnd, std::int64_t srcStart)
    : map_(map), delta_(destEnd - srcStart) {}

std::int64_t OffsetTranslator::operator()(std::int64_t offset) const {
  // Tested on each call through the reference, so a map filled after construction takes over from
  // the delta.
  if (map_.empty()) return offset + delta_;
  std::int64_t moved = map_.translate(offset);
  if (moved < 0)
    throw std::logic_error("index merge: offset " + std::to_string(offset) +
                           " lies before the copied range");
  return moved;
}
