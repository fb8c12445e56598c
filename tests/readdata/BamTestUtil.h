// BamTestUtil.h: builds records for the BAM tests from SAM-like pieces.
#pragma once
#include "readdata/BamRecord.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bamtest {

struct RecordDeleter {
  void operator()(bam1_t* b) const { freeBamRecord(b); }
};
using RecordPtr = std::unique_ptr<bam1_t, RecordDeleter>;

inline std::vector<uint32_t> parseCigar(const std::string& text) {
  std::vector<uint32_t> ops;
  uint32_t n = 0;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      n = n * 10 + static_cast<uint32_t>(c - '0');
      continue;
    }
    const char* p = std::strchr(kCigarOpLetters, c);
    if (!p) throw std::invalid_argument("bad cigar " + text);
    ops.push_back(n << 4 | static_cast<uint32_t>(p - kCigarOpLetters));
    n = 0;
  }
  return ops;
}

// A record at `pos` with the CIGAR text and bases; qualities 30 unless given.
inline RecordPtr makeRecord(const std::string& name, int pos, const std::string& cigarText,
                            const std::string& seq, uint16_t flag = 0, std::vector<uint8_t> aux = {},
                            std::vector<uint8_t> quals = {}) {
  RecordPtr b(newBamRecord());
  auto cig = parseCigar(cigarText);
  if (quals.empty()) quals.assign(seq.size(), 30);
  if (setBamRecord(b.get(), name.c_str(), static_cast<int>(name.size()), flag, 0, pos, pos + 1, 60,
                   static_cast<int>(cig.size()), cig.data(), -1, -1, 0, static_cast<int>(seq.size()),
                   seq.c_str(), quals.data(), static_cast<int>(aux.size()), aux.data()) != 0)
    throw std::runtime_error("setBamRecord failed");
  // Recompute the bin from the real end now that the CIGAR is in place.
  b->bin = bamReg2Bin(static_cast<uint32_t>(pos), static_cast<uint32_t>(bamRefEnd(b.get())));
  return b;
}

// Aux bytes for one field: tag, type and raw little-endian value bytes.
inline std::vector<uint8_t> auxField(const char* tag, char type, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> v{static_cast<uint8_t>(tag[0]), static_cast<uint8_t>(tag[1]), static_cast<uint8_t>(type)};
  v.insert(v.end(), value.begin(), value.end());
  return v;
}
inline std::vector<uint8_t> auxZ(const char* tag, const std::string& text) {
  std::vector<uint8_t> v(text.begin(), text.end());
  v.push_back(0);
  return auxField(tag, 'Z', v);
}
inline std::vector<uint8_t> le32(uint32_t x) {
  return {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
          static_cast<uint8_t>(x >> 24)};
}
inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace bamtest
