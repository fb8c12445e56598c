// RealignTestReads.h: reads built in memory from SAM-like fields, for the
// realignment and splitting tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/reads/BAMRead.h"
#include "readdata/record/BamRecord.h"

// Tests name only the fields a case needs; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace realigntest {

// Digits build up in n and an operation letter closes the element, packed as length << 4 | code,
// where the code is the letter's index in kCigarOpLetters. "3M2D" becomes 3 << 4 | 0 = 48 and 2 <<
// 4 | 2 = 34. Empty text gives an empty CIGAR, as the unmapped reads need.
inline std::vector<std::uint32_t> parseCigar(const std::string& text) {
  std::vector<std::uint32_t> out;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
      continue;
    }
    const char* at = std::strchr(kCigarOpLetters, c);
    if (!at) throw std::runtime_error("bad CIGAR " + text);
    out.push_back(n << 4 | static_cast<std::uint32_t>(at - kCigarOpLetters));
    n = 0;
  }
  return out;
}

struct ReadSpec {
  std::string name = "r";
  int flag = 0;
  int pos = 0;  // 0-based
  std::string cigar = "10M";
  std::string seq;  // empty: 'A' for every query base
  int mapq = 60;
  int tid = 0;
  int mateTid = -1;
  int matePos = -1;
  int tlen = 0;
  std::vector<std::uint8_t> aux;  // raw aux bytes
  std::uint8_t qual = 30;
};

// An empty seq is filled to the query length of the CIGAR, so "3M2D4M" gets seven bases and an
// empty CIGAR gets none. A seq that is given is used as it stands, without a check against the
// CIGAR.
inline BamRecordPtr makeRecord(const ReadSpec& s) {
  const std::vector<std::uint32_t> cigar = parseCigar(s.cigar);
  std::string seq = s.seq;
  if (seq.empty()) seq.assign(static_cast<std::size_t>(cigarQueryLength(cigar.data(), static_cast<int>(cigar.size()))), 'A');
  std::vector<std::uint8_t> quals(seq.size(), s.qual);
  BamRecordPtr b(newBamRecord());
  std::int64_t end = s.pos;
  for (std::uint32_t e : cigar)
    if (cigarConsumesRef(e & 15)) end += e >> 4;
  // A record that consumes no reference still spans one base. A read at 100 with "5M2D3M" ends at
  // 110, one with an empty CIGAR at 101.
  if (end == s.pos) end = s.pos + 1;
  setBamRecord(b.get(), s.name.c_str(), static_cast<int>(s.name.size()), static_cast<std::uint16_t>(s.flag), s.tid,
               s.pos, static_cast<std::int32_t>(end), static_cast<std::uint8_t>(s.mapq), static_cast<int>(cigar.size()),
               cigar.data(), s.mateTid, s.matePos, s.tlen, static_cast<int>(seq.size()), seq.c_str(), quals.data(),
               static_cast<int>(s.aux.size()), s.aux.data());
  return b;
}

inline std::unique_ptr<BAMRead> makeRead(const ReadSpec& s) {
  BamRecordPtr b = makeRecord(s);
  return std::make_unique<BAMRead>(b.get(), nullptr, false, 0);
}

// Aux bytes of an integer field of type 'C' or of a text field.
inline std::vector<std::uint8_t> auxC(const char tag[2], std::uint8_t v) {
  return {static_cast<std::uint8_t>(tag[0]), static_cast<std::uint8_t>(tag[1]), 'C', v};
}
inline std::vector<std::uint8_t> auxZ(const char tag[2], const std::string& v) {
  const std::string field = std::string(tag, 2) + "Z" + v;
  // The extra byte stays 0 and ends the text, which a Z field requires: tag OC with "5M" takes six
  // bytes.
  std::vector<std::uint8_t> out(field.size() + 1, 0);
  for (std::size_t i = 0; i < field.size(); ++i) out[i] = static_cast<std::uint8_t>(field[i]);
  return out;
}

inline std::string cigarText(const bam1_t* b) { return cigarToString(b->n_cigar, bamCigar(b)); }
inline std::string cigarText(const std::vector<std::uint32_t>& c) {
  return cigarToString(static_cast<int>(c.size()), c.data());
}

}  // namespace realigntest
