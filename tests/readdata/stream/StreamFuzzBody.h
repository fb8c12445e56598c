// StreamFuzzBody.h: reads an arbitrary byte string from memory as a BGZF
// stream (sequentially, by line, by seeks to the offsets it met, through a
// clone and the block cache) or as a gzip stream. Shared by the libFuzzer
// targets and the deterministic mutation tests.
#pragma once
#include "readdata/stream/BGZFHandle.h"
#include "readdata/stream/GzipHandle.h"
#include "readdata/stream/IOHandle.h"
#include "testutil/MemoryReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace streamfuzz {

using fuzzutil::MemoryReader;

// Every byte the stream delivers before its end or failure; `failed` says
// which. A failure must leave a message.
inline std::string drain(IOHandle& in, std::size_t chunk, bool& failed, bool lines = false) {
  std::string out;
  std::vector<char> buf(chunk);
  failed = false;
  for (;;) {
    ssize_t n = lines ? in.read_until(buf.data(), buf.size(), '\n') : in.read(buf.data(), buf.size());
    if (n < 0) {
      failed = true;
      if (readErrorText(in).empty()) std::abort();
      return out;
    }
    if (n == 0) return out;
    out.append(buf.data(), static_cast<std::size_t>(n));
    if (out.size() > (std::size_t{64} << 20)) std::abort();  // far more than any input inflates to here
  }
}

// Returns whether the whole stream read without failure.
inline bool exerciseBgzfBytes(const uint8_t* data, std::size_t size) {
  BGZFHandle in(std::make_unique<MemoryReader>(data, size), -1);
  // Read in pieces, noting where each piece began.
  std::vector<std::int64_t> offsets;
  std::string whole;
  bool failed = false;
  std::vector<char> buf(3001);
  for (;;) {
    const std::int64_t at = in.seek(0, SEEK_CUR);
    ssize_t n = in.read(buf.data(), buf.size());
    if (n < 0) {
      failed = true;
      if (readErrorText(in).empty()) std::abort();
      break;
    }
    if (n == 0) break;
    offsets.push_back(at);
    whole.append(buf.data(), static_cast<std::size_t>(n));
  }
  (void)in.hasEOFBlock();
  // A sound stream reads the same by lines, through a clone with the cache on,
  // and from every noted offset on (seeking back, then forward).
  if (!failed) {
    in.setBlockCache(true);
    std::unique_ptr<IOHandle> copy = in.clone();
    bool again = false;
    if (drain(*copy, 777, again, true) != whole || again) std::abort();
    for (std::size_t k = offsets.size(); k-- > 0;) {
      if (in.seek(offsets[k], SEEK_SET) < 0) std::abort();
      ssize_t n = in.read(buf.data(), 100);
      const std::size_t start = k * 3001;
      if (n < 0 || whole.compare(start, static_cast<std::size_t>(n), buf.data(), static_cast<std::size_t>(n)) != 0)
        std::abort();
    }
  } else {
    // Offsets made of the input's own bytes: seeks anywhere fail or read.
    for (std::size_t k = 0; k + 8 <= size && k < 64; k += 8) {
      std::int64_t v;
      std::memcpy(&v, data + k, 8);
      BGZFHandle probe(std::make_unique<MemoryReader>(data, size), -1);
      if (probe.seek(v & 0x7fffffffffffffff, SEEK_SET) == 0) {
        bool f = false;
        (void)drain(probe, 4096, f);
      }
    }
  }
  return !failed;
}

// Returns whether the whole stream read without failure.
inline bool exerciseGzipBytes(const uint8_t* data, std::size_t size) {
  GzipHandle in(std::make_unique<MemoryReader>(data, size), -1);
  bool failed = false;
  const std::string whole = drain(in, 5000, failed);
  if (!failed) {
    GzipHandle lines(std::make_unique<MemoryReader>(data, size), -1);
    bool again = false;
    if (drain(lines, 301, again, true) != whole || again) std::abort();
  }
  return !failed;
}

}  // namespace streamfuzz
