// CramIndexFuzzBody.h: reads an arbitrary byte string as the .crai of a CRAM
// (gzip or plain text) and queries what it loaded, for the libFuzzer target
// and the bounded mutation test.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/cram/CraiIndex.h"
#include "readdata/cram/CramFuzzBody.h"
#include "readdata/cram/CramIndex.h"

namespace craifuzz {

// What the loads are checked against: a CRAM of four references whose data
// containers start at byte 657 of its 240000.
inline CraiBounds bounds() { return CraiBounds{"fuzz.cram", 4, 657, 240000}; }

// The slice offsets the lines under `e` give for the container at `container`.
inline void addLandmarks(const CraiEntry& e, int64_t container, std::vector<int32_t>& out) {
  for (int i = 0; i < e.child_count; ++i) {
    if (e.e[i].container_offset == container) out.push_back(e.e[i].slice_offset);
    addLandmarks(e.e[i], container, out);
  }
}

// Loads the bytes as an index; when they load, queries each reference at a
// few positions and checks every entry found, and where reads would start,
// against the bounds. Returns the
// number of lines loaded, or -1 when the bytes were refused (then with a
// message). Never crashes.
inline int64_t loadAndQuery(const uint8_t* data, std::size_t size) {
  CraiEntry* index = nullptr;
  int count = 0;
  std::string why;
  const CraiBounds b = bounds();
  if (crai_load_stream(&index, &count, std::make_unique<cramfuzz::MemIOHandle>(data, size), b, &why) != 0)
    return why.empty() ? -2 : -1;
  int64_t lines = crai_entry_count(index, count);
  if (count != b.refCount + 1) lines = -3;
  for (int ref = -2; ref <= count; ++ref)
    for (int pos : {INT32_MIN, 0, 1, 100, 5000, 100000, INT32_MAX}) {
      CraiEntry* e = cram_index_query(index, count, ref, pos, nullptr);
      if (e && (e->ref_id != ref || e->container_offset < b.firstContainer || e->container_offset >= b.fileSize))
        lines = -3;
    }
  // Where reads start: a slice the index lists, or the first container.
  // Containers at odd bytes are taken to hold several references, the others
  // one by their offset, with a slice where the index says (but for one in
  // seven) and one more; only containers the index names are asked about.
  const CramIndex cram("fuzz.cram", index, count);
  CramIndex::ContainerFacts facts;
  auto shared = [&](int64_t container) -> const CramIndex::ContainerFacts& {
    if (container < b.firstContainer || container >= b.fileSize) lines = -3;
    facts.ref = container % 2 == 1 ? -2 : static_cast<int32_t>(container / 2 % (count + 1)) - 1;
    facts.landmarks.assign(1, static_cast<int32_t>(container % 1000));
    if (container % 7 != 0)
      for (int r = 0; r < count; ++r) addLandmarks(index[r], container, facts.landmarks);
    return facts;
  };
  for (int ref = -1; ref < count - 1; ++ref)
    for (uint32_t pos : {0u, 100u, 5000u, 100000u, 0x7fffffffu}) {
      const CramIndex::ReadStart at =
          cram.readStart(ref, pos, 0x7fffffffu, b.firstContainer, b.fileSize - 38, 50, shared);
      if (at.kind != CramIndex::ReadStart::kNothing &&
          (at.container < b.firstContainer || at.container >= b.fileSize || !at.byLandmark ||
           (at.kind == CramIndex::ReadStart::kUntrusted && at.heldRef != CramIndex::kNoSuchSlice &&
            at.heldRef == at.listedRef)))
        lines = -3;
    }
  return lines;
}

}  // namespace craifuzz
