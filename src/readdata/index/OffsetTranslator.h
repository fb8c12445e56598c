// OffsetTranslator.h: moves the offsets of a contig index whose data were
// copied into another file to where the same bytes lie in that file.
#pragma once
#include <cstdint>

class BlockMap;

class OffsetTranslator {
 public:
  // `map` from a range copy (empty: the data were appended, so every offset
  // moves by destEnd - srcStart). It must outlive the translator.
  OffsetTranslator(const BlockMap& map, std::int64_t destEnd, std::int64_t srcStart);

  // std::logic_error for an offset below the map's first key (the copy began
  // after it, so its bytes were not copied).
  std::int64_t operator()(std::int64_t offset) const;

 private:
  const BlockMap& map_;
  std::int64_t delta_;
};
