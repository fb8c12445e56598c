// StreamTestUtil.h: sample data and a shell runner for the stream tests; their
// scratch directories and whole-file helpers come from testutil.
#pragma once
#include <cstdlib>
#include <random>
#include <string>

#include "testutil/TempDir.h"

// Text-like data that compresses, as records in genome files do, with some
// random bytes so that blocks differ.
inline std::string sampleData(std::size_t n, unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::string s;
  s.reserve(n);
  static const char kBases[] = "ACGT";
  while (s.size() < n) {
    s += "chr" + std::to_string(gen() % 23) + "\t" + std::to_string(gen() % 100000000) + "\t";
    for (int i = gen() % 60; i > 0; --i) s += kBases[gen() % 4];
    s += '\n';
  }
  s.resize(n);
  return s;
}

// Runs a shell command; its exit status.
inline int shell(const std::string& cmd) { return std::system(cmd.c_str()); }
