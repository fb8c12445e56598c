// LittleEndian.h: the little-endian integers of BGZF blocks, BAM records and
// index files, read from and written to byte buffers.
#pragma once
#include <cstdint>

inline std::uint16_t loadLE16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t loadLE32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint64_t loadLE64(const unsigned char* p) {
  return static_cast<std::uint64_t>(loadLE32(p + 4)) << 32 | loadLE32(p);
}

inline std::int32_t loadLEInt32(const unsigned char* p) {
  return static_cast<std::int32_t>(loadLE32(p));
}

inline void storeLE32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
