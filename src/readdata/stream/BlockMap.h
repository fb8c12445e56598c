// BlockMap.h: where the bytes of one BGZF file landed in another after a
// block-reusing range copy (BGZFHandle::copy_range).
#pragma once
#include <cstdint>
#include <map>

// Keys are file-form virtual offsets in the source, values the file-form
// virtual offsets of the same bytes in the destination. A copy records at
// most two entries: its start, and the first source block boundary after it.
// Past that boundary whole blocks were copied unchanged, so offsets keep their
// relative layout: translate() maps any copied source offset with the entry of
// the greatest key not above it. Filled by the copy; owned by the caller.
class BlockMap : public std::map<std::int64_t, std::int64_t> {
 public:
  // The destination offset of source offset v; -1 when v lies before every key.
  std::int64_t translate(std::int64_t v) const {
    auto it = upper_bound(v);
    if (it == begin()) return -1;
    --it;
    return it->second + (v - it->first);
  }
};
