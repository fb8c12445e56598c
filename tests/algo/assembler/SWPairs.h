// SWPairs.h: seeded random sequence pairs for the aligner comparisons: a
// reference with homopolymer and tandem-repeat runs, and a read that is a
// mutated copy of part of it (SNPs, indels, N bases), or now and then an
// unrelated sequence.
#pragma once
#include <cstdint>
#include <random>
#include <string>

#include "algo/assembler/SmithWaterman.h"

namespace swpairs {

struct Pair {
  std::string ref;
  std::string read;
};

inline std::string randomBases(std::mt19937_64& rng, std::size_t n) {
  static const char kBases[] = "ACGT";
  std::string s;
  while (s.size() < n) {
    const unsigned kind = rng() % 10;
    if (kind == 0) {  // homopolymer
      s.append(2 + rng() % 10, kBases[rng() % 4]);
    } else if (kind == 1) {  // tandem repeat of a 2-4 base unit
      std::string unit;
      for (unsigned k = 0, u = 2 + rng() % 3; k < u; ++k) unit += kBases[rng() % 4];
      for (unsigned k = 0, c = 2 + rng() % 6; k < c; ++k) s += unit;
    } else {
      for (unsigned k = 0, c = 1 + rng() % 8; k < c; ++k) s += kBases[rng() % 4];
    }
  }
  s.resize(n);
  return s;
}

inline std::string mutate(std::mt19937_64& rng, const std::string& src, double rate) {
  static const char kBases[] = "ACGT";
  std::string out;
  for (std::size_t i = 0; i < src.size(); ++i) {
    const double x = std::uniform_real_distribution<double>(0, 1)(rng);
    if (x < rate) {
      out += kBases[rng() % 4];  // SNP (or a silent one)
    } else if (x < rate * 1.5) {
      i += rng() % 30;  // deletion
    } else if (x < rate * 2) {
      out += src[i];
      out += randomBases(rng, 1 + rng() % 30);  // insertion
    } else if (x < rate * 2.1) {
      out += 'N';
    } else {
      out += src[i];
    }
  }
  return out;
}

// Lengths 1..maxLen on both sides.
inline Pair randomPair(std::mt19937_64& rng, std::size_t maxLen) {
  Pair p;
  p.ref = randomBases(rng, 1 + rng() % maxLen);
  if (rng() % 8 == 0) {
    p.read = randomBases(rng, 1 + rng() % maxLen);
  } else {
    const std::size_t a = rng() % p.ref.size();
    const std::size_t b = a + 1 + rng() % (p.ref.size() - a);
    const bool whole = rng() % 3 == 0;
    p.read = mutate(rng, whole ? p.ref : p.ref.substr(a, b - a), 0.002 + 0.05 * (rng() % 4) / 3);
    if (p.read.empty()) p.read = "A";
    if (p.read.size() > maxLen) p.read.resize(maxLen);
  }
  return p;
}

// The four score sets of the comparisons: the three of the callers and a
// linear-gap set, where ties between the moves are common.
inline const SMITHWATERMAN::SWParameters kScoreSets[4] = {
    SMITHWATERMAN::kStandardParameters, SMITHWATERMAN::kLocalParameters, SMITHWATERMAN::kDanglingParameters,
    {2, -3, -4, -4}};

}  // namespace swpairs
