// BamIndexFuzzBody.h: parses an arbitrary byte string as a .bai file and, when
// it loads, puts every query, offset and count of the index to it. Shared by
// the libFuzzer target and the deterministic mutation test.
#pragma once
#include "readdata/bam/BamIndex.h"
#include "readdata/record/BamRecord.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace bamtest {

// Returns whether the bytes loaded as an index.
inline bool exerciseBaiBytes(const uint8_t* data, std::size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  BamIndex idx("fuzz.bam");
  try {
    idx.parse(bytes, "fuzz.bam.bai", nullptr);
  } catch (const std::exception&) {
    return false;
  }
  static const uint32_t kRegions[][2] = {{0, 1},           {0, 16384},          {16383, 16385},
                                         {100000, 200000}, {0, 1u << 29},       {(1u << 29) - 1, 0xffffffffu},
                                         {5000, 4000},     {1u << 20, 1u << 20}};
  std::vector<BamIndex::Chunk> chunks;
  for (int32_t t = -1; t <= idx.nRef && t < 64; ++t) {
    for (const auto& r : kRegions) {
      chunks.clear();
      (void)idx.queryChunks(t, r[0], r[1], chunks);
      for (std::size_t i = 1; i < chunks.size(); ++i)
        if (chunks[i - 1].second >= chunks[i].first) std::abort();  // merged and in file order
    }
    (void)idx.contigSpan(t);
  }
  bool exact = false;
  (void)idx.unmappedOffset(false, exact);
  (void)idx.unmappedOffset(true, exact);
  (void)idx.readCount();
  (void)idx.offsetFault(size * 4);
  // With a header of its own number of contigs the same bytes load again.
  if (idx.nRef <= 64) {
    std::vector<std::string> names;
    std::vector<char*> pointers;
    std::vector<uint32_t> lengths(static_cast<std::size_t>(idx.nRef), 100000);
    for (int32_t t = 0; t < idx.nRef; ++t) names.push_back("c" + std::to_string(t));
    for (std::string& n : names) pointers.push_back(n.data());
    BamHeader header{idx.nRef, pointers.data(), lengths.data(), 0, nullptr, nullptr};
    BamIndex again("fuzz.bam");
    again.parse(bytes, "fuzz.bam.bai", &header);  // throws only on a fault
  }
  return true;
}

}  // namespace bamtest
